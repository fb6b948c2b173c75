// The fault matrix: every road (a workflow from its button to its last message) runs once without a
// fault to count its shell lines, FTP commands and transfers, then once per injection point of each
// fault class, and every run is held to the same invariants: it ends, it never reports a success
// after a failure nor a failure after work that was done, it leaves the window enabled and both
// connections closed, the receiver never loses a channel list without its replacement, and every
// error box says what happened, what state the receiver is in and what to do, the detail last.
//
// A later workflow joins with one entry in Roads(): its name, what it needs, how it starts and
// what must hold for it besides the shared invariants.
#include "form_fixture.h"
#include "mb_fixture.h"

#include "archive/ktZip.h"
#include "core/bootmenu.h"
#include "core/imagefile.h"
#include "core/messages.h"
#include "core/settingsset.h"
#include "sim_scenarios.h"
#include "sim_storage.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QListWidget>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using e2e::kEnigma;
using e2e::Pattern;
using qb::BoxKind;
using qb::BoxResult;

namespace {

enum class Fault {
    LineDrop,
    LineReboot,
    FtpDrop,
    FtpFail,
    FtpReboot,
    Cut,
    // One point each, for the whole road:
    GarbageLogin,
    GarbageShell,
    FullTmp,
    FullSettings,
    // Through the fault proxy, at points in the bytes of each connection kind and direction:
    NetStall, // the link stalls for good (until the case's limit is past)
    NetPause, // the link stalls a few seconds
    NetFin,   // the connection is cut with a FIN
    NetRst,   // the connection is cut with a reset
    NetSlow,  // a slow link for the whole road: it must succeed
};

bool IsNet(Fault f) {
    return f == Fault::NetStall || f == Fault::NetPause || f == Fault::NetFin || f == Fault::NetRst ||
           f == Fault::NetSlow;
}

// A point in the clean run's bytes of one connection kind and direction: a share of all of them,
// or the first byte of the last connection of that kind (a phase's start).
struct NetPoint {
    qb::sim::NetKind kind;
    qb::sim::NetDir dir;
    int percent; // -1: the start of the last connection
};

using qb::sim::NetDir;
using qb::sim::NetKind;
constexpr NetDir kToProgram = NetDir::ToProgram, kToReceiver = NetDir::ToReceiver;

// Each class's points, spread so that over the classes each kind and direction meets 10, 50 and
// 90 % of its bytes and the start of a phase.
const std::vector<NetPoint>& NetPoints(Fault f) {
    static const std::map<Fault, std::vector<NetPoint>> points = {
        {Fault::NetStall,
         {{NetKind::Telnet, kToProgram, 50},
          {NetKind::Telnet, kToReceiver, 90},
          {NetKind::Ftp, kToProgram, 50},
          {NetKind::Data, kToReceiver, 50},
          {NetKind::Data, kToProgram, 50}}},
        {Fault::NetPause,
         {{NetKind::Telnet, kToProgram, 10},
          {NetKind::Telnet, kToReceiver, 50},
          {NetKind::Ftp, kToReceiver, 90},
          {NetKind::Data, kToReceiver, 10},
          {NetKind::Data, kToProgram, 90}}},
        {Fault::NetFin,
         {{NetKind::Telnet, kToProgram, 90},
          {NetKind::Telnet, kToReceiver, 10},
          {NetKind::Ftp, kToProgram, 10},
          {NetKind::Data, kToReceiver, 90},
          {NetKind::Data, kToProgram, 10},
          {NetKind::Telnet, kToProgram, -1}}},
        {Fault::NetRst,
         {{NetKind::Telnet, kToProgram, 50},
          {NetKind::Telnet, kToReceiver, 90},
          {NetKind::Ftp, kToReceiver, 50},
          {NetKind::Data, kToReceiver, 50},
          {NetKind::Data, kToProgram, 50},
          {NetKind::Ftp, kToProgram, -1}}},
    };
    static const std::vector<NetPoint> none;
    auto it = points.find(f);
    return it == points.end() ? none : it->second;
}

// A stall that does not last: shorter than any limit, long enough to be felt.
constexpr int kNetPauseMs = 5000;

struct FaultClass {
    Fault fault;
    const char* name;
    const char* knob;
    int maxPoints; // the instantiation's range: a road that needs more makes its count case fail
    const char* value = nullptr; // the knob's value for a class of one point; else the point's number
};

const std::vector<FaultClass>& FaultClasses() {
    static const std::vector<FaultClass> classes = {
        {Fault::LineDrop, "LineDrop", "drop_at_line", 40},
        {Fault::LineReboot, "LineReboot", "reboot_at_line", 40},
        {Fault::FtpDrop, "FtpDrop", "ftp_drop_at_cmd", 150},
        {Fault::FtpFail, "FtpFail", "ftp_fail_at_cmd", 150},
        {Fault::FtpReboot, "FtpReboot", "ftp_reboot_at_cmd", 150},
        {Fault::Cut, "Cut", "ftp_cut_at_transfer", 60},
        {Fault::GarbageLogin, "GarbageLogin", "garbage_login", 1, "1"},
        {Fault::GarbageShell, "GarbageShell", "garbage_shell", 1, "1"},
        {Fault::FullTmp, "FullTmp", "fs_free_kb", 1, "/tmp=64"},
        {Fault::FullSettings, "FullSettings", "fs_free_kb", 1, "/var/tuxbox/config/enigma=8"},
        {Fault::NetStall, "NetStall", "net_fault", 5},
        {Fault::NetPause, "NetPause", "net_fault", 5},
        {Fault::NetFin, "NetFin", "net_fault", 6},
        {Fault::NetRst, "NetRst", "net_fault", 6},
        {Fault::NetSlow, "NetSlow", "net_slow", 1, "1000 300 1500"},
    };
    return classes;
}

const FaultClass& ClassOf(Fault f) {
    for (const FaultClass& c : FaultClasses())
        if (c.fault == f) return c;
    throw std::logic_error("no such fault class");
}

struct Counts {
    int lines = 0, ftp = 0, transfers = 0;
    int of(Fault f) const {
        switch (f) {
        case Fault::LineDrop:
        case Fault::LineReboot:
            return lines;
        case Fault::FtpDrop:
        case Fault::FtpFail:
        case Fault::FtpReboot:
            return ftp;
        case Fault::Cut:
            return transfers;
        case Fault::GarbageLogin:
        case Fault::GarbageShell:
        case Fault::FullTmp:
        case Fault::FullSettings:
        case Fault::NetSlow:
            return 1;
        case Fault::NetStall:
        case Fault::NetPause:
        case Fault::NetFin:
        case Fault::NetRst:
            return int(NetPoints(f).size());
        }
        return 0;
    }
};

// Where the clean runs leave their counts for the matrix's cases (CTest runs the count case first).
QString CountsPath(const QString& road) {
    return QStringLiteral(QB_BINARY_DIR "/fault-matrix-counts-") + road + ".txt";
}

bool ReadCounts(const QString& road, Counts& c) {
    QFile f(CountsPath(road));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> v = f.readAll().trimmed().split(' ');
    if (v.size() != 3) return false;
    c = {v[0].toInt(), v[1].toInt(), v[2].toInt()};
    return true;
}

// The fault proxy's connections of the clean run (those of the road itself), one a line:
// "KIND N TO_RECEIVER TO_PROGRAM".
QString NetCountsPath(const QString& road) {
    return QStringLiteral(QB_BINARY_DIR "/fault-matrix-net-") + road + ".txt";
}

bool ReadNetCounts(const QString& road, std::vector<qb::sim::NetConnection>& out) {
    QFile f(NetCountsPath(road));
    if (!f.open(QIODevice::ReadOnly)) return false;
    out.clear();
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> v = line.trimmed().split(' ');
        if (v.size() != 4) continue;
        const NetKind kind = v[0] == "telnet" ? NetKind::Telnet : v[0] == "ftp" ? NetKind::Ftp : NetKind::Data;
        out.push_back({kind, v[1].toInt(), v[2].toLongLong(), v[3].toLongLong()});
    }
    return true;
}

// The fault for a point in the clean run's connections; "" when the road has no such bytes.
QString NetFaultAt(const std::vector<qb::sim::NetConnection>& conns, const NetPoint& p, const char* action) {
    auto bytes = [&](const qb::sim::NetConnection& c) { return p.dir == kToProgram ? c.toProgram : c.toReceiver; };
    long long total = 0;
    const qb::sim::NetConnection* last = nullptr;
    for (const auto& c : conns)
        if (c.kind == p.kind && bytes(c) > 0) {
            total += bytes(c);
            last = &c;
        }
    if (!last) return {};
    int n = last->n;
    long long after = 0;
    if (p.percent >= 0) {
        long long at = std::min(total - 1, total * p.percent / 100);
        for (const auto& c : conns) {
            if (c.kind != p.kind || bytes(c) == 0) continue;
            if (at < bytes(c)) {
                n = c.n;
                after = at;
                break;
            }
            at -= bytes(c);
        }
    }
    return QString("%1 %2 %3 %4 %5")
        .arg(action, qb::sim::netKindName(p.kind))
        .arg(n)
        .arg(qb::sim::netDirName(p.dir))
        .arg(after);
}

// What every case adds to the matrix's table, printed when the executable ends.
struct Tally {
    int points = 0, falseSuccesses = 0, failuresAfterWork = 0, lostFiles = 0, unclearMessages = 0,
        leftOpen = 0, overLimit = 0;
    qint64 longestMs = 0;
};
Tally& tally() {
    static Tally t;
    return t;
}

