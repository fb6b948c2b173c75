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

#include "core/messages.h"
#include "core/settingsset.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <functional>
#include <map>

using e2e::kEnigma;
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
};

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
            return 1;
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

// What every case adds to the table, printed when the executable ends.
struct Tally {
    int points = 0, falseSuccesses = 0, failuresAfterWork = 0, lostFiles = 0, unclearMessages = 0,
        leftOpen = 0;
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
                    "failures after work done %d; lost files %d; unclear messages %d; left open %d; longest "
                    "case %lld ms\n",
                    t.points, t.falseSuccesses, t.failuresAfterWork, t.lostFiles, t.unclearMessages,
                    t.leftOpen, static_cast<long long>(t.longestMs));
        // One line per executable run (its filter and shard), for the table over every part.
        QFile f(QStringLiteral(QB_BINARY_DIR "/fault-matrix-tally.txt"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(QString("%1#%2 points %3 false-successes %4 failures-after-work %5 lost %6 unclear %7 "
                            "open %8 longest-ms %9\n")
                        .arg(QString::fromStdString(GTEST_FLAG_GET(filter)).section('/', -1),
                             QString::fromLocal8Bit(qgetenv("GTEST_SHARD_INDEX")))
                        .arg(t.points)
                        .arg(t.falseSuccesses)
                        .arg(t.failuresAfterWork)
                        .arg(t.lostFiles)
                        .arg(t.unclearMessages)
                        .arg(t.leftOpen)
                        .arg(t.longestMs)
                        .toUtf8());
    }
};
const auto* const kTallyPrinter = ::testing::AddGlobalTestEnvironment(new TallyPrinter);

} // namespace

class MatrixTest;

// A road of the matrix.
struct Road {
    QString name;
    bool needsPpc = false;                        // runs receiver-side tools
    std::function<void(MatrixTest&)> prepare;     // scenario and PC side, before the receiver starts
    std::function<void(MatrixTest&)> run;         // the handler, with its scripted answers
    std::function<void(MatrixTest&, bool)> check; // road-specific invariants; true when it ended in success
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

    // The end message: the one Information box, or the last error box that is not one of the
    // per-file "Eroor copying file" boxes.
    const qb::ShownBox* endBox() const {
        const qb::ShownBox* last = nullptr;
        for (const auto& b : ui.boxes)
            if (b.kind == BoxKind::Information ||
                (b.kind == BoxKind::Error && !b.text.startsWith("Eroor copying file")))
                last = &b;
        return last;
    }
    int endBoxCount() const {
        int n = 0;
        for (const auto& b : ui.boxes)
            if (b.kind == BoxKind::Information ||
                (b.kind == BoxKind::Error && !b.text.startsWith("Eroor copying file")))
                ++n;
        return n;
    }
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

    void SetUp() override { FormTest::SetUp(); }

    // Shared invariants of every case.
    void checkShared(bool& success) {
        const int ends = endBoxCount();
        EXPECT_EQ(ends, 1) << "one end message, no more, no less";
        const qb::ShownBox* end = endBox();
        ASSERT_NE(end, nullptr);
        success = end->kind == BoxKind::Information;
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
            if (b.kind == BoxKind::Information) EXPECT_FALSE(errorSeen) << "a success box after a failure";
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
        static const QRegularExpression reply("(^|\\s)[1-5][0-9][0-9] ");
        static const QRegularExpression raw("curl|errno|CURLE|socket",
                                            QRegularExpression::CaseInsensitiveOption);
        if (reply.match(words).hasMatch() || raw.match(words).hasMatch()) clear = false;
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
    if (success) {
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
    road.prepare(*this);
    START_RECEIVER_OR_SKIP();
    if (road.needsPpc && !PpcReady()) GTEST_SKIP() << "PowerPC programs do not run here";
    road.run(*this);
    bool success = false;
    checkShared(success);
    EXPECT_TRUE(success) << (endBox() ? endBox()->text.toStdString() : std::string("no end message"));
    road.check(*this, success);
    const Counts c{int(receiver.commandLog().size()), receiver.ftpCommandCount(),
                   receiver.ftpTransferCount()};
    for (const FaultClass& fc : FaultClasses())
        EXPECT_LE(c.of(fc.fault), fc.maxPoints) << fc.name << ": raise its range";
    std::printf("road %s: %d shell lines, %d FTP commands, %d transfers\n", qPrintable(road.name), c.lines,
                c.ftp, c.transfers);
    if (!HasFailure()) {
        QFile f(CountsPath(road.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(c.lines) + ' ' + QByteArray::number(c.ftp) + ' ' +
                QByteArray::number(c.transfers) + '\n');
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, FaultMatrixCount, ::testing::Values("Flash", "Send", "Receive"),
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
    road.prepare(*this);
    const FaultClass& fc = ClassOf(p.fault);
    scenario.knobs[fc.knob] = fc.value ? QString(fc.value) : QString::number(p.k);
    START_RECEIVER_OR_SKIP();
    if (road.needsPpc && !PpcReady()) GTEST_SKIP() << "PowerPC programs do not run here";
    // Short limits where the program allows them, so a case that waits on one ends soon.
    Form1->RestartSeenLimitMs = 8000;
    Form1->LoginLimitMs = 3000;
    QElapsedTimer clock;
    clock.start();
    road.run(*this);
    tally().longestMs = std::max(tally().longestMs, clock.elapsed());
    ++tally().points;
    bool success = false;
    checkShared(success);
    if (HasFatalFailure()) return;
    road.check(*this, success);
    // QB_MATRIX_SHOW=1 prints each case's end message, for reading the matrix by eye.
    if (qEnvironmentVariableIsSet("QB_MATRIX_SHOW") && endBox())
        std::printf("--- end message:\n%s\n", qPrintable(endBox()->text));
}

namespace {

std::vector<Point> AllPoints() {
    std::vector<Point> points;
    for (const char* road : {"Flash", "Send", "Receive"})
        for (const FaultClass& c : FaultClasses())
            for (int k = 1; k <= c.maxPoints; ++k)
                points.push_back({road, c.fault, k});
    return points;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Points, FaultMatrix, ::testing::ValuesIn(AllPoints()), [](const auto& info) {
    return info.param.road.toStdString() + "_" + ClassOf(info.param.fault).name + "_" +
           std::to_string(info.param.k);
});
