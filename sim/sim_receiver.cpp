#include "sim_receiver.h"

#include "proxy.h"
#include "sim_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qb::sim {

namespace {

const char* kPython = "/usr/bin/python3"; // the system python has pyftpdlib

const std::set<QString> kNumericKnobs = {"login_delay_ms",   "prompt_delay_ms",  "prompt_never",
                                         "drop_after_lines", "refuse_login",     "hold_port_23",
                                         "proxy_delay_ms",   "ftp_refuse_login", "ftp_cut_bytes"};
// Knobs naming a receiver file or folder ("*" for all, an absolute path, or a bare name).
const std::set<QString> kNameKnobs = {"ftp_refuse_file", "ftp_cut_file", "ftp_fail_list", "ftp_fail_cwd"};

// What df shows: device, 1K-blocks, used, available, mount point. The multiboot devices' names are
// longer than 20 characters, so busybox wraps their entries over two lines.
const char* kDefaultDf = "/dev/root 5888 5888 0 /;"
                         "/dev/mtdblock/1 1792 620 1172 /var;"
                         "tmpfs 14544 44 14500 /tmp;"
                         "/dev/scsi/host0/bus0/target0/lun0/part1 3937252 1152 3936100 /mnt/usb;"
                         "/dev/ide/host0/bus0/target0/lun0/part1 76896348 20512 76875836 /hdd";

void checkPath(const QString& path) {
    if (!path.startsWith('/') || path.split('/').contains(".."))
        throw SimError("not an absolute receiver path: " + path.toStdString());
}

// A listener whose accept queue is full, so the kernel drops every further SYN: a connect hangs.
class PortHolder {
  public:
    ~PortHolder() { release(); }
    void hold(int port) {
        release();
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listenFd_, 0) < 0) {
            release();
            throw SimError("cannot hold port " + std::to_string(port));
        }
        fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The filler's handshake completes in the kernel; wait until it sits in the queue.
        for (int i = 0; i < 200; ++i) {
            pollfd pf{fillerFd_, POLLOUT, 0};
            if (::poll(&pf, 1, 10) > 0) break;
        }
    }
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

struct SimReceiver::Impl {
    Scenario scenario;
    RootFolder root;
    QMap<QString, QString> knobs;
    pid_t telnetd = -1;
    pid_t ftpd = -1;
    QList<QStringList> dfRows;
    FragmentingProxy proxy;
    PortHolder holder23;

    void writeKnobs() {
        QByteArray text;
        for (auto it = knobs.cbegin(); it != knobs.cend(); ++it)
            text += it.key().toLatin1() + '=' + it.value().toLatin1() + '\n';
        root.writeControl("knobs", text);
    }

    int telnetdPort() const { return scenario.proxy ? scenario.telnetdPort : 23; }

    void startTelnetd() {
        if (telnetd > 0) return;
        const int port = telnetdPort();
        telnetd = root.spawnInRoot({"/bin/busybox", "telnetd", "-F", "-p", std::to_string(port), "-b",
                                    "127.0.0.1", "-l", kLoginPath},
                                   "telnetd.log");
        if (!waitListening(port, 3000))
            throw SimError("telnetd did not start listening on port " + std::to_string(port));
    }

    void spawnFtpd() {
        if (ftpd > 0) return;
        ftpd = root.spawnOutside({kPython, QB_SIM_FTPD_SCRIPT, root.rootPath().toStdString(),
                                  root.controlPath().toStdString(), "21"},
                                 "ftpd.log");
    }

    void stopFtpd() {
        if (ftpd <= 0) return;
        killAndReap(ftpd);
        ftpd = -1;
    }

    void setDfTable(const QString& table) {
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
            const long long total = std::max(r[1].toLongLong(), kb);
            r[1] = QString::number(total);
            r[2] = QString::number(total - kb);
            r[3] = QString::number(kb);
            found = true;
        }
        if (!found) throw SimError("df_free_kb: no such df entry: " + value.toStdString());
        writeDf();
    }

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
        if (holder23.holding()) return;
        if (scenario.proxy) {
            startTelnetd();
            if (!proxy.running()) proxy.start(23, scenario.telnetdPort);
        } else {
            startTelnetd();
        }
    }

    void closePort23() {
        if (scenario.proxy)
            proxy.stop();
        else
            stopTelnetd();
    }

    void applyKnob(const QString& name, const QString& value) {
        if (name == "hold_port_23") {
            if (value.toLongLong() != 0) {
                closePort23();
                holder23.hold(23);
            } else if (holder23.holding()) {
                holder23.release();
                openPort23();
            }
        } else if (name == "proxy") {
            bool ok = false;
            proxy.setMode(proxyModeFromName(value.toStdString(), &ok));
        } else if (name == "proxy_delay_ms") {
            proxy.setDelayMs(value.toInt());
        }
    }
};