class TallyPrinter : public ::testing::Environment {
  public:
    void TearDown() override {
        const Tally& t = tally();
        if (t.points == 0) return;
        std::printf("fault matrix: %d injection points run; hangs 0 (every case ended); false successes %d; "
                    "failures after work done %d; lost files %d; unclear messages %d; left open %d; over the "
                    "limit %d; longest case %lld ms\n",
                    t.points, t.falseSuccesses, t.failuresAfterWork, t.lostFiles, t.unclearMessages,
                    t.leftOpen, t.overLimit, static_cast<long long>(t.longestMs));
        // One line per executable run (its filter and shard), for the table over every part.
        QFile f(QStringLiteral(QB_BINARY_DIR "/fault-matrix-tally.txt"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(QString("%1#%2 points %3 false-successes %4 failures-after-work %5 lost %6 unclear %7 "
                            "open %8 over-limit %9 longest-ms %10\n")
                        .arg(QString::fromStdString(GTEST_FLAG_GET(filter)).section('/', -1),
                             QString::fromLocal8Bit(qgetenv("GTEST_SHARD_INDEX")))
                        .arg(t.points)
                        .arg(t.falseSuccesses)
                        .arg(t.failuresAfterWork)
                        .arg(t.lostFiles)
                        .arg(t.unclearMessages)
                        .arg(t.leftOpen)
                        .arg(t.overLimit)
                        .arg(t.longestMs)
                        .toUtf8());
    }
};
const auto* const kTallyPrinter = ::testing::AddGlobalTestEnvironment(new TallyPrinter);

} // namespace

// A raw FTP reply in a message: a code ("550", "426-") at the start of a line, or in a sentence
// followed by the server's own words ("said 550 Permission denied"); a number in a sentence ("for
// 120 seconds", "500 KB free") is none.
bool HoldsFtpReply(const QString& words) {
    static const QRegularExpression code("(^|[\\s\"'(:])([1-5][0-5][0-9])([ -])(\\S*)",
                                         QRegularExpression::MultilineOption);
    static const QStringList units = {"KB", "MB", "GB", "Kb", "Mb", "B", "KiB", "MiB", "%"};
    for (auto it = code.globalMatch(words); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString next = m.captured(4);
        if (m.captured(3) == "-") return true; // a multi-line reply's first line
        if (units.contains(next) || next.isEmpty()) continue;
        const bool lineStart = m.capturedStart(2) == 0 || words[m.capturedStart(2) - 1] == '\n';
        if (lineStart || next[0].isUpper()) return true;
    }
    return false;
}

class MatrixTest;

// A road of the matrix.
struct Road {
    QString name;
    bool needsPpc = false;                        // runs receiver-side tools
    std::function<void(MatrixTest&)> prepare;     // scenario and PC side, before the receiver starts
    std::function<void(MatrixTest&)> run;         // the handler, with its scripted answers
    std::function<void(MatrixTest&, bool)> check; // road-specific invariants; true when it ended in success
    // A road whose success shows no box (the detection): no end message counts as success.
    bool silentSuccess = false;
    // A box besides Information that ends the road in success (the removal's OK box before rb).
    std::function<bool(const qb::ShownBox&)> successBox = nullptr;
    // The clean run ends in a refusal (the format of a stick a multiboot image runs from).
    bool cleanSucceeds = true;
    // What the user did before, with the receiver sound (the detection of the multiboot page);
    // the road's points are counted from its end.
    std::function<void(MatrixTest&)> before = nullptr;
    // An information box that reports a failure (the image size that could not be measured: that
    // button always ends with its answer box). It ends the road, not in success, and may follow
    // the connection's own error box.
    std::function<bool(const qb::ShownBox&)> failureAnswer = nullptr;
};

const std::vector<Road>& Roads();

class MatrixTest : public FormTest {
  public:
    // The roads' functions reach the fixture from outside.
    using FormTest::dataPath;
    using FormTest::home;
    using FormTest::receiver;
    using FormTest::scenario;
    using FormTest::ui;

    const Road* road = nullptr;

    bool isFailureAnswer(const qb::ShownBox& b) const {
        return road && road->failureAnswer && road->failureAnswer(b);
    }
    bool isSuccessBox(const qb::ShownBox& b) const {
        if (isFailureAnswer(b)) return false;
        // An Information box that asks (OK or Cancel) is a question on the way, not the end.
        return (b.kind == BoxKind::Information && b.buttons == qb::BoxButtons::OK) ||
               (road && road->successBox && road->successBox(b));
    }
    // The end message: the one success box, a warning with OK only (work whose outcome the
    // program could not see), or the last error box that is not one of the per-file "Eroor copying
    // file" boxes.
    bool isEndBox(const qb::ShownBox& b) const {
        return isSuccessBox(b) || isFailureAnswer(b) ||
               (b.kind == BoxKind::Warning && b.buttons == qb::BoxButtons::OK) ||
               (b.kind == BoxKind::Error && !b.text.startsWith("Eroor copying file"));
    }
    const qb::ShownBox* endBox() const {
        const qb::ShownBox* last = nullptr;
        for (const auto& b : ui.boxes)
            if (isEndBox(b)) last = &b;
        return last;
    }
    int endBoxCount() const {
        int n = 0;
        for (const auto& b : ui.boxes)
            if (isEndBox(b)) ++n;
        return n;
    }
    // The end message says the program could not see how the work ended.
    bool uncertainEnd() const { return endBox() && endBox()->kind == BoxKind::Warning; }
    // Folders on the PC that the end message names ("kept in "FOLDER"").
    QStringList namedFolders() const {
        QStringList out;
        if (!endBox()) return out;
        static const QRegularExpression re("kept in \"([^\"]+)\"");
        for (auto it = re.globalMatch(endBox()->text); it.hasNext();) {
            QString f = it.next().captured(1);
            while (f.endsWith('/') || f.endsWith('\\'))
                f.chop(1);
            out << QDir::fromNativeSeparators(f);
        }
        return out;
    }
    bool namedFolderHolds(const QString& name, const QByteArray& bytes) const {
        for (const QString& f : namedFolders())
            if (e2e::ReadFile(f + "/" + name) == bytes && QFile::exists(f + "/" + name)) return true;
        return false;
    }

    void noteFalseSuccess(bool bad) {
        if (bad) ++tally().falseSuccesses;
    }
    void noteFailureAfterWork(bool bad) {
        if (bad) ++tally().failuresAfterWork;
    }
    void noteLost(bool bad) {
        if (bad) ++tally().lostFiles;
    }

    // The user's channel settings on the receiver at the start.
    QMap<QString, QByteArray> receiverStart = e2e::UserSettings();
    QString image;
    QByteArray imageBytes;
    QByteArray flashBefore;
    QString sendFolder;
    QMap<QString, QByteArray> sendFiles;
    QMap<QString, QByteArray> lastCopyBefore;
    QString archive;          // the backups' chosen archive, the restores' dropped one
    QByteArray archiveBefore; // an older archive under the chosen name
    QByteArray cimg, jimg;    // what a restore writes
    QByteArray flash1Before;
    QMap<QString, QByteArray> storageBefore; // files of the stick or disk a road must not touch
    QTimer nameAnswer;                       // types the name into the install's name dialog

    // Waits a little for the restarts a road asked for (the receiver goes down after the end
    // message).
    bool rebootedWithin(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (receiver.rebootCount() < 1 && clock.elapsed() < ms)
            qb::SleepMs(50);
        return receiver.rebootCount() >= 1;
    }

    void SetUp() override { FormTest::SetUp(); }

    // The longest limit of the waits a test can set (the steps with fixed limits are meant to
    // end within about a minute too, which the minute the matrix adds allows).
    qint64 StepLimitMs() const {
        return std::max<qint64>({Form1->LoginLimitMs, Form1->RestartSeenLimitMs, Form1->FlashToolQuietLimitMs,
                                 Form1->EwQuietLimitMs, Form1->UnQuietLimitMs, Form1->ShortCommandLimitMs,
                                 Form1->LongCommandLimitMs, Form1->QueryLimitMs, Form1->MountLimitMs,
                                 Form1->ReloadLimitMs, Form1->RestartRequestLimitMs, Form1->FormatStepLimitMs,
                                 qint64(Form1->IdFTP1.ReplyTimeoutSec) * 1000});
    }

    // Shared invariants of every case.
    void checkShared(bool& success) {
        // A restart the program gave up on may still be emptying /tmp: the checks read after it.
        // The simulator's own restart, with room for a loaded machine.
        EXPECT_TRUE(receiver.settleReboots(15000)) << "a restart asked for did not go down";
        const int ends = endBoxCount();
        const qb::ShownBox* end = endBox();
        if (road && road->silentSuccess && ends == 0) {
            success = true;
        } else {
            // The failure's answer box after the connection's own error box: two end messages.
            const qb::ShownBox* first = nullptr;
            for (const auto& b : ui.boxes)
                if (isEndBox(b) && !first) first = &b;
            const bool answerAfterError =
                ends == 2 && isFailureAnswer(*end) && first && first->kind == BoxKind::Error;
            EXPECT_EQ(ends, answerAfterError ? 2 : 1) << "one end message, no more, no less";
            ASSERT_NE(end, nullptr);
            success = isSuccessBox(*end);
            if (answerAfterError) checkMessage(first->text);
        }
        // Both connections closed, the window given back.
        const bool open = !Form1->isEnabled() || Form1->IdTelnet1.Connected() || Form1->IdFTP1.Connected();
        if (open) ++tally().leftOpen;
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
        EXPECT_FALSE(Form1->IdFTP1.Connected());
        EXPECT_TRUE(WAITform->isHidden());
        EXPECT_TRUE(WND_RIAVVIO->isHidden());
        // No success box after an error box.
        bool errorSeen = false;
        for (const auto& b : ui.boxes) {
            if (b.kind == BoxKind::Error && !b.text.startsWith("Eroor copying file")) errorSeen = true;
            if (isSuccessBox(b)) EXPECT_FALSE(errorSeen) << "a success box after a failure";
        }
        if (!success) checkMessage(end->text);
    }

