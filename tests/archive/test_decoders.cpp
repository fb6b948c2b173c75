// The legacy decoders on hand-made streams: reduced (methods 2 to 5) and imploded (method 6).

#include "archive/ktZip.h"
#include "archive_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qbtest;

namespace {

struct Outcome {
    Bytes Data;
    std::vector<std::string> Errors;
    qb::EntryResult Entry;
    bool NextOk = false;
};

// Unpacks one entry (plus a stored entry behind it, which must still be found).
Outcome Decode(std::uint16_t method, std::uint16_t flags, const Bytes& packed, const Bytes& expected,
               std::int32_t unpacked = -1) {
    TempDir t;
    RawEntry e;
    e.Name = "x";
    e.Method = method;
    e.Flags = flags;
    e.Data = packed;
    e.Crc = qb::Crc32Of(expected.data(), expected.size());
    e.Unpacked = unpacked >= 0 ? unpacked : static_cast<std::int32_t>(expected.size());
    WriteFile(t / "a.qbz", BuildArchive({e, Stored("next", {42})}));
    const auto r = ExtractTo(t / "a.qbz", t / "out");
    Outcome o;
    o.Data = ReadFile(t / "out/x");
    o.Errors = r.Ev.Errors;
    if (!r.Report.Entries.empty()) o.Entry = r.Report.Entries[0];
    o.NextOk = r.Report.Entries.size() == 2 && r.Report.Entries[1].Good();
    return o;
}

// Follower sets, all empty: every byte then comes as 8 plain bits.
void EmptyFollowerSets(BitWriter& w) {
    for (int c = 0; c < 256; ++c)
        w.Put(0, 6);
}

// Codes of a Shannon-Fano tree as the reader builds them from bit lengths.
std::vector<std::pair<int, unsigned>> ShannonFano(const std::vector<int>& lengths) {
    std::vector<std::pair<int, int>> list; // length, symbol
    for (std::size_t s = 0; s < lengths.size(); ++s)
        list.push_back({lengths[s], static_cast<int>(s)});
    std::stable_sort(list.begin(), list.end(), [](auto a, auto b) { return a.first < b.first; });
    std::vector<std::pair<int, unsigned>> codes(lengths.size());
    unsigned code = 0, step = 0;
    int last = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        code = (code + step) & 0xFFFF;
        if (it->first != last) {
            last = it->first;
            step = 1u << (16 - last);
        }
        codes[static_cast<std::size_t>(it->second)] = {it->first, code >> (16 - it->first)};
    }
    return codes;
}

// A tree description: runs of equal lengths, at most 16 a byte.
void Describe(BitWriter& w, const std::vector<int>& lengths) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t n = 1;
        while (i + n < lengths.size() && lengths[i + n] == lengths[i] && n < 16)
            ++n;
        bytes.push_back(static_cast<std::uint8_t>(((n - 1) << 4) | (lengths[i] - 1)));
        i += n;
    }
    w.Put(static_cast<std::uint32_t>(bytes.size() - 1), 8);
    for (auto b : bytes)
        w.Put(b, 8);
}

struct Implode {
    bool BigWindow, LitTree;
    std::vector<int> Lit = std::vector<int>(256, 8), Len = std::vector<int>(64, 6),
                     Dist = std::vector<int>(64, 6);
    BitWriter W;
    Bytes Out;

    Implode(bool big, bool lit) : BigWindow(big), LitTree(lit) {
        if (LitTree) Describe(W, Lit);
        Describe(W, Len);
        Describe(W, Dist);
    }
    std::uint16_t Flags() const {
        return static_cast<std::uint16_t>((BigWindow ? 2 : 0) | (LitTree ? 4 : 0));
    }
    void Symbol(const std::vector<int>& lengths, int s) {
        const auto c = ShannonFano(lengths)[static_cast<std::size_t>(s)];
        W.PutMsbFirst(c.second, c.first);
    }
    void Literal(std::uint8_t b) {
        W.Put(1, 1);
        if (LitTree)
            Symbol(Lit, b);
        else
            W.Put(b, 8);
        Out.push_back(b);
    }
    // distance 1.. and length as the stream codes them
    void Match(int dist, int len) {
        W.Put(0, 1);
        const int d = dist - 1;
        const int lowBits = BigWindow ? 7 : 6;
        W.Put(static_cast<std::uint32_t>(d & ((1 << lowBits) - 1)), lowBits);
        Symbol(Dist, d >> lowBits);
        const int minMatch = LitTree ? 3 : 2;
        const int l = len - minMatch;
        if (l >= 63) {
            Symbol(Len, 63);
            W.Put(static_cast<std::uint32_t>(l - 63), 8);
        } else {
            Symbol(Len, l);
        }
        const std::size_t window = BigWindow ? 8192 : 4096;
        for (int k = 0; k < len; ++k) {
            const long from = static_cast<long>(Out.size()) - dist;
            Out.push_back(from >= 0 ? Out[static_cast<std::size_t>(from)] : 0);
            (void)window;
        }
    }
};

} // namespace

