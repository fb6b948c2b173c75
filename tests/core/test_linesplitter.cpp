/*
 * Feeds terminal output to LineSplitter in pieces and compares every output in order. A CR ends a
 * line, other control characters become blanks and escape sequences vanish, and each piece closes
 * with a report of the text still pending, marked as a prompt when it is one. A pending tail grows
 * with the next piece, but a prompt tail is dropped once reported. Pending text and a half-read
 * escape sequence are state kept between calls, so many cases cut the same text at awkward places.
 */
#include "core/linesplitter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qb {
// readable failures
inline void PrintTo(const LineSplitter::Output& o, std::ostream* os) {
    *os << int(o.kind) << ":\"" << (o.text.size() > 40 ? std::to_string(o.text.size()) + " chars" : o.text)
        << "\"";
}
} // namespace qb

using qb::LineSplitter;
using Kind = LineSplitter::Kind;
using Out = LineSplitter::Output;

namespace {

// There is no default branch, so a compiler can warn when a new kind is added. The "?" is for
// values outside the enum.
std::string kindName(Kind k) {
    switch (k) {
    case Kind::Line:
        return "Line";
    case Kind::PromptTail:
        return "PromptTail";
    case Kind::Tail:
        return "Tail";
    }
    return "?";
}

// Texts over 40 characters are shown by length only, which keeps failures of the long-line cases
// readable.
std::string show(const std::vector<Out>& outs) {
    std::string s;
    for (const auto& o : outs)
        s += kindName(o.kind) + "[" +
             (o.text.size() > 40 ? std::to_string(o.text.size()) + " chars" : o.text) + "] ";
    return s;
}

Out line(const std::string& t) {
    return {Kind::Line, t};
}
Out prompt(const std::string& t) {
    return {Kind::PromptTail, t};
}
Out tail(const std::string& t) {
    return {Kind::Tail, t};
}

// Cuts a text into pieces of one byte, the hardest case for state kept between calls.
std::vector<std::string> bytes(const std::string& s) {
    std::vector<std::string> v;
    for (char c : s)
        v.emplace_back(1, c);
    return v;
}

struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<Out> expected; // every output of every piece, in order
};

} // namespace