    // An error box: what happened in words, then the state and what to do; the detail last.
    void checkMessage(const QString& text) {
        bool clear = true;
        const int detail = text.indexOf("Detail: ");
        const QString words = detail >= 0 ? text.left(detail) : text;
        if (detail >= 0 && !text.mid(0, detail).endsWith("\n\n")) clear = false; // the detail on its own line
        const QStringList lines = words.split('\n', Qt::SkipEmptyParts);
        if (lines.size() < 2) clear = false;
        static const QRegularExpression raw("curl|errno|CURLE|socket",
                                            QRegularExpression::CaseInsensitiveOption);
        if (HoldsFtpReply(words) || raw.match(words).hasMatch()) clear = false;
        if (!clear) ++tally().unclearMessages;
        EXPECT_TRUE(clear) << "unclear message:\n" << text.toStdString();
    }
};

// --- the roads ---

namespace {

QByteArray MakeImage(int size) {
    QByteArray img(size, '\0');
    for (int i = 0; i < size; ++i)
        img[i] = char((i * 7 + 3) & 0x7F);
    img.replace(0, 4, QByteArray::fromHex("28cd3d45"));
    img[4] = char((size >> 24) & 0xFF);
    img[5] = char((size >> 16) & 0xFF);
    img[6] = char((size >> 8) & 0xFF);
    img[7] = char(size & 0xFF);
    img.replace(16, 16, "Compressed ROMFS");
    return img;
}

// The files of the channel settings set that the flash copies and puts back (receiver mode, timers
// ticked): path on the receiver -> bytes.
QMap<QString, QByteArray> Restorable(const QMap<QString, QByteArray>& set, bool allFiles) {
    QMap<QString, QByteArray> out;
    for (auto it = set.cbegin(); it != set.cend(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        if (it.key() == "/var/etc/satellites.xml" ||
            (it.key().startsWith(kEnigma + "/") && qb::SettingsRestoreTakes(name, true, allFiles)))
            out[it.key()] = it.value();
    }
    return out;
}

void CheckFlash(MatrixTest& t, bool success) {
    const QStringList lines = t.receiver.commandLog();
    const bool ewStarted = lines.contains("/tmp/ew");
    const QByteArray flash = t.receiver.flash(0);
    const bool written = flash.left(t.imageBytes.size()) == t.imageBytes;
    const QString text = t.endBox()->text;
    // Nothing is erased after a failure the program saw before ew.
    if (!ewStarted) {
        EXPECT_EQ(flash, t.flashBefore) << "erased without ew";
        EXPECT_FALSE(success) << "a flash without ew";
        t.noteFalseSuccess(success);
    }
    if (text.contains(qb::msg::FlashNothingErased)) EXPECT_FALSE(ewStarted) << "\"nothing erased\" after ew";
    // Every list the flash takes is on the receiver as the user had it, or in a folder the message
    // names; no receiver file holds anything but the user's bytes, the image's factory bytes or
    // nothing.
    const auto user = Restorable(t.receiverStart, false);
    const auto factory = qb::sim::defaultFactoryVar();
    bool allBack = true;
    for (auto it = user.cbegin(); it != user.cend(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        const bool onReceiver = t.receiver.file(it.key()) == it.value() && t.receiver.exists(it.key());
        allBack = allBack && onReceiver;
        const bool kept = onReceiver || t.namedFolderHolds(name, it.value());
        t.noteLost(!kept);
        EXPECT_TRUE(kept) << it.key().toStdString() << " is neither on the receiver nor in a named folder";
    }
    QSet<QString> paths;
    for (const QString& p : t.receiverStart.keys())
        paths << p;
    for (const QString& p : factory.keys())
        paths << p;
    for (const QString& p : paths) {
        const QByteArray now = t.receiver.file(p);
        const bool whole = !t.receiver.exists(p) || now == t.receiverStart.value(p, "\x01none") ||
                           now == factory.value(p, "\x01none");
        t.noteLost(!whole);
        EXPECT_TRUE(whole) << p.toStdString() << " holds neither its old nor its new bytes";
    }
    if (t.uncertainEnd()) {
        // Neither a success nor a failure: the program lost sight of ew, the receiver restarted,
        // and the message tells what to check and what to do.
        EXPECT_TRUE(ewStarted);
        EXPECT_GE(t.receiver.rebootCount(), 1);
        EXPECT_TRUE(text.startsWith(qb::msg::FlashLostDuringWriteWarning) ||
                    text.contains("could not see the end of the write"))
            << text.toStdString();
        if (!allBack) EXPECT_FALSE(t.namedFolders().isEmpty()) << "lists not back, no folder named";
    } else if (success) {
        const bool done = written && t.receiver.rebootCount() >= 1;
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "the end message without the image written and the receiver restarted";
        // Lists that are not back are named in it, with their folder.
        if (!allBack) EXPECT_FALSE(t.namedFolders().isEmpty()) << "lists not back, no folder named";
    } else {
        const bool done = written && t.receiver.rebootCount() >= 1 && allBack;
        t.noteFailureAfterWork(done);
        EXPECT_FALSE(done) << "an error after the image was written and the lists were back";
    }
}

void CheckSend(MatrixTest& t, bool success) {
    // Each receiver file holds its old or its new bytes; an old one is gone only when the new
    // files of its kind are all in place.
    const QString enigma = kEnigma + "/";
    QMap<QString, QByteArray> fresh; // receiver path -> new bytes
    for (auto it = t.sendFiles.cbegin(); it != t.sendFiles.cend(); ++it)
        fresh[(it.key() == "satellites.xml" ? "/var/etc/" : enigma) + it.key()] = it.value();
    auto kindPlaced = [&](const QString& kind) {
        for (auto it = fresh.cbegin(); it != fresh.cend(); ++it)
            if (qb::SettingsKind(QFileInfo(it.key()).fileName()) == kind &&
                t.receiver.file(it.key()) != it.value())
                return false;
        return true;
    };
    QSet<QString> paths;
    for (const QString& p : t.receiverStart.keys())
        paths << p;
    for (const QString& p : fresh.keys())
        paths << p;
    bool allNew = true;
    for (const QString& p : paths) {
        const bool exists = t.receiver.exists(p);
        const QByteArray now = t.receiver.file(p);
        const bool isOld = t.receiverStart.contains(p) && exists && now == t.receiverStart[p];
        const bool isNew = fresh.contains(p) && exists && now == fresh[p];
        if (fresh.contains(p) && !isNew) allNew = false;
        bool ok = isOld || isNew;
        if (!exists) {
            // A new list not sent yet is no loss; an old one may go only with its kind replaced.
            ok = !t.receiverStart.contains(p) ||
                 (!fresh.contains(p) && kindPlaced(qb::SettingsKind(QFileInfo(p).fileName())));
        }
        t.noteLost(!ok);
        EXPECT_TRUE(ok) << p.toStdString() << " lost or cut";
    }
    if (success) {
        t.noteFalseSuccess(!allNew);
        EXPECT_TRUE(allNew) << "\"sent\" with lists not on the receiver";
    } else {
        t.noteFailureAfterWork(allNew);
        EXPECT_FALSE(allNew) << "an error after every list went over";
        // The folder that keeps them is named, unless nothing on the receiver changed.
        bool untouched = true;
        for (auto it = t.receiverStart.cbegin(); it != t.receiverStart.cend(); ++it)
            untouched = untouched && t.receiver.file(it.key()) == it.value();
        if (!untouched)
            EXPECT_TRUE(t.endBox()->text.contains(QDir::toNativeSeparators(t.sendFolder)))
                << t.endBox()->text.toStdString();
    }
    // The user's folder is never written.
    EXPECT_EQ(e2e::FilesIn(t.sendFolder).size(), t.sendFiles.size());
}

void CheckReceive(MatrixTest& t, bool success) {
    // The receiver is only read.
    for (auto it = t.receiverStart.cbegin(); it != t.receiverStart.cend(); ++it) {
        const bool same = t.receiver.file(it.key()) == it.value();
        t.noteLost(!same);
        EXPECT_TRUE(same) << it.key().toStdString();
    }
    const QString last = t.dataPath("My Last Settings");
    QMap<QString, QByteArray> expected;
    for (auto it = t.receiverStart.cbegin(); it != t.receiverStart.cend(); ++it) {
        const QString name = QFileInfo(it.key()).fileName();
        if (it.key() == "/var/etc/satellites.xml" ||
            (it.key().startsWith(kEnigma + "/") && qb::SettingsBackupTakes(name, true)))
            expected[name] = it.value();
    }
    QMap<QString, QByteArray> now;
    for (const QString& name : e2e::FilesIn(last))
        now[name] = e2e::ReadFile(last + "/" + name);
    const bool complete = now == expected;
    if (success) {
        t.noteFalseSuccess(!complete);
        EXPECT_TRUE(complete) << "a copy reported complete that is not";
    } else {
        // The last copy stays as it was; a new one replaces it only whole.
        const bool kept = now == t.lastCopyBefore;
        t.noteLost(!kept);
        EXPECT_TRUE(kept) << "the earlier copy was touched by a failed receive";
        t.noteFailureAfterWork(complete && !kept);
    }
}

// --- the multiboot, stick, restart and flash backup roads ---

const QString kUsbNodes = "/dev/scsi/host0/bus0/target0/lun0/";

// A receiver file as it stands, on the stick also while it is not mounted; "\x01none" when missing.
QByteArray StorageFile(MatrixTest& t, const QString& path) {
    QFile f(qb::sim::stickBackingPath(t.receiver.rootPath(), path));
    if (!f.exists()) return "\x01none";
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("\x01unreadable");
}
void SnapshotStorage(MatrixTest& t, const QStringList& paths) {
    t.storageBefore.clear();
    for (const QString& p : paths)
        t.storageBefore[p] = StorageFile(t, p);
}
bool StorageUnchanged(MatrixTest& t) {
    bool same = true;
    for (auto it = t.storageBefore.cbegin(); it != t.storageBefore.cend(); ++it) {
        const bool ok = StorageFile(t, it.key()) == it.value();
        EXPECT_TRUE(ok) << it.key().toStdString() << " changed";
        same = same && ok;
    }
    return same;
}
QStringList Items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}
int ShellLinesHolding(MatrixTest& t, const QString& text) {
    return int(t.receiver.commandLog().filter(text).size());
}
// Any question or warning besides the road's own: a fault taken for a state of the receiver.
bool OnlyBoxesOfKinds(MatrixTest& t, std::initializer_list<BoxKind> kinds) {
    for (const auto& b : t.ui.boxes)
        if (std::find(kinds.begin(), kinds.end(), b.kind) == kinds.end()) {
            ADD_FAILURE() << "an unexpected box: " << b.text.toStdString();
            return false;
        }
    return true;
}

void PrepareNamed(MatrixTest& t, const QString& name) {
    t.scenario = qb::sim::namedScenario(name);
    t.scenario.settings.clear();
}

void CheckDetect(MatrixTest& t, bool success) {
    // The detection only reads.
    t.noteLost(!StorageUnchanged(t));
    const bool plainBoxes = OnlyBoxesOfKinds(t, {BoxKind::Error});
    if (success) {
        const bool found =
            Form1->MountPoint == "/mnt/usb" && Items(Form1->LB_inflash) == qb::sim::kStickSet.mid(0, 1) &&
            Items(Form1->LB_img) == qb::sim::kStickSet.mid(1) && Form1->RunningImage == 2 && plainBoxes;
        t.noteFalseSuccess(!found);
        EXPECT_TRUE(found) << "detected " << Form1->MountPoint.toStdString() << " with "
                           << Items(Form1->LB_img).join(",").toStdString();
    } else {
        EXPECT_EQ(Form1->MountPoint, "") << "a device kept after a failed detection";
    }
}

// The set on the stick with the flash image running: the plugin is there, so no fault may make
// the detection ask for it or warn that it is not set up.
void CheckDetectFlashRunning(MatrixTest& t, bool success) {
    t.noteLost(!StorageUnchanged(t));
    const bool plainBoxes = OnlyBoxesOfKinds(t, {BoxKind::Error});
    t.noteFalseSuccess(!plainBoxes);
    EXPECT_TRUE(plainBoxes) << "a box about the plugin, which is there";
    if (success) {
        const bool found = Form1->MountPoint == "/mnt/usb" &&
                           Items(Form1->LB_inflash) == qb::sim::kStickSet.mid(0, 1) &&
                           Items(Form1->LB_img) == qb::sim::kStickSet.mid(1) && Form1->RunningImage == 0;
        t.noteFalseSuccess(!found);
        EXPECT_TRUE(found) << "detected " << Form1->MountPoint.toStdString() << " with "
                           << Items(Form1->LB_img).join(",").toStdString();
    } else {
        EXPECT_EQ(Form1->MountPoint, "") << "a device kept after a failed detection";
    }
}

void CheckPluginInstall(MatrixTest& t, bool success) {
    const QMap<QString, QString> places = {{"flash_setup.so", "/var/tuxbox/plugins/flash_setup.so"},
                                           {"flash_setup.cfg", "/var/tuxbox/plugins/flash_setup.cfg"},
                                           {"tools.tar.gz", "/tmp/tools.tar.gz"}};
    // Under its own name a file is whole or not there: the detection takes a flash_setup.so for
    // an installed plugin, and it comes only after its configuration.
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        const bool whole = !t.receiver.exists(it.value()) ||
                           t.receiver.file(it.value()) == "plugin file " + it.key().toLatin1() + "\n";
        t.noteLost(!whole);
        EXPECT_TRUE(whole) << it.value().toStdString() << " stands there cut off";
    }
    const bool order =
        !t.receiver.exists(places["flash_setup.so"]) || t.receiver.exists(places["flash_setup.cfg"]);
    t.noteLost(!order);
    EXPECT_TRUE(order) << "flash_setup.so in place before its configuration";
    if (success) {
        // A restart clears /tmp: one after the three took their places (at the closing QUIT, say)
        // takes tools.tar.gz with it, which the program cannot see; tools.tar.gz takes its place
        // first, so the two in /var show it was there. Before that the message may not say done.
        const bool restarted = t.receiver.rebootCount() > 0;
        bool all = true;
        for (auto it = places.cbegin(); it != places.cend(); ++it) {
            if (restarted && it.value().startsWith("/tmp/")) continue;
            all = all && t.receiver.exists(it.value()) &&
                  t.receiver.file(it.value()) == "plugin file " + it.key().toLatin1() + "\n";
        }
        t.noteFalseSuccess(!all);
        EXPECT_TRUE(all) << "\"installed\" without the three files whole";
    }
}

void CheckMount(MatrixTest& t, bool success) {
    t.noteLost(!StorageUnchanged(t));
    const QString mounted = qb::sim::usbMountedNode(t.receiver.rootPath());
    if (success) {
        const bool right = t.endBox()->text == Form1->GetStr(169) + " (" + mounted + ").";
        t.noteFalseSuccess(!right);
        EXPECT_TRUE(right) << "said " << t.endBox()->text.toStdString() << ", mounted "
                           << mounted.toStdString();
    }
}

void CheckFormat(MatrixTest& t, bool success) {
    const QStringList lines = t.receiver.commandLog();
    const bool erased = !lines.filter(QRegularExpression("^dd if=/dev/zero")).isEmpty();
    // A question of mkfs is answered at most once.
    EXPECT_LE(lines.filter(QRegularExpression("^y$")).size(), 1);
    if (!erased) t.noteLost(!StorageUnchanged(t)); // nothing formatted before dd
    if (success) {
        const QString mounted = qb::sim::usbMountedNode(t.receiver.rootPath());
        const bool done = erased && mounted == "disc" && t.receiver.exists("/mnt/usb/lost+found") &&
                          !t.receiver.exists("/mnt/usb/keep.txt");
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "\"formatted\" with the stick " << mounted.toStdString();
    }
}

void CheckFormatRunning(MatrixTest& t, bool success) {
    // The stick the receiver runs from is never formatted, whatever failed.
    const bool touched = !t.receiver.commandLog().filter(QRegularExpression("^(dd|sfdisk|mkfs)")).isEmpty();
    t.noteLost(touched || !StorageUnchanged(t));
    EXPECT_FALSE(touched) << "the running stick was formatted";
    t.noteFalseSuccess(success);
    EXPECT_FALSE(success);
}

void CheckRemoval(MatrixTest& t, bool success) {
    if (success) {
        bool gone = true;
        for (const char* p : {"/hdd/image", "/hdd/tools", "/var/tuxbox/plugins/flash_install.so",
                              "/var/tuxbox/plugins/flash_setup.so", "/var/.init", "/var/etc/go"})
            gone = gone && !t.receiver.exists(p);
        const bool done = gone && t.rebootedWithin(8000);
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "\"removed\" with the set or the hooks left, or no restart";
    }
    // The device is forgotten whenever anything may have been removed.
    if (!t.receiver.exists("/hdd/image/0")) EXPECT_EQ(Form1->MountPoint, "");
}

void CheckRestart(MatrixTest& t, bool success) {
    if (success) {
        const bool down = t.rebootedWithin(8000);
        t.noteFalseSuccess(!down);
        EXPECT_TRUE(down) << "\"restarting\" and the receiver never went down";
    }
}

bool ArchiveHolds(const QString& path, const QByteArray& cimg, const QByteArray& jimg) {
    QTemporaryDir out;
    qb::TUnZip unzip;
    unzip.ArcName = path.toStdString();
    unzip.SetExtrPath(out.path().toStdString());
    if (!unzip.Extract() || !unzip.LastReport().AllGood()) return false;
    return e2e::ReadFile(out.filePath("cimg")) == cimg && e2e::ReadFile(out.filePath("jimg")) == jimg;
}

// After a failed backup: no archive under the chosen name but the older one, and no half file
// beside it.
void CheckOlderArchiveKept(MatrixTest& t, const QByteArray& now) {
    const bool kept = now == t.archiveBefore;
    t.noteLost(!kept);
    EXPECT_TRUE(kept) << "the older archive was replaced by a failed backup";
    EXPECT_EQ(e2e::FilesIn(QFileInfo(t.archive).absolutePath()),
              QStringList{QFileInfo(t.archive).fileName()});
}

void CheckFlashBackup(MatrixTest& t, bool success) {
    // The flash is only read.
    const bool same = t.receiver.flash(0) == t.flashBefore && t.receiver.flash(1) == t.flash1Before;
    t.noteLost(!same);
    EXPECT_TRUE(same) << "a backup changed the flash";
    const QByteArray now = e2e::ReadFile(t.archive);
    if (success) {
        const bool whole = ArchiveHolds(t.archive, t.flashBefore, t.flash1Before);
        t.noteFalseSuccess(!whole);
        EXPECT_TRUE(whole) << "\"saved\" with an archive that does not hold both partitions";
    } else {
        CheckOlderArchiveKept(t, now);
    }
}

void CheckFlashRestore(MatrixTest& t, bool success) {
    const QStringList lines = t.receiver.commandLog();
    const bool rsStarted = lines.contains("/tmp/rs");
    const QByteArray f0 = t.receiver.flash(0), f1 = t.receiver.flash(1);
    const bool old0 = f0 == t.flashBefore, old1 = f1 == t.flash1Before;
    const bool new0 = f0.left(t.cimg.size()) == t.cimg &&
                      f0.mid(t.cimg.size()) == QByteArray(f0.size() - t.cimg.size(), char(0xFF));
    const bool new1 = f1.left(t.jimg.size()) == t.jimg &&
                      f1.mid(t.jimg.size()) == QByteArray(f1.size() - t.jimg.size(), char(0xFF));
    const QString text = t.endBox()->text;
    if (!rsStarted) {
        const bool untouched = old0 && old1;
        t.noteLost(!untouched);
        EXPECT_TRUE(untouched) << "erased without rs";
        t.noteFalseSuccess(success);
        EXPECT_FALSE(success) << "a restore without rs";
    }
    // Each partition holds its old or its new bytes, or the message says not to switch off.
    const bool whole = (old0 || new0) && (old1 || new1);
    if (!whole) {
        const bool warned = text.contains("switch", Qt::CaseInsensitive) ||
                            text.contains("repeat", Qt::CaseInsensitive) || text.contains("half written") ||
                            text.contains("restore again");
        t.noteLost(!warned);
        EXPECT_TRUE(warned) << "half-written partitions and the message does not say so:\n"
                            << text.toStdString();
    }
    if (t.uncertainEnd()) {
        // Neither a success nor a failure: the program lost sight of rs after the flag file, the
        // receiver restarted (or the user stopped waiting), and the message tells what to check.
        EXPECT_TRUE(rsStarted);
        EXPECT_TRUE(text.contains("could not see the end of the restore")) << text.toStdString();
        EXPECT_FALSE(text.contains("repeat", Qt::CaseInsensitive)) << text.toStdString();
        if (text.contains("has restarted since")) EXPECT_GE(t.receiver.rebootCount(), 1);
    } else if (success) {
        const bool done = new0 && new1 && t.rebootedWithin(15000);
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "\"restored\" without both partitions written and a restart";
    } else {
        const bool done = new0 && new1 && t.receiver.rebootCount() >= 1;
        t.noteFailureAfterWork(done && rsStarted && !text.contains("check", Qt::CaseInsensitive));
    }
}

// The format's device choice in the wait window: the whole device.
void AnswerDeviceChoice(MatrixTest& t) {
    t.ui.onBox = [](const qb::ShownBox& box) {
        if (!box.text.startsWith(Form1->GetStr(172))) return;
        QTimer::singleShot(0, [] {
            WAITform->RGFormatusb->findChildren<QRadioButton*>()[0]->click();
            WAITform->ImageNameOkButton->click();
        });
    };
}

// --- the multiboot install, list, backup and restore roads ---

// The names of the boot menu file on mount, flash entry first; empty with ok false when the file
// is missing or cannot be read.
QStringList MenuNames(MatrixTest& t, const QString& mount, bool& ok) {
    ok = false;
    const QString path = mount + "/tools/lcdmenu.conf";
    if (!t.receiver.exists(path)) return {};
    try {
        const qb::BootMenu m = qb::ReadBootMenu(t.receiver.file(path), path, [](const QString&) {});
        ok = m.entryCount && *m.entryCount == m.names.size();
        return m.names;
    } catch (const std::exception&) {
        return {};
    }
}

// A boot menu that is whole and names one of the lists given; false (and a failure) otherwise.
int MenuIsOneOf(MatrixTest& t, const QString& mount, const std::vector<QStringList>& lists) {
    bool ok = false;
    const QStringList names = MenuNames(t, mount, ok);
    for (size_t i = 0; ok && i < lists.size(); ++i)
        if (names == lists[i]) return int(i);
    t.noteLost(true);
    ADD_FAILURE() << "the boot menu file is cut or names " << names.join(",").toStdString();
    return -1;
}

const QStringList kInstallBefore = {"Flash", "Old one"};
const QString kInstalledName = "Gemini";

void PrepareMbDevice(MatrixTest& t, const QStringList& images, int boot) {
    t.scenario = qb::sim::Scenario();
    t.scenario.settings.clear();
    for (auto it = t.receiverStart.cbegin(); it != t.receiverStart.cend(); ++it)
        t.scenario.files[it.key()] = it.value();
    qb::sim::addPlugin(t.scenario);
    t.scenario.files["/hdd/tools/lcdmenu.conf"] =
        qb::WriteBootMenu(boot, int(images.size()) + 1, "Flash", images, 1, 3);
    for (int k = 0; k < images.size(); ++k) {
        const QString folder = "/hdd/image/" + QString::number(k);
        t.scenario.files[folder + "/Image.info"] = qb::ImageInfoText(images[k]);
        t.scenario.files[folder + "/marker"] = "folder of " + images[k].toUtf8();
    }
}

void DetectDevice(MatrixTest& t, const QString& mount) {
    Form1->ResetMOUNTPOINT();
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->MountPoint, mount) << "the detection before the road failed";
    (void)t;
}

// The user picks a line of the image list, as a click does.
void SelectImage(int row) {
    QListWidget* list = Form1->LB_img;
    Form1->LB_imgMouseDown(list, list->visualItemRect(list->item(row)).center());
    list->setCurrentRow(row);
    Form1->LB_imgClick(list);
}

// The running system only lends its lists to an install: they stay as they were.
void CheckRunningListsKept(MatrixTest& t) {
    for (auto it = t.receiverStart.cbegin(); it != t.receiverStart.cend(); ++it) {
        const bool same = t.receiver.file(it.key()) == it.value();
        t.noteLost(!same);
        EXPECT_TRUE(same) << it.key().toStdString();
    }
}

void CheckMbInstall(MatrixTest& t, bool success) {
    CheckRunningListsKept(t);
    const int menu = MenuIsOneOf(t, "/hdd", {kInstallBefore, kInstallBefore + QStringList{kInstalledName}});
    const QString dir = "/hdd/image/1";
    const bool whole = t.receiver.exists(dir + "/etc/init.d/rcS") && t.receiver.exists(dir + "/go") &&
                       t.receiver.file(dir + "/Image.info") == "name=" + kInstalledName.toLatin1() + "\n";
    if (menu == 1) {
        // A boot entry only for an image that can boot.
        t.noteLost(!whole);
        EXPECT_TRUE(whole) << "a boot entry for a half image";
    }
    const bool kept = t.receiver.file("/hdd/image/0/marker") == "folder of Old one";
    t.noteLost(!kept);
    EXPECT_TRUE(kept) << "the other image was touched";
    if (success) {
        bool gone = true;
        for (const char* f : {"img", "un", "unc", "sqsh.tmp", "sqshdir"})
            gone = gone && !t.receiver.exists(QString("/hdd/") + f);
        const bool done = menu == 1 && whole && gone;
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "\"installed\" without the image whole in the boot menu";
    } else if (menu == 0 && t.receiver.exists(dir)) {
        // A half folder that could not be removed is named.
        const bool told = t.endBox()->text.contains(dir);
        t.noteLost(!told);
        EXPECT_TRUE(told) << "a half image folder left and not named:\n" << t.endBox()->text.toStdString();
    }
}

const QStringList kDeleteBefore = {"Zero", "One", "Two", "Three"};

void CheckMbDelete(MatrixTest& t, bool success) {
    // No image but the deleted one is lost: each marker is still in some folder.
    QStringList markers;
    for (int k = 0; k < 4; ++k)
        markers << QString::fromLatin1(t.receiver.file("/hdd/image/" + QString::number(k) + "/marker"));
    for (const char* n : {"Zero", "Two", "Three"}) {
        const bool there = markers.contains(QString("folder of ") + n);
        t.noteLost(!there);
        EXPECT_TRUE(there) << "image " << n << " lost";
    }
    bool ok = false;
    const QStringList names = MenuNames(t, "/hdd", ok);
    t.noteLost(!ok);
    EXPECT_TRUE(ok) << "the boot menu file is cut";
    // A menu written anew is written from the folders as they are.
    if (ok && names != QStringList{"Flash"} + kDeleteBefore)
        for (int k = 0; k + 1 < names.size(); ++k) {
            const bool agrees = markers.value(k) == "folder of " + names[k + 1];
            t.noteLost(!agrees);
            EXPECT_TRUE(agrees) << "the boot menu's entry " << k + 1 << " is not its folder";
        }
    if (success) {
        const bool done =
            names == QStringList({"Flash", "Zero", "Two", "Three"}) &&
            markers.mid(0, 3) == QStringList({"folder of Zero", "folder of Two", "folder of Three"}) &&
            !t.receiver.exists("/hdd/image/3") && Form1->BootImage == 3;
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "a delete that looks done and is not: " << names.join(",").toStdString();
    }
}

// The boot entry: the menu whole, its names unchanged, its default the old one or the new one.
void CheckMbBootEntry(MatrixTest& t, bool success) {
    bool ok = false;
    const QStringList names = MenuNames(t, "/hdd", ok);
    const bool same = ok && names == QStringList{"Flash"} + kDeleteBefore;
    t.noteLost(!same);
    EXPECT_TRUE(same) << "the boot menu file is cut or changed: " << names.join(",").toStdString();
    std::optional<int> entry;
    try {
        entry =
            qb::ReadBootMenu(t.receiver.file("/hdd/tools/lcdmenu.conf"), "lcdmenu.conf", [](const QString&) {
            }).defaultEntry;
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(entry == 4 || entry == 3) << "a default entry that was never asked for";
    if (success) {
        const bool done = entry == 3 && Form1->BootImage == 3;
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "the boot entry looks chosen and is not";
    }
}

// The rename of image 1: the menu whole, "One" or the new name in it and in the folder's Image.info.
void CheckMbRename(MatrixTest& t, bool success) {
    bool ok = false;
    const QStringList names = MenuNames(t, "/hdd", ok);
    const QStringList renamed = {"Flash", "Zero", "Renamed", "Two", "Three"};
    const bool whole = ok && (names == QStringList{"Flash"} + kDeleteBefore || names == renamed);
    t.noteLost(!whole);
    EXPECT_TRUE(whole) << "the boot menu file is cut or names " << names.join(",").toStdString();
    const QByteArray info = t.receiver.file("/hdd/image/1/Image.info");
    const bool infoWhole = info == qb::ImageInfoText("One") || info == qb::ImageInfoText("Renamed");
    t.noteLost(!infoWhole);
    EXPECT_TRUE(infoWhole) << "Image.info holds " << info.toStdString();
    if (success) {
        const bool done = names == renamed && info == qb::ImageInfoText("Renamed");
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "the rename looks done and is not";
    }
}

// The image size only reads: the size shown is du's, or the box says it is unknown.
void CheckMbImageSize(MatrixTest& t, bool success) {
    t.noteLost(!StorageUnchanged(t));
    const QString text = t.ui.boxes.empty() ? QString() : t.ui.boxes.back().text;
    const bool answered = text.startsWith("One\n");
    t.noteFalseSuccess(!answered);
    EXPECT_TRUE(answered) << "the last box is not the size of the image:\n" << text.toStdString();
    if (!success) return;
    QProcess du;
    du.start("du", {"-s", "-k", t.receiver.rootPath() + "/hdd/image/1"});
    ASSERT_TRUE(du.waitForFinished());
    const QString kb = QString::fromLocal8Bit(du.readAll()).section('\t', 0, 0);
    const bool right = text == "One\n" + kb + " Kb";
    t.noteFalseSuccess(!right);
    EXPECT_TRUE(right) << "a size that is not du's " << kb.toStdString() << ":\n" << text.toStdString();
}

QStringList TarMembers(const QByteArray& tar) {
    QTemporaryDir d;
    e2e::WriteFile(d.filePath("x.tar"), tar);
    QProcess p;
    p.start("tar", {"-tf", d.filePath("x.tar")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {"(unreadable)"};
    QStringList out = QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    out.sort();
    return out;
}

void CheckMbBackup(MatrixTest& t, bool success) {
    t.noteLost(!StorageUnchanged(t));
    const QByteArray now = e2e::ReadFile(t.archive);
    if (success) {
        QTemporaryDir out;
        qb::TUnZip unzip;
        unzip.ArcName = t.archive.toStdString();
        unzip.SetExtrPath(out.path().toStdString());
        const bool read = unzip.Extract() && unzip.LastReport().AllGood();
        const bool whole = read && TarMembers(e2e::ReadFile(out.filePath("imgbkp"))) ==
                                       QStringList({"./", "./Image.info", "./etc/", "./etc/version"});
        t.noteFalseSuccess(!whole);
        EXPECT_TRUE(whole) << "\"saved\" with an archive that does not hold the image";
    } else {
        CheckOlderArchiveKept(t, now);
    }
}

void CheckMbRestore(MatrixTest& t, bool success) {
    t.noteLost(!StorageUnchanged(t));
    const int menu =
        MenuIsOneOf(t, "/hdd", {qb::sim::kDiskSet, qb::sim::kDiskSet + QStringList{"Saved image"}});
    const QString dir = "/hdd/image/3";
    const bool whole = t.receiver.file(dir + "/Image.info") == "name=Saved image\n" &&
                       t.receiver.file(dir + "/etc/version") == "saved version\n";
    if (menu == 1) {
        t.noteLost(!whole);
        EXPECT_TRUE(whole) << "a boot entry for a half image";
    }
    if (success) {
        const bool done = menu == 1 && whole;
        t.noteFalseSuccess(!done);
        EXPECT_TRUE(done) << "\"restored\" without the image in the boot menu";
    } else if (menu == 0 && t.receiver.exists(dir)) {
        const bool told = t.endBox()->text.contains(dir);
        t.noteLost(!told);
        EXPECT_TRUE(told) << "a half image folder left and not named:\n" << t.endBox()->text.toStdString();
    }
}

} // namespace

const std::vector<Road>& Roads() {
    static const std::vector<Road> roads = {
        {"Flash", true,
         [](MatrixTest& t) {
             for (auto it = t.receiverStart.cbegin(); it != t.receiverStart.cend(); ++it)
                 t.scenario.files[it.key()] = it.value();
             t.imageBytes = MakeImage(256 * 1024);
             t.image = t.home.filePath("images/matrix.img");
             e2e::WriteFile(t.image, t.imageBytes);
         },
         [](MatrixTest& t) {
             t.flashBefore = t.receiver.flash(0);
             t.ui.boxAnswers = {BoxResult::Yes};
             qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(t.image); });
         },
         CheckFlash},
        {"Send", false,
         [](MatrixTest& t) {
             for (auto it = t.receiverStart.cbegin(); it != t.receiverStart.cend(); ++it)
                 t.scenario.files[it.key()] = it.value();
             t.sendFiles = {{"satellites.xml", "<satellites owner=\"sent\"/>"},
                            {"bouquets.tv", "sent bouquets"},
                            {"userbouquet.sent.tv", "sent favourites"},
                            {"services", "sent services"},
                            {"timers", "sent timers"}};
             t.sendFolder = t.home.filePath("to-send");
             for (auto it = t.sendFiles.cbegin(); it != t.sendFiles.cend(); ++it)
                 e2e::WriteFile(t.sendFolder + "/" + it.key(), it.value());
         },
         [](MatrixTest& t) {
             Form1->SettingsFolder = t.sendFolder;
             Form1->CB_Tlist1->setChecked(true);
             qb::RunGuarded([&] { Form1->SB_inviaSettingsClick(); });
         },
         CheckSend},
        {"Receive", false,
         [](MatrixTest& t) {
             for (auto it = t.receiverStart.cbegin(); it != t.receiverStart.cend(); ++it)
                 t.scenario.files[it.key()] = it.value();
             t.lastCopyBefore = {{"userbouquet.old.tv", "the copy of last week"}};
             for (auto it = t.lastCopyBefore.cbegin(); it != t.lastCopyBefore.cend(); ++it)
                 e2e::WriteFile(t.dataPath("My Last Settings") + "/" + it.key(), it.value());
         },
         [](MatrixTest& t) {
             Form1->CB_Tlist2->setChecked(true);
             qb::RunGuarded([&] { Form1->SB_riceviSettingsClick(); });
         },
         CheckReceive},
        // The multiboot page on a receiver with a set on the stick, running its second image.
        {"Detect", false, [](MatrixTest& t) { PrepareNamed(t, "stick-set-running"); },
         [](MatrixTest& t) {
             SnapshotStorage(t, {"/mnt/usb/tools/lcdmenu.conf", "/mnt/usb/image/0/Image.info",
                                 "/var/tuxbox/plugins/flash_install.so", "/Image.info"});
             qb::RunGuarded([&] { Form1->SB_MultibootClick(); });
         },
         CheckDetect, true},
        // The same set with the flash image running: the detection reads the plugin folder too.
        {"DetectFlashRunning", false, [](MatrixTest& t) { PrepareNamed(t, "stick-set"); },
         [](MatrixTest& t) {
             SnapshotStorage(t, {"/mnt/usb/tools/lcdmenu.conf", "/mnt/usb/image/0/Image.info",
                                 "/var/tuxbox/plugins/flash_install.so"});
             qb::RunGuarded([&] { Form1->SB_MultibootClick(); });
         },
         CheckDetectFlashRunning, true},
        {"PluginInstall", false,
         [](MatrixTest& t) {
             PrepareNamed(t, "plain");
             for (const char* n : {"flash_setup.so", "flash_setup.cfg", "tools.tar.gz"})
                 e2e::WriteFile(t.home.filePath("plugin/") + n, QByteArray("plugin file ") + n + "\n");
         },
         [](MatrixTest& t) {
             t.ui.dialogAnswers = {t.home.filePath("plugin/flash_setup.so")};
             qb::RunGuarded([&] { Form1->InstallBootcarrelClick(); });
         },
         CheckPluginInstall},
        // The stick with its file system on part1, not mounted: the whole device is tried first.
        {"Mount", false,
         [](MatrixTest& t) {
             PrepareNamed(t, "plain");
             t.scenario.usbMounted = false;
             t.scenario.files["/mnt/usb/keep.txt"] = "the user's file\n";
         },
         [](MatrixTest& t) {
             SnapshotStorage(t, {"/mnt/usb/keep.txt"});
             qb::RunGuarded([&] { Form1->MountUsbStickClick(); });
         },
         CheckMount},
        {"Format", false,
         [](MatrixTest& t) {
             PrepareNamed(t, "plain");
             t.scenario.files["/mnt/usb/keep.txt"] = "the user's file\n";
         },
         [](MatrixTest& t) {
             SnapshotStorage(t, {"/mnt/usb/keep.txt"});
             t.ui.boxAnswers = {BoxResult::Yes};
             AnswerDeviceChoice(t);
             qb::RunGuarded([&] { Form1->FormatUsbStickClick(); });
         },
         CheckFormat},
        // Not detected yet, the receiver running an image from the stick: always refused.
        {"FormatRunning", false, [](MatrixTest& t) { PrepareNamed(t, "stick-set-running"); },
         [](MatrixTest& t) {
             SnapshotStorage(t, {"/mnt/usb/tools/lcdmenu.conf", "/mnt/usb/image/1/Image.info"});
             t.ui.boxAnswers = {BoxResult::Yes};
             AnswerDeviceChoice(t);
             qb::RunGuarded([&] { Form1->FormatUsbStickClick(); });
         },
         CheckFormatRunning, false, nullptr, false},
        {"Removal", true,
         [](MatrixTest& t) {
             PrepareNamed(t, "disk-set");
             t.scenario.files["/var/.init"] = "hook\n";
             t.scenario.files["/var/etc/go"] = "hook\n";
         },
         [](MatrixTest& t) {
             Form1->MountPoint = "/hdd";
             Form1->RunningImage = 0;
             t.ui.boxAnswers = {BoxResult::Yes, BoxResult::OK};
             qb::RunGuarded([&] { Form1->RemoveBootcarrelClick(); });
         },
         CheckRemoval, false,
         [](const qb::ShownBox& b) {
             return b.kind == BoxKind::Confirmation && b.buttons == qb::BoxButtons::OK;
         }},
        {"SoftRestart", false, [](MatrixTest& t) { PrepareNamed(t, "plain"); },
         [](MatrixTest& t) {
             t.ui.boxAnswers = {BoxResult::Yes};
             qb::RunGuarded([&] { Form1->SpeedButton2Click(); });
         },
         CheckRestart},
        {"HardReboot", true, [](MatrixTest& t) { PrepareNamed(t, "plain"); },
         [](MatrixTest& t) {
             Form1->RebootSettleMs = 1000;
             Form1->RebootProbeMs = 2000;
             t.ui.boxAnswers = {BoxResult::Yes};
             qb::RunGuarded([&] { Form1->SpeedButton1Click(); });
         },
         CheckRestart},
        {"FlashBackup", true,
         [](MatrixTest& t) {
             t.archive = t.home.filePath("backups/my box.qbz");
             t.archiveBefore = "an older backup archive";
             e2e::WriteFile(t.archive, t.archiveBefore);
         },
         [](MatrixTest& t) {
             t.flashBefore = t.receiver.flash(0);
             t.flash1Before = t.receiver.flash(1);
             t.ui.dialogAnswers = {t.archive};
             qb::RunGuarded([&] { Form1->SB_flashBackupClick(); });
         },
         CheckFlashBackup},
        {"FlashRestore", true,
         [](MatrixTest& t) {
             t.cimg = Pattern(2 * 131072 + 1000, 7);
             t.cimg.replace(0, 4, QByteArray::fromHex("28cd3d45"));
             t.cimg.replace(16, 16, "Compressed ROMFS");
             t.jimg = Pattern(131072, 99);
             QTemporaryDir src;
             e2e::WriteFile(src.filePath("cimg"), t.cimg);
             e2e::WriteFile(src.filePath("jimg"), t.jimg);
             qb::TZip zip;
             zip.Overwrite = true;
             std::copy_n(qb::kFlashBackupMarker, 16, zip.ArcMarker.begin());
             t.archive = t.home.filePath("backups/restore me.qbz");
             QDir().mkpath(QFileInfo(t.archive).absolutePath());
             ASSERT_TRUE(
                 zip.Compress(t.archive.toStdString(),
                              {src.filePath("cimg").toStdString(), src.filePath("jimg").toStdString()}, ""));
         },
         [](MatrixTest& t) {
             t.flashBefore = t.receiver.flash(0);
             t.flash1Before = t.receiver.flash(1);
             t.ui.boxAnswers = {BoxResult::Yes};
             qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(t.archive); });
         },
         CheckFlashRestore},
        // The install page: a flash image becomes image folder 1 on the hard disk.
        {"MbInstall", true,
         [](MatrixTest& t) {
             PrepareMbDevice(t, {"Old one"}, 0);
             t.scenario.loopMounts = true;
             const e2e::FsTree sq = e2e::SquashTree();
             t.imageBytes = e2e::MakeFlashImage(t.home.filePath("work"), e2e::CramTree(true), &sq);
             t.image = t.home.filePath("images/gemini.img");
             e2e::WriteFile(t.image, t.imageBytes);
         },
         [](MatrixTest& t) {
             t.ui.boxAnswers = {BoxResult::Yes};
             t.nameAnswer.setInterval(5);
             QObject::connect(&t.nameAnswer, &QTimer::timeout, [&t] {
                 if (!WAITform->isVisible() || !WAITform->ImageNameEdit->isVisible()) return;
                 t.nameAnswer.stop();
                 WAITform->ImageNameEdit->setText(kInstalledName);
                 WAITform->ImageNameOkButton->click();
             });
             t.nameAnswer.start();
             qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(t.image); });
             t.nameAnswer.stop();
         },
         CheckMbInstall, false, nullptr, true, [](MatrixTest& t) { DetectDevice(t, "/hdd"); }},
        // Delete with renumbering: folder 1 of four, the default entry 4 follows its image to 3.
        {"MbDelete", false, [](MatrixTest& t) { PrepareMbDevice(t, kDeleteBefore, 4); },
         [](MatrixTest& t) {
             SelectImage(1);
             t.ui.boxAnswers = {BoxResult::Yes};
             qb::RunGuarded([&] { Form1->SBrimuoviClick(); });
         },
         CheckMbDelete, true, nullptr, true, [](MatrixTest& t) { DetectDevice(t, "/hdd"); }},
        // The default boot entry: image folder 2 ("Two"), no restart.
        {"MbBootEntry", false, [](MatrixTest& t) { PrepareMbDevice(t, kDeleteBefore, 4); },
         [](MatrixTest& t) {
             SelectImage(2);
             t.ui.boxAnswers = {BoxResult::No};
             qb::RunGuarded([&] { Form1->SBbootClick(); });
         },
         CheckMbBootEntry, true, nullptr, true, [](MatrixTest& t) { DetectDevice(t, "/hdd"); }},
        // The rename of image folder 1 ("One").
        {"MbRename", false, [](MatrixTest& t) { PrepareMbDevice(t, kDeleteBefore, 4); },
         [](MatrixTest& t) {
             SelectImage(1);
             QTimer name;
             name.setInterval(5);
             QObject::connect(&name, &QTimer::timeout, [&] {
                 if (!WAITform->isVisible() || !WAITform->ImageNameEdit->isVisible()) return;
                 name.stop();
                 WAITform->ImageNameEdit->setText("Renamed");
                 WAITform->ImageNameOkButton->click();
             });
             name.start();
             qb::RunGuarded([&] { Form1->SBrinominaClick(); });
         },
         CheckMbRename, true, nullptr, true, [](MatrixTest& t) { DetectDevice(t, "/hdd"); }},
        // The size of image folder 1 ("One"), measured by du on the receiver.
        {"MbImageSize", false,
         [](MatrixTest& t) {
             PrepareMbDevice(t, kDeleteBefore, 4);
             t.scenario.files["/hdd/image/1/data"] = QByteArray(200 * 1024, 'd');
         },
         [](MatrixTest& t) {
             SnapshotStorage(t, {"/hdd/tools/lcdmenu.conf", "/hdd/image/1/Image.info", "/hdd/image/1/data"});
             SelectImage(1);
             qb::RunGuarded([&] { Form1->SB_imageSizeClick(); });
         },
         CheckMbImageSize, true, nullptr, true, [](MatrixTest& t) { DetectDevice(t, "/hdd"); },
         [](const qb::ShownBox& b) {
             return b.kind == BoxKind::Information &&
                    b.text.section('\n', 1).startsWith(qb::msg::ImageSizeUnknown);
         }},
        // The backup of image folder 1 ("Disk two") of the hard disk.
        {"MbBackup", false,
         [](MatrixTest& t) {
             PrepareNamed(t, "disk-set");
             t.scenario.knobs["df_free_kb"] = "/hdd=500000";
             t.archive = t.home.filePath("backups/Disk two.qbz");
             t.archiveBefore = "an older backup archive";
             e2e::WriteFile(t.archive, t.archiveBefore);
         },
         [](MatrixTest& t) {
             SnapshotStorage(
                 t, {"/hdd/image/1/Image.info", "/hdd/image/1/etc/version", "/hdd/tools/lcdmenu.conf"});
             t.ui.boxAnswers = {BoxResult::OK};
             t.ui.dialogAnswers = {t.archive};
             qb::RunGuarded([&] { Form1->SBbackupClick(); });
         },
         CheckMbBackup, false, nullptr, true,
         [](MatrixTest& t) {
             DetectDevice(t, "/hdd");
             Form1->LB_img->setCurrentRow(1);
         }},
        // A multiboot backup archive brought back as image folder 3.
        {"MbRestore", false,
         [](MatrixTest& t) {
             PrepareNamed(t, "disk-set");
             t.scenario.knobs["df_free_kb"] = "/hdd=500000";
             QTemporaryDir src;
             e2e::WriteFile(src.filePath("tree/Image.info"), "name=Saved image\n");
             e2e::WriteFile(src.filePath("tree/etc/version"), "saved version\n");
             QProcess tar;
             tar.start("tar",
                       {"--format=ustar", "-cf", src.filePath("imgbkp"), "-C", src.filePath("tree"), "."});
             ASSERT_TRUE(tar.waitForFinished(30000) && tar.exitCode() == 0);
             const QByteArray bytes = e2e::ReadFile(src.filePath("imgbkp"));
             qb::TZip zip;
             zip.Overwrite = true;
             std::copy_n(qb::kMultibootBackupMarker, 16, zip.ArcMarker.begin());
             const QByteArray label = "Saved image";
             std::copy_n(label.constData(), label.size(), zip.ArcLabel.begin());
             zip.ArcValue = std::int32_t(bytes.size());
             t.archive = t.home.filePath("backups/saved.qbz");
             QDir().mkpath(QFileInfo(t.archive).absolutePath());
             ASSERT_TRUE(zip.Compress(t.archive.toStdString(), {src.filePath("imgbkp").toStdString()}, ""));
         },
         [](MatrixTest& t) {
             SnapshotStorage(
                 t, {"/hdd/image/0/Image.info", "/hdd/image/1/Image.info", "/hdd/image/2/Image.info"});
             t.ui.boxAnswers = {BoxResult::Yes, BoxResult::OK};
             qb::RunGuarded([&] { Form1->Multiboot_Restore(t.archive); });
         },
         CheckMbRestore, false, nullptr, true, [](MatrixTest& t) { DetectDevice(t, "/hdd"); }},
    };
    return roads;
}

