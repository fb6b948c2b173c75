// The receiver's own inflate against the host's zlib: streams zlib writes at every level and
// strategy must come back byte for byte; damaged streams must fail where zlib fails, and never
// succeed where zlib refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "inflate.h"
#include "rx_support.h"

namespace rxtest {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// windowBits 15 gives a zlib stream, -15 raw deflate.
Bytes deflateWith(const Bytes& in, int level, int strategy, int windowBits = 15, int memLevel = 8) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
    Bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's verdict on a zlib stream with an output buffer of cap bytes: the output, or false.
bool zlibInflate(const Bytes& in, size_t cap, Bytes* out) {
    out->assign(cap ? cap : 1, 0);
    uLongf n = (uLongf)cap;
    uLong len = (uLong)in.size();
    int r = cap ? uncompress2(out->data(), &n, in.data(), &len) : Z_BUF_ERROR;
    if (!cap) {
        // uncompress2 treats a zero-sized buffer specially; ask inflate directly.
        z_stream z{};
        inflateInit(&z);
        uint8_t one;
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = (uInt)in.size();
        z.next_out = &one;
        z.avail_out = 0;
        r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        n = 0;
    }
    if (r != Z_OK && r != Z_STREAM_END) return false;
    out->resize(n);
    return true;
}

// Every test runs with the bit buffer of this machine's build (64 bits) and with the receivers'
// 32-bit one.
bool gNarrow = false;

long inflateEither(bool zlib, const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t* used = nullptr) {
    if (gNarrow) return qbrx::inflateNarrow(zlib, in, n, out, cap, used);
    return zlib ? qbrx::inflateZlib(in, n, out, cap, used) : qbrx::inflateRaw(in, n, out, cap, used);
}

class Inflate : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { gNarrow = GetParam(); }
};

// A word's worth of guard bytes past the buffer: a copy by words must stop at its end.
constexpr size_t kGuard = 16;

long ours(const Bytes& in, size_t cap, Bytes* out, size_t* used = nullptr, bool raw = false) {
    out->assign(cap + kGuard, 0xA5);
    long r = inflateEither(!raw, in.data(), in.size(), out->data(), cap, used);
    for (size_t i = cap; i < cap + kGuard; ++i)
        EXPECT_EQ((*out)[i], 0xA5) << "wrote past the buffer at " << i;
    out->resize(r >= 0 ? (size_t)r : 0);
    return r;
}

