// sv: reads the flash into files. /dev/mtd/1 into /tmp/jimg, wait for /tmp/goc, /dev/mtd/0 into
// /tmp/cimg.
#include "sys/sys.h"
#include "tool.h"

namespace qbrx {
namespace {

// One backup phase as data. The nominal size does not limit the copy, which runs until the device
// reports its end; it is only the 100 % mark for the progress lines.
struct SvPhase {
    const char* target;
    const char* device;
    const char* tag;
    int32_t nominal;
    const char* targetOpenFail;
    const char* deviceOpenFail;
    const char* readFail;
    const char* writeFail;
};

constexpr SvPhase kJffs = {"/tmp/jimg",
                           "/dev/mtd/1",
                           "Svj",
                           kJffsNominalSize,
                           "\n*** JIMG OPEN ERROR!\n",
                           "\n*** JFFS READ OPEN ERROR!\n",
                           "\n*** JFFS READ ERROR!\n",
                           "\n*** JIMG WRITE ERROR!\n"};

constexpr SvPhase kCramfs = {"/tmp/cimg",
                             "/dev/mtd/0",
                             "Svc",
                             kCramfsNominalSize,
                             "\n*** CIMG OPEN ERROR!\n",
                             "\n*** CRAMFS READ OPEN ERROR!\n",
                             "\n*** CRAMFS READ ERROR!\n",
                             "\n*** CIMG WRITE ERROR!\n"};

// Copies one partition into its file and returns true only if every read and write succeeded. The
// target is created or emptied before the device is opened, so after a failure an empty or partial
// file can remain under the target name; the return value and the END line tell a complete copy
// from such a rest.
bool runPhase(const Ctx& c, const Priority& prio, const SvPhase& p) {
    // The FTP server must be able to read the file.
    long dst = qbsys::open(at(c, p.target).str(), qbsys::kWrOnly | qbsys::kCreat | qbsys::kTrunc, 0644);
    if (dst < 0) {
        fail(c, p.targetOpenFail);
        return false;
    }
    prio.raise();
    qbhal::Device dev;
    if (qbhal::open(dev, at(c, p.device).str(), qbsys::kRdWr) < 0) {
        fail(c, p.deviceOpenFail);
        qbsys::close((int)dst);
        return false;
    }
    bool ok = false;
    // Only the erase size is used here: it sets the chunk length of the copy, and 0 would leave no
    // buffer to read into.
    qbhal::MtdInfoUser info;
    if (qbhal::memGetInfo(dev, &info) < 0 || info.erasesize == 0) {
        fail(c, "\n*** MTD GETINFO ERROR!\n");
    } else {
        // An Endpoint with a device goes through qbhal, one with a null device uses the plain
        // descriptor; the -1 is therefore never used as a descriptor.
        Endpoint from{&dev, -1};
        Endpoint to{nullptr, (int)dst};
        if (copyInEraseBlocks(c, from, to, info.erasesize, p.nominal,
                              CopyLines{p.tag, p.readFail, p.writeFail})) {
            phaseEnd(c, p.tag);
            ok = true;
        }
    }
    prio.restore();
    qbhal::close(dev);
    qbsys::close((int)dst);
    return ok;
}

} // namespace

int runSv(Ctx& c) {
    // Must be set before waitForFlagFile runs, which gives up when the parent process is no longer
    // this one.
    c.startPpid = qbsys::getppid();
    Priority prio;
    // The second image is not begun until the flag file appears, so whoever creates that file
    // decides when /tmp/cimg starts to fill.
    if (!runPhase(c, prio, kJffs)) return 1;
    if (!waitForFlagFile(c)) return 1;
    if (!runPhase(c, prio, kCramfs)) return 1;
    return 0;
}

} // namespace qbrx

#ifdef QB_RECEIVER_TARGET
int qbToolMain(int, char**, char** envp) {
    qbrx::Ctx c;
    c.envp = envp;
    return qbrx::runSv(c);
}
#endif