TEST(Unreduce, EscapeByteAlone) {
    BitWriter w;
    EmptyFollowerSets(w);
    w.Put(144, 8);
    w.Put(0, 8);
    const auto o = Decode(2, 0, w.Out, {144});
    EXPECT_EQ(o.Data, Bytes{144});
    EXPECT_TRUE(o.Errors.empty());
    EXPECT_TRUE(o.NextOk);
}

TEST(Unreduce, LengthAndDistanceByMethod) {
    // "ABC", then a match of length 3 + 2 at distance 3: ABCABCAB
    for (int m = 2; m <= 5; ++m) {
        BitWriter w;
        EmptyFollowerSets(w);
        for (char c : std::string("ABC"))
            w.Put(static_cast<std::uint8_t>(c), 8);
        w.Put(144, 8);
        w.Put(2, 8);     // length 2 (below every mask), distance high part 0
        w.Put(3 - 1, 8); // distance low byte + 1 = 3
        const auto o =
            Decode(static_cast<std::uint16_t>(m), 0, w.Out, Bytes{'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B'});
        EXPECT_EQ(std::string(o.Data.begin(), o.Data.end()), "ABCABCAB") << m;
        EXPECT_TRUE(o.Errors.empty()) << m;
    }
}

TEST(Unreduce, LongLengthAndWholeWindowBack) {
    // method 5: V = 0x1F has length 15 = the mask, so the next byte adds to it (its distance,
    // 256 + 0 + 1, reaches before the start: zeros); then V = 0xF0 with C = 0xFF reaches 4096
    // back, the whole window
    BitWriter w;
    EmptyFollowerSets(w);
    for (char c : std::string("ZZ"))
        w.Put(static_cast<std::uint8_t>(c), 8);
    w.Put(144, 8);
    w.Put(0x1F, 8);
    w.Put(10, 8);   // length 15 + 10, copied 25 + 3 times
    w.Put(0x00, 8); // distance 1 * 256 + 0 + 1
    w.Put(144, 8);
    w.Put(0x0F, 8); // length 15 again, distance high part 0
    w.Put(0, 8);
    w.Put(1, 8); // distance 2: repeats "\0\0"
    w.Put(144, 8);
    w.Put(0xF0, 8); // length 0, distance high part 15
    w.Put(0xFF, 8); // 15 * 256 + 255 + 1 = 4096
    Bytes expected{'Z', 'Z'};
    expected.insert(expected.end(), 28 + 18 + 3, 0);
    const auto o = Decode(5, 0, w.Out, expected);
    EXPECT_EQ(o.Data, expected);
    EXPECT_TRUE(o.Errors.empty());
    // the same with something in the window: 4096 back from position 4096 is position 0
    BitWriter v;
    EmptyFollowerSets(v);
    Bytes expect2;
    for (int i = 0; i < 4096; ++i) {
        const auto b = static_cast<std::uint8_t>('a' + i % 23);
        v.Put(b, 8);
        expect2.push_back(b);
    }
    v.Put(144, 8);
    v.Put(0xF0, 8);
    v.Put(0xFF, 8);
    expect2.insert(expect2.end(), expect2.begin(), expect2.begin() + 3);
    const auto o2 = Decode(5, 0, v.Out, expect2);
    EXPECT_EQ(o2.Data, expect2);
    EXPECT_TRUE(o2.Errors.empty());
}

TEST(Unreduce, FollowerSetsSelectByIndex) {
    // every byte value has the followers {'x', 'y', 'z'}: after the first literal, a 0 bit and a
    // 2-bit index pick a follower
    BitWriter w;
    for (int c = 255; c >= 0; --c) {
        w.Put(3, 6);
        w.Put('x', 8);
        w.Put('y', 8);
        w.Put('z', 8);
    }
    w.Put(1, 1);
    w.Put('a', 8); // literal
    w.Put(0, 1);
    w.Put(2, 2); // z
    w.Put(0, 1);
    w.Put(0, 2); // x
    w.Put(1, 1);
    w.Put('q', 8);
    const auto o = Decode(3, 0, w.Out, Bytes{'a', 'z', 'x', 'q'});
    EXPECT_EQ(std::string(o.Data.begin(), o.Data.end()), "azxq");
    EXPECT_TRUE(o.Errors.empty());
}