// zlib's verdict on raw deflate data: the output, or false.
bool zlibRaw(const Bytes& in, size_t cap, Bytes* out) {
    z_stream z{};
    inflateInit2(&z, -15);
    out->assign(cap + 1, 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out->data();
    z.avail_out = (uInt)cap;
    int r = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// Hand-made raw deflate data: bits go in from the least significant end, Huffman codes most
// significant bit first.
class BitWriter {
  public:
    void bits(unsigned v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (fill_ == 0) out_.push_back(0);
            out_.back() |= (uint8_t)(((v >> i) & 1) << fill_);
            fill_ = (fill_ + 1) & 7;
        }
    }
    void code(unsigned c, unsigned len) {
        for (unsigned i = len; i-- > 0;)
            bits((c >> i) & 1, 1);
    }
    void align() { fill_ = 0; }
    void bytes(const Bytes& b) {
        align();
        out_.insert(out_.end(), b.begin(), b.end());
    }
    const Bytes& data() const { return out_; }

  private:
    Bytes out_;
    unsigned fill_ = 0;
};

// The canonical codes of a set of lengths (RFC 1951, 3.2.2).
std::vector<unsigned> canonical(const std::vector<unsigned>& lengths) {
    unsigned count[16] = {}, next[16] = {};
    for (unsigned l : lengths)
        count[l]++;
    count[0] = 0;
    for (unsigned bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<unsigned> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

const unsigned kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A block's symbols: a literal, a match, or the end; written with the block's codes.
struct Sym {
    int lit; // 0..255, or -1 for a match, -2 for the end of the block
    unsigned len = 0, dist = 0;
    int distSym = -1; // a distance symbol of its own (30 and 31 are invalid)
};
Sym L(int c) {
    return {c};
}
Sym M(unsigned len, unsigned dist) {
    return {-1, len, dist};
}
Sym RawDist(unsigned len, int distSym) {
    return {-1, len, 0, distSym};
}
const Sym kEnd = {-2};

void writeSymbols(BitWriter& w, const std::vector<unsigned>& litLen, const std::vector<unsigned>& litCode,
                  const std::vector<unsigned>& distLen, const std::vector<unsigned>& distCode,
                  const std::vector<Sym>& syms) {
    for (const Sym& s : syms) {
        if (s.lit >= 0) {
            w.code(litCode[s.lit], litLen[s.lit]);
            continue;
        }
        if (s.lit == -2) {
            w.code(litCode[256], litLen[256]);
            continue;
        }
        unsigned l = 28;
        while (kLenBase[l] > s.len)
            --l;
        if (s.len == 258) l = 28;
        w.code(litCode[257 + l], litLen[257 + l]);
        w.bits(s.len - kLenBase[l], kLenExtra[l]);
        if (s.distSym >= 0) {
            w.code(distCode[s.distSym], distLen[s.distSym]);
            continue;
        }
        unsigned d = 29;
        while (kDistBase[d] > s.dist)
            --d;
        w.code(distCode[d], distLen[d]);
        w.bits(s.dist - kDistBase[d], kDistExtra[d]);
    }
}

std::vector<unsigned> fixedLitLengths() {
    std::vector<unsigned> l(288);
    for (unsigned s = 0; s < 288; ++s)
        l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
}

void fixedBlock(BitWriter& w, bool last, const std::vector<Sym>& syms) {
    static const std::vector<unsigned> litLen = fixedLitLengths(), distLen(32, 5);
    w.bits(last, 1);
    w.bits(1, 2);
    writeSymbols(w, litLen, canonical(litLen), distLen, canonical(distLen), syms);
}

void storedBlock(BitWriter& w, bool last, const Bytes& b) {
    w.bits(last, 1);
    w.bits(0, 2);
    w.align();
    w.bits((unsigned)b.size(), 16);
    w.bits(~(unsigned)b.size() & 0xFFFF, 16);
    w.bytes(b);
}

// A dynamic block. The code-length code gives symbols 0 to 15 four bits each (no repeats) unless
// clen is given (19 lengths, in symbol order).
void dynamicBlock(BitWriter& w, bool last, const std::vector<unsigned>& litLen,
                  const std::vector<unsigned>& distLen, const std::vector<Sym>& syms,
                  std::vector<unsigned> clen = {}) {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    if (clen.empty()) {
        clen.assign(19, 0);
        for (unsigned s = 0; s < 16; ++s)
            clen[s] = 4;
    }
    w.bits(last, 1);
    w.bits(2, 2);
    w.bits((unsigned)litLen.size() - 257, 5);
    w.bits((unsigned)distLen.size() - 1, 5);
    w.bits(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i)
        w.bits(clen[order[i]], 3);
    std::vector<unsigned> clenCode = canonical(clen);
    for (unsigned l : litLen)
        w.code(clenCode[l], clen[l]);
    for (unsigned l : distLen)
        w.code(clenCode[l], clen[l]);
    writeSymbols(w, litLen, canonical(litLen), distLen, canonical(distLen), syms);
}

struct Sample {
    const char* name;
    Bytes data;
};

std::vector<Sample> samples() {
    std::string text = readFile(QB_SOURCE_DIR "/receiver/inflate.cpp") + readFile(QB_SOURCE_DIR "/README.md");
    std::mt19937 rng(13);
    Bytes random(100000);
    for (auto& b : random)
        b = (uint8_t)rng();
    Bytes smallAlphabet(20000);
    for (auto& b : smallAlphabet)
        b = (uint8_t)('a' + rng() % 4);
    Bytes mixed = bytes(text.substr(0, 3000));
    mixed.insert(mixed.end(), random.begin(), random.begin() + 3000);
    mixed.insert(mixed.end(), 5000, 0);
    return {
        {"empty", {}},
        {"one_byte", {'A'}},
        {"text_block", bytes(text.substr(0, 4096))},
        {"text_long", bytes(text)},
        {"random_block", Bytes(random.begin(), random.begin() + 4096)},
        {"random_long", random},
        {"zeros", Bytes(70000, 0)},
        {"erased_flash", Bytes(4096, 0xFF)},
        {"small_alphabet", smallAlphabet},
        {"mixed", mixed},
    };
}

struct Strategy {
    const char* name;
    int value;
};
const Strategy kStrategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                {"filtered", Z_FILTERED},
                                {"huffman_only", Z_HUFFMAN_ONLY},
                                {"rle", Z_RLE},
                                {"fixed", Z_FIXED}};

TEST_P(Inflate, EveryLevelAndStrategyOfZlib) {
    for (const Sample& s : samples()) {
        for (int level = 0; level <= 9; ++level) {
            for (const Strategy& st : kStrategies) {
                SCOPED_TRACE(std::string(s.name) + " level " + std::to_string(level) + " " + st.name);
                Bytes z = deflateWith(s.data, level, st.value);
                Bytes out;
                size_t used = 0;
                ASSERT_EQ(ours(z, s.data.size(), &out, &used), (long)s.data.size());
                EXPECT_TRUE(out == s.data);
                EXPECT_EQ(used, z.size());
                // Raw deflate of the same data.
                Bytes raw = deflateWith(s.data, level, st.value, -15);
                Bytes rawOut(s.data.size() + 1);
                ASSERT_EQ(inflateEither(false, raw.data(), raw.size(), rawOut.data(), s.data.size()),
                          (long)s.data.size());
                rawOut.resize(s.data.size());
                EXPECT_TRUE(rawOut == s.data);
            }
        }
    }
}

TEST_P(Inflate, SmallWindowsAndMemoryLevels) {
    Sample s = samples()[3];
    for (int wbits = 9; wbits <= 15; ++wbits)
        for (int mem : {1, 9}) {
            SCOPED_TRACE("window " + std::to_string(wbits) + " memLevel " + std::to_string(mem));
            Bytes z = deflateWith(s.data, 9, Z_DEFAULT_STRATEGY, wbits, mem);
            Bytes out;
            ASSERT_EQ(ours(z, s.data.size(), &out), (long)s.data.size());
            EXPECT_TRUE(out == s.data);
        }
}

TEST_P(Inflate, OutputBufferIsABound) {
    for (const Sample& s : samples()) {
        if (s.data.empty()) continue;
        SCOPED_TRACE(s.name);
        Bytes z = deflateWith(s.data, 6, Z_DEFAULT_STRATEGY);
        Bytes out;
        EXPECT_EQ(ours(z, s.data.size() - 1, &out), qbrx::kInflateOutputFull);
        EXPECT_EQ(ours(z, s.data.size() + 100, &out), (long)s.data.size());
    }
}

// Cut anywhere, in a code, its extra bits, a block header or the checksum, a stream is told as
// cut short, whatever the missing bits would have decoded to.
TEST_P(Inflate, EveryTruncationFails) {
    std::vector<Sample> all = samples();
    for (const Sample* s : {&all[2], &all[9]})
        for (int level : {0, 1, 9})
            for (const Strategy& st : kStrategies) {
                Bytes z = deflateWith(s->data, level, st.value);
                for (size_t n = 0; n < z.size(); ++n) {
                    Bytes cut(z.begin(), z.begin() + (long)n), out;
                    long r = ours(cut, s->data.size(), &out);
                    ASSERT_EQ(r, qbrx::kInflateTruncated)
                        << s->name << " level " << level << " " << st.name << " cut at " << n;
                }
            }
}

TEST_P(Inflate, DamagedStreamsSayWhat) {
    Bytes data = samples()[2].data;
    Bytes z = deflateWith(data, 6, Z_DEFAULT_STRATEGY);
    Bytes out;
    struct Case {
        const char* name;
        Bytes stream;
        long error;
    };
    Bytes badSum = z;
    badSum.back() ^= 1;
    Bytes badMethod = z;
    badMethod[0] = 0x79; // method 9
    Bytes dict = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
    Bytes badCheck = z;
    badCheck[1] ^= 1;
    // stored block (final), LEN 1, NLEN not its complement
    Bytes stored = {0x78, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 'x'};
    // block type 3
    Bytes type3 = {0x78, 0x01, 0x07};
    // fixed block starting with a match (length 3, distance 1) before any output:
    // bits: final 1, type 01, length code 257 (7 bits 0000001), distance code 0 (5 bits 00000)
    Bytes tooFar = {0x78, 0x01, 0x03, 0x02, 0x00, 0x00};
    const Case cases[] = {
        {"checksum", badSum, qbrx::kInflateChecksum},
        {"method", badMethod, qbrx::kInflateBadHeader},
        {"preset_dictionary", dict, qbrx::kInflateBadHeader},
        {"header_check", badCheck, qbrx::kInflateBadHeader},
        {"stored_length", stored, qbrx::kInflateStoredLength},
        {"block_type_3", type3, qbrx::kInflateBadBlockType},
        {"distance_too_far", tooFar, qbrx::kInflateDistanceTooFar},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ours(c.stream, 8192, &out), c.error) << c.name;
        Bytes ref;
        EXPECT_FALSE(zlibInflate(c.stream, 8192, &ref)) << c.name << ": zlib takes it";
        EXPECT_STRNE(qbrx::inflateErrorText(c.error), "inflate failed") << c.name;
    }
}

// A few thousand mutated streams: where zlib inflates, ours gives the same bytes; where zlib
// refuses, ours refuses too. The fuzz target does the same at length.
TEST_P(Inflate, AgreesWithZlibOnMutatedStreams) {
    std::mt19937 rng(2026);
    std::vector<Sample> all = samples();
    int agreeOk = 0, agreeFail = 0;
    for (int round = 0; round < 6000; ++round) {
        const Sample& s = all[rng() % all.size()];
        Bytes part(s.data.begin(), s.data.begin() + (long)std::min<size_t>(s.data.size(), 1 + rng() % 6000));
        Bytes z = deflateWith(part, (int)(rng() % 10), kStrategies[rng() % 5].value);
        int flips = 1 + (int)(rng() % 3);
        for (int i = 0; i < flips; ++i) {
            size_t at = 2 + rng() % (z.size() > 6 ? z.size() - 6 : 1);
            if (at < z.size()) z[at] ^= (uint8_t)(1u << (rng() % 8));
        }
        // Fix the checksum now and then so the decoder's verdict on the data itself shows.
        if (round % 2) {
            Bytes ref;
            z_stream zs{};
            inflateInit2(&zs, -15);
            Bytes tmp(part.size() + 64);
            zs.next_in = z.data() + 2;
            zs.avail_in = (uInt)(z.size() - 2);
            zs.next_out = tmp.data();
            zs.avail_out = (uInt)tmp.size();
            if (inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.avail_in >= 4) {
                uint32_t a = (uint32_t)adler32(1, tmp.data(), (uInt)zs.total_out);
                uint8_t* t = zs.next_in;
                t[0] = (uint8_t)(a >> 24);
                t[1] = (uint8_t)(a >> 16);
                t[2] = (uint8_t)(a >> 8);
                t[3] = (uint8_t)a;
            }
            inflateEnd(&zs);
        }
        size_t cap = part.size() + 64;
        Bytes ref, out;
        bool zok = zlibInflate(z, cap, &ref);
        long r = ours(z, cap, &out);
        ASSERT_EQ(zok, r >= 0) << "round " << round << ": zlib " << zok << ", ours " << r;
        if (zok) {
            ASSERT_TRUE(ref == out) << "round " << round;
            ++agreeOk;
        } else {
            ++agreeFail;
        }
    }
    // Both verdicts were exercised.
    EXPECT_GT(agreeOk, 100);
    EXPECT_GT(agreeFail, 100);
}

struct HandCase {
    const char* name;
    Bytes stream; // raw deflate
    long want;    // the length of the output, or an error
};

// Ours gives the verdict wanted, and zlib the same verdict (and the same bytes), with the input
// ending right after the stream and with more input after it (so the decoder's fast path, which
// needs a word of input ahead, reaches the stream's end too).
void checkHand(const HandCase& c, size_t cap = 70000) {
    for (bool trailing : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (trailing ? " (more input after it)" : ""));
        Bytes in = c.stream;
        if (trailing) in.insert(in.end(), 16, 0x5A);
        Bytes out, ref;
        size_t used = 0;
        long r = ours(in, cap, &out, &used, true);
        EXPECT_EQ(r, c.want);
        bool zok = zlibRaw(in, cap, &ref);
        EXPECT_EQ(zok, c.want >= 0) << "zlib's verdict differs";
        if (r >= 0) {
            EXPECT_EQ(used, c.stream.size());
            if (zok) EXPECT_TRUE(out == ref);
        }
    }
}