namespace {

const Road& RoadNamed(const QString& name) {
    for (const Road& r : Roads())
        if (r.name == name) return r;
    throw std::logic_error("no such road");
}

bool PpcReady() {
    return qb::sim::SimReceiver::ppcUnavailableReason().isEmpty();
}

} // namespace

// --- the clean runs: they count the points and must end in success ---

class FaultMatrixCount : public MatrixTest, public ::testing::WithParamInterface<QString> {};

TEST_P(FaultMatrixCount, CleanRunSucceedsAndCountsItsPoints) {
    const Road& road = RoadNamed(GetParam());
    this->road = &road;
    road.prepare(*this);
    // Through the fault proxy, which passes everything and counts each connection's bytes.
    scenario.faultProxy = true;
    START_RECEIVER_OR_SKIP();
    if (road.needsPpc && !PpcReady()) GTEST_SKIP() << "PowerPC programs do not run here";
    size_t netBefore = 0;
    if (road.before) {
        road.before(*this);
        if (HasFatalFailure()) return;
        receiver.clearCommandLog();
        receiver.clearFtpLog();
        ui.boxes.clear();
        netBefore = receiver.netConnections().size();
    }
    road.run(*this);
    bool success = false;
    checkShared(success);
    EXPECT_EQ(success, road.cleanSucceeds)
        << (endBox() ? endBox()->text.toStdString() : std::string("no end message"));
    road.check(*this, success);
    const Counts c{int(receiver.commandLog().size()), receiver.ftpCommandCount(),
                   receiver.ftpTransferCount()};
    for (const FaultClass& fc : FaultClasses())
        EXPECT_LE(c.of(fc.fault), fc.maxPoints) << fc.name << ": raise its range";
    std::printf("road %s: %d shell lines, %d FTP commands, %d transfers\n", qPrintable(road.name), c.lines,
                c.ftp, c.transfers);
    const std::vector<qb::sim::NetConnection> net = receiver.netConnections();
    if (!HasFailure()) {
        QFile n(NetCountsPath(road.name));
        ASSERT_TRUE(n.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (size_t i = netBefore; i < net.size(); ++i)
            n.write(QString("%1 %2 %3 %4\n")
                        .arg(qb::sim::netKindName(net[i].kind))
                        .arg(net[i].n)
                        .arg(net[i].toReceiver)
                        .arg(net[i].toProgram)
                        .toUtf8());
    }
    if (!HasFailure()) {
        QFile f(CountsPath(road.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(c.lines) + ' ' + QByteArray::number(c.ftp) + ' ' +
                QByteArray::number(c.transfers) + '\n');
    }
}

namespace {
std::vector<QString> RoadNames() {
    std::vector<QString> names;
    for (const Road& r : Roads())
        names.push_back(r.name);
    return names;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Roads, FaultMatrixCount, ::testing::ValuesIn(RoadNames()),
                         [](const auto& info) { return info.param.toStdString(); });

// --- every road's clean run against busybox ftpd: no SITE, uploads stored 0644, STOR through
// links, and an idle session dropped (here after 3 s, so every longer shell step counts) ---

class FaultMatrixNoSite : public MatrixTest, public ::testing::WithParamInterface<QString> {};

TEST_P(FaultMatrixNoSite, CleanRunSucceeds) {
    const Road& road = RoadNamed(GetParam());
    this->road = &road;
    road.prepare(*this);
    scenario.knobs["ftp_no_site"] = "1";
    scenario.knobs["ftp_idle_sec"] = "3";
    Form1->FtpKeepAliveMs = 1000;
    START_RECEIVER_OR_SKIP();
    if (road.needsPpc && !PpcReady()) GTEST_SKIP() << "PowerPC programs do not run here";
    if (road.before) {
        road.before(*this);
        if (HasFatalFailure()) return;
        receiver.clearCommandLog();
        receiver.clearFtpLog();
        ui.boxes.clear();
    }
    road.run(*this);
    bool success = false;
    checkShared(success);
    EXPECT_EQ(success, road.cleanSucceeds)
        << (endBox() ? endBox()->text.toStdString() : std::string("no end message"));
    road.check(*this, success);
    for (const QString& line : receiver.ftpLog())
        EXPECT_FALSE(line.startsWith("SITE")) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Roads, FaultMatrixNoSite, ::testing::ValuesIn(RoadNames()),
                         [](const auto& info) { return info.param.toStdString(); });

// --- one case per road, fault class and injection point ---

struct Point {
    QString road;
    Fault fault;
    int k;
};

class FaultMatrix : public MatrixTest, public ::testing::WithParamInterface<Point> {
  protected:
    bool skipped = false;
    QString skipWhy;
    QString netFault; // the fault proxy's fault of a point of a Net class
    void SetUp() override {
        const Point& p = GetParam();
        Counts c;
        if (!ReadCounts(p.road, c)) {
            skipped = true;
            skipWhy = "no counts: run the road's clean case first (FaultMatrixCount)";
            return;
        }
        if (p.k > c.of(p.fault)) {
            skipped = true;
            skipWhy = "beyond the road's points";
            return;
        }
        if (IsNet(p.fault) && p.fault != Fault::NetSlow) {
            std::vector<qb::sim::NetConnection> conns;
            if (!ReadNetCounts(p.road, conns)) {
                skipped = true;
                skipWhy = "no byte counts: run the road's clean case first (FaultMatrixCount)";
                return;
            }
            const char* action = p.fault == Fault::NetStall ? "stall"
                                 : p.fault == Fault::NetFin ? "fin"
                                 : p.fault == Fault::NetRst ? "rst"
                                                            : "pause";
            const std::string pause = "stall=" + std::to_string(kNetPauseMs);
            netFault = NetFaultAt(conns, NetPoints(p.fault)[size_t(p.k - 1)],
                                  p.fault == Fault::NetPause ? pause.c_str() : action);
            if (netFault.isEmpty()) {
                skipped = true;
                skipWhy = "the road has no bytes of that connection kind and direction";
                return;
            }
        }
        MatrixTest::SetUp();
    }
    void TearDown() override {
        if (!skipped) MatrixTest::TearDown();
    }
};

TEST_P(FaultMatrix, EveryInvariantHolds) {
    if (skipped) GTEST_SKIP() << skipWhy.toStdString();
    const Point& p = GetParam();
    const Road& road = RoadNamed(p.road);
    this->road = &road;
    road.prepare(*this);
    const FaultClass& fc = ClassOf(p.fault);
    const QString value = !netFault.isEmpty() ? netFault : fc.value ? QString(fc.value) : QString::number(p.k);
    if (IsNet(p.fault)) scenario.faultProxy = true;
    if (!road.before) scenario.knobs[fc.knob] = value;
    START_RECEIVER_OR_SKIP();
    if (road.needsPpc && !PpcReady()) GTEST_SKIP() << "PowerPC programs do not run here";
    if (road.before) {
        road.before(*this);
        if (HasFatalFailure()) return;
        receiver.clearCommandLog();
        receiver.clearFtpLog();
        ui.boxes.clear();
        receiver.knob(fc.knob, value);
    }
    // Short limits where the program allows them, so a case that waits on one ends soon.
    Form1->RestartSeenLimitMs = 8000;
    Form1->LoginLimitMs = 3000;
    // A tool that is silent because its flag file never came is given up soon.
    Form1->FlashToolQuietLimitMs = 20000;
    Form1->EwQuietLimitMs = 20000;
    if (IsNet(p.fault)) Form1->LoginLimitMs = TForm1::kLoginLimitMs; // a slow link's round trips need it
    if (IsNet(p.fault) && p.fault != Fault::NetSlow) {
        // A silent link is noticed by each step's own limit: those tests can set, short. A slow
        // link meets the real ones, as a user's does.
        Form1->IdFTP1.ReplyTimeoutSec = 10;
        Form1->UnQuietLimitMs = 20000;
        Form1->ShortCommandLimitMs = 10000;
        Form1->LongCommandLimitMs = 20000;
        Form1->QueryLimitMs = 10000;
        Form1->MountLimitMs = 10000;
        Form1->ReloadLimitMs = 20000;
        Form1->RestartRequestLimitMs = 10000;
        Form1->FormatStepLimitMs = 20000;
    }
    if (p.fault == Fault::NetSlow) {
        Form1->FlashToolQuietLimitMs = 2 * 60 * 1000;
        Form1->EwQuietLimitMs = TForm1::kEwQuietLimitMs;
    }
    // No case takes longer than the longest limit of its steps and a minute. A link stalled for
    // good goes on once that is past, so a case whose program waits longer still ends.
    const qint64 limitMs = StepLimitMs() + 60000;
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool ended = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(watchMutex);
        if (!watchWake.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return ended; }) &&
            p.fault == Fault::NetStall)
            receiver.knob("net_fault", "");
    });
    QElapsedTimer clock;
    clock.start();
    road.run(*this);
    const qint64 tookMs = clock.elapsed();
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        ended = true;
    }
    watchWake.notify_all();
    watchdog.join();
    tally().longestMs = std::max(tally().longestMs, tookMs);
    ++tally().points;
    // A slow link makes the work itself take longer, step by step within its limits.
    if (p.fault != Fault::NetSlow) {
        if (tookMs > limitMs) ++tally().overLimit;
        EXPECT_LE(tookMs, limitMs) << "the case took " << tookMs / 1000 << " s, longer than its steps' limit ("
                                   << (limitMs - 60000) / 1000 << " s) and a minute";
    }
    bool success = false;
    checkShared(success);
    if (HasFatalFailure()) return;
    road.check(*this, success);
    // A slow link is no fault: the road ends as its clean run does.
    if (p.fault == Fault::NetSlow)
        EXPECT_EQ(success, road.cleanSucceeds)
            << "under a slow link: " << (endBox() ? endBox()->text.toStdString() : std::string());
    // QB_MATRIX_SHOW=1 prints each case's end message, for reading the matrix by eye.
    if (qEnvironmentVariableIsSet("QB_MATRIX_SHOW") && endBox())
        std::printf("--- end message:\n%s\n", qPrintable(endBox()->text));
}

