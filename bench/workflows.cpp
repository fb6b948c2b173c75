// Workflow timings against the simulated receiver: each workflow of the table below runs N times
// in the real program, and each run is set against what it cannot avoid (the same shell lines by a
// bare client, the same FTP transfers by curl, the receiver tools' own runs, the receiver's
// downtime) and the fixed waits the program is built with. Then the per-command latency of the
// shell and the FTP speed, each against its floor. Run it through sim/netns-run as root (README).
#include "archive/ktZip.h"
#include "core/imagefile.h"
#include "core/tempfolder.h"
#include "debug.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/resources.h"
#include "platform/uihost.h"
#include "raw_shell.h"
#include "riavvio.h"
#include "sim_receiver.h"
#include "sim_scenarios.h"
#include "simplewait.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using qb::sim::Scenario;
using qb::sim::SimReceiver;

const QString kEnigma = "/var/tuxbox/config/enigma";
constexpr int kImageSize = 6 * 1024 * 1024;

// Wall-clock milliseconds: the receiver's files carry the same clock in their times.
double nowMs() {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

double fileTimeMs(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return double(st.st_mtim.tv_sec) * 1000.0 + double(st.st_mtim.tv_nsec) / 1e6;
}

// CPU time of the calling thread (the user-interface thread: where the program waits).
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A flash image as the receiver takes it: big-endian cramfs head with the file size, the signature.
QByteArray makeImage(int size) {
    QByteArray img(size, '\0');
    for (int i = 0; i < size; ++i)
        img[i] = char((i * 7 + 3) & 0x7F);
    const unsigned char head[8] = {
        0x28, 0xCD, 0x3D, 0x45, uchar(size >> 24), uchar(size >> 16), uchar(size >> 8), uchar(size)};
    for (int i = 0; i < 8; ++i)
        img[i] = char(head[i]);
    img.replace(16, 16, "Compressed ROMFS");
    return img;
}

// The user's channel settings, on the receiver and in a settings folder.
QMap<QString, QByteArray> userSettings() {
    QMap<QString, QByteArray> files;
    files["/var/etc/satellites.xml"] = QByteArray(20000, 's');
    for (const char* name : {"bouquets.tv", "bouquets.radio", "userbouquet.favourites.tv",
                             "userbouquet.news.tv", "userbouquet.radio.radio", "services", "services.locked",
                             "config", "registry", "playlist.epl", "timeOffsetMap", "timers"})
        files[kEnigma + "/" + name] = QByteArray(QByteArray(name) == "services" ? 150000 : 3000, 'x');
    return files;
}

// A 6 MB flash image as un takes it apart: a big-endian cramfs of a small tree with its start
// script, padded to block 2304, then a squashfs of about 5 MB that does not compress.
QByteArray makeMultibootImage(const QString& work) {
    auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            throw std::runtime_error(
                (program + " failed: " + QString::fromLocal8Bit(p.readAll())).toStdString());
    };
    writeFile(work + "/cram/etc/init.d/rcS",
              "#!/bin/sh\nmount -t jffs2 /dev/mtdblock/1 /var\n/bin/enigma &\n");
    writeFile(work + "/cram/bin/tool", QByteArray(200000, 't'));
    writeFile(work + "/cram/var_init/etc/satellites.xml", "<satellites/>\n");
    QByteArray noise(5 * 1024 * 1024, '\0');
    quint32 x = 2463534242u;
    for (char& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = char(x);
    }
    writeFile(work + "/sq/usr/share/data", noise);
    writeFile(work + "/sq/etc/version", "squashfs part\n");
    run("mkfs.cramfs", {"-N", "big", work + "/cram", work + "/cram.img"});
    run("mksquashfs",
        {work + "/sq", work + "/sq.img", "-noappend", "-quiet", "-comp", "gzip", "-no-progress"});
    QFile cram(work + "/cram.img"), sq(work + "/sq.img");
    if (!cram.open(QIODevice::ReadOnly) || !sq.open(QIODevice::ReadOnly))
        throw std::runtime_error("no image parts");
    QByteArray img = cram.readAll();
    if (img.size() > 2304 * 512) throw std::runtime_error("cramfs part too large");
    img.append(QByteArray(2304 * 512 - int(img.size()), '\0'));
    return img + sq.readAll();
}

// --- what a run is measured against ---

// Where a part's figure comes from, printed beside it.
const char* const kReplayShell = "replay: bare telnet client";
const char* const kReplayFtp = "replay: curl";
const char* const kReplayQuit = "replay: bare FTP client";
const char* const kToolLines = "trace: the tool's lines";
const char* const kFlagFile = "trace: flag file, tool's end line";
const char* const kDowntime = "trace: simulator's reboot";
const char* const kSettleTrace = "trace: the program's Settle";
const char* const kAttemptTrace = "trace: downtime / attempt length";
const char* const kPackFloor = "reference: faster of zip -1, library alone";
const char* const kUnpackFloor = "reference: faster of unzip, library alone";
const char* const kZipTool = "reference: zip -1, same files";
const char* const kUnzipTool = "reference: unzip, same files";
const char* const kLibraryAlone = "the archive library alone, same files";

struct Part {
    QString name;
    double ms = 0;
    QString source;
};

struct RunResult {
    bool ok = false;
    QString failure;
    double totalMs = 0;
    std::vector<Part> unavoidable;
    std::vector<Part> prescribed;
    std::vector<Part> references; // what a floor was chosen from, shown beside it, not counted
    double overlapMs = 0; // unavoidable parts and prescribed waits that ran at the same time
};

// The program in this process, as the end-to-end tests have it: language texts loaded, captions set,
// the wait windows made, every box answered by a script.
class Program {
  public:
    QTemporaryDir home;
    qb::ScriptedResponder ui;
    qb::UiResponder* previous = qb::UiHost::responder();
    std::mutex piecesMutex;
    std::vector<std::pair<double, QByteArray>> pieces; // what the telnet reader took in, when
    std::map<QString, QString> uploads;                // what Put sent, by its remote path as given
    std::vector<std::pair<double, int>> settles;       // each Settle the program took: when, its polls
    static inline bool trace = false;                  // --trace: the log lines with their times
    std::vector<std::pair<double, QString>> logTimes;

