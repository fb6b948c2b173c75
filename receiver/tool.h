// Shared steps of the flash tools rs, sv and ew: their lines, the erase and copy loops, the
// flag-file wait, the priority and the reboot step.
#pragma once

#include <stdint.h>

#include "hal/mtd.h"
#include "sys/fmt.h"

namespace qbrx {

// Only for turning copied bytes into percentages; the application uses the same numbers.
constexpr int32_t kJffsNominalSize = 1835008;
constexpr int32_t kCramfsNominalSize = 6291456;

struct Ctx {
    // Prefix of every absolute path: empty on the receiver, a test folder on the host.
    const char* root = "";
    int out = 1;
    int err = 2;
    char** envp = nullptr;
    // The program uploads the flag file the moment the second phase may begin: a short pause keeps
    // that start prompt, and one failed open every 10 ms costs the processor next to nothing.
    unsigned flagPollMs = 10;
    // The flag file normally comes within seconds; past this the tool gives up.
    unsigned flagWaitLimitMs = 30u * 60u * 1000u;
    unsigned rebootPauseMs = 1000;
    // The shell that started the tool; when it is gone, nobody will bring the flag file.
    long startPpid = 0;
};

int runRs(Ctx& c);
int runSv(Ctx& c);
int runEw(Ctx& c);
int runRb(Ctx& c);

// Tool-local path: ctx.root followed by the absolute path.
qbsys::Text at(const Ctx& c, const char* path);

// "--- TAG %3d %\n" on standard output.
void progress(const Ctx& c, const char* tag, long percent);
// "--- TAG END\n" on standard output.
void phaseEnd(const Ctx& c, const char* tag);
// A failure line as given (an empty line, "*** " and the text) on standard error.
void fail(const Ctx& c, const char* line);

// Nice value at start, raised by 10 around the work on a partition; refusals are ignored.
class Priority {
  public:
    Priority();
    void raise() const;
    void restore() const;

  private:
    long startNice_;
    bool known_;
};

// One side of a copy: a device node or a plain file.
struct Endpoint {
    qbhal::Device* dev;
    int fd;
    long read(void* buf, size_t n) const;
    long write(const void* buf, size_t n) const;
};

// Erases every block of an open device, printing the progress line before each block.
// info must hold the device's MEMGETINFO answer.
void erasePartition(const Ctx& c, qbhal::Device& d, const qbhal::MtdInfoUser& info, const char* tag,
                    const char* eraseFailLine);

struct CopyLines {
    const char* tag;
    const char* readFail;
    const char* writeFail;
};

// Copies in blocks of blockSize, printing the progress line after each block against total.
// False after a failed read or an incomplete write (its failure line printed).
bool copyInEraseBlocks(const Ctx& c, const Endpoint& src, const Endpoint& dst, uint32_t blockSize,
                       int32_t total, const CopyLines& lines);

// Waits for /tmp/goc without keeping the processor busy. False (failure line printed) when the
// starting shell is gone or the wait passes its limit.
bool waitForFlagFile(const Ctx& c);

// Announces the reboot and runs /tmp/rb directly (the shell lives in the flash just written).
// Returns 0 whatever rb did.
int rebootStep(const Ctx& c);

// Size of an open file (seek to the end, then back to 0), or -errno.
long sizeOf(int fd);

} // namespace qbrx
