#include "inflate.h"

namespace qbrx {

namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kMaxLitCodes = 286;
constexpr unsigned kMaxDistCodes = 30;
constexpr unsigned kFixedLitCodes = 288;
constexpr unsigned kFixedDistCodes = 32;

// Decoding tables: a root table indexed by the next kRoot input bits, and for the codes longer
// than that, sub-tables indexed by the bits after the root's. A larger root means fewer sub-table
// look-ups but more entries to fill for every block; a cramfs block is short.
constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kCodeRoot = 7; // code-length codes are at most 7 bits: no sub-tables
// Room for the root and every sub-table: the most any prefix code of 286 (30) symbols of at most
// 15 bits can need with these roots, from a search over all such codes.
constexpr unsigned kLitRoom = 2504;
constexpr unsigned kDistRoom = 576;

// A table entry, 32 bits:
//   bits 0-3    the code's length in bits (in a link: the sub-table's index bits)
//   bits 4-7    extra bits after the code (lengths and distances)
//   bits 8-11   the kind: none of them set is a literal (or a code-length symbol)
//   bits 16-31  the value: the literal or symbol, the base of a length or distance, or for a link
//               the sub-table's offset in the table
constexpr uint32_t kBase = 0x100;
constexpr uint32_t kLink = 0x200;
constexpr uint32_t kEnd = 0x400;
constexpr uint32_t kBad = 0x800;
constexpr uint32_t kKinds = 0xF00;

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

enum class Alphabet { LitLen, Dist, CodeLen };

inline uint32_t entryOf(Alphabet a, unsigned s) {
    switch (a) {
    case Alphabet::LitLen:
        if (s < 256) return (uint32_t)s << 16;
        if (s == 256) return kEnd;
        if (s < 257 + 29) return (uint32_t)kLengthBase[s - 257] << 16 | kBase | kLengthExtra[s - 257] << 4;
        return kBad; // 286 and 287 of the fixed code
    case Alphabet::Dist:
        if (s < kMaxDistCodes) return (uint32_t)kDistBase[s] << 16 | kBase | kDistExtra[s] << 4;
        return kBad; // 30 and 31 of the fixed code
    default:
        return (uint32_t)s << 16;
    }
}

enum BuildResult { kComplete = 0, kIncomplete = 1, kOversubscribed = -1 };

// Builds the table of the canonical code with lengths[0..n) (at most 288 symbols). An incomplete
// code gets a one-bit bad entry in every slot no code reaches; an over-subscribed one (or one that
// would not fit the room, which no code of deflate's sizes does) leaves the table unusable.
int build(uint32_t* table, unsigned room, unsigned root, const uint8_t* lengths, unsigned n, Alphabet a) {
    unsigned count[kMaxBits + 1];
    for (unsigned len = 0; len <= kMaxBits; ++len)
        count[len] = 0;
    for (unsigned s = 0; s < n; ++s)
        count[lengths[s]]++;
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= (int)count[len];
        if (left < 0) return kOversubscribed;
    }
    const unsigned rootSize = 1u << root;
    if (left > 0)
        for (unsigned i = 0; i < rootSize; ++i)
            table[i] = kBad | 1;
    const unsigned used = n - count[0];
    if (!used) return kIncomplete;

    // The symbols in code order: by length, then by value.
    unsigned offs[kMaxBits + 2];
    offs[1] = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len)
        offs[len + 1] = offs[len] + count[len];
    uint16_t sorted[kFixedLitCodes];
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s]) sorted[offs[lengths[s]]++] = (uint16_t)s;

    // Codes arrive most significant bit first, so a table index is the code with its bits
    // reversed; rev walks the codes in that form.
    unsigned rev = 0;
    unsigned next = rootSize; // the next free entry for a sub-table
    unsigned subPrefix = ~0u, subBits = 0, subBase = 0;
    for (unsigned i = 0; i < used; ++i) {
        const unsigned s = sorted[i];
        const unsigned len = lengths[s];
        const uint32_t e = entryOf(a, s) | len;
        if (len <= root) {
            for (unsigned k = rev; k < rootSize; k += 1u << len)
                table[k] = e;
        } else {
            const unsigned prefix = rev & (rootSize - 1);
            if (prefix != subPrefix) {
                // The codes that start with this prefix follow in code order: the sub-table is as
                // deep as the last of them. count[] holds the codes not placed yet.
                unsigned bits = len - root;
                int space = (1 << bits) - (int)count[len];
                while (space > 0 && root + bits < kMaxBits) {
                    ++bits;
                    space = space * 2 - (int)count[root + bits];
                }
                if (next + (1u << bits) > room) return kOversubscribed;
                subPrefix = prefix;
                subBits = bits;
                subBase = next;
                next += 1u << bits;
                table[prefix] = kLink | (uint32_t)subBase << 16 | bits;
            }
            for (unsigned k = rev >> root; k < (1u << subBits); k += 1u << (len - root))
                table[subBase + k] = e;
        }
        count[len]--;
        // The next code: one more, counted from bit len - 1 down.
        unsigned bit = 1u << (len - 1);
        while (rev & bit)
            bit >>= 1;
        rev = bit ? (rev & (bit - 1)) | bit : 0;
    }
    return left ? kIncomplete : kComplete;
}

