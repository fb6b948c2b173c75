// A small line formatter and string helpers for the receiver tools (no C library).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qbsys {

size_t strLen(const char* s);
bool strStarts(const char* s, const char* prefix);

// A text of at most 255 characters; longer appends are cut.
class Text {
  public:
    Text() { buf_[0] = 0; }
    Text& add(const char* s);
    Text& add(const char* s, size_t n);
    // Decimal, right-aligned in at least `width` characters (printf "%*d").
    Text& addDec(long value, int width = 0);
    const char* str() const { return buf_; }
    size_t size() const { return len_; }

  private:
    char buf_[256];
    size_t len_ = 0;
};

// Writes all of it, retrying after interrupts; gives up quietly when the other side is gone.
void put(int fd, const char* s, size_t n);
inline void put(int fd, const char* s) {
    put(fd, s, strLen(s));
}
inline void put(int fd, const Text& t) {
    put(fd, t.str(), t.size());
}

// Reads a decimal (or 0x hexadecimal) number at s; returns false when there is none.
// *end points behind it.
bool parseUnsigned(const char* s, uint32_t* value, const char** end);

} // namespace qbsys