SimReceiver::SimReceiver() : d(new Impl) {}

SimReceiver::~SimReceiver() {
    try {
        stop();
    } catch (...) {
    }
}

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

void SimReceiver::start(const Scenario& scenario) {
    stop();
    const QString why = unavailableReason();
    if (!why.isEmpty()) throw SimError("simulated receiver unavailable: " + why.toStdString());
    d->scenario = scenario;
    try {
        d->root.build(scenario.user, scenario.password);
        d->setDfTable(kDefaultDf);
        for (auto it = scenario.files.cbegin(); it != scenario.files.cend(); ++it)
            setFile(it.key(), it.value());
        d->knobs.clear();
        for (auto it = scenario.knobs.cbegin(); it != scenario.knobs.cend(); ++it)
            knob(it.key(), it.value());
        d->spawnFtpd(); // python starts slowly: let it while telnetd comes up
        d->openPort23();
        if (!waitListening(21, 5000))
            throw SimError("the FTP server did not start: " + d->root.readControl("ftpd.log").toStdString());
    } catch (...) {
        stop();
        throw;
    }
}

void SimReceiver::stop() {
    d->proxy.stop();
    d->holder23.release();
    d->stopTelnetd();
    d->stopFtpd();
    d->root.destroy();
    d->knobs.clear();
}

bool SimReceiver::running() const {
    return d->root.built();
}

void SimReceiver::knob(const QString& name, const QString& value) {
    if (!d->root.built()) throw SimError("knob before start: " + name.toStdString());
    if (kNumericKnobs.count(name)) {
        bool ok = false;
        const long long v = value.toLongLong(&ok);
        if (!ok || v < 0)
            throw SimError("knob " + name.toStdString() + ": not a number: " + value.toStdString());
    } else if (name == "proxy") {
        bool ok = false;
        proxyModeFromName(value.toStdString(), &ok);
        if (!ok) throw SimError("knob proxy: unknown mode " + value.toStdString());
    } else if (kNameKnobs.count(name)) {
        if (value.contains('\n') || value.contains('\r'))
            throw SimError("knob " + name.toStdString() + ": a name, not lines");
    } else if (name == "df_table") {
        d->setDfTable(value);
    } else if (name == "df_free_kb") {
        d->setDfFree(value);
    } else {
        throw SimError("unknown knob " + name.toStdString());
    }
    d->knobs[name] = value;
    d->writeKnobs();
    d->applyKnob(name, value);
}

QStringList SimReceiver::commandLog() const {
    QStringList lines;
    if (!d->root.built()) return lines;
    const QByteArray text = d->root.readControl("commands");
    int start = 0;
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
    for (const QByteArray& line : d->root.readControl("ftp.log").split('\n'))
        if (!line.isEmpty()) lines << QString::fromUtf8(line);
    return lines;
}

void SimReceiver::clearFtpLog() {
    // The server appends: truncate in place rather than replace the file it holds open.
    if (d->root.built()) QFile(d->root.controlPath() + "/ftp.log").resize(0);
}

void SimReceiver::clearCommandLog() {
    if (d->root.built()) d->root.writeControl("commands", {});
}

bool SimReceiver::exists(const QString& path) const {
    checkPath(path);
    if (!d->root.built()) return false;
    QFileInfo fi(rootPath() + path);
    return fi.exists() || fi.isSymLink();
}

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
    const QString full = rootPath() + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw SimError("cannot write " + full.toStdString());
}

long SimReceiver::proxyPiecesSent() const {
    return d->proxy.piecesSent();
}

QString SimReceiver::rootPath() const {
    return d->root.rootPath();
}

} // namespace qb::sim
