// rb: the front processor's reboot request.
#include "tool_cases.h"

namespace rxtest {
namespace {

// Lists the runs of rb that ToolCaseTest::run() compares on both runners: a request recorded once,
// a missing device and a device that refuses, ending with status 0, 1 and 2.
std::vector<ToolCase> cases() {
    std::vector<ToolCase> v;
    {
        ToolCase c{"RequestRecordedOnce", "rb", FlashSetup{}};
        c.reboots = 1;
        c.check = [](const Root& r) { EXPECT_EQ(r.file("/dev/dbox/fp0.reboots"), "reboot\n"); };
        v.push_back(c);
    }
    {
        ToolCase c{"MissingDevice", "rb", FlashSetup{}};
        c.setup.fp0 = false;
        c.out = "failed open ..\n";
        c.status = 1;
        v.push_back(c);
    }
    {
        // The record cannot be written: the device refuses the request.
        ToolCase c{"RequestRefused", "rb", FlashSetup{}};
        // A folder takes the place of the record file; reboots stays 0, so reading that folder
        // must count no lines.
        c.setup.folders.push_back("/dev/dbox/fp0.reboots");
        c.out = "FP_IOCTL_REBOOT sucks.\n";
        c.status = 2;
        v.push_back(c);
    }
    return v;
}

TEST_P(ToolCaseTest, Run) {
    run();
}

INSTANTIATE_TEST_SUITE_P(Rb, ToolCaseTest,
                         testing::Combine(testing::ValuesIn(allRunners()), testing::ValuesIn(cases())),
                         caseName);

} // namespace
} // namespace rxtest
