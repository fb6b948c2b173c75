// sv: /dev/mtd/1 into /tmp/jimg, flag file, /dev/mtd/0 into /tmp/cimg.
#include "tool_cases.h"

namespace rxtest {
namespace {

// Runs sv, which copies partition 1 and then partition 0 into files, and compares its lines, exit
// status and both the copies and the partitions. setup() gives the sizes and, unless told
// otherwise, the flag file that lets the second phase start. cases() holds the successful runs
// first, then one table of failures for each phase: the first phase must fail without waiting for
// the flag, the second with the first copy already complete.
constexpr uint32_t E = 16384;
constexpr uint32_t Big = 131072;

std::string end(const char* tag) {
    return std::string("--- ") + tag + " END\n";
}

FlashSetup setup(uint32_t size0, uint32_t size1, bool goc = true) {
    FlashSetup s;
    s.size0 = size0;
    s.size1 = size1;
    if (goc) s.files["/tmp/goc"] = "x";
    return s;
}

void expectCopies(const Root& r, uint32_t size0, uint32_t size1) {
    EXPECT_EQ(r.file("/tmp/jimg"), initialPartition(1, size1));
    EXPECT_EQ(r.file("/tmp/cimg"), initialPartition(0, size0));
    // Reading leaves the flash as it was.
    EXPECT_EQ(r.part(1), initialPartition(1, size1));
    EXPECT_EQ(r.part(0), initialPartition(0, size0));
}

std::vector<ToolCase> cases() {
    std::vector<ToolCase> v;
    {
        ToolCase c{"TwoPhases", "sv", setup(3 * E, 2 * E)};
        // Percentages count against the nominal sizes and round down: of 1835008 bytes, 16384 are
        // 0 and 32768 are 1; of 6291456 bytes, even 49152 are still 0.
        c.out = progressLines("Svj", {0, 1}) + end("Svj") + progressLines("Svc", {0, 0, 0}) + end("Svc");
        c.check = [](const Root& r) { expectCopies(r, 3 * E, 2 * E); };
        v.push_back(c);
    }
    {
        // Partitions of the nominal sizes reach exactly 100.
        ToolCase c{"NominalSizes", "sv", setup(6291456, 1835008)};
        c.setup.erasesize = Big;
        // With blocks of 131072 bytes there are 14 lines for partition 1 and 48 for partition 0.
        // The twelfth Svc line, for example, is 12*100/48 = 25.
        c.out = progressLines("Svj", {7, 14, 21, 28, 35, 42, 50, 57, 64, 71, 78, 85, 92, 100}) + end("Svj") +
                progressLines("Svc", {2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 25, 27, 29, 31, 33,
                                      35, 37, 39, 41, 43, 45, 47, 50, 52, 54, 56, 58, 60, 62, 64, 66,
                                      68, 70, 72, 75, 77, 79, 81, 83, 85, 87, 89, 91, 93, 95, 97, 100}) +
                end("Svc");
        c.check = [](const Root& r) { expectCopies(r, 6291456, 1835008); };
        v.push_back(c);
    }
    {
        // Longer files left from an earlier run hold only the new data afterwards.
        ToolCase c{"LeftoverLongerFiles", "sv", setup(2 * E, E)};
        c.setup.files["/tmp/jimg"] = pattern(5 * E, 40);
        c.setup.files["/tmp/cimg"] = pattern(9 * E, 41);
        // The new copies are 16384 and 32768 bytes long, against 81920 and 147456 before; old
        // bytes left behind the new end would fail the comparison.
        c.out = progressLines("Svj", {0}) + end("Svj") + progressLines("Svc", {0, 0}) + end("Svc");
        c.check = [](const Root& r) { expectCopies(r, 2 * E, E); };
        v.push_back(c);
    }

    struct Failure {
        const char* name;
        const char* err;
        std::function<void(FlashSetup&)> change;
    };
    // First phase; without /tmp/goc, so a tool that waited would not end.
    const Failure first[] = {
        {"JimgCannotBeCreated", "\n*** JIMG OPEN ERROR!\n",
         [](FlashSetup& s) { s.folders.push_back("/tmp/jimg"); }},
        {"MissingMtd1", "\n*** JFFS READ OPEN ERROR!\n", [](FlashSetup& s) { s.mtd1 = false; }},
        {"Mtd1InfoFails", "\n*** MTD GETINFO ERROR!\n", [](FlashSetup& s) { s.info1 = false; }},
        {"JimgWriteFails", "\n*** JIMG WRITE ERROR!\n",
         [](FlashSetup& s) { s.symlinks["/tmp/jimg"] = "/dev/full"; }},
    };
    // No Svj line is expected even when the write fails, as writes to /dev/full do on Linux:
    // progress is printed only after a block is stored.
    for (const Failure& f : first) {
        ToolCase c{f.name, "sv", setup(2 * E, E, false)};
        f.change(c.setup);
        c.err = f.err;
        c.status = 1;
        // The check runs after this loop has ended, so it keeps its own copy of the changed setup.
        FlashSetup s = c.setup;
        c.check = [s](const Root& r) { expectUntouched(r, s); };
        v.push_back(c);
    }
    const Failure second[] = {
        {"CimgCannotBeCreated", "\n*** CIMG OPEN ERROR!\n",
         [](FlashSetup& s) { s.folders.push_back("/tmp/cimg"); }},
        {"MissingMtd0", "\n*** CRAMFS READ OPEN ERROR!\n", [](FlashSetup& s) { s.mtd0 = false; }},
        {"Mtd0InfoFails", "\n*** MTD GETINFO ERROR!\n", [](FlashSetup& s) { s.info0 = false; }},
        {"CimgWriteFails", "\n*** CIMG WRITE ERROR!\n",
         [](FlashSetup& s) { s.symlinks["/tmp/cimg"] = "/dev/full"; }},
    };
    for (const Failure& f : second) {
        ToolCase c{f.name, "sv", setup(2 * E, E)};
        f.change(c.setup);
        c.out = progressLines("Svj", {0}) + end("Svj");
        c.err = f.err;
        c.status = 1;
        // The first copy has to stay whole when the second phase fails.
        c.check = [](const Root& r) { EXPECT_EQ(r.file("/tmp/jimg"), initialPartition(1, E)); };
        v.push_back(c);
    }
    return v;
}

TEST_P(ToolCaseTest, Run) {
    run();
}

INSTANTIATE_TEST_SUITE_P(Sv, ToolCaseTest,
                         testing::Combine(testing::ValuesIn(allRunners()), testing::ValuesIn(cases())),
                         caseName);

} // namespace
} // namespace rxtest
