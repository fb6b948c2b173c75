// rs: jffs2 phase (/tmp/jimg into /dev/mtd/1), flag file, cramfs phase (/tmp/cimg into
// /dev/mtd/0), reboot.
#include "tool_cases.h"

namespace rxtest {
namespace {

// Runs rs on small partitions and compares its lines, exit status, reboot requests and the bytes
// left in both partitions. setup() sizes the partitions and places the two images and the flag
// file; cases() then changes that setup where a failure is wanted. The table follows the phases: a
// failure that ends the first one must leave partition 0 alone, one that ends the second comes
// after partition 1 is written. RsSession adds a run whose reader goes away before rs has
// finished.
constexpr uint32_t E = 16384;
constexpr uint32_t Big = 131072;

// The second argument differs from the one in cimg(), so that an image in the wrong partition
// shows up. The short-write cases also need a shorter pattern to be the start of a longer one.
std::string jimg(size_t n) {
    return pattern(n, 11);
}
std::string cimg(size_t n) {
    return pattern(n, 12);
}

std::string end(const char* tag) {
    return std::string("--- ") + tag + " END\n";
}

// goc places the flag file before rs starts. Pass false when the run must end in the first phase:
// a wait for the flag would then keep it from ending.
FlashSetup setup(uint32_t size0, uint32_t size1, size_t jimgSize, size_t cimgSize, bool goc = true) {
    FlashSetup s;
    s.size0 = size0;
    s.size1 = size1;
    s.files["/tmp/jimg"] = jimg(jimgSize);
    s.files["/tmp/cimg"] = cimg(cimgSize);
    if (goc) s.files["/tmp/goc"] = "x";
    return s;
}

// Lines of the jffs2 phase for two-block partitions and a two-block /tmp/jimg.
std::string jffsTwoBlocks() {
    // Erase lines count against the partition, 0*100/2 = 0 and 1*100/2 = 50. Write lines count
    // against the nominal 1835008 bytes: 16384 bytes give 0 and 32768 give 1.
    return progressLines("RsjX", {0, 50}) + end("RsjX") + progressLines("RsjW", {0, 1}) + end("RsjW");
}

std::vector<ToolCase> cases() {
    std::vector<ToolCase> v;
    {
        // Two-block partitions: erase lines 0 and 50 then the end line; nominal totals keep the
        // write percentages small.
        ToolCase c{"TwoBlockPartitions", "rs", setup(2 * E, 2 * E, 2 * E, 3 * E / 2)};
        c.out = jffsTwoBlocks() + progressLines("RscX", {0, 50}) + end("RscX") +
                progressLines("RscW", {0, 0}) + end("RscW") + reboot();
        c.reboots = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(1), jimg(2 * E));
            // Only 24576 of the 32768 bytes are written; the last 8192 keep the 0xFF of the erase.
            EXPECT_EQ(r.part(0), cimg(3 * E / 2) + bytesOf(E / 2, 0xFF));
        };
        v.push_back(c);
    }
    {
        // A /tmp/jimg of exactly the nominal size ends its lines with 100; an empty /tmp/cimg
        // still has its partition erased and prints no write line, only the end line.
        ToolCase c{"NominalJimgAndEmptyCimg", "rs", setup(2 * Big, 1835008, 1835008, 0)};
        c.setup.erasesize = Big;
        // The partition has 14 blocks. Erase lines give the start of a block, from 0 to 13*100/14
        // = 92; write lines give its end, from 1*100/14 = 7 to 100.
        c.out = progressLines("RsjX", {0, 7, 14, 21, 28, 35, 42, 50, 57, 64, 71, 78, 85, 92}) + end("RsjX") +
                progressLines("RsjW", {7, 14, 21, 28, 35, 42, 50, 57, 64, 71, 78, 85, 92, 100}) +
                end("RsjW") + progressLines("RscX", {0, 50}) + end("RscX") + end("RscW") + reboot();
        c.reboots = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(1), jimg(1835008));
            EXPECT_EQ(r.part(0), bytesOf(2 * Big, 0xFF));
        };
        v.push_back(c);
    }
    {
        // A shorter /tmp/jimg stops below 100 and the end line still follows.
        ToolCase c{"ShortJimg", "rs", setup(Big, 1835008, Big, 100)};
        c.setup.erasesize = Big;
        // The erase covers the whole partition, while the single block of data gives one write
        // line, 131072*100/1835008 = 7.
        c.out = progressLines("RsjX", {0, 7, 14, 21, 28, 35, 42, 50, 57, 64, 71, 78, 85, 92}) + end("RsjX") +
                progressLines("RsjW", {7}) + end("RsjW") + progressLines("RscX", {0}) + end("RscX") +
                progressLines("RscW", {0}) + end("RscW") + reboot();
        c.reboots = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(1), jimg(Big) + bytesOf(1835008 - Big, 0xFF));
            EXPECT_EQ(r.part(0), cimg(100) + bytesOf(Big - 100, 0xFF));
        };
        v.push_back(c);
    }
    {
        ToolCase c{"JffsEraseFailureAtBlock1", "rs", setup(2 * E, 2 * E, 2 * E, 3 * E / 2)};
        c.setup.files["/dev/mtd/1.fail-erase"] = "1\n";
        // A failed erase is reported on stderr but does not stop rs: the block is still written,
        // the second phase runs and the status stays 0.
        c.out = jffsTwoBlocks() + progressLines("RscX", {0, 50}) + end("RscX") +
                progressLines("RscW", {0, 0}) + end("RscW") + reboot();
        c.err = "\n*** JFFS ERASE FAILURE!\n";
        c.reboots = 1;
        c.check = [](const Root& r) {
            std::string want = jimg(2 * E);
            EXPECT_EQ(r.part(1).substr(0, E), want.substr(0, E));
            // Block 1 kept its old bytes and the write only cleared bits in them: old 0xF0 under
            // new 0x3C would leave 0x30.
            EXPECT_EQ(r.part(1).substr(E), andBytes(initialPartition(1, 2 * E).substr(E), want.substr(E)));
        };
        v.push_back(c);
    }
    {
        ToolCase c{"CramfsEraseFailureAtBlock0", "rs", setup(2 * E, 2 * E, 2 * E, 3 * E / 2)};
        c.setup.files["/dev/mtd/0.fail-erase"] = "0\n";
        c.out = jffsTwoBlocks() + progressLines("RscX", {0, 50}) + end("RscX") +
                progressLines("RscW", {0, 0}) + end("RscW") + reboot();
        c.err = "\n*** CRAMFS ERASE FAILURE!\n";
        c.reboots = 1;
        c.check = [](const Root& r) {
            std::string want = cimg(3 * E / 2);
            EXPECT_EQ(r.part(0).substr(0, E),
                      andBytes(initialPartition(0, 2 * E).substr(0, E), want.substr(0, E)));
            EXPECT_EQ(r.part(0).substr(E), want.substr(E) + bytesOf(E / 2, 0xFF));
        };
        v.push_back(c);
    }
    {
        // Without /tmp/goc: a failed first phase must not wait for it.
        ToolCase c{"JffsShortWrite", "rs", setup(2 * E, 2 * E, 2 * E, E, false)};
        c.setup.files["/dev/mtd/1.short-write"] = "100\n";
        // The write stops after 100 bytes, so no RsjW line appears and the rest of the erased
        // partition reads 0xFF.
        c.out = progressLines("RsjX", {0, 50}) + end("RsjX");
        c.err = "\n*** JFFS WRITE ERROR!\n";
        c.status = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(1), jimg(100) + bytesOf(2 * E - 100, 0xFF));
            EXPECT_EQ(r.part(0), initialPartition(0, 2 * E));
        };
        v.push_back(c);
    }
    {
        ToolCase c{"CramfsShortWrite", "rs", setup(2 * E, 2 * E, 2 * E, 2 * E)};
        // That is 16389 bytes: the first block is written and prints its line, the second stops
        // after 5 bytes and prints none.
        c.setup.files["/dev/mtd/0.short-write"] = std::to_string(E + 5);
        c.out = jffsTwoBlocks() + progressLines("RscX", {0, 50}) + end("RscX") + progressLines("RscW", {0});
        c.err = "\n*** CRAMFS WRITE ERROR!\n";
        c.status = 1;
        c.check = [](const Root& r) { EXPECT_EQ(r.part(0), cimg(E + 5) + bytesOf(E - 5, 0xFF)); };
        v.push_back(c);
    }

    struct Refusal {
        const char* name;
        const char* err;
        std::function<void(FlashSetup&)> change;
    };
    // First phase: nothing is erased, the flag file is not waited for.
    const Refusal first[] = {
        {"MissingJimg", "\n*** JIMG OPEN ERROR!\n", [](FlashSetup& s) { s.files.erase("/tmp/jimg"); }},
        {"MissingMtd1", "\n*** JFFS WRITE OPEN ERROR!\n", [](FlashSetup& s) { s.mtd1 = false; }},
        {"Mtd1InfoFails", "\n*** MTD GETINFO ERROR!\n", [](FlashSetup& s) { s.info1 = false; }},
        {"JimgLargerThanPartition", "\n*** JIMG TOO BIG!\n",
         [](FlashSetup& s) { s.files["/tmp/jimg"] = jimg(2 * E + 1); }},
    };
    for (const Refusal& f : first) {
        ToolCase c{f.name, "rs", setup(2 * E, 2 * E, 2 * E, E, false)};
        f.change(c.setup);
        c.err = f.err;
        c.status = 1;
        // Copied after change(), so it carries mtd1 = false where that was set and
        // expectUntouched() skips the missing partition.
        FlashSetup s = c.setup;
        c.check = [s](const Root& r) { expectUntouched(r, s); };
        v.push_back(c);
    }
    // Second phase: the jffs2 partition is written, the cramfs partition is left alone.
    const Refusal second[] = {
        {"MissingCimg", "\n*** CIMG OPEN ERROR!\n", [](FlashSetup& s) { s.files.erase("/tmp/cimg"); }},
        {"MissingMtd0", "\n*** CRAMFS WRITE OPEN ERROR!\n", [](FlashSetup& s) { s.mtd0 = false; }},
        {"Mtd0InfoFails", "\n*** MTD GETINFO ERROR!\n", [](FlashSetup& s) { s.info0 = false; }},
        {"CimgLargerThanPartition", "\n*** CIMG TOO BIG!\n",
         [](FlashSetup& s) { s.files["/tmp/cimg"] = cimg(2 * E + 1); }},
    };
    // The flag file is present here, since rs must get past the first phase. reboots stays 0: a
    // refused second phase asks for no reboot, although partition 1 is already new.
    for (const Refusal& f : second) {
        ToolCase c{f.name, "rs", setup(2 * E, 2 * E, 2 * E, E)};
        f.change(c.setup);
        c.out = jffsTwoBlocks();
        c.err = f.err;
        c.status = 1;
        // A missing partition 0 has no contents to compare, so the check must know whether it was
        // there.
        bool mtd0 = c.setup.mtd0;
        c.check = [mtd0](const Root& r) {
            EXPECT_EQ(r.part(1), jimg(2 * E));
            if (mtd0) EXPECT_EQ(r.part(0), initialPartition(0, 2 * E));
        };
        v.push_back(c);
    }
    return v;
}

