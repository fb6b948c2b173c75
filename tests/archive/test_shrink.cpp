// The shrink encoder: golden streams, the width steps, the partial clear, and equivalence with a
// plain child-list encoder that walks each prefix's children as the format's steps describe.

#include "archive/shrink.h"
#include "archive_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qbtest;

namespace {

// Feeds one entry in this order: tables allocated, table initialised, entry begun, then each byte.
// The closing -1 ends the entry, since the last prefix can only be written once no byte is left to
// extend it. prefix and out are declared before enc and so outlive it.
Bytes Shrink(const Bytes& in) {
    Bytes out;
    std::int16_t prefix = 0;
    qb::ShrinkEncoder enc(
        prefix,
        [](void* ctx, const std::uint8_t* d, std::size_t n) {
            static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), d, d + n);
        },
        &out);
    EXPECT_TRUE(enc.AllocShrinkTables());
    enc.InitShrinkTable();
    enc.BeginEntry();
    for (auto b : in)
        enc.ShrinkByte(b);
    enc.ShrinkByte(-1);
    return out;
}

// The encoder as plainly as it can be written: children found and appended by walking the list,
// leaves pruned by recursion.
class ReferenceShrink {
  public:
    // Resets the code table but not Out, BitBuf, BitCount or the counters, so one object serves
    // one input.
    Bytes Run(const Bytes& in) {
        for (int c = 0; c < 8192; ++c) {
            Child[c] = Sibling[c] = -1;
            Suffix[c] = static_cast<std::uint8_t>(c < 256 ? c : 0);
        }
        // Codes 0 to 255 stand for single bytes and 256 introduces a command, which leaves the
        // 7935 codes from 257 to 8191 to hand out. FreeCodes[NextFree - 257] is the next one.
        for (int k = 0; k < 7935; ++k)
            FreeCodes[k] = 257 + k;
        NextFree = 257;
        TableFull = false;
        bool first = true;
        for (auto v : in) {
            // The first byte only becomes the prefix. Nothing is written until a later byte fails
            // to extend it or the input ends, so empty input gives no output.
            if (first) {
                Width = 9;
                MaxCode = 511;
                Prefix = v;
                first = false;
                continue;
            }
            // A full table is dealt with when the next byte arrives, not when the last code is
            // taken. The byte that filled it has already become the prefix, so a single byte's
            // code is written before the command. Add then runs without a search, and can
            // therefore put a second child for the same byte under that prefix.
            if (TableFull) {
                Put(Prefix);
                Put(256);
                Put(2);
                PartialClear();
                Add(Prefix, v);
                Prefix = v;
                continue;
            }
            int found = -1;
            for (int c = Child[Prefix]; c >= 0; c = Sibling[c])
                if (Suffix[c] == v) {
                    found = c;
                    break;
                }
            if (found >= 0) {
                Prefix = found;
                continue;
            }
            Put(Prefix);
            Add(Prefix, v);
            Prefix = v;
            // Looks at the code to be handed out next: once 511 is taken the next is 512, above
            // MaxCode, so 256 and 1 go out in the old 9 bits before Width becomes 10. The test on
            // NextFree comes first because FreeCodes has no element for 8192.
            if (NextFree <= 8191 && FreeCodes[NextFree - 257] > MaxCode && Width < 13) {
                Put(256);
                Put(1);
                ++Width;
                MaxCode = (1 << Width) - 1;
            }
        }
        if (!first) {
            Put(Prefix);
            // The last partial byte is padded with zero bits. Nothing is added when the codes end
            // on a byte boundary.
            if (BitCount > 0) Out.push_back(static_cast<std::uint8_t>(BitBuf));
        }
        return Out;
    }
    int Clears = 0;
    int DuplicateChildren = 0; // children added beside an earlier child of the same byte

