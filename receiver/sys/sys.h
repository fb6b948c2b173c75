// System calls used by the receiver tools. The receiver build issues them raw (no C library);
// the host build maps them onto the C library so the same logic runs in unit tests.
// Every call returns the kernel's result, or -errno on failure.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qbsys {

// Open flags and modes: the generic Linux values, the same on PowerPC and x86.
constexpr int kRdOnly = 0;
constexpr int kWrOnly = 01;
constexpr int kRdWr = 02;
constexpr int kCreat = 0100;
constexpr int kTrunc = 01000;
constexpr int kAppend = 02000;
constexpr int kExcl = 0200;
// PowerPC's own values (x86 has O_DIRECTORY 0200000 and O_NOFOLLOW 0400000); the host build
// translates them.
constexpr int kDirectory = 040000;
constexpr int kNoFollow = 0100000;

constexpr int kSeekSet = 0;
constexpr int kSeekCur = 1;
constexpr int kSeekEnd = 2;

constexpr unsigned kModeTypeMask = 0170000;
constexpr unsigned kModeChar = 0020000;

constexpr int kSigHup = 1;
constexpr int kSigPipe = 13;

constexpr unsigned kModeDir = 0040000;
constexpr unsigned kModeBlock = 0060000;
constexpr unsigned kModeRegular = 0100000;
constexpr unsigned kModeLink = 0120000;
constexpr unsigned kModeSocket = 0140000;
constexpr unsigned kModeFifo = 0010000;

constexpr long kEperm = 1;
constexpr long kEexist = 17;
constexpr long kEintr = 4;
constexpr long kEbadf = 9;
constexpr long kEio = 5;
constexpr long kEnoent = 2;
constexpr long kEinval = 22;
constexpr long kEnospc = 28;
constexpr long kEnosys = 38;

long open(const char* path, int flags, int mode = 0);
long close(int fd);
long read(int fd, void* buf, size_t n);
long write(int fd, const void* buf, size_t n);
long lseek(int fd, long offset, int whence);
long ioctl(int fd, unsigned long request, void* arg);
// The st_mode of an open file (fstat), or -errno.
long fstatMode(int fd);
long getppid();
// Raw getpriority: 20 - nice.
long getpriority(int which, int who);
long setpriority(int which, int who, int nice);
long fork();
long execve(const char* path, char* const argv[], char* const envp[]);
long waitpid(long pid, int* status, int options);
long sleepMs(unsigned ms);
long ignoreSignal(int sig);
// Anonymous private read-write memory.
void* mapAnon(size_t n);
void unmap(void* p, size_t n);
[[noreturn]] void exit(int status);

// Makes sure descriptors 0 to 2 are open, on /dev/null where they are not; every tool does this
// before its first open(). A tool started with one of them closed would get that number from
// the open() and print its lines into a data file or a partition. False when /dev/null cannot
// be opened: the tool must then stop before it opens anything.
inline bool openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fstatMode(fd) != -kEbadf) continue;
        // The lower numbers are open by now, so the lowest free one is fd.
        const long r = open("/dev/null", kRdWr);
        if (r != fd) return false;
    }
    return true;
}

// For unc, which creates a tree.
long mkdir(const char* path, unsigned mode);
long chmod(const char* path, unsigned mode);
long lchown(const char* path, unsigned uid, unsigned gid);
// dev as the kernel's mknod takes it (major << 8 | minor for the small numbers).
long mknod(const char* path, unsigned mode, unsigned dev);
long symlink(const char* target, const char* path);
long fchdir(int fd);
long geteuid();

} // namespace qbsys