namespace {

std::vector<Point> AllPoints() {
    std::vector<Point> points;
    for (const Road& road : Roads())
        for (const FaultClass& c : FaultClasses())
            for (int k = 1; k <= c.maxPoints; ++k)
                points.push_back({road.name, c.fault, k});
    return points;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Points, FaultMatrix, ::testing::ValuesIn(AllPoints()), [](const auto& info) {
    return info.param.road.toStdString() + "_" + ClassOf(info.param.fault).name + "_" +
           std::to_string(info.param.k);
});

// The message check's reply classifier: a raw FTP reply is unclear, a number in a sentence is not.
TEST(FaultMatrixChecker, TellsAReplyCodeFromANumberInASentence) {
    struct Case {
        const char* text;
        bool reply;
    };
    const Case cases[] = {
        {"The receiver did not answer for 120 seconds.\nCheck the network.", false},
        {"Only 500 KB are free on /hdd.", false},
        {"It copied 200 files and stopped.", false},
        {"The wait took 150 s.", false},
        {"550 Permission denied.", true},
        {"The upload failed.\n426 Connection closed; transfer aborted.", true},
        {"The server said: 553 Could not create file.", true},
        {"The server answered 500 Unknown command", true},
        {"150-Opening data connection", true},
        {"The image was refused (550 No such file).", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HoldsFtpReply(c.text), c.reply) << c.text;
}