// Because only the CR ends a line, the LF after it becomes a blank at the start of the next one:
// "abc\r\ndef" gives "abc" and then " def". A line is cut at 4096 characters, so 5000 come out as
// 4096 and 904, while exactly 4096 give one line and no empty remainder. The case with a zero byte
// passes its length of 8, since the literal would otherwise end at that byte.
TEST(LineSplitter, Table) {
    const std::string l300(300, 'x');
    const std::string l5000(5000, 'y');
    const std::string l4096(4096, 'z');
    const Case cases[] = {
        {"CR LF starts the next line with a blank", {"abc\r\ndef"}, {line("abc"), tail(" def")}},
        {"prompt alone", {"QB>"}, {prompt("QB>")}},
        {"piece ending in CR gives an empty tail", {"abc\r"}, {line("abc"), tail("")}},
        {"empty piece reports the pending tail", {"ab", ""}, {tail("ab"), tail("ab")}},
        {"pending text carries over", {"ab", "c\r"}, {tail("ab"), line("abc"), tail("")}},
        {"several lines in one piece", {"a\r\nb\r\nc\r\n"}, {line("a"), line(" b"), line(" c"), tail(" ")}},
        {"prompt tail is dropped after the piece", {"QB>", "df\r\n"}, {prompt("QB>"), line("df"), tail(" ")}},
        {"cursor query after the prompt is removed", {"out\r\nQB>\x1b[6n"}, {line("out"), prompt(" QB>")}},
        {"cursor query cut at the ESC, echo in the next piece",
         {"QB>\x1b", "[6ndf\r\n"},
         {prompt("QB>"), line("df"), tail(" ")}},
        {"cursor query cut inside", {"a\x1b[", "6", "nb"}, {tail("a"), tail("a"), tail("ab")}},
        {"one-byte prompt", bytes("QB>"), {tail("Q"), tail("QB"), prompt("QB>")}},
        {"tag cut in two is one line",
         {"--- Svj E", "ND\r\n"},
         {tail("--- Svj E"), line("--- Svj END"), tail(" ")}},
        {"controls become blanks, high bytes stay",
         {std::string("a\tb\0c\xe9\x7f\r", 8)},
         {line(std::string("a b c\xe9\x7f")), tail("")}},
        {"charset and two-byte sequences",
         {"\x1b(Bo\x1b"
          "7k\x1b[0;1mQ\r"},
         {line("okQ"), tail("")}},
        {"window title string", {"\x1b]0;title\x07ok\r"}, {line("ok"), tail("")}},
        {"string ended by ESC backslash", {"\x1bPdata\x1b\\ok\r"}, {line("ok"), tail("")}},
        {"CR inside a sequence still ends the line", {"ab\x1b[1\rX"}, {line("ab"), tail("X")}},
        {"ESC ESC restarts", {"\x1b\x1b[Kok"}, {tail("ok")}},
        {"line of 300 characters", {l300 + "\r\n"}, {line(l300), tail(" ")}},
        {"line of 5000 characters goes on in parts",
         {l5000 + "\r"},
         {line(std::string(4096, 'y')), line(std::string(904, 'y')), tail("")}},
        {"line of exactly the buffer size", {l4096 + "\r"}, {line(l4096), tail("")}},
        {"long line over several pieces",
         {std::string(3000, 'y'), std::string(2000, 'y') + "\r"},
         {tail(std::string(3000, 'y')), line(std::string(4096, 'y')), line(std::string(904, 'y')), tail("")}},
    };
    for (const auto& c : cases) {
        // A new splitter for each case, but the same one for all its pieces, so state carries over
        // only where a case means it to.
        LineSplitter s;
        std::vector<Out> got;
        for (const auto& p : c.pieces) {
            auto outs = s.feed(p);
            // Even an empty piece must report its tail, and back() below needs at least one
            // output.
            ASSERT_FALSE(outs.empty()) << c.name;
            EXPECT_NE(outs.back().kind, Kind::Line) << c.name << ": a piece must end with its tail";
            got.insert(got.end(), outs.begin(), outs.end());
        }
        EXPECT_EQ(got, c.expected) << c.name << "\n got:      " << show(got)
                                   << "\n expected: " << show(c.expected);
    }
}

// Plain tails are left out because they depend on where the text is cut. Lines and the prompt must
// not: the prompt is reported only when its ">" arrives, in both runs. The cursor query in front
// of it leaves nothing behind but does not remove the blank from the LF, hence " QB>".
TEST(LineSplitter, OneBytePiecesGiveTheSameLines) {
    const std::string text = "--- Svj  45 %\r\n--- Svj END\r\n\x1b[6nQB>";
    LineSplitter whole, single;
    std::vector<std::string> a, b;
    for (const auto& o : whole.feed(text))
        if (o.kind != Kind::Tail) a.push_back(o.text);
    for (const auto& p : bytes(text))
        for (const auto& o : single.feed(p))
            if (o.kind != Kind::Tail) b.push_back(o.text);
    EXPECT_EQ(a, (std::vector<std::string>{"--- Svj  45 %", " --- Svj END", " QB>"}));
    EXPECT_EQ(a, b);
}

// close() hands over the unfinished line and clears both kinds of state. If the cut "\x1b["
// survived, the "6n" of the next connection would complete it and disappear instead of becoming
// text.
TEST(LineSplitter, CloseReturnsThePendingTextAndStartsAfresh) {
    LineSplitter s;
    s.feed("half a li");
    EXPECT_EQ(s.close(), "half a li");
    EXPECT_EQ(s.pending(), "");
    // an escape sequence cut by the close does not eat the next connection's text
    s.feed("\x1b[");
    s.close();
    EXPECT_EQ(s.feed("6n\r"), (std::vector<Out>{line("6n"), tail("")}));
}
