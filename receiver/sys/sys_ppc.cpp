// Raw 32-bit PowerPC Linux system calls and the program start. Only calls that Linux 2.4 has.
#include "sys.h"

// The kernel's own PowerPC values, from the cross compiler's kernel headers (no C library).
#include <asm/fcntl.h>
static_assert(qbsys::kNoFollow == O_NOFOLLOW && qbsys::kDirectory == O_DIRECTORY && qbsys::kExcl == O_EXCL &&
                  qbsys::kCreat == O_CREAT && qbsys::kWrOnly == O_WRONLY && qbsys::kTrunc == O_TRUNC,
              "open flags must be PowerPC's");

namespace {

enum : long {
    kNrExit = 1,
    kNrFork = 2,
    kNrRead = 3,
    kNrWrite = 4,
    kNrOpen = 5,
    kNrClose = 6,
    kNrWaitpid = 7,
    kNrExecve = 11,
    kNrLseek = 19,
    kNrIoctl = 54,
    kNrGetppid = 64,
    kNrMmap = 90,
    kNrMunmap = 91,
    kNrGetpriority = 96,
    kNrSetpriority = 97,
    kNrFstat = 108,
    kNrNanosleep = 162,
    kNrRtSigaction = 173,
    kNrMknod = 14,
    kNrChmod = 15,
    kNrLchown = 16,
    kNrMkdir = 39,
    kNrGeteuid = 49,
    kNrSymlink = 83,
    kNrFchdir = 133,
};

// sc: number in r0, arguments in r3..r8; on failure CR0.SO is set and r3 holds errno.
long sc(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    register long r0 asm("r0") = n;
    register long r3 asm("r3") = a;
    register long r4 asm("r4") = b;
    register long r5 asm("r5") = c;
    register long r6 asm("r6") = d;
    register long r7 asm("r7") = e;
    register long r8 asm("r8") = f;
    asm volatile("sc\n\tbns+ 1f\n\tneg 3,3\n1:"
                 : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8)
                 :
                 : "memory", "cr0", "r9", "r10", "r11", "r12", "ctr", "xer");
    return r3;
}

} // namespace

namespace qbsys {

long open(const char* path, int flags, int mode) {
    return sc(kNrOpen, (long)path, flags, mode);
}
long close(int fd) {
    return sc(kNrClose, fd);
}
long read(int fd, void* buf, size_t n) {
    return sc(kNrRead, fd, (long)buf, (long)n);
}
long write(int fd, const void* buf, size_t n) {
    return sc(kNrWrite, fd, (long)buf, (long)n);
}
long lseek(int fd, long offset, int whence) {
    return sc(kNrLseek, fd, offset, whence);
}
long ioctl(int fd, unsigned long request, void* arg) {
    return sc(kNrIoctl, fd, (long)request, (long)arg);
}

long fstatMode(int fd) {
    // 32-bit PowerPC struct stat: st_dev, st_ino, then st_mode (u32) at byte 8; 88 bytes in all.
    uint32_t st[32];
    long r = sc(kNrFstat, fd, (long)st);
    if (r < 0) return r;
    return (long)st[2];
}

long getppid() {
    return sc(kNrGetppid);
}
long getpriority(int which, int who) {
    return sc(kNrGetpriority, which, who);
}
long setpriority(int which, int who, int nice) {
    return sc(kNrSetpriority, which, who, nice);
}
long fork() {
    return sc(kNrFork);
}
long execve(const char* path, char* const argv[], char* const envp[]) {
    return sc(kNrExecve, (long)path, (long)argv, (long)envp);
}
long waitpid(long pid, int* status, int options) {
    return sc(kNrWaitpid, pid, (long)status, options);
}

long sleepMs(unsigned ms) {
    long ts[2] = {(long)(ms / 1000), (long)(ms % 1000) * 1000000L};
    long rem[2];
    return sc(kNrNanosleep, (long)ts, (long)rem);
}

long ignoreSignal(int sig) {
    // Kernel struct sigaction for rt_sigaction: handler, flags, restorer, 64-bit mask.
    unsigned long act[5] = {1 /* SIG_IGN */, 0, 0, 0, 0};
    return sc(kNrRtSigaction, sig, (long)act, 0, 8);
}

void* mapAnon(size_t n) {
    // PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS
    long r = sc(kNrMmap, 0, (long)n, 3, 0x22, -1, 0);
    if (r < 0 && r > -4096) return nullptr;
    return (void*)r;
}

void unmap(void* p, size_t n) {
    sc(kNrMunmap, (long)p, (long)n);
}

long mkdir(const char* path, unsigned mode) {
    return sc(kNrMkdir, (long)path, (long)mode);
}
long chmod(const char* path, unsigned mode) {
    return sc(kNrChmod, (long)path, (long)mode);
}
long lchown(const char* path, unsigned uid, unsigned gid) {
    return sc(kNrLchown, (long)path, (long)uid, (long)gid);
}
long mknod(const char* path, unsigned mode, unsigned dev) {
    return sc(kNrMknod, (long)path, (long)mode, (long)dev);
}
long symlink(const char* target, const char* path) {
    return sc(kNrSymlink, (long)target, (long)path);
}
long fchdir(int fd) {
    return sc(kNrFchdir, fd);
}
long geteuid() {
    return sc(kNrGeteuid);
}

void exit(int status) {
    for (;;)
        sc(kNrExit, status);
}

} // namespace qbsys

// The compiler may emit calls to these even in a freestanding build.
extern "C" {
void* memset(void* d, int c, size_t n) {
    unsigned char* p = (unsigned char*)d;
    while (n--)
        *p++ = (unsigned char)c;
    return d;
}
void* memcpy(void* d, const void* s, size_t n) {
    unsigned char* p = (unsigned char*)d;
    const unsigned char* q = (const unsigned char*)s;
    while (n--)
        *p++ = *q++;
    return d;
}
void* memmove(void* d, const void* s, size_t n) {
    unsigned char* p = (unsigned char*)d;
    const unsigned char* q = (const unsigned char*)s;
    if (p < q) {
        while (n--)
            *p++ = *q++;
    } else {
        p += n;
        q += n;
        while (n--)
            *--p = *--q;
    }
    return d;
}
int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* q = (const unsigned char*)b;
    for (; n; --n, ++p, ++q)
        if (*p != *q) return *p - *q;
    return 0;
}
}

// Each tool defines this.
int qbToolMain(int argc, char** argv, char** envp);

extern "C" [[noreturn]] void qbStart(long* sp) {
    int argc = (int)sp[0];
    char** argv = (char**)(sp + 1);
    char** envp = argv + argc + 1;
    if (!qbsys::openStandardDescriptors()) qbsys::exit(1);
    qbsys::exit(qbToolMain(argc, argv, envp));
}

// The kernel leaves argc at 0(r1); build a first stack frame with a null back chain.
asm(".text\n"
    ".global _start\n"
    ".type _start,@function\n"
    "_start:\n"
    "\tmr 3,1\n"
    "\tclrrwi 1,1,4\n"
    "\tli 0,0\n"
    "\tstwu 1,-16(1)\n"
    "\tstw 0,0(1)\n"
    "\tbl qbStart\n"
    "\tb .\n"
    ".size _start,.-_start\n");