  private:
    // Writes the lowest bit first and fills each byte from its lowest bit, so a code may straddle
    // bytes.
    void Put(int code) {
        for (int i = 0; i < Width; ++i) {
            if ((code >> i) & 1) BitBuf |= 1 << BitCount;
            if (++BitCount == 8) {
                Out.push_back(static_cast<std::uint8_t>(BitBuf));
                BitBuf = 0;
                BitCount = 0;
            }
        }
    }
    void Add(int prefix, int byte) {
        if (NextFree <= 8191) {
            for (int c = Child[prefix]; c >= 0; c = Sibling[c])
                if (Suffix[c] == byte) ++DuplicateChildren;
            const int code = FreeCodes[NextFree - 257];
            ++NextFree;
            Child[code] = Sibling[code] = -1;
            Suffix[code] = static_cast<std::uint8_t>(byte);
            // New children go to the end of the list. The order matters, because the search takes
            // the first match and so prefers the older of two children with the same byte.
            if (Child[prefix] < 0) {
                Child[prefix] = code;
            } else {
                int c = Child[prefix];
                while (Sibling[c] >= 0)
                    c = Sibling[c];
                Sibling[c] = code;
            }
        }
        // Stands outside the block above so that the table also counts as full when there was no
        // code to give.
        if (NextFree > 8191) TableFull = true;
    }
    // Unlinks and marks the nodes below this one that are leaves when the walk reaches them. A
    // node that loses its last child here stays until the next clear: in the chain 0x61, 257, 258
    // only 258 goes.
    void PruneLeaves(int node) {
        while (Child[node] >= 0 && Child[Child[node]] < 0) {
            const int c = Child[node];
            Child[node] = Sibling[c];
            Sibling[c] = -1;
            Marks[c] = true;
        }
        if (Child[node] < 0) return;
        int k = Child[node];
        PruneLeaves(k);
        // k is not looked at again after its own pruning, even if it is a leaf by now. Checking it
        // would free more codes and change the stream.
        int s = Sibling[k];
        while (s >= 0) {
            if (Child[s] < 0) {
                Sibling[k] = Sibling[s];
                Sibling[s] = -1;
                Marks[s] = true;
                s = Sibling[k];
            } else {
                k = s;
                PruneLeaves(k);
                s = Sibling[k];
            }
        }
    }
    void PartialClear() {
        ++Clears;
        std::memset(Marks, 0, sizeof Marks);
        for (int r = 0; r < 256; ++r)
            PruneLeaves(r);
        // Fills FreeCodes from the top while walking the codes downwards, so freed codes are
        // handed out again in ascending order. With three marked codes NextFree ends at 8189.
        NextFree = 8192;
        for (int c = 8191; c >= 257; --c)
            if (Marks[c]) {
                --NextFree;
                FreeCodes[NextFree - 257] = c;
            }
        if (NextFree <= 8191) TableFull = false;
    }

    int Child[8192], Sibling[8192];
    std::uint8_t Suffix[8192];
    int FreeCodes[7935];
    bool Marks[8192];
    int NextFree = 257, Width = 9, MaxCode = 511, Prefix = 0;
    bool TableFull = false;
    Bytes Out;
    std::uint32_t BitBuf = 0;
    int BitCount = 0;
};

// Splits a code stream into codes, following the width commands.
std::vector<int> Codes(const Bytes& s, std::vector<int>* widths = nullptr) {
    std::vector<int> out;
    std::size_t bit = 0;
    int width = 9;
    auto take = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v |= ((s[bit / 8] >> (bit % 8)) & 1) << i;
        return v;
    };
    bool control = false;
    // Stops when fewer than width bits remain, so padding bits are not taken for a code.
    while (bit + width <= s.size() * 8) {
        const int c = take(width);
        if (widths) widths->push_back(width);
        out.push_back(c);
        if (control && c == 1) ++width;
        // The code after 256 is a command's argument and cannot open another command.
        control = !control && c == 256;
    }
    return out;
}

} // namespace

TEST(Shrink, GoldenStreams) {
    EXPECT_EQ(Shrink(Bytes{}), Bytes{});
    EXPECT_EQ(Shrink(Bytes{0x41}), (Bytes{0x41, 0x00}));
    // Two 9-bit codes of 0x61: the second starts at bit 9, so it shows as 0x61 << 1 = 0xC2.
    EXPECT_EQ(Shrink(Bytes{0x61, 0x61}), (Bytes{0x61, 0xC2, 0x00}));
    // The second pair matches entry 257, so the codes are 0x61, 0x62, 257. The last starts at bit
    // 18, and 257 << 2 = 0x0404 gives the two final bytes.
    EXPECT_EQ(Shrink(Bytes{0x61, 0x62, 0x61, 0x62}), (Bytes{0x61, 0xC4, 0x04, 0x04}));
}

