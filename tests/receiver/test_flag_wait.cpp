// The wait of rs and sv for /tmp/goc between their two phases.
#include "tool_cases.h"

namespace rxtest {
namespace {

constexpr uint32_t E = 16384;

struct WaitCase {
    const char* tool;
    const char* firstEnd;  // end line of the first phase
    const char* secondEnd; // end line of the second phase
};

const WaitCase kTools[] = {
    {"rs", "--- RsjW END\n", "--- RscW END\n"},
    {"sv", "--- Svj END\n", "--- Svc END\n"},
};

FlashSetup setupFor(const std::string& tool) {
    FlashSetup s;
    s.size0 = 2 * E;
    s.size1 = 2 * E;
    if (tool == "rs") {
        s.files["/tmp/jimg"] = pattern(2 * E, 1);
        s.files["/tmp/cimg"] = pattern(E, 2);
    }
    return s;
}

using Param = std::tuple<const Runner*, WaitCase>;

class FlagWait : public testing::TestWithParam<Param> {
  protected:
    const Runner& runner() const { return *std::get<0>(GetParam()); }
    const WaitCase& tool() const { return std::get<1>(GetParam()); }
};

// Without the flag file the tool waits after its first phase (with the pause it carries) without
// using the processor, and goes on as soon as the file appears.
TEST_P(FlagWait, WaitsIdleUntilTheFlagFileAppears) {
    std::string why;
    if (!runner().available(&why)) GTEST_SKIP() << why;
    TempDir dir;
    runner().build(dir.path(), setupFor(tool().tool));
    auto p = runner().start(dir.path(), tool().tool);
    ASSERT_TRUE(p->readUntil(tool().firstEnd, 20000)) << p->out() << p->err();
    long before = p->cpuTicks();
    ::usleep(1200 * 1000);
    ASSERT_TRUE(p->running());
    // 1.2 s at 100 ticks a second: below 6 ticks is below 5 % of a core.
    EXPECT_LT(p->cpuTicks() - before, 6) << "the wait keeps the processor busy";
    EXPECT_EQ(p->out().find(tool().secondEnd), std::string::npos);
    writeFile(dir / "tmp/goc", "");
    EXPECT_EQ(p->wait(20000), 0);
    EXPECT_NE(p->out().find(tool().secondEnd), std::string::npos) << p->out();
    EXPECT_EQ(p->err(), "");
    // The tools never remove the flag file.
    EXPECT_TRUE(exists(dir / "tmp/goc"));
    EXPECT_EQ(rebootCount(dir.path()), std::string(tool().tool) == "rs" ? 1 : 0);
}

// When the shell that started the tool is gone, nobody brings the flag file: the tool ends.
TEST_P(FlagWait, EndsWhenItsShellIsGone) {
    std::string why;
    if (!runner().available(&why)) GTEST_SKIP() << why;
    TempDir dir;
    runner().build(dir.path(), setupFor(tool().tool));
    auto p = runner().start(dir.path(), tool().tool, SpawnOpts{false, true, false});
    ASSERT_TRUE(p->readUntil(tool().firstEnd, 20000)) << p->out() << p->err();
    p->killMiddle();
    EXPECT_EQ(p->wait(10000), 1);
    EXPECT_EQ(p->err(), "\n*** SESSION GONE!\n");
    EXPECT_EQ(p->out().find(tool().secondEnd), std::string::npos);
    EXPECT_EQ(readFile(dir / "dev/mtd/0"), initialPartition(0, 2 * E));
    EXPECT_EQ(rebootCount(dir.path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, FlagWait,
                         testing::Combine(testing::ValuesIn(allRunners()), testing::ValuesIn(kTools)),
                         [](const testing::TestParamInfo<Param>& i) {
                             return std::string(std::get<0>(i.param)->name()) + "_" +
                                    std::get<1>(i.param).tool;
                         });

// The wait has a limit (the carried tools use half an hour; the host build can shorten it).
TEST(FlagWaitLimit, GivesUpWithAFailureLine) {
    TempDir dir;
    hostRunner().build(dir.path(), setupFor("rs"));
    auto p =
        hostRunner().start(dir.path(), "rs", SpawnOpts{}, {"QB_RX_POLL_MS=20", "QB_RX_GOC_LIMIT_MS=200"});
    EXPECT_EQ(p->wait(10000), 1);
    EXPECT_EQ(p->err(), "\n*** GOC WAIT TIMEOUT!\n");
    EXPECT_EQ(readFile(dir / "dev/mtd/0"), initialPartition(0, 2 * E));
}

} // namespace
} // namespace rxtest