TEST_P(ToolCaseTest, Run) {
    run();
}

INSTANTIATE_TEST_SUITE_P(Rs, ToolCaseTest,
                         testing::Combine(testing::ValuesIn(allRunners()), testing::ValuesIn(cases())),
                         caseName);

class RsSession : public testing::TestWithParam<const Runner*> {};

// The application hangs up after the last write line; rs still reboots the receiver.
TEST_P(RsSession, HangUpAfterLastWriteLineStillReboots) {
    const Runner& runner = *GetParam();
    std::string why;
    if (!runner.available(&why)) GTEST_SKIP() << why;
    TempDir dir;
    runner.build(dir.path(), setup(2 * E, 2 * E, 2 * E, 2 * E));
    auto p = runner.start(dir.path(), "rs", SpawnOpts{true, false, false}, {"QB_RX_PAUSE_MS=1000"});
    // Waiting for this line makes sure that both images are written before the reader goes away.
    ASSERT_TRUE(p->readUntil("--- RscW END", 20000)) << p->out();
    p->hangUp();
    EXPECT_EQ(p->wait(20000), 0);
    EXPECT_EQ(rebootCount(dir.path()), 1);
    EXPECT_EQ(readFile(dir / "dev/mtd/0"), cimg(2 * E));
    EXPECT_EQ(readFile(dir / "dev/mtd/1"), jimg(2 * E));
}

INSTANTIATE_TEST_SUITE_P(Rs, RsSession, testing::ValuesIn(allRunners()),
                         [](const testing::TestParamInfo<const Runner*>& i) {
                             return std::string(i.param->name());
                         });

} // namespace
} // namespace rxtest
