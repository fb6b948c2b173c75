#include "inflate.h"

namespace qbrx {

namespace {

constexpr int kMaxBits = 15;
// Fast table sizes: literals and lengths, distances, code lengths.
constexpr int kLitFastBits = 10;
constexpr int kDistFastBits = 8;
constexpr int kCodeFastBits = 7;
constexpr int kMaxLitCodes = 286;
constexpr int kMaxDistCodes = 30;
constexpr int kFixedLitCodes = 288;

// A canonical Huffman code: counts per length and symbols in code order (for codes longer than
// the fast table), and a table indexed by the next fastBits input bits: length << 9 | symbol,
// 0 where the code is longer.
struct Huffman {
    uint16_t count[kMaxBits + 1];
    uint16_t symbol[kFixedLitCodes];
    uint16_t fast[1 << kLitFastBits];
    unsigned fastBits;
};

// Builds the code; returns 0 when complete, > 0 when incomplete, < 0 when over-subscribed.
int build(Huffman& h, const uint8_t* lengths, int n, unsigned fastBits) {
    h.fastBits = fastBits;
    for (int len = 0; len <= kMaxBits; ++len)
        h.count[len] = 0;
    for (int s = 0; s < n; ++s)
        h.count[lengths[s]]++;
    for (unsigned i = 0; i < (1u << fastBits); ++i)
        h.fast[i] = 0;
    if (h.count[0] == n) return 1; // no codes at all: any decode fails

    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return left;
    }

    uint16_t offs[kMaxBits + 1];
    uint16_t next[kMaxBits + 1];
    offs[1] = 0;
    for (int len = 1; len < kMaxBits; ++len)
        offs[len + 1] = (uint16_t)(offs[len] + h.count[len]);
    unsigned code = 0;
    next[1] = 0;
    for (int len = 2; len <= kMaxBits; ++len) {
        code = (code + h.count[len - 1]) << 1;
        next[len] = (uint16_t)code;
    }
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (!len) continue;
        h.symbol[offs[len]++] = (uint16_t)s;
        unsigned c = next[len]++;
        if (len > (int)fastBits) continue;
        // Codes are sent most significant bit first; the bit buffer holds them reversed.
        unsigned rev = 0;
        for (int i = 0; i < len; ++i)
            rev |= ((c >> i) & 1u) << (len - 1 - i);
        for (unsigned i = rev; i < (1u << fastBits); i += 1u << len)
            h.fast[i] = (uint16_t)(len << 9 | s);
    }
    return left;
}

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The bit reader. It keeps at least 24 bits in the buffer (a code takes at most 15); past the end of the
// input it adds zero bytes and counts them, so a code that needs them is caught when it is consumed.
struct Bits {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t buf;
    unsigned cnt;
    unsigned virt;
};

inline void refill(Bits& b) {
    if (b.cnt <= 24 && b.end - b.p >= 4) {
        // Four bytes at once; the bits loaded above the new count are the bytes that come next,
        // so the next refill ORs the same values there.
        uint32_t w =
            (uint32_t)b.p[0] | (uint32_t)b.p[1] << 8 | (uint32_t)b.p[2] << 16 | (uint32_t)b.p[3] << 24;
        b.buf |= w << b.cnt;
        b.p += (31 - b.cnt) >> 3;
        b.cnt |= 24;
        return;
    }
    while (b.cnt <= 24) {
        if (b.p < b.end)
            b.buf |= (uint32_t)*b.p++ << b.cnt;
        else
            b.virt += 8;
        b.cnt += 8;
    }
}

inline bool consume(Bits& b, unsigned n) {
    b.buf >>= n;
    b.cnt -= n;
    return b.cnt >= b.virt;
}

inline bool getBits(Bits& b, unsigned n, unsigned* v) {
    refill(b);
    *v = b.buf & ((1u << n) - 1);
    return consume(b, n);
}

