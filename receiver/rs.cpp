// rs: writes a flash backup back. jffs2 phase (/tmp/jimg into /dev/mtd/1), wait for /tmp/goc,
// cramfs phase (/tmp/cimg into /dev/mtd/0), then the reboot.
#include "sys/sys.h"
#include "tool.h"

namespace qbrx {
namespace {

// One restore phase as data, so that runPhase takes the same steps for both partitions. The
// nominal size only scales the progress percentage; how much is copied follows from the length of
// the source file, and its upper limit is the size the device reports.
struct RsPhase {
    const char* source;
    const char* device;
    const char* eraseTag;
    const char* writeTag;
    int32_t nominal;
    const char* sourceOpenFail;
    const char* deviceOpenFail;
    const char* eraseFail;
    const char* tooBig;
    const char* readFail;
    const char* writeFail;
};

constexpr RsPhase kJffs = {"/tmp/jimg",
                           "/dev/mtd/1",
                           "RsjX",
                           "RsjW",
                           kJffsNominalSize,
                           "\n*** JIMG OPEN ERROR!\n",
                           "\n*** JFFS WRITE OPEN ERROR!\n",
                           "\n*** JFFS ERASE FAILURE!\n",
                           "\n*** JIMG TOO BIG!\n",
                           "\n*** JIMG READ ERROR!\n",
                           "\n*** JFFS WRITE ERROR!\n"};

constexpr RsPhase kCramfs = {"/tmp/cimg",
                             "/dev/mtd/0",
                             "RscX",
                             "RscW",
                             kCramfsNominalSize,
                             "\n*** CIMG OPEN ERROR!\n",
                             "\n*** CRAMFS WRITE OPEN ERROR!\n",
                             "\n*** CRAMFS ERASE FAILURE!\n",
                             "\n*** CIMG TOO BIG!\n",
                             "\n*** CIMG READ ERROR!\n",
                             "\n*** CRAMFS WRITE ERROR!\n"};

bool runPhase(const Ctx& c, const Priority& prio, const RsPhase& p) {
    long src = qbsys::open(at(c, p.source).str(), qbsys::kRdOnly);
    if (src < 0) {
        fail(c, p.sourceOpenFail);
        return false;
    }
    // sizeOf also puts the file position back to the start, so the copy below begins with the
    // first byte of the image.
    long size = sizeOf((int)src);
    if (size < 0) {
        fail(c, p.readFail);
        qbsys::close((int)src);
        return false;
    }
    prio.raise();
    qbhal::Device dev;
    if (qbhal::open(dev, at(c, p.device).str(), qbsys::kRdWr) < 0) {
        fail(c, p.deviceOpenFail);
        qbsys::close((int)src);
        return false;
    }
    bool ok = false;
    qbhal::MtdInfoUser info;
    // An erase size of 0 has to be refused here: erasePartition steps by it and would never reach
    // the end, and copyInEraseBlocks uses it as its buffer length.
    if (qbhal::memGetInfo(dev, &info) < 0 || info.erasesize == 0) {
        fail(c, "\n*** MTD GETINFO ERROR!\n");
    } else if ((unsigned long)size > info.size) {
        // Refused before anything is erased.
        fail(c, p.tooBig);
    } else {
        // A block that fails to erase is reported, but the loop goes on to the next one; the
        // result of the phase depends on the copy alone.
        erasePartition(c, dev, info, p.eraseTag, p.eraseFail);
        phaseEnd(c, p.eraseTag);
        qbhal::rewind(dev);
        Endpoint from{nullptr, (int)src};
        Endpoint to{&dev, -1};
        if (copyInEraseBlocks(c, from, to, info.erasesize, p.nominal,
                              CopyLines{p.writeTag, p.readFail, p.writeFail})) {
            phaseEnd(c, p.writeTag);
            ok = true;
        }
    }
    prio.restore();
    qbhal::close(dev);
    qbsys::close((int)src);
    return ok;
}

} // namespace

int runRs(Ctx& c) {
    // A hang-up of the telnet session must not leave the flash half-written.
    qbsys::ignoreSignal(qbsys::kSigHup);
    // Once the reader of the output has gone, the next progress line would raise SIGPIPE and end
    // the process in the middle of a write. Ignored, it becomes an error result on which put
    // simply returns.
    qbsys::ignoreSignal(qbsys::kSigPipe);
    // Taken before the first phase, because waitForFlagFile later compares the current parent with
    // this one to notice that the session ended.
    c.startPpid = qbsys::getppid();
    Priority prio;
    // Each step needs the success of the one before it: if the first phase or the wait fails,
    // /dev/mtd/0 stays untouched and no reboot is started.
    if (!runPhase(c, prio, kJffs)) return 1;
    if (!waitForFlagFile(c)) return 1;
    if (!runPhase(c, prio, kCramfs)) return 1;
    return rebootStep(c);
}

} // namespace qbrx

#ifdef QB_RECEIVER_TARGET
int qbToolMain(int, char**, char** envp) {
    qbrx::Ctx c;
    c.envp = envp;
    return qbrx::runRs(c);
}
#endif
