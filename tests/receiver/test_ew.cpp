// ew: erase /dev/mtd/3 (spanning /dev/mtd/0 and /dev/mtd/1), write /tmp/img into /dev/mtd/0,
// reboot through /tmp/rb.
#include "tool_cases.h"

namespace rxtest {
namespace {

constexpr uint32_t E = 16384;

std::string image(size_t n) {
    return pattern(n, 7);
}

// An image whose cramfs superblock says its cramfs part is cramfsLength bytes (with flag bit 0), in
// either byte order; the bytes after that part stand for a squashfs part.
std::string cramfsImage(size_t n, uint32_t cramfsLength, bool bigEndian, uint32_t flags = 1) {
    std::string img = image(n);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            img[at + i] = char(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
    };
    put(0, 0x28cd3d45);
    put(4, cramfsLength);
    put(8, flags);
    return img;
}

FlashSetup withImage(uint32_t size0, uint32_t size1, const std::string& img) {
    FlashSetup s;
    s.size0 = size0;
    s.size1 = size1;
    s.files["/tmp/img"] = img;
    return s;
}

std::vector<ToolCase> cases() {
    std::vector<ToolCase> v;
    {
        // mtd3 of 2 blocks: erase lines 0 and 50, then 100.
        ToolCase c{"TwoBlockPartition", "ew", withImage(E, E, image(E))};
        c.out = progressLines("Ew", {0, 50, 100}) + progressLines("Wr", {100, 100}) + reboot();
        c.reboots = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(0), image(E));
            EXPECT_EQ(r.part(1), bytesOf(E, 0xFF));
        };
        v.push_back(c);
    }
    {
        // An image of 3 blocks: Wr 33, 66, 100 and another 100.
        ToolCase c{"ThreeBlockImage", "ew", withImage(3 * E, E, image(3 * E))};
        c.out =
            progressLines("Ew", {0, 25, 50, 75, 100}) + progressLines("Wr", {33, 66, 100, 100}) + reboot();
        c.reboots = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(0), image(3 * E));
            EXPECT_EQ(r.part(1), bytesOf(E, 0xFF));
        };
        v.push_back(c);
    }
    {
        // The rest of the partition after a shorter image stays erased.
        ToolCase c{"PartialLastBlock", "ew", withImage(3 * E, E, image(5 * E / 2))};
        c.out =
            progressLines("Ew", {0, 25, 50, 75, 100}) + progressLines("Wr", {40, 80, 100, 100}) + reboot();
        c.reboots = 1;
        c.check = [](const Root& r) { EXPECT_EQ(r.part(0), image(5 * E / 2) + bytesOf(E / 2, 0xFF)); };
        v.push_back(c);
    }
    {
        // Block 1 of mtd3 cannot be erased: one failure line, the erase and the write go on, and
        // the write over the unerased block shows (old AND new).
        ToolCase c{"EraseFailureAtBlock1", "ew", withImage(2 * E, E, image(2 * E))};
        c.setup.files["/dev/mtd/3.fail-erase"] = "1\n";
        c.out = progressLines("Ew", {0, 33, 66, 100}) + progressLines("Wr", {50, 100, 100}) + reboot();
        c.err = "\n*** MTD ERASE FAILURE!\n";
        c.reboots = 1;
        c.check = [](const Root& r) {
            std::string img = image(2 * E);
            std::string old = initialPartition(0, 2 * E);
            EXPECT_EQ(r.part(0).substr(0, E), img.substr(0, E));
            EXPECT_EQ(r.part(0).substr(E), andBytes(old.substr(E), img.substr(E)));
            EXPECT_NE(r.part(0).substr(E), img.substr(E));
            EXPECT_EQ(r.part(1), bytesOf(E, 0xFF));
        };
        v.push_back(c);
    }
    {
        // The write comes up short inside block 1: failure line, exit 1, no reboot.
        ToolCase c{"ShortWrite", "ew", withImage(2 * E, E, image(2 * E))};
        c.setup.files["/dev/mtd/0.short-write"] = "20000\n";
        c.out = progressLines("Ew", {0, 33, 66, 100}) + progressLines("Wr", {50});
        c.err = "\n*** MTD WRITE ERROR!\n";
        c.status = 1;
        c.check = [](const Root& r) { EXPECT_EQ(r.part(0), image(20000) + bytesOf(2 * E - 20000, 0xFF)); };
        v.push_back(c);
    }
    {
        // Without /tmp/rb the reboot step still ends with 0, and nothing reboots.
        ToolCase c{"RebootProgramMissing", "ew", withImage(E, E, image(E))};
        c.setup.rb = false;
        c.out = progressLines("Ew", {0, 50, 100}) + progressLines("Wr", {100, 100}) + reboot();
        v.push_back(c);
    }
    {
        // A whole image: its cramfs part's length is counted, the squashfs part after it is not;
        // without flag bit 0 the length is not trusted at all.
        struct Whole {
            const char* name;
            std::string img;
        };
        const Whole wholes[] = {
            {"CramfsWithSquashfsAfter", cramfsImage(2 * E, E, false)},
            {"CramfsWholeBigEndian", cramfsImage(2 * E, 2 * E, true)},
            {"CramfsLengthWithoutFlag", cramfsImage(2 * E, 4 * E, false, 0)},
        };
        for (const Whole& w : wholes) {
            ToolCase c{w.name, "ew", withImage(2 * E, E, w.img)};
            c.out = progressLines("Ew", {0, 33, 66, 100}) + progressLines("Wr", {50, 100, 100}) + reboot();
            c.reboots = 1;
            const std::string img = w.img;
            c.check = [img](const Root& r) { EXPECT_EQ(r.part(0), img); };
            v.push_back(c);
        }
    }

    // Refusals before the flash is touched.
    struct Refusal {
        const char* name;
        const char* err;
        std::function<void(FlashSetup&)> change;
    };
    const Refusal refusals[] = {
        {"MissingImage", "\n*** IMG OPEN ERROR!\n", [](FlashSetup& s) { s.files.erase("/tmp/img"); }},
        {"EmptyImage", "\n*** IMG SIZE=0!\n", [](FlashSetup& s) { s.files["/tmp/img"] = ""; }},
        // Cut short on its way: shorter than the length its cramfs part gives, in either byte order.
        {"CramfsCutShort", "\n*** IMG TOO SHORT!\n",
         [](FlashSetup& s) { s.files["/tmp/img"] = cramfsImage(E + 100, 2 * E, false); }},
        {"CramfsCutShortBigEndian", "\n*** IMG TOO SHORT!\n",
         [](FlashSetup& s) { s.files["/tmp/img"] = cramfsImage(E, E + 1, true); }},
        {"ImageLargerThanPartition", "\n*** IMG TOO BIG!\n",
         [](FlashSetup& s) { s.files["/tmp/img"] = image(2 * E + 1); }},
        {"MissingMtd3", "\n*** MTD OPEN ERROR!\n", [](FlashSetup& s) { s.mtd3 = false; }},
        {"MissingMtd0", "\n*** MTD WRITE OPEN ERROR!\n", [](FlashSetup& s) { s.mtd0 = false; }},
        {"Mtd0InfoFails", "\n*** MTD GETINFO ERROR!\n", [](FlashSetup& s) { s.info0 = false; }},
        {"Mtd3InfoFails", "\n*** MTD GETINFO ERROR!\n", [](FlashSetup& s) { s.info3 = false; }},
    };
    for (const Refusal& f : refusals) {
        ToolCase c{f.name, "ew", withImage(2 * E, E, image(2 * E))};
        f.change(c.setup);
        c.err = f.err;
        c.status = 1;
        FlashSetup s = c.setup;
        c.check = [s](const Root& r) { expectUntouched(r, s); };
        v.push_back(c);
    }
    return v;
}

