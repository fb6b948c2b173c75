// rb: asks the front processor to reboot the receiver.
#include "sys/sys.h"
#include "tool.h"

namespace qbrx {

int runRb(Ctx& c) {
    qbhal::Device fp;
    if (qbhal::open(fp, at(c, "/dev/dbox/fp0").str(), qbsys::kRdWr) < 0) {
        qbsys::put(c.out, "failed open ..\n");
        return 1;
    }
    if (qbhal::fpReboot(fp) < 0) {
        qbsys::put(c.out, "FP_IOCTL_REBOOT sucks.\n");
        return 2;
    }
    qbhal::close(fp);
    return 0;
}

} // namespace qbrx

#ifdef QB_RECEIVER_TARGET
int qbToolMain(int, char**, char** envp) {
    qbrx::Ctx c;
    c.envp = envp;
    return qbrx::runRb(c);
}
#endif