// The bit buffer is as wide as a register: 64 bits hold a whole length and distance with their
// extra bits (48 at most), 32 bits a code with its extra bits.
#if defined(__LP64__) || defined(_LP64)
using NativeWord = uint64_t;
#else
using NativeWord = uint32_t;
#endif

template <typename Word> inline Word loadLittle(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    Word w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
#else
    // Byte by byte: some PowerPC cores trap on a word load that is not aligned.
    Word w = 0;
    for (unsigned i = 0; i < sizeof(Word); ++i)
        w |= (Word)p[i] << (8 * i);
    return w;
#endif
}

// The bit reader. Past the end of the input it adds zero bytes and counts them in virt; the
// bits consumed are checked against them only where a result is given (a block's end, an error)
// and at each refill, so a stream cut short is told as such whatever the zeros decoded to.
template <typename Word> struct Bits {
    static constexpr unsigned kWordBits = sizeof(Word) * 8;
    // A refill leaves at least this many bits in the buffer.
    static constexpr unsigned kFill = kWordBits - 8;

    const uint8_t* p;
    const uint8_t* end;
    Word buf;
    unsigned cnt;
    unsigned virt;

    bool short_() const { return cnt < virt; }

    // Leaves at least kFill bits in the buffer; false once bits past the end of the input were
    // consumed.
    bool refill() {
        if (end - p >= (long)sizeof(Word)) {
            // A whole word at once; the bits loaded above the new count are those of the bytes
            // that come next, so the next refill ORs the same values there.
            buf |= loadLittle<Word>(p) << cnt;
            p += (kWordBits - 1 - cnt) >> 3;
            cnt |= kFill;
            return true;
        }
        const bool ok = cnt >= virt;
        while (cnt < kFill) {
            if (p < end)
                buf |= (Word)*p++ << cnt;
            else
                virt += 8;
            cnt += 8;
        }
        return ok;
    }

    unsigned take(unsigned n) {
        unsigned v = (unsigned)buf & ((1u << n) - 1);
        buf >>= n;
        cnt -= n;
        return v;
    }

    // A symbol (entry) of a table with the given root; the code's bits are consumed.
    uint32_t decode(const uint32_t* table, unsigned root) {
        uint32_t e = table[(unsigned)buf & ((1u << root) - 1)];
        if (e & kLink) e = table[(e >> 16) + ((unsigned)(buf >> root) & ((1u << (e & 15)) - 1))];
        buf >>= e & 15;
        cnt -= e & 15;
        return e;
    }
};