// Matches that end exactly at the end of the buffer, at every distance below a word and beyond,
// of every length class; one byte less room fails.
TEST_P(Inflate, MatchReachingTheOutputEnd) {
    for (unsigned period : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 31u})
        for (unsigned len : {3u, 4u, 7u, 8u, 9u, 10u, 15u, 16u, 17u, 100u, 255u, 257u, 258u})
            for (unsigned before : {0u, 300u}) {
                // before bytes of text, then period literals, then the match at distance period
                Bytes want;
                std::vector<Sym> syms;
                for (unsigned i = 0; i < before; ++i) {
                    want.push_back((uint8_t)('a' + i % 26));
                    syms.push_back(L(want.back()));
                }
                for (unsigned i = 0; i < period; ++i) {
                    want.push_back((uint8_t)('0' + (i * 7) % 43));
                    syms.push_back(L(want.back()));
                }
                for (unsigned i = 0; i < len; ++i)
                    want.push_back(want[want.size() - period]);
                syms.push_back(M(len, period));
                syms.push_back(kEnd);
                BitWriter w;
                fixedBlock(w, true, syms);
                std::string name = "period " + std::to_string(period) + " length " + std::to_string(len) +
                                   " after " + std::to_string(before);
                HandCase fits{name.c_str(), w.data(), (long)want.size()};
                checkHand(fits, want.size());
                HandCase roomier{name.c_str(), w.data(), (long)want.size()};
                checkHand(roomier, want.size() + 5);
                HandCase short1{name.c_str(), w.data(), qbrx::kInflateOutputFull};
                checkHand(short1, want.size() - 1);
                Bytes out;
                ASSERT_EQ(ours(w.data(), want.size(), &out, nullptr, true), (long)want.size()) << name;
                EXPECT_TRUE(out == want) << name;
            }
}

