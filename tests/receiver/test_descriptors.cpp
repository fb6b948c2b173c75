// A tool started with standard input, output or error closed: its first open() must not get
// that number, or its lines land in the data file or in the partition it writes.
#include "tool_cases.h"

namespace rxtest {
namespace {

constexpr uint32_t E = 16384;

std::string img() {
    return pattern(2 * E, 21);
}
std::string jimg() {
    return pattern(2 * E, 22);
}
std::string cimg() {
    return pattern(3 * E / 2, 23);
}

std::string end(const char* tag) {
    return std::string("--- ") + tag + " END\n";
}

// "Sv" + "01" for sv started with descriptors 0 and 1 closed.
ToolCase closedCase(const std::string& tool, const std::vector<int>& closed) {
    std::string name(1, (char)(tool[0] - 'a' + 'A'));
    name += tool.substr(1) + "Closed";
    for (int fd : closed)
        name += std::to_string(fd);
    ToolCase c{name, tool, FlashSetup{}};
    c.setup.size0 = 2 * E;
    c.setup.size1 = 2 * E;
    c.opts.closed = closed;
    return c;
}

std::vector<ToolCase> cases() {
    std::vector<ToolCase> v;
    for (auto closed : {std::vector<int>{1}, std::vector<int>{0, 1}}) {
        // /tmp/jimg and /tmp/cimg hold the partitions and none of the progress lines.
        ToolCase c = closedCase("sv", closed);
        c.setup.files["/tmp/goc"] = "x";
        c.check = [](const Root& r) {
            EXPECT_EQ(r.file("/tmp/jimg"), initialPartition(1, 2 * E));
            EXPECT_EQ(r.file("/tmp/cimg"), initialPartition(0, 2 * E));
        };
        v.push_back(c);
    }
    for (auto closed : {std::vector<int>{1, 2}, std::vector<int>{0, 1, 2}}) {
        // The erase failure line and the progress lines go nowhere, never into /dev/mtd/1.
        ToolCase c = closedCase("rs", closed);
        c.setup.files["/tmp/jimg"] = jimg();
        c.setup.files["/tmp/cimg"] = cimg();
        c.setup.files["/tmp/goc"] = "x";
        c.setup.files["/dev/mtd/1.fail-erase"] = "0\n";
        c.reboots = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(1).substr(0, E),
                      andBytes(initialPartition(1, 2 * E).substr(0, E), jimg().substr(0, E)));
            EXPECT_EQ(r.part(1).substr(E), jimg().substr(E));
            EXPECT_EQ(r.part(0), cimg() + bytesOf(E / 2, 0xFF));
            EXPECT_EQ(r.file("/tmp/jimg"), jimg());
        };
        v.push_back(c);
    }
    {
        // Lines written while standard output is /dev/null; rb, which ew runs, still reboots.
        ToolCase c = closedCase("ew", {0, 1});
        c.setup.files["/tmp/img"] = img();
        c.reboots = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(0), img());
            EXPECT_EQ(r.part(1), bytesOf(2 * E, 0xFF));
            EXPECT_EQ(r.file("/tmp/img"), img());
        };
        v.push_back(c);
    }
    for (auto closed : {std::vector<int>{1, 2}, std::vector<int>{0, 1, 2}}) {
        // A write that comes up short: the failure line does not land in /dev/mtd/0.
        ToolCase c = closedCase("ew", closed);
        c.setup.files["/tmp/img"] = img();
        c.setup.files["/dev/mtd/0.short-write"] = "100\n";
        c.status = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(0), img().substr(0, 100) + bytesOf(2 * E - 100, 0xFF));
            EXPECT_EQ(r.part(1), bytesOf(2 * E, 0xFF));
            EXPECT_EQ(r.file("/tmp/img"), img());
        };
        v.push_back(c);
    }
    {
        // Standard error only: the lines still reach the session.
        ToolCase c = closedCase("rs", {2});
        c.setup.files["/tmp/jimg"] = jimg();
        c.setup.files["/tmp/cimg"] = cimg();
        c.setup.files["/tmp/goc"] = "x";
        c.out = progressLines("RsjX", {0, 50}) + end("RsjX") + progressLines("RsjW", {0, 1}) + end("RsjW") +
                progressLines("RscX", {0, 50}) + end("RscX") + progressLines("RscW", {0, 0}) + end("RscW") +
                "\n--- REBOOT ---\n\n";
        c.reboots = 1;
        c.check = [](const Root& r) {
            EXPECT_EQ(r.part(1), jimg());
            EXPECT_EQ(r.part(0), cimg() + bytesOf(E / 2, 0xFF));
        };
        v.push_back(c);
    }
    return v;
}

TEST_P(ToolCaseTest, Run) {
    run();
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ToolCaseTest,
                         testing::Combine(testing::ValuesIn(allRunners()), testing::ValuesIn(cases())),
                         caseName);

} // namespace
} // namespace rxtest