    Program() {
        qputenv("QB_HOME", home.filePath("app").toLocal8Bit());
        qputenv("TMPDIR", home.filePath("tmp").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        QDir().mkpath(home.filePath("app/Locale"));
        QDir().mkpath(home.filePath("tmp"));
        QFile::copy(QB_SOURCE_DIR "/app/Locale/English.locale.txt",
                    home.filePath("app/Locale/English.locale.txt"));
        qb::UiHost::setResponder(&ui);
        DebugWindow = new TDebugWindow;
        Form1 = new TForm1;
        WAITform = new TWAITform;
        SimpleWaitForm = new TSimpleWaitForm;
        WND_RIAVVIO = new TWND_RIAVVIO;
        Form1->FormShow();
        Form1->TempFolder = qb::LocalTempFolderPath();
        Form1->IP->setText("127.0.0.1");
        QObject::connect(DebugWindow->Memo1, &QPlainTextEdit::textChanged, [this] {
            if (trace) logTimes.emplace_back(nowMs(), DebugWindow->Memo1->document()->lastBlock().text());
        });
        if (trace) // the FTP client logs only for a listener
            QObject::connect(&Form1->IdFTP1, &qb::FtpClient::OnLog,
                             [this](const QString& line) { logTimes.emplace_back(nowMs(), "ftp " + line); });
        Form1->IdFTP1.TestPutting = [this](const QString& local, const QString& remote) {
            // A link costs nothing and keeps the file after the program has removed its copy.
            const QString keep = home.filePath("uploads/" + QString::number(uploads.size()));
            QDir().mkpath(home.filePath("uploads"));
            if (::link(QFile::encodeName(local).constData(), QFile::encodeName(keep).constData()) != 0)
                QFile::copy(local, keep);
            uploads[remote] = keep;
        };
        Form1->TestSettling = [this](int polls) { settles.emplace_back(nowMs(), polls); };
        Form1->IdTelnet1.TestPieceArrived = [this](const QByteArray& piece) {
            std::lock_guard<std::mutex> lock(piecesMutex);
            pieces.emplace_back(nowMs(), piece);
        };
    }
    ~Program() {
        Form1->IdTelnet1.TestPieceArrived = nullptr;
        Form1->IdFTP1.TestPutting = nullptr;
        Form1->TestSettling = nullptr;
        delete WND_RIAVVIO;
        WND_RIAVVIO = nullptr;
        delete SimpleWaitForm;
        SimpleWaitForm = nullptr;
        delete WAITform;
        WAITform = nullptr;
        delete Form1;
        Form1 = nullptr;
        delete DebugWindow;
        DebugWindow = nullptr;
        qb::UiHost::setResponder(previous);
    }
    void login(const Scenario& s) {
        Form1->Login->setText(s.user);
        Form1->Password->setText(s.password);
    }
    // When the text had arrived whole (it may come in several pieces), first after from; 0 when never.
    // With wholeLine, only where it stands as a line of its own (a tool's start line as the shell
    // echoes it after the prompt), not where a longer line names it (the program's checks of the
    // tool's file name it too).
    double arrival(const QByteArray& text, double from = 0, bool wholeLine = false) {
        std::lock_guard<std::mutex> lock(piecesMutex);
        QByteArray joined;
        std::vector<std::pair<qsizetype, double>> ends; // where each piece ends in joined, and when
        for (const auto& [t, piece] : pieces) {
            if (t < from) continue;
            joined += piece;
            ends.emplace_back(joined.size(), t);
        }
        qsizetype at = joined.indexOf(text);
        while (wholeLine && at >= 0 && !standsAlone(joined, at, text.size()))
            at = joined.indexOf(text, at + 1);
        if (at < 0) return 0;
        for (const auto& [end, t] : ends)
            if (end >= at + text.size()) return t;
        return 0;
    }
    // The text at [at, at + size) of the received bytes is a line of its own: after it a line end
    // or the exit-status marker of a checked line, and before it a line end, the prompt or the
    // terminal query the prompt ends with (ESC [ 6 n).
    static bool standsAlone(const QByteArray& bytes, qsizetype at, qsizetype size) {
        const qsizetype after = at + size;
        if (after >= bytes.size()) return false;
        if (bytes[after] != '\r' && bytes[after] != '\n' && bytes.mid(after, 8) != "; qbrc=$") return false;
        qsizetype before = at;
        if (before >= 4 && bytes.mid(before - 4, 4) == "\x1b[6n") before -= 4;
        return before == 0 || bytes[before - 1] == '\n' || bytes[before - 1] == '\r' || bytes[before - 1] == '>';
    }
    // A new run: what the last one received and showed is forgotten.
    void reset() {
        {
            std::lock_guard<std::mutex> lock(piecesMutex);
            pieces.clear();
        }
        logTimes.clear();
        uploads.clear();
        settles.clear();
        QDir(home.filePath("uploads")).removeRecursively();
        ui.boxes.clear();
        ui.boxAnswers.clear();
        ui.beeps.clear();
    }
    QString lastBox() const { return ui.boxes.empty() ? QString() : ui.boxes.back().text; }
    QString log() const {
        Form1->FlushLog();
        return DebugWindow->Memo1->toPlainText();
    }
};

// The receiver's downtime as the simulator has it: from the reboot request (rb's line in
// fp0.reboots) until it is up again.
class DowntimeWatch {
  public:
    explicit DowntimeWatch(SimReceiver& r) : receiver_(r), thread_([this] { loop(); }) {}
    ~DowntimeWatch() {
        quit_ = true;
        thread_.join();
    }
    double downAtMs() const { return downAt_.load(); }
    double upAtMs() const { return upAt_.load(); }

  private:
    void loop() {
        const int before = receiver_.rebootCount();
        while (!quit_ && receiver_.rebootCount() == before)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (!quit_) downAt_ = nowMs();
        while (!quit_ && !receiver_.isUp())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (!quit_) upAt_ = nowMs();
    }
    SimReceiver& receiver_;
    std::atomic<bool> quit_{false};
    std::atomic<double> downAt_{0};
    std::atomic<double> upAt_{0};
    std::thread thread_;
};

// When a file of the receiver was last written whole (closed after writing), seen from outside:
// the flag files that sv and rs wait for.
class FileArrivalWatch {
  public:
    FileArrivalWatch(const QString& folder, const QString& name)
        : name_(QFile::encodeName(name).toStdString()), folder_(folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CLOSE_WRITE) < 0)
            throw std::runtime_error("inotify is not available");
        thread_ = std::thread([this] { loop(); });
    }
    ~FileArrivalWatch() {
        quit_ = true;
        thread_.join();
        ::close(fd_);
    }
    double lastMs() const { return last_.load(); }

  private:
    void loop() {
        alignas(inotify_event) char buffer[4096];
        while (!quit_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const double woke = nowMs();
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t i = 0; i + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
                if (e->len && name_ == e->name) {
                    // On a loaded machine this thread may wake long after the file came (after the
                    // tool's next line even): the file's own time says when it was written.
                    const double written = fileTimeMs(folder_ + "/" + QFile::decodeName(e->name));
                    last_ = written > 0 && written <= woke ? written : woke;
                }
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
    std::string name_;
    QString folder_;
    int fd_ = -1;
    std::atomic<bool> quit_{false};
    std::atomic<double> last_{0};
    std::thread thread_;
};

// --- the floors: the same shell lines by a bare client, the same transfers by curl ---

// The shell sessions of the command log: the lines after each prompt setting, without the ones that
// start a receiver tool (those are measured as the tool's own run).
std::vector<QStringList> shellSessions(const QStringList& log, const QStringList& toolLines) {
    std::vector<QStringList> sessions;
    for (const QString& line : log) {
        if (line == "PS1=\"QB>\"") {
            sessions.emplace_back();
            continue;
        }
        if (sessions.empty() || toolLines.contains(QString::fromStdString(
                                    qb::ResponseWatchers::withoutMarker(line.toStdString()))))
            continue;
        sessions.back() << line;
    }
    return sessions;
}

double replayShell(const std::vector<QStringList>& sessions, const Scenario& s, int* lines) {
    double total = 0;
    *lines = 0;
    for (const QStringList& session : sessions) {
        RawShell shell;
        const double t0 = nowMs();
        if (!shell.connect() || !shell.login(s.user.toStdString(), s.password.toStdString()))
            throw std::runtime_error("the bare client could not log in");
        for (const QString& line : session) {
            // A line holding a CR gets the extra prompt the program waits for too.
            const QByteArray bytes = line.toLatin1();
            const double l0 = nowMs();
            if (!shell.run(bytes.toStdString()))
                throw std::runtime_error("no prompt after " + line.toStdString());
            if (Program::trace)
                std::fprintf(stderr, "replay %6.1f %s\n", nowMs() - l0, qPrintable(line.left(70)));
            for (int extra = int(bytes.count('\r')); extra > 0; --extra)
                shell.run("");
            ++*lines;
        }
        // The logout as the program does it: the connection closed.
        const std::string text = Program::trace ? shell.text() : std::string();
        shell.close();
        total += nowMs() - t0;
        if (Program::trace) {
            QByteArray t = QByteArray::fromStdString(text);
            t.replace('\r', "\\r").replace('\n', "\\n\n").replace('\x1b', "<ESC>");
            std::fprintf(stderr, "--- bare session ---\n%s\n", t.constData());
        }
    }
    return total;
}

struct Transfer {
    bool upload = false;
    bool listing = false; // NLST of a folder
    QString remote;       // absolute
    QString sent;         // the path as the command gave it
    QStringList before;   // the session's other commands since the transfer before (SIZE, SITE, ...)
    QStringList after;    // the last transfer's: the session's commands after it
};

// The transfers of each FTP session of the server's log, with the session's current folder followed,
// and the commands the program sent between them that libcurl does not send for a transfer of its
// own (its login's PWD, PASV, the TYPE and, before a download, the SIZE right before the transfer).
std::vector<std::vector<Transfer>> ftpSessions(const QStringList& log) {
    std::vector<std::vector<Transfer>> sessions;
    QString cwd = "/";
    QStringList others;
    bool justLoggedIn = false;
    auto absolute = [&](const QString& p) {
        if (p.startsWith('/')) return QDir::cleanPath(p);
        return QDir::cleanPath(cwd + "/" + p);
    };
    auto endSession = [&] {
        if (!sessions.empty() && !sessions.back().empty()) sessions.back().back().after = others;
        others.clear();
    };
    for (const QString& line : log) {
        const QString command = line.section(" => ", 0, 0);
        const QString reply = line.section(" => ", 1);
        if (command == "(connect)") {
            endSession();
            sessions.emplace_back();
            cwd = "/";
            continue;
        }
        if (sessions.empty()) continue;
        const QString verb = command.section(' ', 0, 0).toUpper();
        const QString arg = command.section(' ', 1);
        const bool afterLogin = justLoggedIn;
        justLoggedIn = verb == "PASS";
        if (verb == "USER" || verb == "PASS" || verb == "QUIT" || verb == "PASV") continue;
        if (verb == "PWD" && afterLogin) continue;
        if (verb == "CWD" && reply.startsWith("250")) cwd = absolute(arg);
        if (verb == "STOR" || verb == "RETR" || verb == "NLST") {
            if (!reply.contains("226")) continue;
            if (verb == "RETR" && !others.isEmpty() && others.last() == "SIZE " + arg) others.removeLast();
            if (!others.isEmpty() && others.last().startsWith("TYPE ")) others.removeLast();
            sessions.back().push_back({verb == "STOR", verb == "NLST", absolute(arg), arg, others, {}});
            others.clear();
            continue;
        }
        if (reply.startsWith('2') || reply.startsWith('3')) others << command;
    }
    endSession();
    return sessions;
}

// Runs curl; its wall time, or -1 when it failed.
double runCurl(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    const double t0 = nowMs();
    p.start("curl", args);
    if (!p.waitForFinished(10 * 60 * 1000) || p.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    const double t = nowMs() - t0;
    if (out) *out = QString::fromLatin1(p.readAllStandardOutput());
    return t;
}

// Runs curl whose -w lines go to its unbuffered standard error ("%{stderr}"): each line with the
// time it arrived. False when curl failed.
bool runCurlTimed(const QStringList& args, std::vector<std::pair<double, double>>* lines) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setReadChannel(QProcess::StandardError);
    p.start("curl", args);
    QByteArray pending, errors;
    auto take = [&] {
        const double at = nowMs();
        pending += p.readAllStandardError();
        for (int end; (end = int(pending.indexOf('\n'))) >= 0; pending.remove(0, end + 1)) {
            const QByteArray line = pending.left(end).trimmed();
            bool ok = false;
            const double value = line.toDouble(&ok);
            if (ok)
                lines->push_back({value * 1000, at});
            else
                errors += line + "\n";
        }
    };
    const double deadline = nowMs() + 10 * 60 * 1000;
    while (p.state() != QProcess::NotRunning && nowMs() < deadline) {
        if (p.waitForReadyRead(100)) take();
    }
    p.waitForFinished(1000);
    take();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", errors.constData());
        return false;
    }
    return true;
}