// How far back a match may reach: never before the output's start, the output of stored blocks
// between Huffman blocks included; distance symbols 30 and 31 are no distance.
TEST_P(Inflate, DistanceReach) {
    Bytes hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back((uint8_t)(i * 37));
    std::vector<HandCase> cases;
    auto add = [&](const char* name, const std::function<void(BitWriter&)>& make, long want) {
        BitWriter w;
        make(w);
        cases.push_back({name, w.data(), want});
    };
    add("a match before any output", [](BitWriter& w) { fixedBlock(w, true, {M(3, 1), kEnd}); },
        qbrx::kInflateDistanceTooFar);
    add("one past the output", [](BitWriter& w) { fixedBlock(w, true, {L('a'), L('b'), M(3, 3), kEnd}); },
        qbrx::kInflateDistanceTooFar);
    add("back to the output's first byte",
        [](BitWriter& w) { fixedBlock(w, true, {L('a'), L('b'), M(3, 2), kEnd}); }, 5);
    add("into a stored block before",
        [&](BitWriter& w) {
            storedBlock(w, false, hundred);
            fixedBlock(w, true, {M(10, 100), kEnd});
        },
        110);
    add("one past a stored block before",
        [&](BitWriter& w) {
            storedBlock(w, false, hundred);
            fixedBlock(w, true, {M(10, 101), kEnd});
        },
        qbrx::kInflateDistanceTooFar);
    add("across a stored block between Huffman blocks",
        [&](BitWriter& w) {
            fixedBlock(w, false, {L('x'), L('y'), L('z'), kEnd});
            storedBlock(w, false, hundred);
            storedBlock(w, false, {});
            fixedBlock(w, true, {M(20, 103), L('!'), kEnd});
        },
        124);
    add("the furthest distance, 32768",
        [&](BitWriter& w) {
            Bytes half(16384);
            for (size_t i = 0; i < half.size(); ++i)
                half[i] = (uint8_t)(i * 13 + i / 256);
            storedBlock(w, false, half);
            storedBlock(w, false, half);
            fixedBlock(w, true, {M(258, 32768), kEnd});
        },
        32768 + 258);
    add("distance symbol 30", [](BitWriter& w) { fixedBlock(w, true, {L('a'), RawDist(3, 30), kEnd}); },
        qbrx::kInflateBadSymbol);
    add("distance symbol 31", [](BitWriter& w) { fixedBlock(w, true, {L('a'), RawDist(3, 31), kEnd}); },
        qbrx::kInflateBadSymbol);
    for (const HandCase& c : cases)
        checkHand(c);
}

