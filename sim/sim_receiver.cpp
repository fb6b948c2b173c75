/*
 * Runs a simulated receiver out of a root folder, with telnet on port 23, FTP on 21 and a web
 * server on 80 of the loopback address. start() builds the root, applies the scenario's files and
 * knobs, starts the servers and only then the supervisor thread; stop() undoes all of it in
 * reverse. knob() checks a value, records it, writes the whole set to a control file and applies
 * what has to change at once. Programs in the root ask for a restart by growing the file
 * fp0.reboots, which the supervisor polls before taking the servers down, clearing /tmp and
 * booting again. The mutex in Impl guards the state shared by the caller's thread and the
 * supervisor, and is let go while the receiver stays down.
 */
#include "sim_receiver.h"

#include "fault_proxy.h"
#include "proxy.h"
#include "sim_root.h"
#include "sim_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace qb::sim {

namespace {

const char* kPython = "/usr/bin/python3"; // the system python has pyftpdlib

// knob() accepts only whole numbers from 0 up for these names. A new knob must be entered in one
// of these sets or get a branch of its own in knob(), or it is refused as unknown.
const std::set<QString> kNumericKnobs = {
    "login_delay_ms", "prompt_delay_ms", "prompt_never", "drop_after_lines", "refuse_login", "hold_port_23",
    "proxy_delay_ms", "ftp_refuse_login", "ftp_cut_bytes", "ftp_hold_ms", "reboot_down_ms",
    "reboot_stay_down", "refuse_login_after_reboot", "reboot_delay_ms", "web_reload_delay_ms",
    // fault injection by count
    "drop_at_line", "reboot_at_line", "garbage_login", "garbage_shell", "ftp_drop_at_cmd", "ftp_fail_at_cmd",
    "ftp_reboot_at_cmd", "ftp_cut_at_transfer",
    // a silent link
    "mute_shell",
    // restarts, web server and storage
    "reboot_silent", "reboot_ignore", "web_down", "usb_mounted", "usb_umount_busy", "ftp_idle_sec"};
// Knobs naming a receiver file or folder ("*" for all, an absolute path, or a bare name).
const std::set<QString> kNameKnobs = {"ftp_refuse_file", "ftp_cut_file",    "ftp_fail_list",
                                      "ftp_fail_cwd",    "ftp_fail_upload", "ftp_endless_list",
                                      "ftp_endless_get", "ftp_no_size",     "ftp_size_lie",
                                      "ftp_hold_reply"};
// Other receivers' FTP servers: a switch, and a folder or file name.
const std::set<QString> kServerFlagKnobs = {"ftp_no_site"};
const std::set<QString> kServerNameKnobs = {"ftp_home", "ftp_short_store"};

// The web interface's scripts; each records its call (name and query) in /www/.calls.
QByteArray cgiScript(const QString& name, long long delayMs) {
    // The shell expansion adds "?" and the query only when there is one, so a bare call is logged
    // as "admin" and a call with a query as "admin?command=reboot".
    QByteArray s =
        "#!/bin/sh\necho \"" + name.toLatin1() + "${QUERY_STRING:+?$QUERY_STRING}\" >> /www/.calls\n";
    // usleep counts in microseconds, so a delay of 250 ms becomes "usleep 250000".
    if (delayMs > 0) s += "usleep " + QByteArray::number(delayMs * 1000) + "\n";
    // The query is wrapped in "&" on both sides, so command=reboot matches as a whole parameter at
    // the start, middle or end, but "command=reboot2" does not. The line is appended to
    // fp0.reboots 200 ms later by a background subshell. Its standard streams point to /dev/null,
    // so it does not keep the server's output pipe open and the answer can finish first.
    if (name == "admin")
        // Answer first, then go down, as the receiver does.
        s += "case \"&$QUERY_STRING&\" in *'&command=reboot&'*)\n"
             "  (usleep 200000; echo web >> /dev/dbox/fp0.reboots) </dev/null >/dev/null 2>&1 &\n"
             "esac\n";
    s += "printf 'Content-Type: text/html\\r\\n\\r\\n<html><body>ok</body></html>\\n'\n";
    return s;
}

// What df shows: device, 1K-blocks, used, available, mount point. The multiboot devices' names are
// longer than 20 characters, so busybox wraps their entries over two lines.
const char* kDefaultDf = "/dev/root 5888 5888 0 /;"
                         "/dev/mtdblock/1 1792 620 1172 /var;"
                         "tmpfs 14544 44 14500 /tmp;"
                         "/dev/scsi/host0/bus0/target0/lun0/part1 3937252 1152 3936100 /mnt/usb;"
                         "/dev/ide/host0/bus0/target0/lun0/part1 76896348 20512 76875836 /hdd";

// An empty array counts as erased too, because all_of is true when there is nothing to test.
bool allErased(const QByteArray& bytes) {
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == char(0xFF); });
}

// Removes a folder's content without following links.
void emptyFolder(const QString& path) {
    QDir dir(path);
    for (const QFileInfo& fi :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A link to a folder is removed as a link: removeRecursively() on it would delete what it
        // points to, and an absolute link leads to the host's own tree.
        if (fi.isDir() && !fi.isSymLink())
            QDir(fi.filePath()).removeRecursively();
        else
            QFile::remove(fi.filePath());
    }
}

// Guards the places where a path is glued to the root folder on the host. A ".." part such as in
// "/var/../../etc" would climb out of the root, so it is refused; "/var/a..b" passes, since only
// whole path parts are compared.
void checkPath(const QString& path) {
    if (!path.startsWith('/') || path.split('/').contains(".."))
        throw SimError("not an absolute receiver path: " + path.toStdString());
}