QStringList curlLogin(const Scenario& s) {
    QStringList args{"-s", "-S", "--disable-epsv", "--ftp-method", "nocwd", "-u", s.user + ":" + s.password};
    return args;
}

// Each FTP session's transfers by curl in one invocation (one login, one connection), uploads into
// a scratch folder so that nothing of the receiver changes. A transfer's share is curl's own time
// for it and for what curl does before it: the first one's time_total (the login in it), then the
// time from the end of the one before to its own end, as curl reports the ends. The tool's own
// work between two transfers (closing the file, setting up the next request) belongs to the job
// as the program's does; curl's start and exit do not.
double replayFtp(const std::vector<std::vector<Transfer>>& sessions, const Scenario& s, SimReceiver& receiver,
                 const std::map<QString, QString>& sources, const QString& scratch, int* files) {
    double total = 0;
    *files = 0;
    int n = 0;
    for (const auto& session : sessions) {
        if (session.empty()) continue;
        QStringList args = curlLogin(s);
        bool first = true;
        // The receiver stays as it was: the other commands name the scratch copies of this
        // session's uploads, and a delete of anything else names a file that is not there.
        std::map<QString, QString> scratchOf;
        auto other = [&](const QString& command) {
            const QString verb = command.section(' ', 0, 0).toUpper();
            QString path = command.section(' ', -1);
            if (!path.startsWith('/')) path = "/" + path;
            const auto it = scratchOf.find(QDir::cleanPath(path));
            QString sent = command;
            if (it != scratchOf.end())
                sent = command.section(' ', 0, -2) + " " + it->second;
            else if (verb == "DELE" || verb == "RMD" || verb == "RNFR" || verb == "RNTO" || verb == "MKD")
                sent = verb + " /tmp/qbbench-not-there";
            return "*" + sent; // answered as the program was answered, or refused: either way a reply
        };
        for (const Transfer& t : session) {
            if (!first) args << "--next" << curlLogin(s);
            first = false;
            args << "-w"
                 << "%{stderr}%{time_total}\n";
            for (const QString& command : t.before)
                args << "-Q" << other(command);
            const QString name = QString::number(++n);
            if (t.listing) {
                args << "-l"
                     << "-o" << scratch + "/" + name << "ftp://127.0.0.1" + t.remote + "/";
            } else if (t.upload) {
                QString local = receiver.rootPath() + t.remote;
                // The file the program sent (its uploads are linked as they start), else the
                // receiver's copy.
                auto it = sources.find(t.sent);
                if (it != sources.end()) local = it->second;
                if (!QFileInfo::exists(local))
                    throw std::runtime_error("no source for " + t.remote.toStdString());
                args << "-T" << local << "ftp://127.0.0.1/tmp/qbbench-" + name;
                scratchOf[t.remote] = "/tmp/qbbench-" + name;
            } else {
                args << "-o" << scratch + "/" + name << "ftp://127.0.0.1" + t.remote;
            }
            for (const QString& command : t.after)
                args << "-Q"
                     << "-" + other(command);
            ++*files;
        }
        // Each transfer's share, the median of three replays. curl 7.88 at times sleeps out a
        // whole second of its poll before it connects a data connection (the program's own loop
        // polls in milliseconds), more often under load, and then maybe in every replay of the
        // same transfer: such seconds are not counted. A share is measured against the least of
        // its replays, and that against the least shares of the session's other transfers (no
        // transfer here takes near a second on loopback).
        std::vector<std::vector<double>> runs;
        for (int replay = 0; replay < 3; ++replay) {
            std::vector<std::pair<double, double>> lines;
            if (!runCurlTimed(args, &lines) || lines.size() != session.size())
                throw std::runtime_error("curl could not replay the transfers");
            runs.resize(lines.size());
            for (size_t i = 0; i < lines.size(); ++i)
                runs[i].push_back(i == 0 ? lines[0].first : lines[i].second - lines[i - 1].second);
        }
        auto sleptOut = [](double t, double base) {
            return t - base > 900 ? 1000 * std::round((t - base) / 1000) : 0.0;
        };
        std::vector<double> leastOf;
        for (const std::vector<double>& v : runs)
            leastOf.push_back(*std::min_element(v.begin(), v.end()));
        const double usual = *std::min_element(leastOf.begin(), leastOf.end());
        std::vector<double> best;
        for (size_t i = 0; i < runs.size(); ++i) {
            const double least = leastOf[i] - sleptOut(leastOf[i], usual);
            for (double& t : runs[i])
                t -= sleptOut(t, least);
            best.push_back(median(runs[i]));
        }
        if (Program::trace)
            for (size_t i = 0; i < best.size(); ++i)
                std::fprintf(stderr, "curl replay %6.2f %s\n", best[i], qPrintable(session[i].remote));
        total += std::accumulate(best.begin(), best.end(), 0.0);
    }
    return total;
}

// The FTP sessions of the server's log that the program ended with QUIT.
int ftpLogouts(const QStringList& log) {
    int n = 0;
    for (const QString& line : log)
        if (line.section(" => ", 0, 0).section(' ', 0, 0).toUpper() == "QUIT") ++n;
    return n;
}

