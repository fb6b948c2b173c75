/*
 * Builds a receiver's root as a folder tree on a tmpfs of its own, runs programs inside or beside
 * it, and takes it all down again. RootFolder::build comes first and sets base_, and makeDevices
 * and makeLoopMountSupport then add to the tree it made. The spawn functions start processes with
 * their output going to a log in the control folder, while writeControl and readControl exchange
 * small files there. destroy finds what it must end by asking /proc which processes have this root
 * and which mounts lie below base_, so it needs no list of its own. An empty base_ means that
 * nothing is built.
 */
#include "sim_root.h"

#include "sim_receiver.h"
#include "sim_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef QB_SIM_LOGIN_BINARY
#error "QB_SIM_LOGIN_BINARY must name the built login program"
#endif

namespace qb::sim {

namespace {

// Reads errno for its message, so it has to follow the failed system call directly, before another
// call can change errno.
void fail(const QString& what) {
    throw SimError(what.toStdString() + ": " + std::strerror(errno));
}

// Runs busybox once per process and keeps its answer, one applet path per line without a leading
// slash. When busybox cannot be started the list stays empty for the life of the process and build
// makes no applet links.
const std::vector<std::string>& busyboxApplets() {
    static std::vector<std::string> applets;
    static std::once_flag once;
    std::call_once(once, [] {
        FILE* p = ::popen((std::string(kBusyboxPath) + " --list-full").c_str(), "r");
        if (!p) return;
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            if (!s.empty()) applets.push_back(s);
        }
        ::pclose(p);
    });
    return applets;
}

// Creates missing parent folders and replaces earlier contents. The mode is set by an explicit
// chmod because the mode of a newly created file depends on the umask, and an existing file would
// keep its old one.
void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw SimError("cannot write " + path.toStdString());
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

void copyFile(const QString& from, const QString& to, int mode) {
    QFile f(from);
    if (!f.open(QIODevice::ReadOnly)) throw SimError("cannot read " + from.toStdString());
    writeFile(to, f.readAll(), mode);
}

// mknod takes the umask off the permission bits, so chmod sets them again; the mask 07777 strips
// the file type (S_IFCHR or S_IFBLK) from the mode first.
void makeNode(const QString& path, mode_t mode, unsigned maj, unsigned min) {
    if (::mknod(QFile::encodeName(path).constData(), mode, makedev(maj, min)) < 0) fail("mknod " + path);
    ::chmod(QFile::encodeName(path).constData(), mode & 07777);
}

// busybox's shell runs its own applets before anything on PATH, so the commands that need emulation
// are shell functions of the login shell.
const char* kProfile = R"(# Login shell set-up of the simulated receiver.
export PATH=/sbin:/bin:/usr/sbin:/usr/bin
export QEMU_CPU=405

# df in busybox's layout, from the table in /etc/sim-df (device, 1K-blocks, used, available,
# mount point); a device name longer than 20 characters puts the numbers on a line of their own.
df() {
	echo "Filesystem           1K-blocks      Used Available Use% Mounted on"
	while read -r dev total used avail mnt; do
		case "$dev" in ''|'#'*) continue ;; esac
		# the stick's entry only while it is mounted, under the node that is
		if [ "$mnt" = /mnt/usb ]; then
			m=$(cat /.sim-storage/mounted 2>/dev/null)
			[ -n "$m" ] || continue
			dev=/dev/scsi/host0/bus0/target0/lun0/$m
		fi
		if [ $# -gt 0 ]; then
			want=0
			for a in "$@"; do [ "$a" = "$mnt" ] && want=1; done
			[ $want = 1 ] || continue
		fi
		pct=0
		sum=$((used + avail))
		[ $sum -gt 0 ] && pct=$(( (used * 100 + sum / 2) / sum ))
		if [ ${#dev} -gt 20 ]; then printf '%s\n%-20s' "$dev" ""; else printf '%-20s' "$dev"; fi
		printf ' %9s %9s %9s %3s%% %s\n' "$total" "$used" "$avail" "$pct" "$mnt"
	done < /etc/sim-df
}
)";

} // namespace

// Starts by destroying an earlier root, so it can be called again on the same object. A failure on
// the way throws and leaves the partial root in place; base_ is set by then unless mkdtemp itself
// failed, so destroy can still remove it.
void RootFolder::build(const QString& user, const QString& password) {
    destroy();
    char tmpl[] = "/tmp/qbsim.XXXXXX";
    if (!::mkdtemp(tmpl)) fail("mkdtemp");
    // Set before the mount, so that a failure from here on leaves destroy a path to clean up.
    base_ = QString::fromLocal8Bit(tmpl);
    const QByteArray baseC = QFile::encodeName(base_);
    if (::mount("tmpfs", baseC.constData(), "tmpfs", MS_NOSUID, "size=512m,mode=0755") < 0)
        fail("mount tmpfs");
    const QString root = rootPath();
    QDir d;
    for (const char* dir : {"bin", "sbin", "usr/bin", "usr/sbin", "lib", "etc", "dev/pts", "proc", "tmp",
                            "var/etc", "var/tuxbox/config/enigma", "var/tuxbox/plugins", "mnt/usb", "hdd"})
        if (!d.mkpath(root + "/" + dir)) fail(QString("mkdir ") + dir);
    if (!d.mkpath(controlPath())) fail("mkdir ctl");
    ::chmod(QFile::encodeName(root + "/tmp").constData(), 01777);
    ::chmod(QFile::encodeName(controlPath()).constData(), 0700);

    // The applet links below all lead to this one copy.
    copyFile(kBusyboxPath, root + kBusyboxPath, 0755);
    // Relative links, so that they also resolve inside the root for the FTP server, which runs outside it.
    for (const std::string& applet : busyboxApplets()) {
        const QString link = root + "/" + QString::fromStdString(applet);
        // exists() follows links and is false for a dangling one, hence the second test: symlink()
        // would fail on any name already taken, such as an applet listed twice.
        if (QFileInfo(link).exists() || QFileInfo(link).isSymLink()) continue;
        // One "../" for each slash in the applet's path climbs back to the root, then comes
        // busybox's path without its leading slash. For usr/bin/wget, two slashes give "../../".
        const QByteArray target =
            QByteArray("../").repeated(int(std::count(applet.begin(), applet.end(), '/'))) +
            QByteArray(kBusyboxPath + 1);
        if (::symlink(target.constData(), QFile::encodeName(link).constData()) < 0) fail("symlink " + link);
    }
    copyFile(QB_SIM_LOGIN_BINARY, root + kLoginPath, 0755);

    makeNode(root + "/dev/null", S_IFCHR | 0666, 1, 3);
    makeNode(root + "/dev/zero", S_IFCHR | 0666, 1, 5);
    makeNode(root + "/dev/random", S_IFCHR | 0666, 1, 8);
    makeNode(root + "/dev/urandom", S_IFCHR | 0666, 1, 9);
    makeNode(root + "/dev/tty", S_IFCHR | 0666, 5, 0);
    // Dangles until the devpts mount below provides pts/ptmx. Being relative, it leads to this
    // root's own devpts instance, inside the chroot and outside it.
    if (::symlink("pts/ptmx", QFile::encodeName(root + "/dev/ptmx").constData()) < 0) fail("symlink ptmx");
    // A devpts of its own: the receiver's ptys are not the machine's.
    if (::mount("devpts", QFile::encodeName(root + "/dev/pts").constData(), "devpts", MS_NOSUID | MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=620") < 0)
        fail("mount devpts");

    writeFile(root + "/etc/passwd", "root:x:0:0:root:/:/bin/sh\n");
    writeFile(root + "/etc/group", "root:x:0:\n");
    writeFile(root + "/etc/hostname", "receiver\n");
    // makeDevices appends its cat function to this same file, so it must run after build.
    writeFile(root + "/etc/profile", kProfile + storageProfile());
    installStorage(root);

    // The receiver's login is Latin-1 bytes, as every text it exchanges.
    writeControl("config", user.toLatin1() + '\n' + password.toLatin1() + '\n');
    // The control files start out empty, so nothing from an earlier receiver carries over.
    writeControl("knobs", {});
    writeControl("commands", {});
    writeControl("ftp.log", {});
}

// Fills in the emulated flash and front device files of a root that build has already made.
// Partitions 0 and 1 are plain files of exactly kFlashSize[n] bytes.
void RootFolder::makeDevices(const QByteArray& flash0, const QByteArray& flash1) {
    const QString root = rootPath();
    const QByteArray* flash[2] = {&flash0, &flash1};
    for (int n = 0; n < 2; ++n) {
        // Contents of exactly the partition's size pass and get no padding; one byte more throws.
        // The check also keeps the padding length below from going negative.
        if (flash[n]->size() > kFlashSize[n])
            throw SimError("flash partition " + std::to_string(n) + " holds only " +
                           std::to_string(kFlashSize[n]) + " bytes");
        writeFile(root + "/dev/mtd/" + QString::number(n),
                  *flash[n] + QByteArray(int(kFlashSize[n] - flash[n]->size()), char(0xFF)), 0600);
        writeFile(root + "/dev/mtd/" + QString::number(n) + ".info", "erasesize=131072\n");
    }
    // Partition 3 holds no bytes itself; its .info file names partitions 0 and 1 as the ones it
    // spans.
    writeFile(root + "/dev/mtd/3", {}, 0600);
    writeFile(root + "/dev/mtd/3.info", "erasesize=131072\nspans=0,1\n");
    // The partition table as the receiver's kernel lists it in /proc/mtd. The root's /proc may be
    // the machine's own, which knows no flash: the login shell's cat reads the table instead.
    char mtd[256];
    // Sizes are in hexadecimal, as in a real /proc/mtd: the erase size 00020000 is the 131072
    // written in decimal to the .info files. The size of mtd3 is the sum of the first two
    // partitions, so it follows any change to kFlashSize.
    std::snprintf(mtd, sizeof mtd,
                  "dev:    size   erasesize  name\n"
                  "mtd0: %08llx 00020000 \"cramfs\"\n"
                  "mtd1: %08llx 00020000 \"jffs2\"\n"
                  "mtd2: 00040000 00020000 \"bootloader\"\n"
                  "mtd3: %08llx 00020000 \"flash without bootloader\"\n",
                  (unsigned long long)kFlashSize[0], (unsigned long long)kFlashSize[1],
                  (unsigned long long)(kFlashSize[0] + kFlashSize[1]));
    writeFile(root + "/dev/mtd/table", QByteArray(mtd), 0644);
    // Opened for appending to keep the df function and the storage set-up. The new cat answers
    // from the table only when /proc/mtd is its sole argument, and it calls "busybox cat" because
    // a plain cat would call the function itself again.
    QFile profile(root + "/etc/profile");
    if (!profile.open(QIODevice::Append) ||
        profile.write(
            "\n# /proc/mtd of the emulated flash (see /dev/mtd/table).\n"
            "cat() {\n"
            "\tcase \"$*\" in /proc/mtd) busybox cat /dev/mtd/table ;; *) busybox cat \"$@\" ;; esac\n"
            "}\n") < 0)
        throw SimError("cannot write the login shell's set-up");
    writeFile(root + "/dev/dbox/fp0", {}, 0600);
    writeFile(root + "/dev/dbox/fp0.reboots", {}, 0600);
}

// --- multiboot unpack: loop mounts inside the root ---
void RootFolder::makeLoopMountSupport() {
    const QString root = rootPath();
    auto node = [&](const QString& path, mode_t mode, unsigned maj, unsigned min) {
        // Nodes that exist are left alone, which lets this run again on a root that already has
        // them; mknod would fail with EEXIST.
        if (QFileInfo::exists(path)) return;
        makeNode(path, mode, maj, min);
    };
    node(root + "/dev/loop-control", S_IFCHR | 0660, 10, 237);
    for (unsigned n = 0; n < 256; ++n)
        node(root + "/dev/loop" + QString::number(n), S_IFBLK | 0660, 7, n);
    const QString proc = root + "/proc";
    // mountsBelow also returns the path itself when that is a mount point, so a /proc mounted
    // earlier is found here and not stacked a second time.
    const auto mounted = mountsBelow(proc);
    if (std::find(mounted.begin(), mounted.end(), proc) == mounted.end() &&
        ::mount("proc", QFile::encodeName(proc).constData(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr) < 0)
        fail("mount proc");
}
// --- end of multiboot unpack ---

void RootFolder::killProcesses() const {
    if (base_.isEmpty()) return;
    const QString root = rootPath();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Scans again after each round of kills, since a process may have forked between the scan and
    // its SIGKILL. The loop ends when a scan finds nobody, or quietly after about five seconds.
    for (;;) {
        const auto pids = processesInRoot(root);
        if (pids.empty()) break;
        for (pid_t p : pids)
            ::kill(p, SIGKILL);
        // Reaps those that are our own children without blocking; for other processes waitpid just
        // fails, which is harmless here.
        for (pid_t p : pids)
            ::waitpid(p, nullptr, WNOHANG);
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Does nothing when no root is built, so repeated calls are fine. Processes go before the mounts,
// and the folder can only be removed once the tmpfs on it is detached.
void RootFolder::destroy() {
    if (base_.isEmpty()) return;
    // Everything that runs in the root goes: servers, sessions, shells, the tools they started.
    killProcesses();
    // The list comes longest path first, so inner mounts such as dev/pts go before the tmpfs that
    // holds them. MNT_DETACH takes a mount out of the tree even while something still has it open.
    for (const QString& m : mountsBelow(base_))
        ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
    ::rmdir(QFile::encodeName(base_).constData());
    base_.clear();
}

// Writes a neighbouring file and renames it over the old one. A process reading the control file
// meanwhile sees the old contents or the new ones, never a half-written file.
void RootFolder::writeControl(const QString& name, const QByteArray& bytes) const {
    const QString path = controlPath() + "/" + name;
    writeFile(path + ".new", bytes, 0600);
    if (::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) < 0)
        fail("rename " + path);
}

// A missing or unreadable file gives the same empty result as an empty one.
QByteArray RootFolder::readControl(const QString& name) const {
    QFile f(controlPath() + "/" + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

pid_t RootFolder::spawnInRoot(const std::vector<std::string>& argv, const QString& logName) const {
    return spawn(argv, logName, true);
}

// The process keeps the machine's root and starts in the control folder. killProcesses matches on
// the root, so it does not find such a process; the caller has to end it by its pid.
pid_t RootFolder::spawnOutside(const std::vector<std::string>& argv, const QString& logName) const {
    return spawn(argv, logName, false);
}

// Returns the child's pid once it has reached execve or exited. A chroot, chdir or execve that
// fails is not thrown here: it shows only as exit status 127 when the child is waited for.
pid_t RootFolder::spawn(const std::vector<std::string>& argv, const QString& logName, bool chrooted) const {
    const QByteArray root = QFile::encodeName(chrooted ? rootPath() : controlPath());
    const QByteArray logPath = QFile::encodeName(controlPath() + "/" + logName);
    int ctl = ::open(QFile::encodeName(controlPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (ctl < 0 || log < 0 || devnull < 0) fail("open control files");
    // Everything the child needs is prepared before vfork, since it must not allocate memory. The
    // pointers refer to argv's own strings, which outlive the call to execve.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The whole environment of the child; nothing is inherited from the test's. execve does not
    // search PATH, so argv[0] must be a path that is valid after the chroot or chdir.
    const char* env[] = {"PATH=/sbin:/bin:/usr/sbin:/usr/bin", "HOME=/", "QEMU_CPU=405", nullptr};
    const pid_t parent = ::getpid();
    // A blocked signal stays blocked across execve, so the child installs this empty mask to avoid
    // inheriting the calling thread's.
    sigset_t none;
    sigemptyset(&none);
    // vfork, not fork: a fork would leave every page of this process copy-on-write, and the
    // program under test (the tests' and the benchmark's own process) would then pay a fault for
    // each page it writes first after the receiver started.
    pid_t pid = ::vfork();
    if (pid == 0) {
        // The parent's memory is shared until execve: system calls only, nothing written.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died before, the
        // child already has another parent and leaves here.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(devnull, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::dup2(ctl, 3);
        ::close_range(4, ~0U, 0);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chrooted ? (::chroot(root.constData()) < 0 || ::chdir("/") < 0) : ::chdir(root.constData()) < 0)
            ::_exit(127);
        ::execve(args[0], args.data(), const_cast<char* const*>(env));
        ::_exit(127);
    }
    ::close(ctl);
    ::close(log);
    ::close(devnull);
    if (pid < 0) fail("fork");
    return pid;
}

// Compares the target of each /proc/PID/root link with the path, exactly, so a process with a root
// further down is not included. The calling process is never in the result.
std::vector<pid_t> processesInRoot(const QString& path) {
    std::vector<pid_t> pids;
    const std::string want = QFile::encodeName(path).toStdString();
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Names that are not entirely a number, such as "self" or "meminfo", are not processes.
        if (*end || pid <= 0 || pid == self) continue;
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/%ld/root", pid);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        // A process may have ended since readdir, or its link may be unreadable; either way it is
        // passed over.
        if (n <= 0) continue;
        target[n] = 0;
        if (want == target) pids.push_back(pid_t(pid));
    }
    ::closedir(dir);
    return pids;
}

// Returns the mount points at or below the path, in an order fit for unmounting. A mount point
// stacked twice appears twice, so the caller undoes both layers.
std::vector<QString> mountsBelow(const QString& path) {
    std::vector<QString> points;
    QFile f("/proc/self/mountinfo");
    if (!f.open(QIODevice::ReadOnly)) return points;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) continue;
        // Octal escapes (\040 for a blank) in the mount point.
        QByteArray raw = fields[4], point;
        // A backslash followed by three characters becomes one byte: \040 is octal 40, or 32, a
        // blank. Without decoding, the name would neither match the path nor work in umount2.
        for (int i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point += char(raw.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        const QString p = QFile::decodeName(point);
        // The added slash keeps siblings out: below /a/proc, /a/proc/sys counts but /a/process
        // does not.
        if (p == path || p.startsWith(path + "/")) points.push_back(p);
    }
    // A mount point inside another has the longer path, so sorting by length puts it before its
    // parent.
    std::sort(points.begin(), points.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return points;
}

// Looks the port up in the kernel's table instead of connecting, so the server never sees a test
// connection.
bool isListening(int port) {
    QFile f("/proc/net/tcp");
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray want1 =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray want2 =
        QByteArray("00000000:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4) continue;
        // Field 1 is the local address and field 3 the state, where 0A is LISTEN. Connections on
        // the same port have other states and do not count.
        if ((fields[1] == want1 || fields[1] == want2) && fields[3] == "0A") return true;
    }
    return false;
}

bool waitListening(int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (isListening(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last look after the deadline catches a listener that appeared during the final sleep, and
    // gives a timeout of 0 one check.
    return isListening(port);
}

// Blocks until the child is gone, so afterwards its pid is no longer a zombie.
void killAndReap(pid_t pid) {
    // To kill(), 0 means the caller's whole process group and -1 nearly every process, so values
    // that are no real pid must stop here.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Retries only when a signal interrupted the wait; any other error, such as a child already
    // reaped, ends the loop.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace qb::sim
