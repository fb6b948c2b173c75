/*
 * Builds short texts in a fixed buffer, writes them to a descriptor and parses unsigned numbers,
 * all without heap or C library. The Text appenders return the object so that calls can be
 * chained, and they all end in the same bounded append, which keeps the buffer terminated after
 * every step.
 */
#include "fmt.h"

#include "sys.h"

namespace qbsys {

size_t strLen(const char* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// A text shorter than the prefix fails at its terminating zero, so nothing behind it is read; an
// empty prefix matches everything.
bool strStarts(const char* s, const char* prefix) {
    while (*prefix)
        if (*s++ != *prefix++) return false;
    return true;
}

Text& Text::add(const char* s, size_t n) {
    while (n-- && len_ < sizeof buf_ - 1)
        buf_[len_++] = *s++;
    buf_[len_] = 0;
    return *this;
}

Text& Text::add(const char* s) {
    return add(s, strLen(s));
}

// Digits are collected last first and then appended in reverse. For -42, v % 10 is -2, and '0' -
// (-2) gives '2'; then comes '4', then the sign. The sign counts towards the width.
Text& Text::addDec(long value, int width) {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    // Work on the negative side so that the smallest value needs no special case.
    long v = negative ? value : -value;
    do {
        digits[n++] = (char)('0' - (v % 10));
        v /= 10;
    } while (v);
    if (negative) digits[n++] = '-';
    for (int pad = width - n; pad > 0; --pad)
        add(" ", 1);
    while (n)
        add(&digits[--n], 1);
    return *this;
}

void put(int fd, const char* s, size_t n) {
    while (n) {
        long r = write(fd, s, n);
        if (r == -kEintr) continue;
        if (r <= 0) return;
        s += r;
        n -= (size_t)r;
    }
}

bool parseUnsigned(const char* s, uint32_t* value, const char** end) {
    uint32_t v = 0;
    const char* p = s;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        const char* start = p;
        for (;; ++p) {
            unsigned d;
            if (*p >= '0' && *p <= '9')
                d = (unsigned)(*p - '0');
            else if (*p >= 'a' && *p <= 'f')
                d = (unsigned)(*p - 'a' + 10);
            else if (*p >= 'A' && *p <= 'F')
                d = (unsigned)(*p - 'A' + 10);
            else
                break;
            // One more hex digit shifts v by four bits, so its top four bits must still be clear.
            if (v > 0x0FFFFFFFu) return false;
            v = v * 16 + d;
        }
        if (p == start) return false;
    } else {
        const char* start = p;
        for (; *p >= '0' && *p <= '9'; ++p) {
            uint32_t d = (uint32_t)(*p - '0');
            // Tests v * 10 + d before computing it: with v = 429496729 a 5 still fits
            // (4294967295), while a 6 is refused.
            if (v > (0xFFFFFFFFu - d) / 10) return false;
            v = v * 10 + d;
        }
        if (p == start) return false;
    }
    *value = v;
    if (end) *end = p;
    return true;
}

} // namespace qbsys