// Each logout as a bare client does it: QUIT and the server's goodbye, after a login of its own
// (curl's replay ends its session after its last transfer's time). The median of three per logout.
double replayFtpLogouts(int logouts, const Scenario& s) {
    auto reply = [](int fd, std::string& pending) {
        for (;;) {
            // A reply's last line: three digits and a space.
            for (size_t start = 0, end; (end = pending.find("\r\n", start)) != std::string::npos; start = end + 2) {
                if (end - start >= 4 && pending[start + 3] == ' ') {
                    const int code = std::atoi(pending.substr(start, 3).c_str());
                    pending.erase(0, end + 2);
                    return code;
                }
            }
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, 10000) <= 0) return 0;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return 0;
            pending.append(buf, size_t(n));
        }
    };
    auto command = [&](int fd, std::string& pending, const std::string& line) {
        const std::string bytes = line + "\r\n";
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) return 0;
        return reply(fd, pending);
    };
    double total = 0;
    for (int i = 0; i < logouts; ++i) {
        std::vector<double> times;
        for (int replay = 0; replay < 3; ++replay) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(21);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string pending;
            const bool in = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                            reply(fd, pending) == 220 && command(fd, pending, "USER " + s.user.toStdString()) == 331 &&
                            command(fd, pending, "PASS " + s.password.toStdString()) == 230;
            const double t0 = nowMs();
            const int code = in ? command(fd, pending, "QUIT") : 0;
            const double t = nowMs() - t0;
            ::close(fd);
            if (code != 221) throw std::runtime_error("the bare FTP client could not log out");
            times.push_back(t);
        }
        total += median(times);
    }
    return total;
}

// --- the workflows ---

struct Context {
    Program* program = nullptr;
    SimReceiver* receiver = nullptr;
    Scenario scenario;
    QString work;          // a scratch folder of this run
    QStringList toolLines; // shell lines that start a receiver tool
    double startedMs = 0;
    std::unique_ptr<DowntimeWatch> downtime; // armed by a workflow that restarts the receiver
    std::unique_ptr<FileArrivalWatch> flag;  // armed by a workflow whose tool waits for a flag file

    // A receiver tool's own run, from its lines as they arrived (not as fast as the program
    // handled them): from the echo of its start line to its last line; 0 when either is missing.
    double toolRun(const QByteArray& startLine, const QByteArray& lastLine) const {
        const double start = program->arrival(startLine, startedMs, true);
        const double end = start ? program->arrival(lastLine, start) : 0;
        return start && end ? end - start : 0;
    }
};

// When the flag file that lets sv or rs go on to the cramfs partition arrived, between the tool's
// jffs2 end line and its first cramfs line (the tool looks for it in its own rhythm, which is part
// of its run); 0 when it was not seen there.
double flagArrival(Context& c, double after, double before) {
    const double at = c.flag ? c.flag->lastMs() : 0;
    c.flag.reset();
    return at >= after && at <= before ? at : 0;
}

struct Workflow {
    const char* name;
    std::function<void(Context&)> prepare; // scenario and local files; before the receiver starts
    std::function<QString(Context&)> run;  // drives the program; '' when it ended as it should
    // Adds the workflow's own unavoidable parts (tools, downtime) and prescribed waits.
    std::function<void(Context&, RunResult&)> account;
};

void addSettingsFiles(Scenario& s) {
    const auto files = userSettings();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        s.files[it.key()] = it.value();
}

