#include "rx_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

extern char** environ;

namespace rxtest {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this sets the fail bit on s, which is harmless: the result is then an
    // empty string.
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes, unsigned mode) {
    fs::create_directories(fs::path(path).parent_path());
    {
        // The inner block closes the file before the chmod, so the contents are flushed when a
        // caller runs it as a program. The chmod sets the mode exactly, which a creation mode cut
        // by the umask would not.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path);
        out.write(bytes.data(), (std::streamsize)bytes.size());
    }
    ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // An xorshift generator: the same seed gives the same bytes on each call, so expected contents
    // can be made again instead of stored, and a shorter result is a prefix of a longer one. A
    // state of zero would stay zero.
    uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = (char)(x & 0xFF);
    }
    return s;
}

std::string bytesOf(size_t n, unsigned char c) {
    return std::string(n, (char)c);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qbrx-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer with a terminating zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // A child of a failed run may still be writing in it for a moment.
    for (int i = 0; i < 5; ++i) {
        // The error_code form does not throw on a failed removal, which matters in a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (!ec && !exists(path_)) return;
        ::usleep(50 * 1000);
    }
}

// --- processes ---

namespace {

long nowMs() {
    using namespace std::chrono;
    // The steady clock keeps timeouts right when the system time is changed.
    return (long)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Makes orphaned descendants children of this process instead of init's, so that waitpid still
// works on a tool whose parent was killed. The setting lasts for the life of the process, so once
// is enough.
void becomeSubreaper() {
    static bool done = false;
    if (!done) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        done = true;
    }
}

} // namespace

Proc::~Proc() {
    // A pid that was already waited for may belong to another process by now, and kill with -1
    // would hit every process it is allowed to signal; both tests guard against that.
    if (pid_ > 0 && !waited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (middle_ > 0) {
        ::kill(middle_, SIGKILL);
        ::waitpid(middle_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

// Waits once, for at most timeoutMs, and does at most one read per descriptor, so callers loop. A
// descriptor that reaches its end is closed and set to -1.
void Proc::pump(int timeoutMs) {
    struct pollfd p[2];
    int n = 0;
    if (outFd_ >= 0) p[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) p[n++] = {errFd_, POLLIN, 0};
    // With both outputs gone there is nothing to poll, but the time must still pass, or a waiting
    // caller would spin.
    if (n == 0) {
        if (timeoutMs > 0) ::usleep((useconds_t)timeoutMs * 1000);
        return;
    }
    if (::poll(p, (nfds_t)n, timeoutMs) <= 0) return;
    for (int i = 0; i < n; ++i) {
        // A hang-up counts as readable too: the last bytes and the end of file are seen only by
        // reading.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t r = ::read(p[i].fd, buf, sizeof buf);
        bool isOut = p[i].fd == outFd_;
        if (r > 0) {
            (isOut ? out_ : err_).append(buf, (size_t)r);
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            // EOF; on a pty master EIO once the other side is closed.
            ::close(p[i].fd);
            (isOut ? outFd_ : errFd_) = -1;
        }
    }
}

bool Proc::readUntil(const std::string& text, int timeoutMs) {
    long end = nowMs() + timeoutMs;
    // Searches all output since the start, so text printed before the call matches at once. The
    // search comes before the check for a closed output, so text in the last bytes is still found.
    while (out_.find(text) == std::string::npos) {
        if (outFd_ < 0) return false;
        long left = end - nowMs();
        if (left <= 0) return false;
        pump((int)left);
    }
    return true;
}

bool Proc::running() {
    if (waited_) return false;
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        waited_ = true;
        // Uses the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    // Also reached when waitpid fails: an orphanable tool is a grandchild until killMiddle() hands
    // it over, and until then it counts as running.
    return true;
}

int Proc::wait(int timeoutMs) {
    long end = nowMs() + timeoutMs;
    while (running()) {
        long left = end - nowMs();
        // Out of time: the tool is killed and reaped, and -1 tells this apart from its own exit
        // codes.
        if (left <= 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            waited_ = true;
            status_ = -1;
            return -1;
        }
        // Short slices notice the exit soon, and reading in between keeps the tool from blocking
        // on a full pipe.
        pump(left < 20 ? (int)left : 20);
    }
    // Whatever is still buffered (a pty keeps it until read); a background child of the tool
    // may keep the pipes open, so stop when nothing more comes.
    for (int i = 0; i < 100 && (outFd_ >= 0 || errFd_ >= 0); ++i) {
        // A round that adds no bytes while an output is still open ends the draining; with 100
        // rounds of at most 50 ms it takes about 5 s at the longest.
        size_t before = out_.size() + err_.size();
        pump(50);
        if (out_.size() + err_.size() == before && (outFd_ >= 0 || errFd_ >= 0)) break;
    }
    return status_;
}

long Proc::cpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or ')', so the last one
    // is the end of it. For "12 (a) b) S 1" the fields start at "S".
    size_t close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Orphans the tool by killing its parent. The tool then becomes a child of this process, and
// running() can reap it.
void Proc::killMiddle() {
    if (middle_ <= 0) return;
    ::kill(middle_, SIGKILL);
    ::waitpid(middle_, nullptr, 0);
    middle_ = -1;
}

void Proc::hangUp() {
    // Closing the last descriptor of a pty master hangs up the terminal, which sends SIGHUP; on a
    // pipe, the tool's next write fails instead. Output already collected stays.
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
}

std::unique_ptr<Proc> spawn(const std::function<void()>& child, const SpawnOpts& opts) {
    auto proc = std::unique_ptr<Proc>(new Proc);
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    int master = -1;
    std::string slave;
    if (opts.pty) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) || ::unlockpt(master)) throw std::runtime_error("no pty");
        slave = ::ptsname(master);
    } else {
        if (::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) throw std::runtime_error("pipe");
    }
    int pidPipe[2] = {-1, -1};
    if (opts.orphanable) {
        becomeSubreaper();
        if (::pipe2(pidPipe, O_CLOEXEC)) throw std::runtime_error("pipe");
    }

    auto inChild = [&]() {
        if (opts.pty) {
            ::setsid();
            int fd = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
            if (fd < 0) ::_exit(120);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fd > 2) ::close(fd);
        } else {
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
            ::dup2(outPipe[1], 1);
            ::dup2(opts.mergeErr ? outPipe[1] : errPipe[1], 2);
        }
        for (int fd : opts.closed)
            ::close(fd);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        child();
        ::_exit(121);
    };

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (opts.orphanable) {
            pid_t tool = ::fork();
            if (tool == 0) inChild();
            // Only the tool holds the output, so its end is seen as EOF.
            if (!opts.pty) {
                ::close(outPipe[1]);
                ::close(errPipe[1]);
            }
            ::write(pidPipe[1], &tool, sizeof tool);
            for (;;)
                ::pause();
        }
        inChild();
    }
    if (opts.orphanable) {
        proc->middle_ = pid;
        pid_t tool = -1;
        ::close(pidPipe[1]);
        if (::read(pidPipe[0], &tool, sizeof tool) != sizeof tool) throw std::runtime_error("middle");
        ::close(pidPipe[0]);
        proc->pid_ = tool;
    } else {
        proc->pid_ = pid;
    }
    if (opts.pty) {
        proc->outFd_ = master;
    } else {
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        proc->outFd_ = outPipe[0];
        proc->errFd_ = errPipe[0];
    }
    return proc;
}

