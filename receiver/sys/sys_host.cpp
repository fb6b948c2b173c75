// The host build of the system calls, on the C library, for unit tests of the tools' logic.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sys.h"

static_assert(qbsys::kWrOnly == O_WRONLY && qbsys::kRdWr == O_RDWR && qbsys::kCreat == O_CREAT &&
              qbsys::kTrunc == O_TRUNC && qbsys::kAppend == O_APPEND);
static_assert(qbsys::kModeChar == S_IFCHR && qbsys::kModeTypeMask == S_IFMT);
static_assert(qbsys::kExcl == O_EXCL && qbsys::kModeDir == S_IFDIR && qbsys::kModeBlock == S_IFBLK &&
              qbsys::kModeRegular == S_IFREG && qbsys::kModeLink == S_IFLNK &&
              qbsys::kModeSocket == S_IFSOCK && qbsys::kModeFifo == S_IFIFO);
static_assert(qbsys::kEexist == EEXIST && qbsys::kEperm == EPERM);
static_assert(qbsys::kSigHup == SIGHUP && qbsys::kSigPipe == SIGPIPE);

namespace {
// Turns the C library's -1 plus errno into the single negative value that the raw calls return.
// The wrapped call is evaluated as the argument, so errno is read directly after it.
long result(long r) {
    return r < 0 ? -errno : r;
}
} // namespace

namespace qbsys {

long open(const char* path, int flags, int mode) {
    // The tools use PowerPC's values for the flags where they differ from this machine's.
    int host = flags & ~(kDirectory | kNoFollow);
    if (flags & kDirectory) host |= O_DIRECTORY;
    if (flags & kNoFollow) host |= O_NOFOLLOW;
    return result(::open(path, host, mode));
}
long close(int fd) {
    return result(::close(fd));
}
long read(int fd, void* buf, size_t n) {
    return result(::read(fd, buf, n));
}
long write(int fd, const void* buf, size_t n) {
    return result(::write(fd, buf, n));
}
long lseek(int fd, long offset, int whence) {
    return result(::lseek(fd, offset, whence));
}
long ioctl(int fd, unsigned long request, void* arg) {
    return result(::ioctl(fd, request, arg));
}
long fstatMode(int fd) {
    struct stat st;
    if (::fstat(fd, &st) < 0) return -errno;
    return (long)st.st_mode;
}
long getppid() {
    return ::getppid();
}
long getpriority(int which, int who) {
    return result(::syscall(SYS_getpriority, which, who));
}
long setpriority(int which, int who, int nice) {
    return result(::syscall(SYS_setpriority, which, who, nice));
}
long fork() {
    return result(::fork());
}
long execve(const char* path, char* const argv[], char* const envp[]) {
    return result(::execve(path, argv, envp));
}
long waitpid(long pid, int* status, int options) {
    return result(::waitpid((pid_t)pid, status, options));
}
long sleepMs(unsigned ms) {
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    return result(::nanosleep(&ts, nullptr));
}
long ignoreSignal(int sig) {
    return ::signal(sig, SIG_IGN) == SIG_ERR ? -errno : 0;
}
void* mapAnon(size_t n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
void unmap(void* p, size_t n) {
    ::munmap(p, n);
}
long mkdir(const char* path, unsigned mode) {
    return result(::mkdir(path, mode));
}
long chmod(const char* path, unsigned mode) {
    return result(::chmod(path, mode));
}
long lchown(const char* path, unsigned uid, unsigned gid) {
    return result(::lchown(path, uid, gid));
}
long mknod(const char* path, unsigned mode, unsigned dev) {
    return result(::mknod(path, mode, (dev_t)dev));
}
long symlink(const char* target, const char* path) {
    return result(::symlink(target, path));
}
long fchdir(int fd) {
    return result(::fchdir(fd));
}
long geteuid() {
    return ::geteuid();
}
void exit(int status) {
    ::_exit(status);
}

} // namespace qbsys