// An archive as the program writes it, from local files.
void writeArchive(const QString& path, const char* marker, const QByteArray& label, std::int32_t value,
                  const QStringList& files) {
    qb::TZip zip;
    zip.Overwrite = true;
    std::copy_n(marker, 16, zip.ArcMarker.begin());
    std::copy_n(label.constData(), std::min<qsizetype>(label.size(), 31), zip.ArcLabel.begin());
    zip.ArcValue = value;
    std::vector<std::string> list;
    for (const QString& f : files)
        list.push_back(f.toStdString());
    if (!zip.Compress(path.toStdString(), list, "")) throw std::runtime_error("archive not written");
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A reference tool's whole run (its process started and reaped), in dir; throws when it fails.
double timeTool(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const double t0 = nowMs();
    p.start(program, args);
    const bool finished = p.waitForFinished(10 * 60 * 1000);
    const double t = nowMs() - t0;
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error((program + " failed: " + QString::fromLocal8Bit(p.readAll())).toStdString());
    return t;
}

// A floor measured apart from the run: the best of three, since on a loaded machine one try may
// take longer than the program's own work took in the run.
constexpr int kFloorTries = 3;
template <class F> double bestOf(F measure) {
    double best = measure();
    for (int i = 1; i < kFloorTries; ++i)
        best = std::min(best, measure());
    return best;
}

// The archive step's floor: the faster of the reference tool and the archive library on its own
// (no progress handler, nothing else of the program) on the same files. A library slower than
// the reference cannot raise the floor, and one faster than it leaves the program's own share of
// the step (its progress handling, its events) in the remainder. Both are shown beside the floor.
void addArchiveFloor(RunResult& r, const QString& what, double reference, const char* referenceSource,
                     double library, const char* floorSource) {
    r.unavoidable.push_back({what, std::min(reference, library), floorSource});
    r.references.push_back({what + ": the reference tool", reference, referenceSource});
    r.references.push_back({what + ": the library alone", library, kLibraryAlone});
}

// Packing: zip -1 and the library on the same files, under the same names.
void addPackFloor(RunResult& r, const QString& what, const std::vector<QByteArray>& contents,
                  const QStringList& names) {
    QTemporaryDir d;
    QStringList paths;
    for (size_t i = 0; i < contents.size(); ++i) {
        writeFile(d.filePath(names[int(i)]), contents[i]);
        paths << d.filePath(names[int(i)]);
    }
    const double zip = bestOf([&] {
        QFile::remove(d.filePath("a.zip"));
        return timeTool("zip", QStringList{"-1", "-q", "-X", "a.zip"} + names, d.path());
    });
    const double library = bestOf([&] {
        qb::TZip z;
        z.Overwrite = true;
        std::vector<std::string> list;
        for (const QString& p : paths)
            list.push_back(p.toStdString());
        const double t0 = nowMs();
        if (!z.Compress(d.filePath("a.qbz").toStdString(), list, "")) throw std::runtime_error("the library failed");
        return nowMs() - t0;
    });
    addArchiveFloor(r, what, zip, kZipTool, library, kPackFloor);
}

// Unpacking: unzip of the same files packed by zip -1 beforehand, and the library on the archive
// the program read.
void addUnpackFloor(RunResult& r, const QString& what, const QStringList& files, const QString& archive) {
    QTemporaryDir d;
    QStringList names;
    for (const QString& f : files) {
        names << QFileInfo(f).fileName();
        if (!QFile::copy(f, d.filePath(names.back()))) throw std::runtime_error("cannot copy " + f.toStdString());
    }
    timeTool("zip", QStringList{"-1", "-q", "-X", "-m", "a.zip"} + names, d.path());
    const double unzip = bestOf([&] { return timeTool("unzip", {"-q", "-o", "a.zip", "-d", "out"}, d.path()); });
    const double library = bestOf([&] {
        QTemporaryDir out;
        qb::TUnZip u;
        u.Overwrite = true;
        u.ArcName = archive.toStdString();
        u.SetExtrPath(out.path().toStdString());
        const double t0 = nowMs();
        if (!u.Extract()) throw std::runtime_error("the library could not read " + archive.toStdString());
        return nowMs() - t0;
    });
    addArchiveFloor(r, what, unzip, kUnzipTool, library, kUnpackFloor);
}

// An image folder's files: a big one that packs badly and a few small ones.
void addImageFiles(Scenario& s, const QString& folder) {
    QByteArray big(4 * 1024 * 1024, '\0');
    quint32 x = 12345;
    for (auto& ch : big) {
        x = x * 1664525u + 1013904223u;
        ch = char(x >> 24);
    }
    s.files[folder + "/boot/big.img"] = big;
    for (int i = 0; i < 20; ++i)
        s.files[folder + "/etc/file" + QString::number(i)] = QByteArray(2000 + i, 'e');
    s.files[folder + "/Image.info"] = "name=Bench\n";
}

// The program's state after detecting the disk-set receiver's hard disk, without the detection.
void useDiskSet() {
    Form1->MountPoint = "/hdd";
    Form1->MountDevice = "hard disk";
    Form1->LB_inflash->clear();
    Form1->LB_inflash->addItem(qb::sim::kDiskSet[0]);
    Form1->LB_img->clear();
    for (const QString& n : qb::sim::kDiskSet.mid(1))
        Form1->LB_img->addItem(n);
    Form1->ImageCount = int(qb::sim::kDiskSet.size());
    Form1->BootImage = 2;
    Form1->SB_Multiboot->setChecked(true);
}

// One entry per workflow. A new one (the multiboot install, a list operation, the backups) gives
// its scenario and local files, drives its handler with the scripted answers, and adds its tools'
// runs (Context::toolRun with the tool's start line and last line), any downtime (arm
// Context::downtime before the run) and the program's fixed waits it passes through, by name. The
// shell lines and FTP transfers of every entry are replayed as floors without more work.
std::vector<Workflow> workflows() {
    std::vector<Workflow> table;

    // The flash of a 6 MB image in receiver mode: the settings copied first and put back after the restart.
    table.push_back(
        {"flash of a 6 MB image",
         [](Context& c) {
             addSettingsFiles(c.scenario);
             writeFile(c.work + "/image.img", makeImage(kImageSize));
             c.toolLines = {"/tmp/ew"};
         },
         [](Context& c) {
             c.program->ui.boxAnswers = {qb::BoxResult::Yes};
             c.downtime = std::make_unique<DowntimeWatch>(*c.receiver);
             qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(c.work + "/image.img"); });
             const QString end = Form1->GetStr(43) + " \"image.img\" " + Form1->GetStr(44);
             if (!c.program->lastBox().startsWith(end)) return c.program->lastBox();
             if (c.receiver->flash(0).left(kImageSize) != makeImage(kImageSize))
                 return QString("flash not written");
             return QString();
         },
         [](Context& c, RunResult& r) {
             const double upAt = c.downtime ? c.downtime->upAtMs() : 0;
             const double downAt = c.downtime ? c.downtime->downAtMs() : 0;
             c.downtime.reset();
             const double ewStart = c.program->arrival("/tmp/ew", c.startedMs, true);
             const double announced = c.program->arrival("--- REBOOT ---", ewStart);
             const double requested = fileTimeMs(c.receiver->rootPath() + "/dev/dbox/fp0.reboots");
             if (!ewStart || !announced || !requested || !upAt || !downAt)
                 throw std::runtime_error(QString("the flash's timeline is incomplete: ew %1, announced %2, "
                                                  "requested %3, down %4, up %5")
                                              .arg(ewStart - c.startedMs)
                                              .arg(announced - c.startedMs)
                                              .arg(requested - c.startedMs)
                                              .arg(downAt - c.startedMs)
                                              .arg(upAt - c.startedMs)
                                              .toStdString());
             r.unavoidable.push_back(
                 {"ew's own run (its start line to rb's reboot request)", requested - ewStart, kToolLines});
             r.unavoidable.push_back(
                 {"receiver down (reboot request to up again)", upAt - requested, kDowntime});
             // The prescribed road after ew's announcement: disconnect, settle, then attempts of
             // kReconnectPolls polls (one that meets the old system waits until it goes down) until
             // one starts while the receiver is up, then settle again. The settles are the ones the
             // program took (counted with the others from its trace); the attempts follow from
             // when the receiver went down and came up.
             double settle = -1;
             for (const auto& [at, polls] : c.program->settles)
                 if (at >= announced && polls == TForm1::kSettlePolls) {
                     settle = polls * TForm1::kPollMs;
                     break;
                 }
             if (settle < 0) throw std::runtime_error("no settle after the restart's announcement");
             const double attempt = TForm1::kReconnectPolls * TForm1::kPollMs;
             const double first = announced + settle;
             const double start = std::max(first, downAt);
             const int failed = upAt > start ? int(std::ceil((upAt - start) / attempt)) : 0;
             r.prescribed.push_back(
                 {QString("reconnect attempts while down, %1 x kReconnectPolls x kPollMs (%1 x %2 x %3 ms)")
                      .arg(failed)
                      .arg(TForm1::kReconnectPolls)
                      .arg(TForm1::kPollMs),
                  failed * attempt, kAttemptTrace});
             // ew's end and the downtime ran during the first settle and the attempts.
             const double critical = (announced - ewStart) + settle + (start - first) + failed * attempt;
             r.overlapMs = (requested - ewStart) + (upAt - requested) + settle + failed * attempt - critical;
         }});

    // The send button: the settings folder to the receiver, which reloads it.
    table.push_back({"settings send",
                     [](Context& c) {
                         const auto files = userSettings();
                         for (auto it = files.cbegin(); it != files.cend(); ++it)
                             writeFile(c.work + "/folder/" + QFileInfo(it.key()).fileName(), it.value());
                         addSettingsFiles(c.scenario);
                     },
                     [](Context& c) {
                         Form1->SettingsFolder = c.work + "/folder";
                         Form1->SB_inviaSettingsClick();
                         return c.program->lastBox() == Form1->GetStr(122) ? QString() : c.program->lastBox();
                     },
                     [](Context&, RunResult&) {}});

    // The receive button: the receiver's settings into "My Last Settings".
    table.push_back({"settings receive", [](Context& c) { addSettingsFiles(c.scenario); },
                     [](Context& c) {
                         Form1->SB_riceviSettingsClick();
                         return c.program->lastBox() == Form1->GetStr(259) ? QString() : c.program->lastBox();
                     },
                     [](Context&, RunResult&) {}});

    // The multiboot install of a 6 MB image on the hard disk: the settings copied to the PC, un,
    // unc and the image uploaded, un's unpack (unc under qemu), the image folder finished, the boot
    // menu entry, the settings copied into the new image.
    table.push_back({"multiboot install of a 6 MB image",
                     [](Context& c) {
                         addSettingsFiles(c.scenario);
                         c.scenario.loopMounts = true;
                         c.scenario.files["/hdd/tools/lcdmenu.conf"] = qb::sim::bootMenuBytes({"Flash"}, 0);
                         writeFile(c.work + "/install.img", makeMultibootImage(c.work + "/parts"));
                         writeFile(c.work + "/un", qb::CarriedTool("UN"));
                         writeFile(c.work + "/unc", qb::CarriedTool("UNC"));
                         c.toolLines = {"/hdd/un image/0 /hdd"};
                     },
                     [](Context& c) {
                         // The state the detection leaves for this device.
                         Form1->MountPoint = "/hdd";
                         Form1->MountDevice = "hard disk";
                         Form1->LB_inflash->clear();
                         Form1->LB_inflash->addItem("Flash");
                         Form1->LB_img->clear();
                         Form1->ImageCount = 1;
                         Form1->BootImage = 0;
                         Form1->FreeSpaceKb = 1000000;
                         Form1->MB_chkboxCOPY->setChecked(true);
                         Form1->MB_chkbox5->setChecked(true);
                         Form1->MB_chkbox6->setChecked(false);
                         c.program->ui.boxAnswers = {qb::BoxResult::Yes};
                         QTimer name;
                         name.setInterval(1);
                         QObject::connect(&name, &QTimer::timeout, [&] {
                             if (!WAITform->isVisible() || !WAITform->ImageNameEdit->isVisible()) return;
                             name.stop();
                             WAITform->ImageNameEdit->setText("Bench");
                             WAITform->ImageNameOkButton->click();
                         });
                         name.start();
                         qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(c.work + "/install.img"); });
                         if (c.program->lastBox() != Form1->GetStr(83)) return c.program->lastBox();
                         if (c.receiver->file("/hdd/image/0/Image.info") != "name=Bench\n")
                             return QString("no Image.info");
                         return QString();
                     },
                     [](Context& c, RunResult& r) {
                         r.unavoidable.push_back({"un's own run (its start line to \"--- DONE!\")",
                                                  c.toolRun("/hdd/un image/0 /hdd", "--- DONE!"), kToolLines});
                     }});

    // The flash backup: sv reads both partitions, the program fetches them and writes the archive.
    table.push_back(
        {"flash backup",
         [](Context& c) {
             writeFile(c.work + "/sv", qb::CarriedTool("SV"));
             c.toolLines = {"/tmp/sv"};
         },
         [](Context& c) {
             c.program->ui.dialogAnswers = {c.work + "/flash.qbz"};
             c.flag = std::make_unique<FileArrivalWatch>(c.receiver->rootPath() + "/tmp", "goc");
             qb::RunGuarded([] { Form1->SB_flashBackupClick(); });
             return c.program->lastBox() == Form1->GetStr(225) ? QString() : c.program->lastBox();
         },
         [](Context& c, RunResult& r) {
             const double start = c.program->arrival("/tmp/sv", c.startedMs, true);
             const double jffsEnd = c.program->arrival("--- Svj END", start);
             const double cramfsStart = c.program->arrival("--- Svc ", jffsEnd);
             const double cramfsEnd = c.program->arrival("--- Svc END", cramfsStart);
             const double flagAt = flagArrival(c, jffsEnd, cramfsStart);
             if (!start || !jffsEnd || !cramfsStart || !cramfsEnd || !flagAt)
                 throw std::runtime_error("sv's lines are incomplete");
             r.unavoidable.push_back(
                 {"sv reads the jffs2 partition (its start line to its end line)", jffsEnd - start, kToolLines});
             r.unavoidable.push_back({"sv reads the cramfs partition (the flag file's arrival to its end line)",
                                      cramfsEnd - flagAt, kFlagFile});
             addPackFloor(r, "the archive written (the same two images)", {c.receiver->flash(0), c.receiver->flash(1)},
                          {"cimg", "jimg"});
             // The replay fetches what sv wrote, which the backup removed.
             c.receiver->setFile("/tmp/jimg", c.receiver->flash(1));
             c.receiver->setFile("/tmp/cimg", c.receiver->flash(0));
         }});

    // The flash restore of that kind of archive: checked, sent, written by rs, which restarts the receiver.
    table.push_back(
        {"flash restore",
         [](Context& c) {
             writeFile(c.work + "/rs", qb::CarriedTool("RS"));
             writeFile(c.work + "/dt.2", qb::CarriedTool("2"));
             writeFile(c.work + "/cimg", qb::sim::defaultFlash(0));
             writeFile(c.work + "/jimg", qb::sim::defaultFlash(1));
             writeArchive(c.work + "/restore.qbz", qb::kFlashBackupMarker, {}, 0,
                          {c.work + "/cimg", c.work + "/jimg"});
             c.toolLines = {"/tmp/rs"};
         },
         [](Context& c) {
             c.program->ui.boxAnswers = {qb::BoxResult::Yes};
             c.flag = std::make_unique<FileArrivalWatch>(c.receiver->rootPath() + "/tmp", "goc");
             qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(c.work + "/restore.qbz"); });
             const QString end = Form1->GetStr(240) + "\n\n" + Form1->GetStr(249) + "\n" + Form1->GetStr(250);
             return c.program->lastBox() == end ? QString() : c.program->lastBox();
         },
         [](Context& c, RunResult& r) {
             const double start = c.program->arrival("/tmp/rs", c.startedMs, true);
             const double jffsEnd = c.program->arrival("--- RsjW END", start);
             const double cramfsStart = c.program->arrival("--- RscX ", jffsEnd);
             const double cramfsEnd = c.program->arrival("--- RscW END", cramfsStart);
             const double flagAt = flagArrival(c, jffsEnd, cramfsStart);
             if (!start || !jffsEnd || !cramfsStart || !cramfsEnd || !flagAt)
                 throw std::runtime_error("rs's lines are incomplete");
             r.unavoidable.push_back(
                 {"rs rewrites the jffs2 partition (its start line to its end line)", jffsEnd - start, kToolLines});
             r.unavoidable.push_back({"rs rewrites the cramfs partition (the flag file's arrival to its end line)",
                                      cramfsEnd - flagAt, kFlagFile});
             addUnpackFloor(r, "the archive read (the same two images)", {c.work + "/cimg", c.work + "/jimg"},
                            c.work + "/restore.qbz");
             // rs restarts the receiver once the program is done; the replay needs it up again.
             QElapsedTimer t;
             t.start();
             while (c.receiver->rebootCount() < 1 && t.elapsed() < 30000)
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
             c.receiver->waitForReboots(1, 30000);
         }});

    // A list operation: the first of three images deleted, the two after it renumbered, the boot
    // menu file written anew.
    table.push_back({"multiboot image delete (renumbering two)",
                     [](Context& c) { c.scenario = qb::sim::namedScenario("disk-set"); },
                     [](Context& c) {
                         useDiskSet();
                         Form1->LB_img->setCurrentRow(0);
                         c.program->ui.boxAnswers = {qb::BoxResult::Yes};
                         qb::RunGuarded([] { Form1->SBrimuoviClick(); });
                         if (Form1->LB_img->count() != int(qb::sim::kDiskSet.size()) - 2)
                             return QString("the list was not renumbered: ") + c.program->lastBox();
                         if (c.receiver->exists("/hdd/image/2")) return QString("image/2 still there");
                         return QString();
                     },
                     [](Context&, RunResult&) {}});

    // The multiboot image backup: tar of image folder 1 on the hard disk, fetched, packed.
    table.push_back(
        {"multiboot image backup",
         [](Context& c) {
             c.scenario = qb::sim::namedScenario("disk-set");
             addImageFiles(c.scenario, "/hdd/image/1");
             c.scenario.knobs["df_free_kb"] = "500000";
         },
         [](Context& c) {
             useDiskSet();
             Form1->LB_img->setCurrentRow(1);
             c.program->ui.boxAnswers = {qb::BoxResult::OK};
             c.program->ui.dialogAnswers = {c.work + "/image.qbz"};
             qb::RunGuarded([] { Form1->SBbackupClick(); });
             return c.program->lastBox() == Form1->GetStr(225) ? QString() : c.program->lastBox();
         },
         [](Context& c, RunResult& r) {
             // tar on the receiver is one of the shell lines the bare client replays.
             QTemporaryDir out;
             qb::TUnZip unzip;
             unzip.ArcName = (c.work + "/image.qbz").toStdString();
             unzip.SetExtrPath(out.path().toStdString());
             unzip.Extract();
             const QByteArray tar = readFile(out.filePath("imgbkp"));
             addPackFloor(r, "the archive written (the same tar file)", {tar}, {"imgbkp"});
             c.receiver->setFile("/hdd/img", tar);
         }});

    // The multiboot image restore of such an archive as a new image folder with its boot menu entry.
    table.push_back(
        {"multiboot image restore",
         [](Context& c) {
             c.scenario = qb::sim::namedScenario("disk-set");
             c.scenario.knobs["df_free_kb"] = "500000";
             Scenario files;
             addImageFiles(files, "");
             const QString tree = c.work + "/tree";
             for (auto it = files.files.cbegin(); it != files.files.cend(); ++it)
                 writeFile(tree + it.key(), it.value());
             QProcess tar;
             tar.start("tar", {"-cf", c.work + "/imgbkp", "-C", tree, "."});
             if (!tar.waitForFinished(60000) || tar.exitCode() != 0) throw std::runtime_error("tar failed");
             writeArchive(c.work + "/image.qbz", qb::kMultibootBackupMarker, "Restored",
                          std::int32_t(QFileInfo(c.work + "/imgbkp").size()), {c.work + "/imgbkp"});
         },
         [](Context& c) {
             useDiskSet();
             c.program->ui.boxAnswers = {qb::BoxResult::Yes, qb::BoxResult::OK};
             qb::RunGuarded([&] { Form1->Multiboot_Restore(c.work + "/image.qbz"); });
             return c.program->lastBox() == Form1->GetStr(240) ? QString() : c.program->lastBox();
         },
         [](Context& c, RunResult& r) {
             // tar on the receiver is one of the shell lines the bare client replays.
             addUnpackFloor(r, "the archive read (the same tar file)", {c.work + "/imgbkp"}, c.work + "/image.qbz");
         }});

    return table;
}