int runCommand(const std::vector<std::string>& argv, std::string* output,
               const std::vector<std::string>& env) {
    auto p = spawn(
        [&]() {
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            // Adds to the inherited environment, unlike the runners, which replace it.
            for (auto& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            ::execvp(args[0], args.data());
            ::_exit(127);
        },
        SpawnOpts{false, false, true});
    // Two minutes at most, then -1; a command that cannot be started gives 127.
    int st = p->wait(120000);
    if (output) *output = p->out();
    return st;
}

// --- roots ---

std::string initialPartition(int n, uint32_t size) {
    // The seed depends on n, so partitions differ from each other, and a test can call this again
    // to get the original contents for comparison.
    return pattern(size, 100 + (unsigned)n);
}

namespace {

std::string info(uint32_t erasesize, const char* extra = "") {
    return "erasesize=" + std::to_string(erasesize) + "\n" + extra;
}

} // namespace

void Runner::build(const std::string& root, const FlashSetup& s) const {
    fs::create_directories(root + "/tmp");
    fs::create_directories(root + "/dev/mtd");
    fs::create_directories(root + "/dev/dbox");
    if (s.mtd0) writeFile(root + "/dev/mtd/0", initialPartition(0, s.size0));
    if (s.mtd1) writeFile(root + "/dev/mtd/1", initialPartition(1, s.size1));
    if (s.mtd3) writeFile(root + "/dev/mtd/3", "");
    if (s.info0) writeFile(root + "/dev/mtd/0.info", info(s.erasesize));
    if (s.info1) writeFile(root + "/dev/mtd/1.info", info(s.erasesize));
    // Partition 3 has no bytes of its own: its file is empty and the info line says that it spans
    // 0 and 1.
    if (s.info3) writeFile(root + "/dev/mtd/3.info", info(s.erasesize, "spans=0,1\n"));
    if (s.fp0) writeFile(root + "/dev/dbox/fp0", "");
    // Paths are joined by plain concatenation, so they must start with a slash. They come after
    // the defaults and can replace them.
    for (auto& f : s.files)
        writeFile(root + f.first, f.second);
    for (auto& d : s.folders)
        fs::create_directories(root + d);
    for (auto& l : s.symlinks)
        fs::create_symlink(l.second, root + l.first);
    installTools(root, s.rb);
}

std::unique_ptr<Proc> Runner::start(const std::string& root, const std::string& tool, const SpawnOpts& opts,
                                    const std::vector<std::string>& env) const {
    return spawn([&]() { execTool(root, tool, env); }, opts);
}

namespace {

// The pointers refer to the strings in v, which must stay alive and unchanged until the exec.
std::vector<char*> cstrings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

class HostRunner : public Runner {
  public:
    const char* name() const override { return "host"; }
    bool available(std::string*) const override { return true; }

  protected:
    void installTools(const std::string& root, bool withRb) const override {
        // The host build has one program for all tools, so this wrapper script stands where the
        // others look for rb and passes the root along.
        if (withRb)
            writeFile(root + "/tmp/rb", "#!/bin/sh\nexec '" QB_RX_HOST_TOOL "' '" + root + "' rb\n", 0755);
    }
    void execTool(const std::string& root, const std::string& tool,
                  const std::vector<std::string>& env) const override {
        std::vector<std::string> args = {QB_RX_HOST_TOOL, root, tool};
        // The tool sees only PATH and the given entries, so the environment of the test run cannot
        // influence it.
        std::vector<std::string> e = {"PATH=/usr/bin:/bin"};
        e.insert(e.end(), env.begin(), env.end());
        auto argv = cstrings(args);
        auto envp = cstrings(e);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
};

// Runs the real PowerPC binaries with the test folder as their root directory, so their absolute
// paths need no prefix.
class PpcRunner : public Runner {
  public:
    const char* name() const override { return "ppc"; }
    bool available(std::string* why) const override { return canChroot(why); }

  protected:
    void installTools(const std::string& root, bool withRb) const override {
        for (const char* t : {"rs", "sv", "ew", "rb"}) {
            if (!withRb && !std::strcmp(t, "rb")) continue;
            fs::copy_file(ppcToolsDir() + "/" + t, root + "/tmp/" + t, fs::copy_options::overwrite_existing);
            ::chmod((root + "/tmp/" + t).c_str(), 0755);
        }
        // No shell in this root: rs and ew must run rb themselves.
        ::mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
        ::mknod((root + "/dev/full").c_str(), S_IFCHR | 0666, makedev(1, 7));
    }
    void execTool(const std::string& root, const std::string& tool,
                  const std::vector<std::string>& env) const override {
        // chroot leaves the working directory where it was, so the chdir has to follow to bring it
        // inside the new root. 126 marks a failure here, 127 one of the exec.
        if (::chroot(root.c_str()) || ::chdir("/")) ::_exit(126);
        std::string path = "/tmp/" + tool;
        std::vector<std::string> args = {path};
        // Tells qemu which processor model to emulate.
        std::vector<std::string> e = {"QEMU_CPU=405", "PATH=/bin"};
        e.insert(e.end(), env.begin(), env.end());
        auto argv = cstrings(args);
        auto envp = cstrings(e);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
};

} // namespace

const Runner& hostRunner() {
    static HostRunner r;
    return r;
}

const Runner& ppcRunner() {
    static PpcRunner r;
    return r;
}

std::string ppcToolsDir() {
    return QB_RX_PPC_DIR;
}

bool canChroot(std::string* why) {
    // Comes first because registering the emulator and creating device nodes need root too. why
    // may be null in each of these cases.
    if (::geteuid() != 0) {
        if (why) *why = "needs root (chroot, device nodes, binfmt_misc); run the suite as root";
        return false;
    }
    const char* entry = "/proc/sys/fs/binfmt_misc/qemu-ppc";
    if (!exists(entry)) runCommand({QB_SOURCE_DIR "/scripts/binfmt-ppc"});
    // An entry can exist and yet be switched off, so its text must begin with "enabled".
    if (!exists(entry) || readFile(entry).find("enabled") != 0) {
        if (why) *why = "qemu-ppc is not registered with binfmt_misc (scripts/binfmt-ppc failed)";
        return false;
    }
    if (!exists(ppcToolsDir() + "/ew")) {
        if (why) *why = "PowerPC tools not built in " + ppcToolsDir();
        return false;
    }
    return true;
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string progressLines(const std::string& tag, const std::vector<int>& percents) {
    std::string s;
    for (int p : percents) {
        char buf[64];
        // The number is padded to three places: tag X at 5 gives "--- X   5 %".
        std::snprintf(buf, sizeof buf, "--- %s %3d %%\n", tag.c_str(), p);
        s += buf;
    }
    return s;
}

} // namespace rxtest