// A listener whose accept queue is full, so the kernel drops every further SYN: a connect hangs.
class PortHolder {
  public:
    ~PortHolder() { release(); }
    // Takes the port with a listener that never accepts and fills its one queue place with a
    // connection of its own. A port held earlier is released first. On failure both sockets are
    // closed before the throw, so holding() stays false.
    void hold(int port) {
        release();
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The filler gets its port first; the listener takes packets from that port alone, so a
        // client that connects just as the port is taken cannot slip into the queue before the
        // filler (its SYNs are dropped, and its connect hangs as every later one does).
        fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in f{};
        f.sin_family = AF_INET;
        f.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t fl = sizeof f;
        // Binding to port 0 lets the kernel pick a free port, and getsockname() reads it back into
        // f; the filter below needs that number before the listener opens.
        const bool fillerBound = ::bind(fillerFd_, reinterpret_cast<sockaddr*>(&f), sizeof f) == 0 &&
                                 ::getsockname(fillerFd_, reinterpret_cast<sockaddr*>(&f), &fl) == 0;
        // Run on the TCP header: its first two bytes are the source port.
        sock_filter code[] = {
            {BPF_LD | BPF_H | BPF_ABS, 0, 0, 0},
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, ntohs(f.sin_port)},
            {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFFu},
            {BPF_RET | BPF_K, 0, 0, 0},
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        // The filter goes on before bind and listen, so there is no moment at which the port is
        // open without it. With a backlog of 0 Linux still queues one connection, and that place
        // is meant for the filler. The filter compares with the port in host byte order, as its
        // load instruction converts the packet's two bytes.
        if (!fillerBound || ::setsockopt(listenFd_, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) < 0 ||
            ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listenFd_, 0) < 0) {
            release();
            throw SimError("cannot hold port " + std::to_string(port));
        }
        ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The filler's handshake completes in the kernel; wait until it sits in the queue.
        for (int i = 0; i < 200; ++i) {
            pollfd pf{fillerFd_, POLLOUT, 0};
            if (::poll(&pf, 1, 10) > 0) break;
        }
    }
    // May be called at any time and more than once, since closed descriptors are set back to -1.
    void release() {
        if (fillerFd_ >= 0) ::close(fillerFd_);
        if (listenFd_ >= 0) ::close(listenFd_);
        fillerFd_ = listenFd_ = -1;
    }
    bool holding() const { return listenFd_ >= 0; }

  private:
    int listenFd_ = -1;
    int fillerFd_ = -1;
};

} // namespace

// The state behind SimReceiver. Its methods take no lock themselves: they count on the caller
// holding m, or on running while no supervisor thread exists, as during start().
struct SimReceiver::Impl {
    // The test's thread and the reboot supervisor both start and stop servers.
    std::recursive_mutex m;
    // The _any variant is needed because m is not a plain std::mutex. A wait unlocks m just once,
    // so the supervisor must hold it exactly one level deep when it waits, or nobody else could
    // get in.
    std::condition_variable_any wake;
    std::thread supervisor;
    bool quit = false;
    // True from the start of a restart until boot() has all servers listening again. If booting
    // fails it stays true, and isUp() goes on answering false.
    bool down = false;
    // Atomic because rebootCount() reads it without taking m.
    std::atomic<int> reboots{0};
    // Size of fp0.reboots up to which requests have been dealt with. Any other size means a new
    // request, so several lines written between two polls lead to one restart.
    qint64 rebootRecordSeen = 0;
    // A reboot was taken up and has not cleared /tmp yet.
    bool goingDown = false;

    Scenario scenario;
    RootFolder root;
    // The values as last accepted by knob(). The supervisor reads its settings here, while the
    // spawned servers are given the control folder in which writeKnobs() leaves a copy.
    QMap<QString, QString> knobs;
    // For all three servers, -1 means not running. The start methods do nothing while the pid is
    // above 0, and the stop methods reset it, so both can be repeated freely.
    pid_t telnetd = -1;
    pid_t ftpd = -1;
    pid_t httpd = -1;
    // Each row holds device, blocks, used, available and mount point, in that order; setDfTable()
    // lets no row of another length in, so r[1] to r[4] can be indexed without a check.
    QList<QStringList> dfRows;
    FragmentingProxy proxy;
    FaultProxy faultProxy;
    PortHolder holder23;

    // Writes the complete map each time, one name=value per line. A line break inside a value
    // would start a false entry, which is why knob() refuses one in the knobs that take a name.
    void writeKnobs() {
        QByteArray text;
        for (auto it = knobs.cbegin(); it != knobs.cend(); ++it)
            text += it.key().toLatin1() + '=' + it.value().toLatin1() + '\n';
        root.writeControl("knobs", text);
    }

    // With either proxy in front, the proxy owns port 23 and telnetd moves to the scenario's port
    // behind it. FTP moves away from port 21 for the fault proxy alone, as the fragmenting proxy
    // carries telnet only.
    int telnetdPort() const { return scenario.proxy || scenario.faultProxy ? scenario.telnetdPort : 23; }
    int ftpdPort() const { return scenario.faultProxy ? scenario.ftpdPort : 21; }