RunResult runOnce(const Workflow& w, Program& program) {
    RunResult r;
    program.reset();
    SimReceiver receiver;
    QTemporaryDir work;
    Context c;
    c.program = &program;
    c.receiver = &receiver;
    c.work = work.path();
    w.prepare(c);
    receiver.start(c.scenario);
    program.login(c.scenario);
    c.startedMs = nowMs();
    QElapsedTimer clock;
    clock.start();
    r.failure = w.run(c);
    r.totalMs = double(clock.nsecsElapsed()) / 1e6;
    if (Program::trace) {
        for (const auto& [t, line] : program.logTimes)
            std::fprintf(stderr, "%8.1f %s\n", t - c.startedMs, qPrintable(line.left(100)));
        std::lock_guard<std::mutex> lock(program.piecesMutex);
        for (const auto& [t, piece] : program.pieces)
            if (t >= c.startedMs)
                std::fprintf(
                    stderr, "%8.1f  <%s\n", t - c.startedMs,
                    qPrintable(QString::fromLatin1(piece.left(60)).replace('\r', ' ').replace('\n', ' ')));
    }
    r.ok = r.failure.isEmpty();
    if (!r.ok) {
        std::fprintf(stderr, "--- program log ---\n%s\n", qPrintable(program.log()));
        return r;
    }
    w.account(c, r);
    // Every fixed wait the program took, as it took it: each Settle once, at its prescribed length.
    int settleIndex = 0;
    for (const auto& [at, polls] : program.settles) {
        if (at < c.startedMs) continue;
        const char* name = polls == TForm1::kSettlePolls           ? "kSettlePolls"
                           : polls == TForm1::kSettingsSettlePolls ? "kSettingsSettlePolls"
                                                                   : "polls";
        r.prescribed.push_back({QString("Settle %1 of the run: %2 x kPollMs (%3 x %4 ms)")
                                    .arg(++settleIndex)
                                    .arg(name)
                                    .arg(polls)
                                    .arg(TForm1::kPollMs),
                                double(polls) * TForm1::kPollMs, kSettleTrace});
    }
    receiver.waitForReboots(receiver.rebootCount(), 30000);

    int lines = 0, files = 0;
    const auto shell = shellSessions(receiver.commandLog(), c.toolLines);
    const auto transfers = ftpSessions(receiver.ftpLog());
    const int logouts = ftpLogouts(receiver.ftpLog()); // before the replays add their own
    const double ftpMs = replayFtp(transfers, c.scenario, receiver, program.uploads, c.work, &files);
    const double shellMs = replayShell(shell, c.scenario, &lines);
    const double logoutMs = replayFtpLogouts(logouts, c.scenario);
    int others = 0;
    for (const auto& session : transfers)
        for (const Transfer& t : session)
            others += int(t.before.size() + t.after.size());
    r.unavoidable.insert(
        r.unavoidable.begin(),
        {{QString("FTP transfers, listings, other commands by curl (%1, %2, %3 logins)")
              .arg(files)
              .arg(others)
              .arg(transfers.size()),
          ftpMs, kReplayFtp},
         {QString("shell lines by a bare client (%1 lines, %2 logins)").arg(lines).arg(shell.size()), shellMs,
          kReplayShell},
         {QString("FTP logouts, QUIT and its reply, by a bare client (%1)").arg(logouts), logoutMs,
          kReplayQuit}});
    return r;
}