TEST(Unreduce, ShortDataIsPaddedWith255) {
    BitWriter w;
    EmptyFollowerSets(w);
    w.Put('A', 8);
    Bytes expected{'A'};
    expected.insert(expected.end(), 9, 0xFF);
    const auto o = Decode(4, 0, w.Out, Bytes{'A', 'B'}, 10);
    EXPECT_EQ(o.Data, expected);
    ASSERT_EQ(o.Errors.size(), 1u);
    EXPECT_NE(o.Errors[0].find("has bad CRC"), std::string::npos);
    EXPECT_TRUE(o.NextOk);
}

TEST(Unreduce, TooManyFollowersIsDamage) {
    BitWriter w;
    w.Put(40, 6);
    const auto o = Decode(2, 0, w.Out, {1}, 1);
    ASSERT_FALSE(o.Errors.empty());
    EXPECT_EQ(o.Errors[0], "Chybný dekódovací strom !");
    EXPECT_TRUE(o.NextOk);
    // data that ends while the sets are read: the count reads as 255
    const auto e = Decode(2, 0, Bytes{0}, {1}, 1);
    ASSERT_FALSE(e.Errors.empty());
    EXPECT_EQ(e.Errors[0], "Chybný dekódovací strom !");
}

TEST(Explode, WindowsTreesAndMinimumMatch) {
    for (bool big : {false, true})
        for (bool lit : {false, true}) {
            Implode im(big, lit);
            for (char c : std::string("Shannon-Fano "))
                im.Literal(static_cast<std::uint8_t>(c));
            im.Match(13, lit ? 3 : 2);      // the shortest match
            im.Match(8, 40);                // overlapping copy
            im.Match(big ? 8000 : 4000, 5); // before the start: zeros
            im.Literal('!');
            const auto o = Decode(6, im.Flags(), im.W.Out, im.Out);
            EXPECT_EQ(o.Data, im.Out) << big << lit;
            EXPECT_TRUE(o.Errors.empty()) << big << lit;
            EXPECT_TRUE(o.NextOk);
        }
}

TEST(Explode, LengthSymbol63TakesAnExtraByte) {
    for (bool lit : {false, true}) {
        Implode im(false, lit);
        im.Literal('X');
        im.Match(1, 63 + 255 + (lit ? 3 : 2));
        const auto o = Decode(6, im.Flags(), im.W.Out, im.Out);
        EXPECT_EQ(o.Data.size(), 1u + 63u + 255u + (lit ? 3u : 2u));
        EXPECT_EQ(o.Data, im.Out);
        EXPECT_TRUE(o.Errors.empty());
    }
}

TEST(Explode, UnevenTrees) {
    // a complete literal code of many depths: 2 of 2 bits, 4 of 4, 6 of 9 and 244 of 10
    Implode im(true, true);
    for (int s = 0; s < 256; ++s)
        im.Lit[static_cast<std::size_t>(s)] = s < 2 ? 2 : (s < 6 ? 4 : (s < 12 ? 9 : 10));
    for (int s = 0; s < 64; ++s)
        im.Dist[static_cast<std::size_t>(s)] = s < 1 ? 1 : (s < 63 ? 7 : 6);
    im.W = BitWriter();
    Describe(im.W, im.Lit);
    Describe(im.W, im.Len);
    Describe(im.W, im.Dist);
    for (int s : {0, 1, 5, 200, 255, 3, 0, 11, 12})
        im.Literal(static_cast<std::uint8_t>(s));
    im.Match(3, 4);
    im.Match(700, 6);
    const auto o = Decode(6, im.Flags(), im.W.Out, im.Out);
    EXPECT_EQ(o.Data, im.Out);
    EXPECT_TRUE(o.Errors.empty());
}

TEST(Explode, DamagedTrees) {
    struct Case {
        const char* what;
        std::vector<int> len;
        const char* message;
    } cases[] = {
        {"over-full tree", std::vector<int>(64, 1), "Chybný dekódovací strom !"},
        {"more lengths than symbols", std::vector<int>(80, 6), "Chybný dekódovací strom !"},
    };
    for (const auto& c : cases) {
        BitWriter w;
        Describe(w, c.len);
        Describe(w, std::vector<int>(64, 6));
        w.Put(0xFFFF, 16);
        const auto o = Decode(6, 0, w.Out, {1, 2, 3}, 3);
        ASSERT_FALSE(o.Errors.empty()) << c.what;
        EXPECT_EQ(o.Errors[0], c.message) << c.what;
        EXPECT_TRUE(o.NextOk) << c.what;
    }
    // a tree with one code of one bit: the other bit meets an empty slot
    BitWriter w;
    Describe(w, std::vector<int>(64, 6));
    Describe(w, std::vector<int>{1});
    w.Put(0, 1); // a match
    w.Put(0, 6); // low distance bits
    w.Put(1, 1); // the empty side of the distance tree
    const auto o = Decode(6, 0, w.Out, {1, 2, 3}, 3);
    ASSERT_FALSE(o.Errors.empty());
    EXPECT_EQ(o.Errors[0], "Úplně chybné kódování !");
    EXPECT_TRUE(o.NextOk);
}