// Code sets a dynamic block may and may not give, zlib's rules: over-subscribed never, incomplete
// only as one code of one bit (or no distance code at all); codes of 15 bits, the longest, in
// the sub-tables.
TEST_P(Inflate, CodeSets) {
    auto lits = [](std::initializer_list<std::pair<unsigned, unsigned>> set, unsigned n = 258) {
        std::vector<unsigned> l(n, 0);
        for (auto [sym, len] : set)
            l[sym] = len;
        return l;
    };
    // 'a' one bit, the end and length 3 two bits each.
    const std::vector<unsigned> small = lits({{'a', 1}, {256, 2}, {257, 2}});
    // Literals 'A' to 'N' of 1 to 14 bits, the end and length 3 of 15 bits.
    std::vector<unsigned> deep(258, 0), deepDist(30, 0);
    for (unsigned i = 0; i < 14; ++i)
        deep['A' + i] = i + 1;
    deep[256] = deep[257] = 15;
    for (unsigned i = 0; i < 14; ++i)
        deepDist[i] = i + 1;
    deepDist[14] = deepDist[15] = 15;
    std::vector<Sym> deepSyms;
    for (unsigned i = 0; i < 300; ++i)
        deepSyms.push_back(L('A' + (i * i + i / 7) % 14));
    for (unsigned d : {1u, 2u, 129u, 150u, 193u, 255u, 3u})
        deepSyms.push_back(M(3, d));
    deepSyms.push_back(kEnd);
    std::vector<unsigned> overClen(19, 0);
    for (unsigned s = 0; s < 17; ++s)
        overClen[s] = 4;
    std::vector<unsigned> incompleteClen(19, 0);
    incompleteClen[0] = incompleteClen[1] = incompleteClen[2] = 2; // 3/4 of the code space

    std::vector<HandCase> cases;
    auto add = [&](const char* name, const std::vector<unsigned>& lit, const std::vector<unsigned>& dist,
                   const std::vector<Sym>& syms, long want, std::vector<unsigned> clen = {}) {
        BitWriter w;
        dynamicBlock(w, true, lit, dist, syms, clen);
        cases.push_back({name, w.data(), want});
    };
    add("complete codes, one distance code of one bit", small, {1}, {L('a'), L('a'), M(3, 1), kEnd}, 5);
    add("over-subscribed literal code", lits({{'a', 1}, {'b', 1}, {256, 1}}), {1}, {}, qbrx::kInflateBadCodes);
    add("incomplete literal code", lits({{'a', 2}, {256, 2}}), {1}, {}, qbrx::kInflateBadCodes);
    add("one literal code of one bit, the end", lits({{256, 1}}), {1}, {kEnd}, 0);
    add("no distance code, literals only", small, {0}, {L('a'), kEnd}, 1);
    add("no distance code, a match", small, {0}, {L('a'), RawDist(3, 0), kEnd}, qbrx::kInflateBadSymbol);
    add("incomplete distance code of two bits", small, {2}, {}, qbrx::kInflateBadCodes);
    add("over-subscribed distance code", small, {1, 1, 1}, {}, qbrx::kInflateBadCodes);
    add("over-subscribed code-length code", small, {1}, {}, qbrx::kInflateBadCodes, overClen);
    add("incomplete code-length code", small, {1}, {}, qbrx::kInflateBadCodes, incompleteClen);
    add("codes of 1 to 15 bits", deep, deepDist, deepSyms, 300 + 7 * 3);
    for (const HandCase& c : cases)
        checkHand(c);

    // Cut inside any of those long codes.
    const HandCase& longest = cases.back();
    for (size_t n = 0; n < longest.stream.size(); ++n) {
        Bytes cut(longest.stream.begin(), longest.stream.begin() + (long)n), out;
        ASSERT_EQ(ours(cut, 70000, &out, nullptr, true), qbrx::kInflateTruncated) << "cut at " << n;
    }
}

TEST(Adler32, MatchesZlib) {
    for (const Sample& s : samples())
        EXPECT_EQ(qbrx::adler32(s.data.data(), s.data.size()),
                  (uint32_t)::adler32(1, s.data.data(), (uInt)s.data.size()))
            << s.name;
}

INSTANTIATE_TEST_SUITE_P(Widths, Inflate, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "bits32" : "native"; });

} // namespace
} // namespace rxtest