void printRow(const QString& name, double ms, const QString& source = {}) {
    std::printf("    %-74s %9.1f  %s\n", qPrintable(name), ms, qPrintable(source));
}

// The machine's load over the last minute, as /proc/loadavg has it.
double loadNow() {
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').value(0).toDouble() : -1;
}

// Median of each named part over the runs, in the order they first appear.
std::vector<Part> medians(const std::vector<RunResult>& runs, std::vector<Part> RunResult::*parts) {
    std::vector<Part> out;
    for (const RunResult& r : runs)
        for (const Part& p : r.*parts)
            if (std::none_of(out.begin(), out.end(), [&](const Part& o) { return o.name == p.name; }))
                out.push_back({p.name, 0, p.source});
    for (Part& o : out) {
        std::vector<double> v;
        for (const RunResult& r : runs)
            for (const Part& p : r.*parts)
                if (p.name == o.name) v.push_back(p.ms);
        o.ms = median(v);
        if (v.size() != runs.size()) o.name += QString(" (in %1 of %2 runs)").arg(v.size()).arg(runs.size());
    }
    return out;
}

struct Summary {
    QString name;
    double total = 0, floor = 0, ratio = 0, goal = 0, loadBefore = 0, loadAfter = 0;
    int below = 0, runs = 0;
};
std::vector<Summary> summaries;

// The goal of each workflow's ratio at low load: the archive workflows of the flash carry the
// archive library against the reference tool.
double goalOf(const QString& name) {
    return name == "flash backup" || name == "flash restore" ? 1.15 : 1.05;
}

// False when a run failed or the ratio's median is below 1: a floor above the program's own time
// means the benchmark counts something that did not happen, or twice.
bool benchWorkflow(const Workflow& w, int n, Program& program) {
    std::vector<RunResult> runs;
    const double loadBefore = loadNow();
    for (int i = 0; i < n; ++i) {
        RunResult r = runOnce(w, program);
        if (!r.ok) {
            std::printf("%s: run %d FAILED: %s\n", w.name, i + 1, qPrintable(r.failure));
            return false;
        }
        runs.push_back(r);
        std::fprintf(stderr, "%s: run %d: %.0f ms\n", w.name, i + 1, r.totalMs);
    }
    const double loadAfter = loadNow();
    std::vector<double> totals, floors, ratios, own;
    int below = 0;
    for (const RunResult& r : runs) {
        double floor = -r.overlapMs;
        for (const Part& p : r.unavoidable)
            floor += p.ms;
        for (const Part& p : r.prescribed)
            floor += p.ms;
        totals.push_back(r.totalMs);
        floors.push_back(floor);
        own.push_back(r.totalMs - floor);
        ratios.push_back(r.totalMs / floor);
        if (r.totalMs < floor) ++below;
    }
    std::printf("\n%s (median of %d runs, ms; load %.2f to %.2f)\n", w.name, n, loadBefore, loadAfter);
    printRow("total", median(totals), "the program in this process");
    std::printf("  unavoidable, measured in the same run:\n");
    for (const Part& p : medians(runs, &RunResult::unavoidable))
        printRow(p.name, p.ms, p.source);
    std::printf("  prescribed waits, as the run took them:\n");
    const std::vector<Part> waits = medians(runs, &RunResult::prescribed);
    if (waits.empty()) std::printf("    (none)\n");
    for (const Part& p : waits)
        printRow(p.name, p.ms, p.source);
    const std::vector<Part> references = medians(runs, &RunResult::references);
    if (!references.empty()) std::printf("  what a floor above was chosen from (not counted):\n");
    for (const Part& p : references)
        printRow(p.name, p.ms, p.source);
    std::vector<double> overlaps;
    for (const RunResult& r : runs)
        overlaps.push_back(r.overlapMs);
    if (median(overlaps) != 0)
        printRow("less what of them ran at the same time", -median(overlaps), "trace: the run's timeline");
    printRow("unavoidable + prescribed", median(floors));
    printRow("the program's own remainder", median(own));
    const double ratio = median(ratios);
    std::printf("    %-74s %9.3f  goal %.2f%s\n", "ratio total / (unavoidable + prescribed)", ratio, goalOf(w.name),
                ratio < 1 ? "  BELOW ITS FLOOR: the benchmark counts something twice or that did not happen"
                          : "");
    if (below) std::printf("    %d of %d runs took less than their floor\n", below, n);
    summaries.push_back({w.name, median(totals), median(floors), ratio, goalOf(w.name), loadBefore, loadAfter, below, n});
    return ratio >= 1;
}

void printSummary() {
    if (summaries.empty()) return;
    std::printf("\nsummary (medians, ms; load: 1-minute load average before and after the runs)\n");
    std::printf("    %-42s %9s %9s %7s %5s %11s\n", "workflow", "total", "floor", "ratio", "goal", "load");
    for (const Summary& s : summaries)
        std::printf("    %-42s %9.1f %9.1f %7.3f %5.2f %5.2f-%5.2f%s\n", qPrintable(s.name), s.total, s.floor, s.ratio,
                    s.goal, s.loadBefore, s.loadAfter,
                    s.ratio < 1 ? "  BELOW ITS FLOOR" : s.ratio > s.goal ? "  over the goal" : "");
}

// --- latency of a shell command, speed of FTP ---

constexpr int kTransferRuns = 7;
constexpr int kSmallFiles = 50;