    // The pid is stored before the wait, so if the port never opens and this throws, a later stop
    // still finds the process to kill.
    void startTelnetd() {
        if (telnetd > 0) return;
        const int port = telnetdPort();
        if (!scenario.inetdTelnetd.isEmpty())
            telnetd = root.spawnOutside({QB_SIM_TELNET_LAUNCH, "serve", std::to_string(port),
                                         QFile::encodeName(scenario.inetdTelnetd).toStdString(),
                                         QFile::encodeName(root.controlPath()).toStdString(),
                                         QFile::encodeName(root.rootPath()).toStdString(), kLoginPath},
                                        "telnetd.log");
        else
            telnetd = root.spawnInRoot({"/bin/busybox", "telnetd", "-F", "-p", std::to_string(port), "-b",
                                        "127.0.0.1", "-l", kLoginPath},
                                       "telnetd.log");
        if (!waitListening(port, 3000))
            throw SimError("telnetd did not start listening on port " + std::to_string(port));
    }

    // Does not wait for the port to open; startServers() does that after it has brought up the
    // other servers.
    void spawnFtpd() {
        if (ftpd > 0) return;
        ftpd = root.spawnOutside({kPython, QB_SIM_FTPD_SCRIPT, root.rootPath().toStdString(),
                                  root.controlPath().toStdString(), std::to_string(ftpdPort())},
                                 "ftpd.log");
    }

    void stopFtpd() {
        if (ftpd <= 0) return;
        killAndReap(ftpd);
        ftpd = -1;
    }

    void setDfTable(const QString& table) {
        // Rows are collected aside and take the place of dfRows only when every one has passed, so
        // a bad row leaves the old table in force.
        QList<QStringList> rows;
        for (const QString& row : table.split(QRegularExpression("[;\\n]"), Qt::SkipEmptyParts)) {
            const QStringList f = row.simplified().split(' ');
            if (f.size() != 5)
                throw SimError("df_table: a row needs device, blocks, used, available, mount: " +
                               row.toStdString());
            for (int i = 1; i <= 3; ++i) {
                bool ok = false;
                f[i].toLongLong(&ok);
                if (!ok) throw SimError("df_table: not a number: " + f[i].toStdString());
            }
            rows << f;
        }
        dfRows = rows;
        writeDf();
    }

    // "N" sets the available space of the multiboot devices (/mnt/usb, /hdd); "MOUNT=N" of one entry.
    void setDfFree(const QString& value) {
        QString mount;
        QString number = value;
        if (value.contains('=')) {
            mount = value.section('=', 0, 0);
            number = value.section('=', 1);
        }
        bool ok = false;
        const long long kb = number.toLongLong(&ok);
        if (!ok || kb < 0) throw SimError("df_free_kb: not a number: " + value.toStdString());
        bool found = false;
        for (QStringList& r : dfRows) {
            if (mount.isEmpty() ? (r[4] != "/mnt/usb" && r[4] != "/hdd") : r[4] != mount) continue;
            // Total, used and available are kept consistent. With /hdd at 76896348 blocks, 1000
            // free gives 76895348 used. If more is asked for than the device holds, the total
            // grows with it: 5000000 free on the 3937252 blocks of /mnt/usb gives a total of
            // 5000000 and 0 used.
            const long long total = std::max(r[1].toLongLong(), kb);
            r[1] = QString::number(total);
            r[2] = QString::number(total - kb);
            r[3] = QString::number(kb);
            found = true;
        }
        if (!found) throw SimError("df_free_kb: no such df entry: " + value.toStdString());
        writeDf();
    }