TEST(Shrink, RandomBytesComeOutLonger) {
    const Bytes in = RandomBytes(20000, 5);
    EXPECT_GT(Shrink(in).size(), in.size());
}

TEST(Shrink, WidthGrowsRightAfterCode511) {
    // distinct pairs: every emitted code after the first adds one entry
    const Bytes in = RandomBytes(4000, 11);
    std::vector<int> widths;
    const auto codes = Codes(Shrink(in), &widths);
    // emission k (counting from 1) adds code 256 + k: the 255th adds 511, then 256, 1 in 9 bits
    ASSERT_GT(codes.size(), 260u);
    for (int i = 0; i < 255; ++i)
        ASSERT_NE(codes[i], 256) << i;
    EXPECT_EQ(codes[255], 256);
    EXPECT_EQ(codes[256], 1);
    EXPECT_EQ(widths[255], 9);
    EXPECT_EQ(widths[256], 9);
    EXPECT_EQ(widths[257], 10);
    // and so on up to 13, never further
    int maxWidth = 0;
    for (int w : widths)
        maxWidth = std::max(maxWidth, w);
    // The step to 13 bits comes when code 4095 is handed out, at emission 3839, so 4000 input
    // bytes suffice only while few pairs repeat.
    EXPECT_EQ(maxWidth, 13);
}

TEST(Shrink, FullTableClearsInThirteenBits) {
    const Bytes in = RandomBytes(30000, 12);
    std::vector<int> widths;
    const auto codes = Codes(Shrink(in), &widths);
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < codes.size(); ++i)
        if (codes[i] == 256 && codes[i + 1] == 2) {
            at = i;
            break;
        }
    ASSERT_GT(at, 0u);
    EXPECT_EQ(widths[at], 13);
    EXPECT_EQ(widths[at + 1], 13);
    // the prefix written before the clear is a single byte's code
    EXPECT_LT(codes[at - 1], 256);
    // every code from 257 to 8191 was handed out before it (one entry per emission, four width
    // commands of two codes each)
    const std::size_t emissions = at - 8;
    // 7935 emissions fill the table, and one more writes the prefix in front of the clear command.
    EXPECT_EQ(emissions, 7935u + 1u);
    for (std::size_t i = at + 2; i < codes.size(); ++i)
        EXPECT_EQ(widths[i], 13);
}

TEST(Shrink, SameStreamAsTheChildListWalk) {
    struct Case {
        const char* what;
        Bytes data;
    };
    std::vector<Case> cases;
    cases.push_back({"text", WordText(400000, 1)});
    for (int alphabet : {2, 3, 5, 16, 64, 256})
        cases.push_back({"random", RandomBytes(120000, 100 + alphabet, alphabet)});
    // Equal bytes give phrases of 1, 2, 3 and so on bytes, so 200000 of them use about 632 codes:
    // past the first width step, far from a clear.
    cases.push_back({"run", Bytes(200000, 0xFF)});
    Bytes mixed = RandomBytes(50000, 7);
    mixed.insert(mixed.end(), 60000, 0);
    const Bytes more = WordText(80000, 9);
    mixed.insert(mixed.end(), more.begin(), more.end());
    for (int i = 0; i < 40000; ++i)
        mixed.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? i : 'x'));
    cases.push_back({"mixed", mixed});
    int clears = 0, duplicates = 0;
    for (const auto& c : cases) {
        ReferenceShrink ref;
        const Bytes expected = ref.Run(c.data);
        EXPECT_EQ(Shrink(c.data), expected) << c.what << " of " << c.data.size() << " bytes";
        clears += ref.Clears;
        duplicates += ref.DuplicateChildren;
    }
    // the corpus reaches the partial clear often, and the case of two children of one byte
    EXPECT_GT(clears, 50);
    EXPECT_GT(duplicates, 0);
}

TEST(Shrink, LongRunBuildsDeepChainAndClears) {
    // one byte value: a chain thousands of nodes deep, pruned without recursion
    const Bytes in(32000000, 0x55);
    ReferenceShrink ref;
    EXPECT_EQ(Shrink(in), ref.Run(in));
    EXPECT_GE(ref.Clears, 1);
}
