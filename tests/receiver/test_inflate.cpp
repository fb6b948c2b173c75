// The receiver's own inflate against the host's zlib: streams zlib writes at every level and
// strategy must come back byte for byte; damaged streams must fail where zlib fails, and never
// succeed where zlib refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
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

long ours(const Bytes& in, size_t cap, Bytes* out, size_t* used = nullptr) {
    out->assign(cap + 1, 0xA5);
    long r = qbrx::inflateZlib(in.data(), in.size(), out->data(), cap, used);
    EXPECT_EQ((*out)[cap], 0xA5) << "wrote past the buffer";
    out->resize(r >= 0 ? (size_t)r : 0);
    return r;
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

TEST(Inflate, EveryLevelAndStrategyOfZlib) {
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
                ASSERT_EQ(qbrx::inflateRaw(raw.data(), raw.size(), rawOut.data(), s.data.size()),
                          (long)s.data.size());
                rawOut.resize(s.data.size());
                EXPECT_TRUE(rawOut == s.data);
            }
        }
    }
}

TEST(Inflate, SmallWindowsAndMemoryLevels) {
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

TEST(Inflate, OutputBufferIsABound) {
    for (const Sample& s : samples()) {
        if (s.data.empty()) continue;
        SCOPED_TRACE(s.name);
        Bytes z = deflateWith(s.data, 6, Z_DEFAULT_STRATEGY);
        Bytes out;
        EXPECT_EQ(ours(z, s.data.size() - 1, &out), qbrx::kInflateOutputFull);
        EXPECT_EQ(ours(z, s.data.size() + 100, &out), (long)s.data.size());
    }
}

TEST(Inflate, EveryTruncationFails) {
    Bytes data = samples()[2].data;
    for (int level : {0, 1, 9})
        for (const Strategy& st : kStrategies) {
            Bytes z = deflateWith(data, level, st.value);
            for (size_t n = 0; n < z.size(); ++n) {
                Bytes cut(z.begin(), z.begin() + (long)n), out;
                long r = ours(cut, data.size(), &out);
                EXPECT_LT(r, 0) << "level " << level << " " << st.name << " cut at " << n;
            }
        }
}

TEST(Inflate, DamagedStreamsSayWhat) {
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
TEST(Inflate, AgreesWithZlibOnMutatedStreams) {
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

TEST(Inflate, Adler32MatchesZlib) {
    for (const Sample& s : samples())
        EXPECT_EQ(qbrx::adler32(s.data.data(), s.data.size()),
                  (uint32_t)::adler32(1, s.data.data(), (uInt)s.data.size()))
            << s.name;
}

} // namespace
} // namespace rxtest