    // --- a small file system over a receiver folder (knob fs_free_kb "PATH=KB"): a tmpfs holding
    // what the folder held, with KB kilobytes left, so a write beyond them fails (ENOSPC).
    void setSmallFs(const QString& value) {
        const QString path = value.section('=', 0, 0);
        bool ok = false;
        const long long kb = value.section('=', 1).toLongLong(&ok);
        if (!value.contains('=') || !ok || kb < 0)
            throw SimError("fs_free_kb: PATH=KB, not " + value.toStdString());
        checkPath(path);
        const QString full = root.rootPath() + path;
        const QByteArray fullC = QFile::encodeName(full);
        if (!QFileInfo(full).isDir()) throw SimError("fs_free_kb: no such folder " + path.toStdString());
        // Keep the content: copied aside, the tmpfs mounted, copied back.
        const QString aside = root.controlPath() + "/fs-aside";
        QDir(aside).removeRecursively();
        if (!QDir().rename(full, aside) || !QDir().mkdir(full))
            throw SimError("fs_free_kb: cannot set " + path.toStdString() + " aside");
        // Mounted large at first so that copying the content back does not run out of space; the
        // real limit is set by the remount below, once the used space is known.
        if (::mount("tmpfs", fullC.constData(), "tmpfs", MS_NOSUID, "size=64m,mode=0755") < 0)
            throw SimError("fs_free_kb: mount tmpfs: " + std::string(std::strerror(errno)));
        for (const QFileInfo& fi : QDir(aside).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::copy(fi.filePath(), full + "/" + fi.fileName());
        QDir(aside).removeRecursively();
        struct statvfs st {};
        if (::statvfs(fullC.constData(), &st) < 0) throw SimError("fs_free_kb: statvfs");
        // What the copied content takes up in whole blocks. With 3 blocks of 4096 bytes in use and
        // KB = 100, the new size is 12288 + 102400 = 114688 bytes, which leaves the 100 KB asked
        // for.
        const unsigned long long used = (st.f_blocks - st.f_bfree) * st.f_frsize;
        const QByteArray size = "size=" + QByteArray::number(used + kb * 1024ULL) + ",mode=0755";
        if (::mount("tmpfs", fullC.constData(), "tmpfs", MS_REMOUNT | MS_NOSUID, size.constData()) < 0)
            throw SimError("fs_free_kb: remount: " + std::string(std::strerror(errno)));
    }

    // Puts the current rows into /etc/sim-df inside the root, one line each with single spaces
    // between the fields. Called after each change to dfRows, so that file and table agree.
    void writeDf() {
        QByteArray text;
        for (const QStringList& r : dfRows)
            text += r.join(' ').toUtf8() + '\n';
        QFile f(root.rootPath() + "/etc/sim-df");
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            throw SimError("cannot write the df table");
    }

    void stopTelnetd() {
        if (telnetd <= 0) return;
        killAndReap(telnetd);
        telnetd = -1;
    }

    // What listens on port 23: the proxy or telnetd itself.
    void openPort23() {
        // A held port stays held across a restart: startServers() comes through here too, and
        // nothing else may bind port 23 until the knob lets it go.
        if (holder23.holding()) return;
        // telnetd comes first and is waited for, so that a proxy never opens port 23 with nothing
        // behind it to connect to.
        startTelnetd();
        if (scenario.proxy && !proxy.running()) proxy.start(23, scenario.telnetdPort);
        if (scenario.faultProxy && !faultProxy.listening(23)) faultProxy.listen(23, scenario.telnetdPort, NetKind::Telnet);
    }

    // The delay sits in the script text, so a changed web_reload_delay_ms means writing the
    // scripts again. Only reloadSettings is slowed down. The execute permission is set afterwards
    // because a newly created file does not have it.
    void writeCgi() {
        const long long delay = knobs.value("web_reload_delay_ms").toLongLong();
        for (const char* name :
             {"xmessage", "reloadSettings", "reloadUserBouquets", "reloadTimerList", "admin"}) {
            const QString path = root.rootPath() + "/www/cgi-bin/" + name;
            writeRootFile(QString("/www/cgi-bin/") + name,
                          cgiScript(name, QString(name) == "reloadSettings" ? delay : 0));
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
        }
    }

    void startHttpd() {
        if (httpd > 0) return;
        httpd = root.spawnInRoot({"/bin/busybox", "httpd", "-f", "-p", "127.0.0.1:80", "-h", "/www"},
                                 "httpd.log");
        if (!waitListening(80, 3000)) throw SimError("httpd did not start listening on port 80");
    }

    void stopHttpd() {
        if (httpd <= 0) return;
        killAndReap(httpd);
        httpd = -1;
    }

    // Returns only when every server answers on its own port, or throws. A server that is already
    // running is left alone, so this serves both the first start and each restart.
    void startServers() {
        spawnFtpd(); // python starts slowly: let it while telnetd comes up
        startHttpd();
        openPort23();
        if (!waitListening(ftpdPort(), 5000))
            throw SimError("the FTP server did not start: " + root.readControl("ftpd.log").toStdString());
        // The fault proxy opens port 21 only after the FTP server behind it has been seen
        // listening.
        if (scenario.faultProxy && !faultProxy.listening(21)) faultProxy.listen(21, ftpdPort(), NetKind::Ftp);
    }

    // closePort23() may stop just the proxy, so telnetd is stopped by name as well; when it has
    // already gone, that call does nothing.
    void stopServers() {
        closePort23();
        faultProxy.closeListeners();
        stopTelnetd();
        stopFtpd();
        stopHttpd();
    }

    QString rebootRecord() const { return root.rootPath() + "/dev/dbox/fp0.reboots"; }

    // Body of the supervisor thread. It holds m except inside the waits, so knob() and isUp() get
    // their turn between polls and while the receiver is down, but wait while servers are being
    // stopped or started.
    void superviseLoop() {
        std::unique_lock<std::recursive_mutex> lock(m);
        while (!quit) {
            wake.wait_for(lock, std::chrono::milliseconds(20));
            if (quit) break;
            const qint64 size = QFileInfo(rebootRecord()).size();
            if (size == rebootRecordSeen) continue;
            // Marked as seen before the knobs are looked at, so a request that reboot_ignore
            // swallows is gone for good and does not fire when the knob is cleared later.
            rebootRecordSeen = size;
            if (knobs.value("reboot_ignore").toLongLong() != 0) continue;
            // Set in the same locked stretch as rebootRecordSeen. From here on the file no longer
            // shows the request, and settleReboots() has only this flag to tell that a restart is
            // still coming.
            goingDown = true;
            // A receiver that takes its time: it goes on answering for a while after the request.
            const long long delayMs = knobs.value("reboot_delay_ms").toLongLong();
            if (delayMs > 0 &&
                wake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return quit; }))
                break;
            // An exception leaving a thread's function would end the whole program, so a failed
            // restart is reported and the loop goes on.
            try {
                reboot(lock);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "simulated receiver: reboot failed: %s\n", e.what());
            }
            goingDown = false;
        }
    }

    // Drops every session and closes the listeners (a listener that only stopped accepting would
    // still complete handshakes), clears /tmp, stays down, and boots again.
    void reboot(std::unique_lock<std::recursive_mutex>& lock) {
        down = true;
        ++reboots;
        // Power cut: the sessions stay open but silent while it is down.
        const bool silent = knobs.value("reboot_silent").toLongLong() != 0;
        // Stopped processes keep their sockets, so a client gets neither data nor a close until
        // the kill below. SIGKILL also ends a stopped process, so nothing has to be resumed first.
        if (silent) {
            freeze();
            if (!waitDown(lock)) return;
        }
        // Everything goes at once, the FTP server (which runs outside the root) included.
        if (ftpd > 0) ::kill(ftpd, SIGKILL);
        proxy.stop();
        faultProxy.closeListeners();
        root.killProcesses();
        stopServers();
        root.killProcesses();
        emptyFolder(root.rootPath() + "/tmp");
        // Cleared here and not after the boot: whoever waits in settleReboots() needs /tmp
        // emptied, not the servers back.
        goingDown = false;
        if (!silent && !waitDown(lock)) return;
        boot();
    }

    // Stays down for reboot_down_ms; false when it stays down for good or the harness stops.
    bool waitDown(std::unique_lock<std::recursive_mutex>& lock) {
        if (knobs.value("reboot_stay_down").toLongLong() != 0) {
            wake.wait(lock, [this] { return quit; });
            return false;
        }
        const long long ms =
            knobs.contains("reboot_down_ms") ? knobs.value("reboot_down_ms").toLongLong() : 1000;
        // wait_for() returns the value of quit, so a time that simply ran out gives true and the
        // caller goes on to boot.
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return quit; });
    }

    // Everything stops where it is, and no connection is closed.
    void freeze() {
        for (pid_t p : processesInRoot(root.rootPath()))
            ::kill(p, SIGSTOP);
        // The FTP server runs outside the root, so it is stopped by its pid. Stopping a process
        // twice does no harm.
        for (pid_t p : {ftpd, httpd})
            if (p > 0) ::kill(p, SIGSTOP);
    }

    void boot() {
        // A flash erased the jffs2 partition: the new image starts with its factory settings.
        QFile jffs2(root.rootPath() + "/dev/mtd/1");
        // Only a partition with every byte at 0xFF resets /var; a single other byte keeps the
        // user's settings across the restart.
        if (jffs2.open(QIODevice::ReadWrite) && allErased(jffs2.readAll())) {
            emptyFolder(root.rootPath() + "/var");
            for (const char* dir : {"etc", "tuxbox/config/enigma", "tuxbox/plugins"})
                QDir().mkpath(root.rootPath() + "/var/" + dir);
            for (auto it = scenario.factoryVar.cbegin(); it != scenario.factoryVar.cend(); ++it)
                writeRootFile(it.key(), it.value());
            // The mounted file system writes its first node.
            jffs2.seek(0);
            // Without these bytes the partition would still look erased, and the next restart
            // would wipe /var again. The seek is needed because readAll() left the position at the
            // end.
            jffs2.write(QByteArray::fromHex("1985e001"));
        }
        jffs2.close();
        // Done before the servers start, so that no login slips through between the start and the
        // new values. The map is changed directly rather than through knob(), since neither value
        // needs a step in applyKnob().
        if (knobs.value("refuse_login_after_reboot").toLongLong() != 0) {
            knobs["refuse_login"] = "1";
            knobs["ftp_refuse_login"] = "1";
            writeKnobs();
        }
        // Takes in requests written while the receiver was going down; otherwise they would cause
        // a second restart right after this one.
        rebootRecordSeen = QFileInfo(rebootRecord()).size();
        startServers();
        down = false;
    }

    // Creates the folders on the way and replaces an existing file. The path is joined to the root
    // as it is, whereas setFile() first asks stickBackingPath() where the content belongs.
    void writeRootFile(const QString& path, const QByteArray& bytes) {
        checkPath(path);
        const QString full = root.rootPath() + path;
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile f(full);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            throw SimError("cannot write " + full.toStdString());
    }

    // Stops whatever faces the client: with a proxy in use, telnetd keeps running behind it, and
    // openPort23() only has to open the proxy again.
    void closePort23() {
        if (scenario.proxy)
            proxy.stop();
        else if (scenario.faultProxy)
            faultProxy.unlisten(23, !down); // a restart's sessions end as their servers go
        else
            stopTelnetd();
    }

    // Handles the knobs that need something done now; the rest take effect through the map or the
    // control file. knob() has already checked and stored the value, so the conversions here are
    // not checked again.
    void applyKnob(const QString& name, const QString& value) {
        if (name == "hold_port_23") {
            if (value.toLongLong() != 0) {
                closePort23();
                holder23.hold(23);
            } else if (holder23.holding()) {
                holder23.release();
                // While the receiver is down the port is only let go; boot() opens it later
                // through startServers().
                if (!down) openPort23();
            }
        } else if (name == "proxy") {
            bool ok = false;
            proxy.setMode(proxyModeFromName(value.toStdString(), &ok));
        } else if (name == "proxy_delay_ms") {
            proxy.setDelayMs(value.toInt());
        } else if (name == "net_fault") {
            faultProxy.setFault(NetFault::parse(value.toStdString()));
        } else if (name == "net_slow") {
            const QStringList v = value.split(' ', Qt::SkipEmptyParts);
            // An empty value turns the slowdown off. Otherwise there are exactly three numbers, as
            // knob() accepts nothing else, so indexing v is within range.
            if (v.isEmpty())
                faultProxy.setSlow(0, 0, 0);
            else
                faultProxy.setSlow(v[0].toInt(), v[1].toInt(), v[2].toInt());
        } else if (name == "web_reload_delay_ms") {
            writeCgi();
        } else if (name == "web_down") {
            if (value.toLongLong() != 0)
                stopHttpd();
            else if (!down)
                startHttpd();
        } else if (name == "usb_stick") {
            setUsbStick(root.rootPath(), value, knobs.value("usb_mounted", "1").toLongLong() != 0);
        } else if (name == "usb_mounted") {
            const QString node = usbMountedNode(root.rootPath());
            QString have;
            for (const char* n : {"disc", "part1"})
                if (QFileInfo(root.rootPath() + kStorageState + "/usb-" + n).isDir()) have = n;
            // Acts only on a real change: "1" with the stick already mounted does nothing and so
            // leaves its content untouched, while "0" then takes it out. With no stick state on
            // disk, a blank one is used.
            if ((value.toLongLong() != 0) != !node.isEmpty()) {
                // Re-inserting keeps the content: move it aside and back.
                const QString fs = root.rootPath() + kStorageState + "/usb-" + have;
                const QString keep = root.rootPath() + kStorageState + "/keep";
                QDir(keep).removeRecursively();
                if (!have.isEmpty()) QDir().rename(fs, keep);
                setUsbStick(root.rootPath(), have.isEmpty() ? "blank" : have, value.toLongLong() != 0);
                if (!have.isEmpty()) {
                    QDir(fs).removeRecursively();
                    QDir().rename(keep, fs);
                }
            }
        } else if (name == "usb_umount_busy") {
            setStorageFault(root.rootPath(), "busy", value.toLongLong() != 0);
        } else if (name == "usb_fail") {
            // All four faults are set on each call, so at most one is active and an empty value
            // clears them all.
            for (const char* f : {"dd", "sfdisk", "mkfs", "mount"})
                setStorageFault(root.rootPath(), f, value == f);
        } else if (name == "usb_also_mounted") {
            setStickAlsoMounted(root.rootPath(), value);
        }
    }
};