template <typename Word> class Inflater {
    using Reader = Bits<Word>;
    static constexpr unsigned kWordBits = Reader::kWordBits;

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
        bool last;
        do {
            if (!b_.refill()) return kInflateTruncated;
            unsigned head = b_.take(3);
            last = head & 1;
            long r;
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
            // Whatever went wrong after the input ended, the input ending is the fault.
            if (b_.short_()) return kInflateTruncated;
            if (r < 0) return r;
        } while (!last);
        if (!unread()) return kInflateTruncated;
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
    unsigned bits(unsigned n) {
        b_.refill();
        return b_.take(n);
    }

    // Drops the bits up to the byte boundary and gives back the whole bytes still buffered;
    // false when bits past the end were consumed.
    bool unread() {
        if (b_.short_()) return false;
        unsigned real = b_.cnt - b_.virt;
        b_.p -= real / 8;
        b_.buf = 0;
        b_.cnt = 0;
        b_.virt = 0;
        return true;
    }

    long stored() {
        if (!unread()) return kInflateTruncated;
        if (b_.end - b_.p < 4) return kInflateTruncated;
        unsigned len = b_.p[0] | (unsigned)b_.p[1] << 8;
        unsigned nlen = b_.p[2] | (unsigned)b_.p[3] << 8;
        b_.p += 4;
        if (len != (~nlen & 0xFFFFu)) return kInflateStoredLength;
        if ((size_t)(b_.end - b_.p) < len) return kInflateTruncated;
        if (cap_ - pos_ < len) return kInflateOutputFull;
        if (len) __builtin_memcpy(out_ + pos_, b_.p, len);
        pos_ += len;
        b_.p += len;
        return 0;
    }

    long fixed() {
        uint8_t lengths[kFixedLitCodes];
        unsigned s = 0;
        for (; s < 144; ++s)
            lengths[s] = 8;
        for (; s < 256; ++s)
            lengths[s] = 9;
        for (; s < 280; ++s)
            lengths[s] = 7;
        for (; s < kFixedLitCodes; ++s)
            lengths[s] = 8;
        build(lit_, kLitRoom, kLitRoot, lengths, kFixedLitCodes, Alphabet::LitLen);
        for (s = 0; s < kFixedDistCodes; ++s)
            lengths[s] = 5;
        build(dist_, kDistRoom, kDistRoot, lengths, kFixedDistCodes, Alphabet::Dist);
        return codes();
    }

    long dynamic() {
        unsigned nlen = bits(5) + 257;
        unsigned ndist = bits(5) + 1;
        unsigned ncode = bits(4) + 4;
        if (nlen > kMaxLitCodes || ndist > kMaxDistCodes) return kInflateBadCodes;

        uint8_t lengths[kMaxLitCodes + kMaxDistCodes];
        for (unsigned i = 0; i < 19; ++i)
            lengths[i] = 0;
        for (unsigned i = 0; i < ncode; ++i)
            lengths[kCodeLengthOrder[i]] = (uint8_t)bits(3);
        // An incomplete code-length code is refused, unless it has no codes at all (then the
        // first decode below fails).
        uint32_t* const lens = lit_; // the literal table is free until the lengths are read
        int err = build(lens, 1u << kCodeRoot, kCodeRoot, lengths, 19, Alphabet::CodeLen);
        if (err == kOversubscribed) return kInflateBadCodes;
        if (err == kIncomplete) {
            unsigned any = 0;
            for (unsigned i = 0; i < 19; ++i)
                any |= lengths[i];
            if (any) return kInflateBadCodes;
        }

        const unsigned total = nlen + ndist;
        unsigned n = 0;
        while (n < total) {
            if (!b_.refill()) return kInflateTruncated;
            uint32_t e = b_.decode(lens, kCodeRoot);
            if (e & kBad) return kInflateBadCodes;
            unsigned sym = e >> 16;
            if (sym < 16) {
                lengths[n++] = (uint8_t)sym;
                continue;
            }
            unsigned value = 0, repeat;
            if (sym == 16) {
                if (n == 0) return kInflateBadCodes;
                value = lengths[n - 1];
                repeat = 3 + b_.take(2);
            } else if (sym == 17) {
                repeat = 3 + b_.take(3);
            } else {
                repeat = 11 + b_.take(7);
            }
            if (n + repeat > total) return kInflateBadCodes;
            while (repeat--)
                lengths[n++] = (uint8_t)value;
        }
        if (lengths[256] == 0) return kInflateBadCodes; // no end-of-block code

        // Incomplete codes are allowed only as a single code of one bit (or, for distances, no
        // code at all), as zlib allows them.
        err = build(lit_, kLitRoom, kLitRoot, lengths, nlen, Alphabet::LitLen);
        if (err == kOversubscribed || (err == kIncomplete && !singleBit(lengths, nlen)))
            return kInflateBadCodes;
        err = build(dist_, kDistRoom, kDistRoot, lengths + nlen, ndist, Alphabet::Dist);
        if (err == kOversubscribed ||
            (err == kIncomplete && !singleBit(lengths + nlen, ndist) && !none(lengths + nlen, ndist)))
            return kInflateBadCodes;
        return codes();
    }

    static bool singleBit(const uint8_t* lengths, unsigned n) {
        unsigned ones = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (lengths[i] > 1) return false;
            ones += lengths[i];
        }
        return ones == 1;
    }
    static bool none(const uint8_t* lengths, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            if (lengths[i]) return false;
        return true;
    }

    // The hot loop works on local copies, which the compiler can keep in registers: every write
    // of an output byte could otherwise change the members as far as it knows. Bits past the end
    // of the input are checked by the caller.
    long codes() {
        Reader b = b_;
        uint8_t* const out = out_;
        const size_t cap = cap_;
        const uint32_t* const lit = lit_;
        const uint32_t* const dist = dist_;
        size_t pos = pos_;
        long r = 0;
        for (;;) {
            if (!b.refill()) break;
            uint32_t e = b.decode(lit, kLitRoot);
            if (!(e & kKinds)) {
                if (pos >= cap) {
                    r = kInflateOutputFull;
                    break;
                }
                out[pos++] = (uint8_t)(e >> 16);
                if (kWordBits < 64) continue;
                // 41 bits at least are left: the next code needs no refill.
                e = b.decode(lit, kLitRoot);
                if (!(e & kKinds)) {
                    if (pos >= cap) {
                        r = kInflateOutputFull;
                        break;
                    }
                    out[pos++] = (uint8_t)(e >> 16);
                    continue;
                }
            }
            if (!(e & kBase)) {
                if (e & kBad) r = kInflateBadSymbol;
                break;
            }
            size_t len = (e >> 16) + b.take((e >> 4) & 15);
            // A distance code and its extra bits take 28 bits at most.
            if ((kWordBits < 64 || b.cnt < kMaxBits + 13) && !b.refill()) break;
            e = b.decode(dist, kDistRoot);
            if (!(e & kBase)) {
                r = kInflateBadSymbol;
                break;
            }
            if (kWordBits < 64 && !b.refill()) break;
            size_t d = (e >> 16) + b.take((e >> 4) & 15);
            if (d > pos) {
                r = kInflateDistanceTooFar;
                break;
            }
            if (len > cap - pos) {
                r = kInflateOutputFull;
                break;
            }
            uint8_t* to = out + pos;
            const uint8_t* from = to - d;
            pos += len;
            if (d >= sizeof(Word) && cap - pos >= sizeof(Word)) {
                // Whole words: a word never overlaps the one it is copied from, and the last
                // may write up to a word past the match, inside the buffer; later output
                // overwrites it.
                uint8_t* const stop = out + pos;
                do {
                    Word w;
                    __builtin_memcpy(&w, from, sizeof w);
                    __builtin_memcpy(to, &w, sizeof w);
                    to += sizeof w;
                    from += sizeof w;
                } while (to < stop);
            } else {
                while (len--)
                    *to++ = *from++;
            }
        }
        b_ = b;
        pos_ = pos;
        return r;
    }

    Reader b_;
    const uint8_t* start_;
    uint8_t* out_;
    size_t cap_;
    size_t pos_ = 0;
    uint32_t lit_[kLitRoom];
    uint32_t dist_[kDistRoom];
};

} // namespace

uint32_t adler32(const uint8_t* p, size_t n, uint32_t adler) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (n) {
        // 5552 sums fit in 32 bits before the modulo is needed.
        size_t k = n < 5552 ? n : 5552;
        n -= k;
        // Four bytes a step: b gains the four running sums at once.
        for (; k >= 4; k -= 4, p += 4) {
            uint32_t s0 = p[0], s1 = p[1], s2 = p[2], s3 = p[3];
            b += 4 * a + 4 * s0 + 3 * s1 + 2 * s2 + s3;
            a += s0 + s1 + s2 + s3;
        }
        for (; k; --k) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

long inflateZlib(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* used) {
    Inflater<NativeWord> f(in, inLen, out, outCap);
    return f.run(true, used);
}

long inflateRaw(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* used) {
    Inflater<NativeWord> f(in, inLen, out, outCap);
    return f.run(false, used);
}

#ifndef QB_RECEIVER_TARGET
long inflateNarrow(bool zlib, const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* used) {
    Inflater<uint32_t> f(in, inLen, out, outCap);
    return f.run(zlib, used);
}
#endif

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