TEST(Explode, ShortDataIsPaddedWith255) {
    Implode im(false, false);
    im.Literal('k');
    while (im.W.Count != 0)
        im.W.Put(1, 1); // the rest of the last byte: a literal flag whose byte never comes
    Bytes expected{'k'};
    expected.insert(expected.end(), 20, 0xFF);
    const auto o = Decode(6, 0, im.W.Out, expected, 21);
    EXPECT_EQ(o.Data, expected);
    EXPECT_TRUE(o.Errors.empty()) << "the CRC was made for the padded output";
}

// Packed data that ends at once but claims a huge unpacked size: the padding stops at its bound,
// the entry is damaged and says so, the next entry is still found. No small archive fills a disk.
struct ShortCase {
    const char* Name;
    std::uint16_t Method, Flags;
    Bytes Packed;
    std::size_t Decoded; // bytes the packed data itself gives
};

std::vector<ShortCase> ShortCases() {
    std::vector<ShortCase> v;
    for (std::uint16_t m = 2; m <= 5; ++m) {
        BitWriter w;
        EmptyFollowerSets(w);
        w.Put('A', 8);
        v.push_back({"reduced", m, 0, w.Out, 1});
    }
    for (bool big : {false, true})
        for (bool lit : {false, true}) {
            Implode im(big, lit);
            im.Literal('k');
            v.push_back({"imploded", 6, im.Flags(), im.W.Out, 1});
        }
    return v;
}

TEST(ShortData, PaddingIsBoundedWhateverTheClaimedSize) {
    for (const ShortCase& c : ShortCases()) {
        for (std::int32_t claimed : {0x7FFFFFFF, 64 << 20}) {
            SCOPED_TRACE(std::string(c.Name) + " method " + std::to_string(c.Method) + " flags " +
                         std::to_string(c.Flags) + " claims " + std::to_string(claimed));
            TempDir t;
            RawEntry e;
            e.Name = "x";
            e.Method = c.Method;
            e.Flags = c.Flags;
            e.Data = c.Packed;
            e.Crc = 0x12345678;
            e.Unpacked = claimed;
            WriteFile(t / "a.qbz", BuildArchive({e, Stored("next", {42})}));
            // A test decodes without writing; an extraction writes what it decoded.
            qb::TUnZip u;
            Events ev;
            ev.Attach(u);
            u.ArcName = t / "a.qbz";
            ASSERT_TRUE(u.Test());
            const auto& rep = u.LastReport();
            ASSERT_EQ(rep.Entries.size(), 2u);
            const qb::EntryResult& x = rep.Entries[0];
            EXPECT_GE(x.BytesWritten, static_cast<std::int64_t>(c.Decoded + qb::TUnZip::MaxPadding));
            EXPECT_LE(x.BytesWritten, static_cast<std::int64_t>(c.Decoded + qb::TUnZip::MaxPadding + 385));
            EXPECT_TRUE(x.DataEndedEarly);
            EXPECT_FALSE(x.Good());
            EXPECT_TRUE(rep.Entries[1].Good());
            ASSERT_FALSE(ev.Errors.empty());
            EXPECT_EQ(ev.Errors[0].rfind("Packed data of x ended early: ", 0), 0u) << ev.Errors[0];
            EXPECT_NE(ev.Errors[0].find(" of " + std::to_string(claimed) + " bytes written"),
                      std::string::npos)
                << ev.Errors[0];
            if (claimed != 0x7FFFFFFF) {
                const auto r = ExtractTo(t / "a.qbz", t / "out");
                EXPECT_EQ(static_cast<std::int64_t>(ReadFile(t / "out/x").size()), x.BytesWritten);
                EXPECT_EQ(ReadFile(t / "out/next"), Bytes{42});
            }
        }
    }
}

// Up to the bound the short data is still completed with 255 as before, without that message.
TEST(ShortData, PaddingWithinTheBoundIsNotCut) {
    BitWriter w;
    EmptyFollowerSets(w);
    w.Put('A', 8);
    Bytes expected{'A'};
    expected.insert(expected.end(), static_cast<std::size_t>(qb::TUnZip::MaxPadding) - 1, 0xFF);
    const auto o = Decode(3, 0, w.Out, expected);
    EXPECT_EQ(o.Data, expected);
    EXPECT_TRUE(o.Errors.empty()) << o.Errors[0];
    EXPECT_FALSE(o.Entry.DataEndedEarly);
    EXPECT_TRUE(o.Entry.Good());
}