// A code longer than the fast table: the canonical code, one bit at a time.
long decodeSlow(Bits& b, const Huffman& h) {
    int code = 0, first = 0, index = 0;
    uint32_t bits = b.buf;
    for (int len = 1; len <= kMaxBits; ++len) {
        code |= (int)(bits & 1);
        bits >>= 1;
        int count = h.count[len];
        if (code - count < first) {
            if (!consume(b, (unsigned)len)) return kInflateTruncated;
            return h.symbol[index + (code - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return kInflateBadSymbol;
}

// A symbol, or a negative error.
inline long decode(Bits& b, const Huffman& h) {
    refill(b);
    unsigned e = h.fast[b.buf & ((1u << h.fastBits) - 1)];
    if (!e) return decodeSlow(b, h);
    if (!consume(b, e >> 9)) return kInflateTruncated;
    return e & 511;
}

class Inflater {
  public:
    Inflater(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap)
        : b_{in, in + inLen, 0, 0, 0}, start_(in), out_(out), cap_(outCap) {}

    long run(bool zlib, size_t* used) {
        if (zlib) {
            if (b_.end - b_.p < 2) return kInflateTruncated;
            unsigned cmf = b_.p[0], flg = b_.p[1];
            if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 || (flg & 0x20))
                return kInflateBadHeader;
            b_.p += 2;
        }
        long r;
        bool last;
        do {
            unsigned head;
            if (!bits(3, &head)) return kInflateTruncated;
            last = head & 1;
            switch (head >> 1) {
            case 0:
                r = stored();
                break;
            case 1:
                r = fixed();
                break;
            case 2:
                r = dynamic();
                break;
            default:
                r = kInflateBadBlockType;
            }
            if (r < 0) return r;
        } while (!last);
        unread();
        if (zlib) {
            if (b_.end - b_.p < 4) return kInflateTruncated;
            uint32_t want =
                (uint32_t)b_.p[0] << 24 | (uint32_t)b_.p[1] << 16 | (uint32_t)b_.p[2] << 8 | b_.p[3];
            b_.p += 4;
            if (adler32(out_, pos_) != want) return kInflateChecksum;
        }
        if (used) *used = (size_t)(b_.p - start_);
        return (long)pos_;
    }

  private:
    bool bits(unsigned n, unsigned* v) { return getBits(b_, n, v); }
    long decode(const Huffman& h) { return qbrx::decode(b_, h); }

    // Drops the bits up to the byte boundary and gives back the whole bytes still buffered.
    void unread() {
        unsigned real = b_.cnt - b_.virt;
        b_.p -= (real & ~7u) / 8;
        b_.buf = 0;
        b_.cnt = 0;
        b_.virt = 0;
    }

    long stored() {
        unread();
        if (b_.end - b_.p < 4) return kInflateTruncated;
        unsigned len = b_.p[0] | (unsigned)b_.p[1] << 8;
        unsigned nlen = b_.p[2] | (unsigned)b_.p[3] << 8;
        b_.p += 4;
        if (len != (~nlen & 0xFFFFu)) return kInflateStoredLength;
        if ((size_t)(b_.end - b_.p) < len) return kInflateTruncated;
        if (cap_ - pos_ < len) return kInflateOutputFull;
        for (unsigned i = 0; i < len; ++i)
            out_[pos_++] = *b_.p++;
        return 0;
    }

    long fixed() {
        uint8_t lengths[kFixedLitCodes];
        int s = 0;
        for (; s < 144; ++s)
            lengths[s] = 8;
        for (; s < 256; ++s)
            lengths[s] = 9;
        for (; s < 280; ++s)
            lengths[s] = 7;
        for (; s < kFixedLitCodes; ++s)
            lengths[s] = 8;
        build(lit_, lengths, kFixedLitCodes, kLitFastBits);
        for (s = 0; s < kMaxDistCodes; ++s)
            lengths[s] = 5;
        build(dist_, lengths, kMaxDistCodes, kDistFastBits); // incomplete: codes 30 and 31 are invalid
        return codes();
    }

    long dynamic() {
        unsigned nlen, ndist, ncode;
        if (!bits(5, &nlen) || !bits(5, &ndist) || !bits(4, &ncode)) return kInflateTruncated;
        nlen += 257;
        ndist += 1;
        ncode += 4;
        if (nlen > kMaxLitCodes || ndist > kMaxDistCodes) return kInflateBadCodes;

        uint8_t lengths[kMaxLitCodes + kMaxDistCodes];
        for (int i = 0; i < 19; ++i)
            lengths[i] = 0;
        for (unsigned i = 0; i < ncode; ++i) {
            unsigned v;
            if (!bits(3, &v)) return kInflateTruncated;
            lengths[kCodeLengthOrder[i]] = (uint8_t)v;
        }
        // An incomplete code-length code is refused, unless it has no codes at all (then the
        // first decode below fails).
        int err = build(lit_, lengths, 19, kCodeFastBits);
        if (err < 0 || (err > 0 && lit_.count[0] != 19)) return kInflateBadCodes;

        unsigned n = 0;
        while (n < nlen + ndist) {
            long sym = decode(lit_);
            if (sym < 0) return sym == kInflateTruncated ? sym : kInflateBadCodes;
            if (sym < 16) {
                lengths[n++] = (uint8_t)sym;
                continue;
            }
            unsigned value = 0, repeat;
            if (sym == 16) {
                if (n == 0) return kInflateBadCodes;
                value = lengths[n - 1];
                if (!bits(2, &repeat)) return kInflateTruncated;
                repeat += 3;
            } else if (sym == 17) {
                if (!bits(3, &repeat)) return kInflateTruncated;
                repeat += 3;
            } else {
                if (!bits(7, &repeat)) return kInflateTruncated;
                repeat += 11;
            }
            if (n + repeat > nlen + ndist) return kInflateBadCodes;
            while (repeat--)
                lengths[n++] = (uint8_t)value;
        }
        if (lengths[256] == 0) return kInflateBadCodes; // no end-of-block code

        // Incomplete codes are allowed only as a single code of one bit (or, for distances, no
        // code at all), as zlib allows them.
        err = build(lit_, lengths, (int)nlen, kLitFastBits);
        if (err < 0 || (err > 0 && !singleBit(lit_, (int)nlen))) return kInflateBadCodes;
        err = build(dist_, lengths + nlen, (int)ndist, kDistFastBits);
        if (err < 0 || (err > 0 && !singleBit(dist_, (int)ndist) && dist_.count[0] != ndist))
            return kInflateBadCodes;
        return codes();
    }

    static bool singleBit(const Huffman& h, int n) { return h.count[1] == 1 && h.count[0] == n - 1; }

    // The hot loop works on local copies, which the compiler can keep in registers: every write
    // of an output byte could otherwise change the members as far as it knows.
    long codes() {
        Bits b = b_;
        uint8_t* const out = out_;
        const size_t cap = cap_;
        size_t pos = pos_;
        long r = 0;
        for (;;) {
            long sym = qbrx::decode(b, lit_);
            if (sym < 0) {
                r = sym;
                break;
            }
            if (sym < 256) {
                if (pos >= cap) {
                    r = kInflateOutputFull;
                    break;
                }
                out[pos++] = (uint8_t)sym;
                continue;
            }
            if (sym == 256) break;
            sym -= 257;
            if (sym >= 29) {
                r = kInflateBadSymbol;
                break;
            }
            unsigned extra;
            if (!getBits(b, kLengthExtra[sym], &extra)) {
                r = kInflateTruncated;
                break;
            }
            unsigned len = kLengthBase[sym] + extra;
            long dsym = qbrx::decode(b, dist_);
            if (dsym < 0 || dsym >= kMaxDistCodes) {
                r = dsym < 0 ? dsym : kInflateBadSymbol;
                break;
            }
            if (!getBits(b, kDistExtra[dsym], &extra)) {
                r = kInflateTruncated;
                break;
            }
            size_t dist = kDistBase[dsym] + extra;
            if (dist > pos) {
                r = kInflateDistanceTooFar;
                break;
            }
            if (cap - pos < len) {
                r = kInflateOutputFull;
                break;
            }
            uint8_t* d = out + pos;
            const uint8_t* from = d - dist;
            pos += len;
            while (len--)
                *d++ = *from++;
        }
        b_ = b;
        pos_ = pos;
        return r;
    }

    Bits b_;
    const uint8_t* start_;
    uint8_t* out_;
    size_t cap_;
    size_t pos_ = 0;
    Huffman lit_;
    Huffman dist_;
};

} // namespace

uint32_t adler32(const uint8_t* p, size_t n, uint32_t adler) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (n) {
        // 5552 sums fit in 32 bits before the modulo is needed.
        size_t k = n < 5552 ? n : 5552;
        n -= k;
        while (k--) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

long inflateZlib(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* used) {
    Inflater f(in, inLen, out, outCap);
    return f.run(true, used);
}

long inflateRaw(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* used) {
    Inflater f(in, inLen, out, outCap);
    return f.run(false, used);
}

const char* inflateErrorText(long error) {
    switch (error) {
    case kInflateTruncated:
        return "compressed data ends early";
    case kInflateBadHeader:
        return "not a zlib stream";
    case kInflateBadBlockType:
        return "invalid block type";
    case kInflateStoredLength:
        return "stored block length check failed";
    case kInflateBadCodes:
        return "invalid Huffman code lengths";
    case kInflateBadSymbol:
        return "invalid code in compressed data";
    case kInflateDistanceTooFar:
        return "match distance too far back";
    case kInflateOutputFull:
        return "more data than the block holds";
    case kInflateChecksum:
        return "checksum mismatch";
    default:
        return "inflate failed";
    }
}

} // namespace qbrx
