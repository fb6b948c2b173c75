#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Cuts the text received over one telnet connection into lines.
//
// One pending line is kept across pieces. Terminal escape sequences are removed first (the state
// survives piece boundaries); then CR closes the pending line and every other byte below 32
// becomes a blank (so the LF of CR LF starts the next line with a blank). Bytes above 127 stay.
// A line longer than MaxLine is passed on in parts of MaxLine characters.
//
// After each piece the whole pending line is reported as its tail: a tail holding "QB>" is the
// prompt, which counts as a completed line and is dropped; any other tail (possibly empty) stays
// pending and is only good for the tests that answer questions.
class LineSplitter {
  public:
    static constexpr std::size_t MaxLine = 4096;

    enum class Kind {
        Line,       // completed line (or a part of an overlong one)
        PromptTail, // the tail held "QB>": treated as a completed line, and dropped
        Tail,       // the tail without the prompt: still pending
    };
    struct Output {
        Kind kind;
        std::string text;
        bool operator==(const Output& o) const { return kind == o.kind && text == o.text; }
    };

    // Splits one received piece. The result ends with exactly one tail (PromptTail or Tail).
    std::vector<Output> feed(std::string_view piece);

    // The connection closed: returns the pending text (to be logged) and starts afresh.
    std::string close();

    // Forgets the pending line and any escape sequence in progress (a new connection).
    void reset();

    const std::string& pending() const { return pending_; }

  private:
    enum class Esc { None, Start, Intermediate, Csi, String, StringEsc };

    void putByte(unsigned char b, std::vector<Output>& out);
    void storeByte(unsigned char b, std::vector<Output>& out);

    std::string pending_;
    Esc esc_ = Esc::None;
    std::size_t escLength_ = 0;
};

} // namespace qb