SimReceiver::SimReceiver() : d(new Impl) {}

// An exception escaping a destructor would end the program, so failures while stopping are
// dropped.
SimReceiver::~SimReceiver() {
    try {
        stop();
    } catch (...) {
    }
}

// An empty string means the simulator can run. QB_SIM_UNAVAILABLE comes first and gives a reason
// of its own whatever the machine offers. The private network namespace matters because ports 21,
// 23 and 80 are taken at their real numbers and would clash with the host's services.
QString SimReceiver::unavailableReason() {
    const QByteArray why = qgetenv("QB_SIM_UNAVAILABLE");
    if (!why.isEmpty()) return QString::fromLocal8Bit(why);
    if (::geteuid() != 0) return "not running as root (the simulated receiver needs root)";
    if (qgetenv("QB_NETNS") != "1")
        return "not inside a private network namespace (run the test executable through sim/netns-run)";
    if (!QFileInfo::exists(kBusyboxPath))
        return QString("%1 is missing (install busybox-static)").arg(kBusyboxPath);
    return {};
}

// May be called on a running receiver, which is stopped first. The root must be built before
// anything else, as the later steps write into it. If a step fails, stop() clears up what was done
// so far and the exception goes on to the caller.
void SimReceiver::start(const Scenario& scenario) {
    stop();
    const QString why = unavailableReason();
    if (!why.isEmpty()) throw SimError("simulated receiver unavailable: " + why.toStdString());
    if (scenario.proxy && scenario.faultProxy) throw SimError("the fragmenting proxy or the fault proxy, not both");
    d->scenario = scenario;
    try {
        // The proxy object outlives a single run, so its counts, fault and speed limit are reset,
        // or the last scenario's would carry over.
        d->faultProxy.clearCounts();
        d->faultProxy.setFault({});
        d->faultProxy.setSlow(0, 0, 0);
        d->root.build(scenario.user, scenario.password);
        // Comes before the knobs, since df_free_kb changes existing entries and fails when there
        // are none.
        d->setDfTable(kDefaultDf);
        d->root.makeDevices(scenario.flash0.isNull() ? defaultFlash(0) : scenario.flash0,
                            scenario.flash1.isNull() ? defaultFlash(1) : scenario.flash1);
        if (scenario.loopMounts) d->root.makeLoopMountSupport();
        setUsbStick(d->root.rootPath(), scenario.usbStick, scenario.usbMounted);
        d->writeCgi();
        d->writeRootFile("/www/.calls", {});
        // Settings first, files second: where both name the same path, the later write replaces
        // the earlier one.
        for (auto it = scenario.settings.cbegin(); it != scenario.settings.cend(); ++it)
            d->writeRootFile(it.key(), it.value());
        for (auto it = scenario.files.cbegin(); it != scenario.files.cend(); ++it)
            setFile(it.key(), it.value());
        d->knobs.clear();
        for (auto it = scenario.knobs.cbegin(); it != scenario.knobs.cend(); ++it)
            knob(it.key(), it.value());
        // Knobs have been applied by now, so a port 23 held from the start is already taken and
        // openPort23() leaves it so.
        d->startServers();
        d->quit = false;
        d->down = false;
        d->reboots = 0;
        d->rebootRecordSeen = 0;
        d->goingDown = false;
        // The thread starts last. Until then nobody else uses the fields, which is why they are
        // set above without a lock.
        d->supervisor = std::thread([this] { d->superviseLoop(); });
    } catch (...) {
        stop();
        throw;
    }
}

