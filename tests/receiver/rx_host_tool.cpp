// Runs one receiver tool's logic on the host with every absolute path under ROOT:
//   rx_host_tool ROOT TOOL
// QB_RX_POLL_MS, QB_RX_GOC_LIMIT_MS and QB_RX_PAUSE_MS shorten the waits for tests.
#include <cstdlib>
#include <cstring>

#include "sys/sys.h"
#include "tool.h"

extern char** environ;

namespace {
unsigned envMs(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? (unsigned)std::strtoul(v, nullptr, 10) : fallback;
}
} // namespace

int main(int argc, char** argv) {
    // As the receiver build's start-up does.
    if (!qbsys::openStandardDescriptors()) return 1;
    if (argc != 3) return 64;
    qbrx::Ctx c;
    c.root = argv[1];
    c.envp = environ;
    c.flagPollMs = envMs("QB_RX_POLL_MS", c.flagPollMs);
    c.flagWaitLimitMs = envMs("QB_RX_GOC_LIMIT_MS", c.flagWaitLimitMs);
    c.rebootPauseMs = envMs("QB_RX_PAUSE_MS", 0);
    const char* tool = argv[2];
    if (!std::strcmp(tool, "rs")) return qbrx::runRs(c);
    if (!std::strcmp(tool, "sv")) return qbrx::runSv(c);
    if (!std::strcmp(tool, "ew")) return qbrx::runEw(c);
    if (!std::strcmp(tool, "rb")) return qbrx::runRb(c);
    return 64;
}
