// Table-driven runs of one receiver tool on a fresh root, checked against the expected lines,
// exit status, reboot requests and partition contents. Each case runs on the host build of the
// logic and on the carried PowerPC binary.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "rx_support.h"

namespace rxtest {

struct Root {
    std::string path;
    std::string part(int n) const { return readFile(path + "/dev/mtd/" + std::to_string(n)); }
    std::string file(const std::string& abs) const { return readFile(path + abs); }
};

struct ToolCase {
    std::string name;
    std::string tool;
    FlashSetup setup;
    std::string out;
    std::string err;
    int status = 0;
    int reboots = 0;
    std::function<void(const Root&)> check;
    SpawnOpts opts;
};

inline int rebootCount(const std::string& root) {
    std::string rec = root + "/dev/dbox/fp0.reboots";
    if (!exists(rec)) return 0;
    return (int)splitLines(readFile(rec)).size();
}

inline std::string reboot() {
    return "\n--- REBOOT ---\n\n";
}

// The partitions of a setup as they were before the tool ran.
inline void expectUntouched(const Root& r, const FlashSetup& s) {
    if (s.mtd0) EXPECT_EQ(r.part(0), initialPartition(0, s.size0)) << "/dev/mtd/0 changed";
    if (s.mtd1) EXPECT_EQ(r.part(1), initialPartition(1, s.size1)) << "/dev/mtd/1 changed";
}

// NOR flash: a write over an unerased block clears bits only.
inline std::string andBytes(const std::string& a, const std::string& b) {
    std::string s(a);
    for (size_t i = 0; i < s.size() && i < b.size(); ++i)
        s[i] = (char)(a[i] & b[i]);
    return s;
}

using ToolParam = std::tuple<const Runner*, ToolCase>;

class ToolCaseTest : public testing::TestWithParam<ToolParam> {
  protected:
    void run() {
        const Runner& runner = *std::get<0>(GetParam());
        const ToolCase& c = std::get<1>(GetParam());
        std::string why;
        if (!runner.available(&why)) GTEST_SKIP() << why;
        TempDir dir;
        runner.build(dir.path(), c.setup);
        auto p = runner.start(dir.path(), c.tool, c.opts);
        int status = p->wait(60000);
        EXPECT_EQ(p->out(), c.out);
        EXPECT_EQ(p->err(), c.err);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(rebootCount(dir.path()), c.reboots);
        if (c.check) c.check(Root{dir.path()});
    }
};

inline std::vector<const Runner*> allRunners() {
    return {&hostRunner(), &ppcRunner()};
}

inline std::string caseName(const testing::TestParamInfo<ToolParam>& info) {
    return std::string(std::get<0>(info.param)->name()) + "_" + std::get<1>(info.param).name;
}

} // namespace rxtest