// Safe to repeat, and on a receiver that was never started. The root is destroyed after the
// servers, whose programs and files live in it.
void SimReceiver::stop() {
    {
        std::lock_guard<std::recursive_mutex> lock(d->m);
        // Set under the lock, so the supervisor cannot check quit, miss the change and then fall
        // asleep after the notification.
        d->quit = true;
    }
    d->wake.notify_all();
    // Joined with m released: the supervisor needs m to come out of its wait, so joining while
    // holding it would block forever.
    if (d->supervisor.joinable()) d->supervisor.join();
    std::lock_guard<std::recursive_mutex> lock(d->m);
    d->proxy.stop();
    d->faultProxy.stop();
    d->holder23.release();
    d->stopServers();
    d->root.destroy();
    d->knobs.clear();
}

bool SimReceiver::running() const {
    return d->root.built();
}

// A refused value throws before it is stored, so the previous one stays in force. df_table,
// df_free_kb and fs_free_kb do their work right in this chain and have no branch in applyKnob().
void SimReceiver::knob(const QString& name, const QString& value) {
    std::lock_guard<std::recursive_mutex> lock(d->m);
    if (!d->root.built()) throw SimError("knob before start: " + name.toStdString());
    if (kNumericKnobs.count(name) || kServerFlagKnobs.count(name)) {
        bool ok = false;
        const long long v = value.toLongLong(&ok);
        if (!ok || v < 0)
            throw SimError("knob " + name.toStdString() + ": not a number: " + value.toStdString());
    } else if (name == "ftp_size_lie_by") {
        bool ok = false;
        value.toLongLong(&ok);
        if (!ok) throw SimError("knob ftp_size_lie_by: not a number: " + value.toStdString());
    } else if (name == "proxy") {
        bool ok = false;
        proxyModeFromName(value.toStdString(), &ok);
        if (!ok) throw SimError("knob proxy: unknown mode " + value.toStdString());
    } else if (name == "net_fault" || name == "net_slow") {
        if (!d->scenario.faultProxy) throw SimError("knob " + name.toStdString() + ": the scenario has no fault proxy");
        if (name == "net_fault") {
            try {
                NetFault::parse(value.toStdString());
            } catch (const std::invalid_argument& e) {
                throw SimError("knob net_fault: " + std::string(e.what()));
            }
        } else {
            const QStringList v = value.split(' ', Qt::SkipEmptyParts);
            // "64 10 50" passes, while "64 10" has too few parts. toInt() gives 0 for text that is
            // no number, so n is tested as well as the sign.
            bool ok = v.isEmpty() || v.size() == 3;
            for (const QString& x : v) {
                bool n = false;
                ok = ok && x.toInt(&n) >= 0 && n;
            }
            if (!ok) throw SimError("knob net_slow: \"KBIT MIN_MS MAX_MS\" or empty, not " + value.toStdString());
        }
    } else if (kNameKnobs.count(name) || kServerNameKnobs.count(name)) {
        if (value.contains('\n') || value.contains('\r'))
            throw SimError("knob " + name.toStdString() + ": a name, not lines");
    } else if (name == "usb_stick") {
        if (!validUsbStickState(value)) throw SimError("knob usb_stick: none, blank, disc or part1");
    } else if (name == "usb_fail") {
        if (!value.isEmpty() && value != "dd" && value != "sfdisk" && value != "mkfs" && value != "mount")
            throw SimError("knob usb_fail: dd, sfdisk, mkfs, mount or empty");
    } else if (name == "usb_also_mounted") {
        if (!value.isEmpty() && (!value.startsWith('/') || value.contains(' ') || value.contains('\n')))
            throw SimError("knob usb_also_mounted: an absolute mount point or empty");
    } else if (name == "df_table") {
        d->setDfTable(value);
    } else if (name == "df_free_kb") {
        d->setDfFree(value);
    } else if (name == "fs_free_kb") {
        d->setSmallFs(value);
    } else {
        throw SimError("unknown knob " + name.toStdString());
    }
    // Stored and written before it is applied, because applyKnob() and what it calls read the map:
    // writeCgi() takes its delay from there.
    d->knobs[name] = value;
    d->writeKnobs();
    d->applyKnob(name, value);
}