TEST_P(ToolCaseTest, Run) {
    run();
}

INSTANTIATE_TEST_SUITE_P(Ew, ToolCaseTest,
                         testing::Combine(testing::ValuesIn(allRunners()), testing::ValuesIn(cases())),
                         caseName);

class EwSession : public testing::TestWithParam<const Runner*> {};

// The application hangs up after the last write line; ew must still reboot the receiver. The
// hang-up arrives while ew pauses after its announcement.
TEST_P(EwSession, HangUpAfterLastWriteLineStillReboots) {
    const Runner& runner = *GetParam();
    std::string why;
    if (!runner.available(&why)) GTEST_SKIP() << why;
    TempDir dir;
    runner.build(dir.path(), withImage(2 * E, E, image(2 * E)));
    auto p = runner.start(dir.path(), "ew", SpawnOpts{true, false, false}, {"QB_RX_PAUSE_MS=1000"});
    ASSERT_TRUE(p->readUntil("--- Wr 100 %", 20000)) << p->out();
    p->hangUp();
    EXPECT_EQ(p->wait(20000), 0);
    EXPECT_EQ(rebootCount(dir.path()), 1);
    EXPECT_EQ(readFile(dir / "dev/mtd/0"), image(2 * E));
}

// A hang-up right at the start of the erase: the writes to the dead terminal fail, the work
// goes on to the end.
TEST_P(EwSession, HangUpDuringEraseCompletesTheFlash) {
    const Runner& runner = *GetParam();
    std::string why;
    if (!runner.available(&why)) GTEST_SKIP() << why;
    TempDir dir;
    // Many small blocks, so the hang-up lands inside the work.
    FlashSetup s = withImage(64 * 1024, 64 * 1024, image(64 * 1024));
    s.erasesize = 512;
    runner.build(dir.path(), s);
    auto p = runner.start(dir.path(), "ew", SpawnOpts{true, false, false}, {"QB_RX_PAUSE_MS=1000"});
    ASSERT_TRUE(p->readUntil("--- Ew   0 %", 20000)) << p->out();
    p->hangUp();
    EXPECT_EQ(p->wait(30000), 0);
    EXPECT_EQ(rebootCount(dir.path()), 1);
    EXPECT_EQ(readFile(dir / "dev/mtd/0"), image(64 * 1024));
    EXPECT_EQ(readFile(dir / "dev/mtd/1"), bytesOf(64 * 1024, 0xFF));
}

// The failure line comes between the progress lines of the blocks around it.
TEST_P(EwSession, EraseFailureLineSitsBetweenItsBlocks) {
    const Runner& runner = *GetParam();
    std::string why;
    if (!runner.available(&why)) GTEST_SKIP() << why;
    TempDir dir;
    FlashSetup s = withImage(2 * E, E, image(2 * E));
    s.files["/dev/mtd/3.fail-erase"] = "1\n";
    runner.build(dir.path(), s);
    auto p = runner.start(dir.path(), "ew", SpawnOpts{false, false, true});
    EXPECT_EQ(p->wait(20000), 0);
    std::string expected =
        "--- Ew   0 %\n--- Ew  33 %\n\n*** MTD ERASE FAILURE!\n--- Ew  66 %\n--- Ew 100 %\n";
    EXPECT_EQ(p->out().substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Ew, EwSession, testing::ValuesIn(allRunners()),
                         [](const testing::TestParamInfo<const Runner*>& i) {
                             return std::string(i.param->name());
                         });

} // namespace
} // namespace rxtest