bool benchLatency(int commands, Program& program) {
    program.reset();
    SimReceiver receiver;
    Scenario s;
    receiver.start(s);
    program.login(s);
    const QByteArray data = makeImage(kImageSize);
    QTemporaryDir work;
    writeFile(work.filePath("up.bin"), data);
    receiver.setFile("/tmp/small.bin", QByteArray(3000, 's'));

    // The bare client on the same telnetd, in a session of its own beside the program's.
    RawShell shell;
    if (!shell.connect() || !shell.login(s.user.toStdString(), s.password.toStdString())) {
        std::printf("latency: the bare client could not log in\n");
        return false;
    }
    // curl on a connection that is logged in already, as the program's is: the time of each
    // transfer from its own command to its end.
    std::vector<double> curlPuts, curlGets;
    auto curlOnce = [&] {
        QString out;
        QStringList args = curlLogin(s);
        args << "-w"
             << "%{time_total}\n"
             << "-l"
             << "-o" << work.filePath("list") << "ftp://127.0.0.1/tmp/";
        args << "--next" << curlLogin(s) << "-w"
             << "%{time_total}\n"
             << "-T" << work.filePath("up.bin") << "ftp://127.0.0.1/tmp/curl.bin";
        args << "--next" << curlLogin(s) << "-w"
             << "%{time_total}\n"
             << "-o" << work.filePath("curl-down.bin") << "ftp://127.0.0.1/tmp/curl.bin";
        QFile::remove(work.filePath("curl-down.bin"));
        if (runCurl(args, &out) < 0) return false;
        const QStringList times = out.split('\n', Qt::SkipEmptyParts);
        if (times.size() != 3) return false;
        curlPuts.push_back(times[1].toDouble() * 1000);
        curlGets.push_back(times[2].toDouble() * 1000);
        return true;
    };

    // The program, inside its own receiver connection; each of its commands and transfers next to
    // the floor's, so that a change of the machine's load hits both.
    qb::BusyScope busy;
    if (!Form1->TempDirAndConnect(0)) {
        std::printf("latency: the program could not connect\n");
        return false;
    }
    std::vector<double> program1, raw1, checked1, rawChecked1;
    std::vector<double> puts, gets, smallGets;
    double slowCommandCpu = 0;
    try {
        for (int i = 0; i < commands; ++i) {
            double t0 = nowMs();
            Form1->RunCommand("echo " + QString::number(i));
            program1.push_back(nowMs() - t0);
            t0 = nowMs();
            if (!shell.run("echo " + std::to_string(i)))
                throw std::runtime_error("the bare client lost its prompt");
            raw1.push_back(nowMs() - t0);
        }
        // A checked command, as the workflows send most of theirs: the line with its exit-status
        // marker, the same line by the bare client.
        for (int i = 0; i < commands; ++i) {
            double t0 = nowMs();
            if (Form1->RunChecked("echo " + QString::number(i)) != 0) throw std::runtime_error("echo failed");
            checked1.push_back(nowMs() - t0);
            const std::string line = receiver.commandLog().last().toStdString();
            t0 = nowMs();
            if (!shell.run(line)) throw std::runtime_error("the bare client lost its prompt");
            rawChecked1.push_back(nowMs() - t0);
        }
        // CPU while the receiver takes its time: a command of 2 s.
        const double cpu0 = threadCpuMs(), wall0 = nowMs();
        Form1->RunCommand("sleep 2");
        slowCommandCpu = 100 * (threadCpuMs() - cpu0) / (nowMs() - wall0);

        for (int i = 0; i < kTransferRuns; ++i) {
            double t0 = nowMs();
            Form1->IdFTP1.Put(work.filePath("up.bin"), "/tmp/prog.bin");
            puts.push_back(nowMs() - t0);
            QFile::remove(work.filePath("down.bin"));
            t0 = nowMs();
            Form1->IdFTP1.Get("/tmp/prog.bin", work.filePath("down.bin"));
            gets.push_back(nowMs() - t0);
            if (!curlOnce()) throw std::runtime_error("curl failed");
        }
        // Many small files, as the settings are: the cost of each request.
        for (int i = 0; i < kSmallFiles; ++i) {
            const QString local = work.filePath("small-" + QString::number(i));
            const double t0 = nowMs();
            Form1->IdFTP1.Get("/tmp/small.bin", local);
            smallGets.push_back(nowMs() - t0);
        }
    } catch (const std::exception& e) {
        std::printf("latency: %s\n", e.what());
        Form1->TempDirAndConnect(1);
        return false;
    }
    Form1->TempDirAndConnect(1);
    const double putMs = median(puts), getMs = median(gets);
    // curl: the same downloads on one connection (the first, with the login, left out).
    std::vector<double> curlSmall;
    {
        QStringList args = curlLogin(s);
        for (int i = 0; i <= kSmallFiles; ++i) {
            if (i) args << "--next" << curlLogin(s);
            args << "-w"
                 << "%{time_total}\n"
                 << "-o" << work.filePath("curl-small-" + QString::number(i))
                 << "ftp://127.0.0.1/tmp/small.bin";
        }
        QString out;
        if (runCurl(args, &out) < 0) return false;
        const QStringList times = out.split('\n', Qt::SkipEmptyParts);
        for (int i = 1; i < times.size(); ++i)
            curlSmall.push_back(times[i].toDouble() * 1000);
    }

    // CPU during a reconnect attempt that gets no answer (the restart's wait).
    receiver.knob("hold_port_23", 1);
    const double cpu0 = threadCpuMs(), wall0 = nowMs();
    Form1->TelnetConnectAttempt(TForm1::kReconnectPolls, [] { return false; });
    const double attemptCpu = 100 * (threadCpuMs() - cpu0) / (nowMs() - wall0);
    receiver.knob("hold_port_23", 0);

    std::printf("\nshell command latency (%d short commands, ms)\n", commands);
    std::printf("    %-40s %9s %9s\n", "", "median", "mean");
    // The program's times, the bare client's, and their difference, as median and mean.
    auto latencyRows = [commands](const char* program, const std::vector<double>& ours, const char* bare,
                                  const std::vector<double>& theirs) {
        const double oursTotal = std::accumulate(ours.begin(), ours.end(), 0.0);
        const double theirsTotal = std::accumulate(theirs.begin(), theirs.end(), 0.0);
        std::printf("    %-40s %9.2f %9.2f\n", program, median(ours), oursTotal / commands);
        std::printf("    %-40s %9.2f %9.2f\n", bare, median(theirs), theirsTotal / commands);
        std::printf("    %-40s %9.2f %9.2f\n", "difference", median(ours) - median(theirs),
                    (oursTotal - theirsTotal) / commands);
    };
    latencyRows("the program (RunCommand)", program1, "bare client, same socket options", raw1);
    latencyRows("the program (RunChecked, marked line)", checked1, "bare client, the same marked line", rawChecked1);
    std::printf("\nCPU of the user-interface thread while it waits (%% of a core)\n");
    std::printf("    %-40s %9.2f\n", "a command that runs 2 s", slowCommandCpu);
    std::printf("    %-40s %9.2f\n", "a reconnect attempt that gets no answer", attemptCpu);
    std::printf("\nFTP, 6 MB (median of %d, ms)\n", kTransferRuns);
    // curl is no floor where the program is faster: such a row is flagged, not read as a result.
    auto flag = [](double ratio) { return ratio < 1 ? "  below curl: curl is no floor here" : ""; };
    std::printf("    %-20s %9s %9s %9s\n", "", "program", "curl", "ratio");
    std::printf("    %-20s %9.1f %9.1f %9.3f%s\n", "upload", putMs, median(curlPuts), putMs / median(curlPuts),
                flag(putMs / median(curlPuts)));
    std::printf("    %-20s %9.1f %9.1f %9.3f%s\n", "download", getMs, median(curlGets), getMs / median(curlGets),
                flag(getMs / median(curlGets)));
    std::printf("    %-20s %9.2f %9.2f %9.3f%s\n", "3 KB download", median(smallGets), median(curlSmall),
                median(smallGets) / median(curlSmall), flag(median(smallGets) / median(curlSmall)));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int n = 5;
    int commands = 200;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "-n" && i + 1 < args.size())
            n = std::max(1, args[++i].toInt());
        else if (args[i] == "--commands" && i + 1 < args.size())
            commands = std::max(1, args[++i].toInt());
        else if (args[i] == "--trace")
            Program::trace = true;
        else if (args[i] == "--only" && i + 1 < args.size())
            only = args[++i];
        else {
            std::fprintf(stderr, "usage: workflows [-n RUNS] [--commands N] [--only NAME-PART] [--trace]\n");
            return 2;
        }
    }
    const QString why = SimReceiver::unavailableReason();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "the simulated receiver cannot run: %s\n", qPrintable(why));
        return 2;
    }
    if (!SimReceiver::ppcUnavailableReason().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(SimReceiver::ppcUnavailableReason()));
        return 2;
    }
    qb::ScriptedResponder fallback;
    qb::UiHost::setResponder(&fallback);
    bool ok = true;
    // One program for every run, as a user has it: its windows made and shown before.
    Program program;
    try {
        for (const Workflow& w : workflows())
            if (only.isEmpty() || QString(w.name).contains(only)) ok = benchWorkflow(w, n, program) && ok;
        printSummary();
        if (only.isEmpty() || QString("latency").contains(only)) ok = benchLatency(commands, program) && ok;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return ok ? 0 : 1;
}