QStringList SimReceiver::commandLog() const {
    QStringList lines;
    if (!d->root.built()) return lines;
    const QByteArray text = d->root.readControl("commands");
    int start = 0;
    // Only lines that end in a line break are returned, so a command still being written is left
    // out: "ls\ncat /e" gives just "ls". Blank lines are kept.
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            lines << QString::fromLatin1(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

QStringList SimReceiver::ftpLog() const {
    QStringList lines;
    if (!d->root.built()) return lines;
    // Splitting takes a last line without a line break as well, and blank lines are dropped.
    for (const QByteArray& line : d->root.readControl("ftp.log").split('\n'))
        if (!line.isEmpty()) lines << QString::fromUtf8(line);
    return lines;
}

void SimReceiver::clearFtpLog() {
    // The server appends: truncate in place rather than replace the file it holds open.
    if (!d->root.built()) return;
    // The two counters are separate files; they go together with the log, so counts and log start
    // again from the same point.
    QFile(d->root.controlPath() + "/ftp.log").resize(0);
    QFile::remove(d->root.controlPath() + "/ftp.count");
    QFile::remove(d->root.controlPath() + "/ftp.transfers");
}

// Text that is empty or no number counts as 0, and so does a receiver that is not running.
int SimReceiver::ftpCommandCount() const {
    return d->root.built() ? d->root.readControl("ftp.count").trimmed().toInt() : 0;
}

int SimReceiver::ftpTransferCount() const {
    return d->root.built() ? d->root.readControl("ftp.transfers").trimmed().toInt() : 0;
}

QStringList SimReceiver::webCalls() const {
    QStringList calls;
    for (const QByteArray& line : file("/www/.calls").split('\n'))
        if (!line.isEmpty()) calls << QString::fromLatin1(line);
    return calls;
}

void SimReceiver::clearWebCalls() {
    if (d->root.built()) QFile(rootPath() + "/www/.calls").resize(0);
}

void SimReceiver::clearCommandLog() {
    // The login programs append to it: truncate in place.
    if (d->root.built()) QFile(d->root.controlPath() + "/commands").resize(0);
}

bool SimReceiver::exists(const QString& path) const {
    checkPath(path);
    if (!d->root.built()) return false;
    // exists() follows links, so it is false for one whose target is missing. Absolute links
    // inside the root are resolved from the host's root and often look broken, hence the separate
    // test for the link itself.
    QFileInfo fi(rootPath() + path);
    return fi.exists() || fi.isSymLink();
}

// A missing file and an empty one both give an empty array; exists() tells them apart.
QByteArray SimReceiver::file(const QString& path) const {
    checkPath(path);
    if (!d->root.built()) return {};
    QFile f(rootPath() + path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void SimReceiver::setFile(const QString& path, const QByteArray& bytes) {
    checkPath(path);
    if (!d->root.built()) throw SimError("setFile before start");
    const QString full = stickBackingPath(rootPath(), path);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw SimError("cannot write " + full.toStdString());
}

// Reads the partition's file as it is now, including what programs in the root or boot() have
// written to it.
QByteArray SimReceiver::flash(int n) const {
    if (n != 0 && n != 1) throw SimError("no flash partition " + std::to_string(n));
    return file("/dev/mtd/" + QString::number(n));
}

// Goes up as soon as a restart begins, so a count of 1 does not yet mean that the receiver is
// back.
int SimReceiver::rebootCount() const {
    return d->reboots;
}

bool SimReceiver::isUp() const {
    std::lock_guard<std::recursive_mutex> lock(d->m);
    return d->root.built() && !d->down;
}

// True once no restart is asked for or on its way and /tmp has been cleared; the receiver may
// still be down then. An ignored request counts as settled, and so does a receiver that is not
// running.
bool SimReceiver::settleReboots(int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(d->m);
            if (!d->root.built()) return true;
            const bool asked = QFileInfo(d->rebootRecord()).size() != d->rebootRecordSeen;
            if (!asked && !d->goingDown) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Needs both the count and isUp(), because the count rises while the servers are still going down.
// The check after the loop catches a restart that finished during the last sleep, and gives a
// timeout of 0 one look.
bool SimReceiver::waitForReboots(int n, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (rebootCount() >= n && isUp()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return rebootCount() >= n && isUp();
}

// The same n always gives the same bytes, so a test can compare a partition with a fresh call. Any
// n other than 0 is treated as 1.
QByteArray defaultFlash(int n) {
    QByteArray bytes(int(kFlashSize[n == 0 ? 0 : 1]), '\0');
    quint32 x = n == 0 ? 0x12345678u : 0x9abcdef0u;
    for (int i = 0; i < bytes.size(); ++i) {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The top byte is
        // used because the low bits of such a sequence repeat after a few steps.
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 24);
    }
    // Partition 0 gets its marker bytes and the 16-character text at offset 16. The start of
    // partition 1 is what boot() writes after an erase, so with this content a first restart keeps
    // /var.
    if (n == 0) {
        bytes.replace(0, 4, QByteArray::fromHex("28cd3d45"));
        bytes.replace(16, 16, "Compressed ROMFS");
    } else {
        bytes.replace(0, 4, QByteArray::fromHex("1985e001"));
    }
    return bytes;
}

// Several paths also occur in defaultUserSettings() with other text, so reading one shows which
// set is in place. boot() writes a scenario's factory files only after an erased partition.
QMap<QString, QByteArray> defaultFactoryVar() {
    return {{"/var/etc/factory", "factory settings of the image\n"},
            {"/var/etc/satellites.xml", "<satellites><!-- factory --></satellites>\n"},
            {"/var/tuxbox/config/enigma/bouquets", "factory bouquets\n"},
            {"/var/tuxbox/config/enigma/services", "factory services\n"},
            {"/var/tuxbox/config/enigma/config", "factory config\n"}};
}

QMap<QString, QByteArray> defaultUserSettings() {
    const QString enigma = "/var/tuxbox/config/enigma/";
    QMap<QString, QByteArray> files;
    files["/var/etc/satellites.xml"] = "<satellites><!-- the user's --><sat name=\"19.2E\"/></satellites>\n";
    // Each file holds its own name, as in "user's timers", so mixed-up files show when read back.
    for (const char* name :
         {"bouquets", "userbouquet.1.tv", "services", "services.locked", "config", "registry", "playlist",
          "timeOffsetMap", "timers", "services.bak", "userbouquet.1.tv.org", "timers.bak", "keymaps.xml"})
        files[enigma + name] = QByteArray("user's ") + name + "\n";
    return files;
}

QString SimReceiver::ppcUnavailableReason() {
    QFile f("/proc/sys/fs/binfmt_misc/qemu-ppc");
    if (!f.open(QIODevice::ReadOnly))
        return "PowerPC programs cannot run directly (run scripts/binfmt-ppc as root to register qemu-ppc)";
    const QByteArray text = f.readAll();
    if (!text.startsWith("enabled")) return "the qemu-ppc registration is disabled";
    // The F flag makes the kernel open the interpreter at registration; without it the path would
    // be looked up inside the receiver's root, where it is not found. "flags: " is 7 characters
    // long, so the search covers the 8 characters after it, as in "flags: OCF".
    if (!text.contains("flags: ") || !text.mid(text.indexOf("flags: ") + 7, 8).contains('F'))
        return "qemu-ppc is registered without flag F, so it cannot run inside the receiver's root";
    return {};
}

// This and the two queries below ask the proxies directly without taking m, so they do not wait
// for a supervisor that holds it during a restart.
std::vector<NetConnection> SimReceiver::netConnections() const {
    return d->faultProxy.connections();
}

bool SimReceiver::netFaultFired() const {
    return d->faultProxy.faultFired();
}

long SimReceiver::proxyPiecesSent() const {
    return d->proxy.piecesSent();
}

QString SimReceiver::rootPath() const {
    return d->root.rootPath();
}

} // namespace qb::sim
