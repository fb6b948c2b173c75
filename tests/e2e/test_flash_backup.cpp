// The flash backup and restore end to end: the real sv and rs under qemu on the simulated
// receiver's emulated partitions, the archive written and read by the program's own component.
#include "core/messages.h"
#include "form_fixture.h"

#include "archive_patch.h"

#include "archive/ktZip.h"
#include "core/imagefile.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <functional>

using ::testing::Not;
using qb::BoxKind;
using qb::BoxResult;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using e2e::Pattern;

QByteArray CramfsImage(int size) {
    QByteArray b = Pattern(size, 7);
    b.replace(0, 4, QByteArray::fromHex("28cd3d45"));
    b.replace(16, 16, "Compressed ROMFS");
    return b;
}

} // namespace

class FlashBackup : public FormTest {
  protected:
    QString folder;

    void SetUp() override {
        FormTest::SetUp();
        folder = home.filePath("backups");
        QDir().mkpath(folder);
    }

    bool ppcReady() const { return qb::sim::SimReceiver::ppcUnavailableReason().isEmpty(); }

    // The backup button, the save dialog answered with path.
    void backupTo(const QString& path) {
        ui.dialogAnswers = {path};
        qb::RunGuarded([&] { Form1->SB_flashBackupClick(); });
    }

    // Drops the archive on the flash page and answers the confirmation with Yes.
    void restore(const QString& path) {
        ui.boxAnswers = {BoxResult::Yes};
        qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(path); });
    }

    // An archive as the program writes it, from the given partition images.
    QString makeArchive(const QString& name, const QByteArray& cimg, const QByteArray& jimg,
                        const QStringList& entries = {"cimg", "jimg"}) {
        QTemporaryDir src;
        std::vector<std::string> files;
        if (entries.contains("cimg")) {
            e2e::WriteFile(src.filePath("cimg"), cimg);
            files.push_back(src.filePath("cimg").toStdString());
        }
        if (entries.contains("jimg")) {
            e2e::WriteFile(src.filePath("jimg"), jimg);
            files.push_back(src.filePath("jimg").toStdString());
        }
        qb::TZip zip;
        zip.Overwrite = true;
        std::copy_n(qb::kFlashBackupMarker, 16, zip.ArcMarker.begin());
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE(zip.Compress(path.toStdString(), files, ""));
        return path;
    }

    bool waitForReboots(int n) {
        QElapsedTimer t;
        t.start();
        while (receiver.rebootCount() < n && t.elapsed() < 30000)
            qb::SleepMs(50);
        return receiver.rebootCount() >= n;
    }

    QStringList stores() const { return receiver.ftpLog().filter(QRegularExpression("^STOR ")); }

    void expectClosed() {
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
        EXPECT_FALSE(QDir(Form1->TempFolder).exists());
        EXPECT_TRUE(WAITform->isHidden());
        EXPECT_EQ(Form1->Watch.FlashBackupPhase, 0);
        EXPECT_EQ(Form1->Watch.FlashRestorePhase, 0);
    }

    // Index of the first line of the list that holds text, -1 when none.
    static int indexOf(const QStringList& lines, const QString& text) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text)) return i;
        return -1;
    }
};

#define START_PPC_RECEIVER_OR_SKIP()                                                                         \
    do {                                                                                                     \
        START_RECEIVER_OR_SKIP();                                                                            \
        if (!ppcReady())                                                                                     \
            GTEST_SKIP() << "PowerPC programs do not run here: "                                             \
                         << qb::sim::SimReceiver::ppcUnavailableReason().toStdString();                      \
    } while (0)

TEST_F(FlashBackup, SavesBothPartitionsIntoOneArchive) {
    // Left by an earlier run: a flag file would let sv read the cramfs partition before jimg is fetched.
    scenario.files["/tmp/goc"] = "stale flag";
    scenario.files["/tmp/jimg"] = "stale image";
    START_PPC_RECEIVER_OR_SKIP();
    const QString archive = QDir(folder).filePath("my box");
    e2e::ShownAtBoxes waitShown(ui, WAITform);
    e2e::WaitTextRecorder shown(WAITform);
    backupTo(archive);

    ASSERT_EQ(ui.boxes.size(), 1u) << ui.boxes.back().text.toStdString();
    auto state = [](int status) { return Form1->GetStr(212) + "|" + Form1->GetStr(status); };
    EXPECT_TRUE(shown.follows({state(56), state(242), state(243), state(244), state(243), state(224)},
                              {state(242), state(244), state(224)}));
    EXPECT_EQ(waitShown.visible, std::vector<bool>{false});
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(225));
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].kind, qb::DialogKind::SaveFile);
    EXPECT_EQ(ui.dialogs[0].title, Form1->GetStr(241));
    EXPECT_EQ(ui.dialogs[0].filter, "Dreambox backups (*.qbz)");
    // The extension is added, and the next dialog starts in this folder.
    const QString written = archive + ".qbz";
    EXPECT_EQ(Form1->BackupFolder, QDir::toNativeSeparators(folder) + QDir::separator());

    const QByteArray bytes = e2e::ReadFile(written);
    ASSERT_GT(bytes.size(), qb::kArcHeaderSize);
    EXPECT_EQ(bytes.left(16), QByteArray("QUILLBARROW FBKP"));
    EXPECT_EQ(bytes.mid(16, 32), QByteArray(32, '\0'));
    EXPECT_EQ(bytes.mid(48, 4), QByteArray(4, '\0'));

    // Entries cimg then jimg, byte for byte the partitions.
    QTemporaryDir out;
    qb::TUnZip unzip;
    unzip.ArcName = written.toStdString();
    unzip.SetExtrPath(out.path().toStdString());
    ASSERT_TRUE(unzip.Extract());
    const auto& report = unzip.LastReport();
    EXPECT_TRUE(report.AllGood());
    ASSERT_EQ(report.Entries.size(), 2u);
    EXPECT_EQ(report.Entries[0].Name, "cimg");
    EXPECT_EQ(report.Entries[1].Name, "jimg");
    EXPECT_TRUE(e2e::ReadFile(out.filePath("cimg")) == receiver.flash(0));
    EXPECT_TRUE(e2e::ReadFile(out.filePath("jimg")) == receiver.flash(1));

    // An independent reader takes the ZIP records behind the 52 bytes.
    QProcess unzipTool;
    unzipTool.start("unzip", {"-t", written});
    ASSERT_TRUE(unzipTool.waitForFinished(60000));
    EXPECT_EQ(unzipTool.exitCode(), 0) << unzipTool.readAllStandardOutput().toStdString();

    // The stale files went before sv started; the flag file only after jimg was fetched and deleted.
    const QStringList lines = receiver.commandLog();
    const int clear = indexOf(lines, "rm -rf /tmp/goc /tmp/jimg /tmp/cimg");
    const int sv = int(lines.indexOf("/tmp/sv"));
    ASSERT_GE(clear, 0);
    EXPECT_LT(clear, sv);
    const QStringList ftp = receiver.ftpLog();
    const int retrJimg = indexOf(ftp, "RETR /tmp/jimg");
    const int deleJimg = indexOf(ftp, "DELE /tmp/jimg");
    const int storGoc = indexOf(ftp, "STOR /tmp/goc");
    ASSERT_GE(retrJimg, 0);
    EXPECT_LT(retrJimg, deleJimg);
    EXPECT_LT(deleJimg, storGoc);
    EXPECT_LT(storGoc, indexOf(ftp, "RETR /tmp/cimg"));
    for (const char* left : {"/tmp/sv", "/tmp/goc", "/tmp/jimg", "/tmp/cimg"})
        EXPECT_FALSE(receiver.exists(left)) << left;
    EXPECT_EQ(receiver.rebootCount(), 0);
    EXPECT_EQ(e2e::FilesIn(folder), QStringList{"my box.qbz"});
    expectClosed();
}

// An older archive is replaced only after a question: the dialog's own when it was given the
// whole name, the program's when the dialog gave the name without the extension.
TEST_F(FlashBackup, OlderArchiveIsReplacedOnlyAfterAQuestion) {
    START_PPC_RECEIVER_OR_SKIP();
    const QString archive = QDir(folder).filePath("my box.qbz");
    const QByteArray older = "an older backup archive";
    struct Case {
        const char* what;
        QString answer;                 // the dialog's
        std::vector<BoxResult> replies; // to the program's boxes
        bool asked, replaced;
    } cases[] = {
        {"bare name, No", QDir(folder).filePath("my box"), {BoxResult::No}, true, false},
        {"bare name, Yes", QDir(folder).filePath("my box"), {BoxResult::Yes, BoxResult::OK}, true, true},
        {"whole name: the dialog asked", archive, {BoxResult::OK}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::WriteFile(archive, older);
        ui.boxes.clear();
        ui.dialogs.clear();
        receiver.clearFtpLog();
        ui.boxAnswers = c.replies;
        ui.dialogAnswers = {c.answer};
        qb::RunGuarded([&] { Form1->SB_flashBackupClick(); });
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].defaultSuffix, "qbz");
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes[0].text == qb::msg::ReplaceArchive(QDir::toNativeSeparators(archive)), c.asked)
            << ui.boxes[0].text.toStdString();
        if (c.asked) EXPECT_EQ(ui.boxes[0].buttons, qb::BoxButtons::YesNoDefaultNo);
        EXPECT_EQ(e2e::ReadFile(archive) != older, c.replaced);
        EXPECT_EQ(receiver.ftpLog().filter("USER").isEmpty(), !c.replaced); // No: not even connected
        EXPECT_EQ(ui.boxes.back().text == Form1->GetStr(225), c.replaced);
        EXPECT_EQ(e2e::FilesIn(folder), QStringList{"my box.qbz"});
        expectClosed();
    }
}

TEST_F(FlashBackup, FailureKeepsTheOlderArchiveAndWritesNoNewOne) {
    START_PPC_RECEIVER_OR_SKIP();
    const QString archive = QDir(folder).filePath("older.qbz");
    const QByteArray older = "an older backup archive";
    e2e::WriteFile(archive, older);
    const QString fresh = QDir(folder).filePath("fresh.qbz");

    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString target;
        const char* says;
    };
    const QString root = receiver.rootPath();
    const std::vector<Case> cases = {
        // sv's failure line in its second phase: the jimg already fetched is thrown away.
        {"sv failure line",
         [&] {
             QFile::remove(root + "/dev/mtd/0");
             QDir().mkpath(root + "/dev/mtd/0");
         },
         archive, "sv stopped while reading the flash: *** CRAMFS READ OPEN ERROR!"},
        // A download cut short is never taken for a partition image.
        {"download cut short",
         [&] {
             QDir(root + "/dev/mtd/0").removeRecursively();
             receiver.setFile("/dev/mtd/0", qb::sim::defaultFlash(0));
             receiver.knob("ftp_cut_file", "/tmp/cimg");
             receiver.knob("ftp_cut_bytes", 100000);
         },
         fresh, "the download of /tmp/cimg failed."},
        // The writer cannot pack one of the images: no archive, the older one as it was.
        {"archive not whole",
         [&] {
             receiver.knob("ftp_cut_file", "");
             Form1->Zip1.AfterCollect = [this] { QFile::remove(QDir(Form1->TempFolder).filePath("jimg")); };
         },
         archive, "the backup archive could not be written whole."},
        // A download without end and without SIZE stops at the partition's size.
        {"endless download",
         [&] {
             receiver.knob("ftp_endless_get", "/tmp/cimg");
             receiver.knob("ftp_no_size", "/tmp/cimg");
         },
         archive, "passed its bound of 6291456 bytes"},
        // A SIZE larger than the partition is refused before the download.
        {"size larger than the partition",
         [&] {
             receiver.knob("ftp_endless_get", "");
             receiver.knob("ftp_no_size", "");
             receiver.knob("ftp_size_lie", "/tmp/jimg");
             receiver.knob("ftp_size_lie_by", 5);
         },
         archive,
         "The receiver says /tmp/jimg holds 1835013 bytes, more than such a file can hold (1835008 "
         "bytes); it was not fetched."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        c.arrange();
        backupTo(c.target);
        Form1->Zip1.AfterCollect = nullptr;
        ASSERT_FALSE(ui.boxes.empty());
        const qb::ShownBox& last = ui.boxes.back();
        EXPECT_EQ(last.kind, BoxKind::Error);
        EXPECT_THAT(last.text.toStdString(), StartsWith("error while backup: "));
        EXPECT_THAT(last.text.toStdString(), HasSubstr(c.says));
        EXPECT_THAT(last.text.toStdString(), HasSubstr("The receiver's flash was not changed"));
        for (const auto& b : ui.boxes)
            EXPECT_NE(b.text, Form1->GetStr(225));
        EXPECT_EQ(e2e::ReadFile(archive), older);
        EXPECT_FALSE(QFileInfo::exists(fresh));
        EXPECT_EQ(e2e::FilesIn(folder), QStringList{"older.qbz"}); // no temporary file left either
        expectClosed();
    }
    EXPECT_THAT(ui.boxes.back().text.toStdString(), HasSubstr("the older archive of that name is kept"));
    EXPECT_TRUE(receiver.flash(1) == qb::sim::defaultFlash(1));
    EXPECT_EQ(receiver.rebootCount(), 0);
}

TEST_F(FlashBackup, RestoreWritesBothPartitionsAndRestartsOnce) {
    START_PPC_RECEIVER_OR_SKIP();
    const QByteArray cimg = CramfsImage(5 * 131072 + 1000);
    const QByteArray jimg = Pattern(3 * 131072, 99);
    const QString archive = makeArchive("restore me.qbz", cimg, jimg);
    e2e::BarRecorder gauge(WAITform->GA);
    e2e::ShownAtBoxes waitShown(ui, WAITform);
    e2e::WaitTextRecorder shown(WAITform);
    restore(archive);

    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    auto state = [](int status) { return Form1->GetStr(238) + "|" + Form1->GetStr(status); };
    EXPECT_TRUE(shown.follows({state(56), state(239), state(243), state(245), state(246), state(243),
                               state(247), state(248)},
                              {state(247)}));
    EXPECT_EQ(waitShown.visible, std::vector<bool>({false, false}));
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(230) + " \"restore me.qbz\"?");
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[1].text, texts({240}) + CR + CR + texts({249, 250}));
    ASSERT_TRUE(waitForReboots(1));
    settle(500);
    EXPECT_EQ(receiver.rebootCount(), 1);

    const QByteArray f0 = receiver.flash(0), f1 = receiver.flash(1);
    EXPECT_TRUE(f0.left(cimg.size()) == cimg);
    EXPECT_TRUE(f0.mid(cimg.size()) == QByteArray(f0.size() - cimg.size(), char(0xFF)));
    EXPECT_TRUE(f1.left(jimg.size()) == jimg);
    EXPECT_TRUE(f1.mid(jimg.size()) == QByteArray(f1.size() - jimg.size(), char(0xFF)));

    // The flag file went up only after cimg had arrived whole.
    const QStringList ftp = receiver.ftpLog();
    const int storCimg = indexOf(ftp, "STOR /tmp/cimg");
    const int sizeCimg = indexOf(ftp, "SIZE /tmp/cimg");
    const int storGoc = indexOf(ftp, "STOR /tmp/goc");
    ASSERT_GE(storCimg, 0);
    EXPECT_LT(storCimg, sizeCimg);
    EXPECT_LT(sizeCimg, storGoc);
    EXPECT_LT(indexOf(ftp, "STOR /tmp/jimg"), storCimg);
    const QStringList lines = receiver.commandLog();
    EXPECT_LT(indexOf(lines, "rm -rf /tmp/goc /tmp/jimg /tmp/cimg"), int(lines.indexOf("/tmp/rs")));
    EXPECT_EQ(toolRuns("/tmp/rs").size(), 1);
    EXPECT_FALSE(gauge.values.empty());
    EXPECT_EQ(*std::max_element(gauge.values.begin(), gauge.values.end()), 100);
    expectClosed();
}

// A partition image that reaches the receiver cut short (the server still answers 226) is never
// handed to rs: the flag file does not go up, the partitions stay as they were.
TEST_F(FlashBackup, RestoreNeverWritesAPartitionImageThatArrivedCutShort) {
    START_PPC_RECEIVER_OR_SKIP();
    const QByteArray cimg = CramfsImage(5 * 131072 + 1000);
    const QByteArray jimg = Pattern(3 * 131072, 17);
    const QString archive = makeArchive("cut.qbz", cimg, jimg);
    for (const char* cut : {"jimg", "cimg"}) {
        SCOPED_TRACE(cut);
        receiver.stop();
        scenario.knobs["ftp_short_store"] = cut;
        START_PPC_RECEIVER_OR_SKIP();
        const QByteArray f0 = receiver.flash(0), f1 = receiver.flash(1);
        ui.boxes.clear();
        restore(archive);
        ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
        EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
        EXPECT_NE(ui.boxes[1].text, texts({240}) + CR + CR + texts({249, 250}));
        EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("/tmp/" + std::string(cut)));
        EXPECT_TRUE(stores().filter("/tmp/goc").isEmpty());
        settle(500);
        EXPECT_TRUE(receiver.flash(0) == f0);
        if (std::string(cut) == "jimg") EXPECT_TRUE(receiver.flash(1) == f1); // rs never started
        EXPECT_EQ(receiver.rebootCount(), 0);
        expectClosed();
    }
    scenario.knobs.remove("ftp_short_store");
}

TEST_F(FlashBackup, DamagedArchivesAreRefusedBeforeAnyUpload) {
    START_RECEIVER_OR_SKIP();
    const QByteArray cimg = CramfsImage(200000);
    const QByteArray jimg = Pattern(100000, 5);

    struct Case {
        const char* name;
        std::function<QString()> make;
        const char* reason;
    };
    auto patched = [&](const QString& name, const std::function<void(QByteArray&)>& change) {
        const QString path = makeArchive(name, cimg, jimg);
        QByteArray b = e2e::ReadFile(path);
        change(b);
        e2e::WriteFile(path, b);
        return path;
    };
    const std::vector<Case> cases = {
        {"bad CRC",
         [&] {
             return patched("crc.qbz", [](QByteArray& b) {
                 e2e::PatchEntry(b, "cimg", 14, [](char* p) { *p = char(*p ^ 0x5A); });
             });
         },
         "the entry \"cimg\" is damaged: its CRC does not match."},
        {"missing cimg", [&] { return makeArchive("nocimg.qbz", cimg, jimg, {"jimg"}); },
         "it holds no entry \"cimg\"."},
        {"unknown method",
         [&] {
             return patched("method.qbz",
                            [](QByteArray& b) { e2e::PatchEntry(b, "cimg", 8, [](char* p) { *p = 9; }); });
         },
         "the entry \"cimg\" is packed with method 9"},
        {"truncated", [&] { return patched("cut.qbz", [](QByteArray& b) { b.truncate(b.size() / 2); }); },
         "the archive is damaged or cut short"},
        {"no cramfs image", [&] { return makeArchive("nocramfs.qbz", Pattern(200000, 3), jimg); },
         "holds no cramfs image"},
        {"cimg too large for the partition",
         [&] {
             receiver.setFile("/dev/mtd/table", "dev:    size   erasesize  name\n"
                                                "mtd0: 00020000 00020000 \"cramfs\"\n"
                                                "mtd1: 001c0000 00020000 \"jffs2\"\n");
             return makeArchive("large.qbz", cimg, jimg);
         },
         "the entry \"cimg\" (200000 bytes) is larger than the receiver's partition mtd0 (131072 bytes)."},
    };
    const QByteArray flash0 = receiver.flash(0), flash1 = receiver.flash(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        receiver.clearFtpLog();
        restore(c.make());
        ASSERT_FALSE(ui.boxes.empty());
        const qb::ShownBox& last = ui.boxes.back();
        EXPECT_EQ(last.kind, BoxKind::Error);
        EXPECT_THAT(last.text.toStdString(),
                    StartsWith("error while restore: the archive cannot be written back: "));
        EXPECT_THAT(last.text.toStdString(), HasSubstr(c.reason));
        EXPECT_THAT(last.text.toStdString(), HasSubstr("Nothing was changed on the receiver."));
        EXPECT_EQ(stores(), QStringList()) << receiver.ftpLog().join("\n").toStdString();
        expectClosed();
    }
    EXPECT_TRUE(receiver.flash(0) == flash0);
    EXPECT_TRUE(receiver.flash(1) == flash1);
    EXPECT_TRUE(receiver.commandLog().filter("/tmp/rs").isEmpty());

    // The answer No opens nothing.
    ui.boxes.clear();
    receiver.clearFtpLog();
    ui.boxAnswers = {BoxResult::No};
    const QString good = makeArchive("good.qbz", cimg, jimg);
    qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(good); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
}

TEST_F(FlashBackup, EraseFailureInEachPhaseSaysWhatWasHit) {
    START_PPC_RECEIVER_OR_SKIP();
    const QString archive = makeArchive("erase.qbz", CramfsImage(300000), Pattern(300000, 11));
    struct Case {
        const char* name;
        const char* failBlocks;
        const char* says;
        int reboots;
    };
    const std::vector<Case> cases = {
        {"jffs2", "/dev/mtd/1.fail-erase", "settings partition (jffs2) may be half written", 0},
        {"cramfs", "/dev/mtd/0.fail-erase", "do not switch the receiver off", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        receiver.clearFtpLog();
        QFile::remove(receiver.rootPath() + "/dev/mtd/1.fail-erase");
        receiver.setFile(c.failBlocks, "2\n");
        restore(archive);
        ASSERT_FALSE(ui.boxes.empty());
        const qb::ShownBox& last = ui.boxes.back();
        EXPECT_EQ(last.kind, BoxKind::Error);
        EXPECT_THAT(last.text.toStdString(), StartsWith("error while restore: rs reported a failure: *** "));
        EXPECT_THAT(last.text.toStdString(), HasSubstr("ERASE FAILURE!"));
        EXPECT_THAT(last.text.toStdString(), HasSubstr(c.says));
        expectClosed();
        if (c.reboots == 0) {
            // rs never got the flag file, so it did not go on to the cramfs partition.
            EXPECT_TRUE(stores().filter("/tmp/goc").isEmpty());
            EXPECT_TRUE(receiver.flash(0) == qb::sim::defaultFlash(0));
            settle(1500);
            EXPECT_EQ(receiver.rebootCount(), 0);
        }
    }
}

TEST_F(FlashBackup, CutCramfsUploadLeavesTheNextBackupHarmless) {
    START_PPC_RECEIVER_OR_SKIP();
    const QByteArray cimg = CramfsImage(600000);
    const QByteArray jimg = Pattern(400000, 21);
    const QString archive = makeArchive("cut.qbz", cimg, jimg);
    receiver.knob("ftp_cut_file", "/tmp/cimg");
    receiver.knob("ftp_cut_bytes", 200000);
    restore(archive);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_THAT(ui.boxes.back().text.toStdString(),
                StartsWith("error while restore: the upload of /tmp/cimg failed."));
    EXPECT_THAT(ui.boxes.back().text.toStdString(), HasSubstr("system partition (cramfs) was not touched"));
    EXPECT_TRUE(stores().filter("/tmp/goc").isEmpty());
    const QByteArray flash0 = receiver.flash(0);
    EXPECT_TRUE(flash0 == qb::sim::defaultFlash(0));
    EXPECT_TRUE(receiver.flash(1).left(jimg.size()) == jimg);

    // The rs of the failed restore must not take the backup's flag file for its own.
    receiver.knob("ftp_cut_file", "");
    ui.boxes.clear();
    const QString saved = QDir(folder).filePath("after.qbz");
    backupTo(saved);
    ASSERT_EQ(ui.boxes.size(), 1u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(225));
    settle(1500);
    EXPECT_TRUE(receiver.flash(0) == flash0);
    EXPECT_EQ(receiver.rebootCount(), 0);
    QTemporaryDir out;
    qb::TUnZip unzip;
    unzip.ArcName = saved.toStdString();
    unzip.SetExtrPath(out.path().toStdString());
    unzip.Extract();
    EXPECT_TRUE(e2e::ReadFile(out.filePath("cimg")) == flash0);
}

TEST_F(FlashBackup, ToolThatEndsOrFallsSilentEndsTheWorkflowAtOnce) {
    // Carried in place of sv and rs: tools that print none of their lines.
    e2e::WriteFile(home.filePath("tools/SV"), "#!/bin/sh\nexit 0\n");
    e2e::WriteFile(home.filePath("tools/RS"), "#!/bin/sh\nsleep 120\n");
    qputenv("QB_TOOLS_DIR", home.filePath("tools").toLocal8Bit());
    START_RECEIVER_OR_SKIP();
    Form1->FlashToolQuietLimitMs = 2000;

    backupTo(QDir(folder).filePath("never.qbz"));
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text.section('\n', 0, 0),
              "error while backup: sv ended before it had read the whole flash.");
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("never.qbz")));
    expectClosed();

    ui.boxes.clear();
    QElapsedTimer clock;
    clock.start();
    restore(makeArchive("quiet.qbz", CramfsImage(200000), Pattern(100000, 1)));
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text.section('\n', 0, 0).toStdString(),
              "error while restore: rs has sent nothing for 2 seconds.");
    // The whole restore on a loaded machine, still far from rs's own end.
    EXPECT_LT(clock.elapsed(), 60000) << "the silent rs was waited for to its end";
    EXPECT_TRUE(stores().filter("/tmp/goc").isEmpty());
    expectClosed();
    qunsetenv("QB_TOOLS_DIR");
}

// Sizes are checked from the headers before any entry is unpacked, and only cimg and jimg are:
// an entry whose data runs past its claim is cut there, an unused entry of 64 MB is never written.
TEST_F(FlashBackup, OnlyTheUsedEntriesAreUnpackedAndOnlyAsFarAsTheyClaim) {
    START_RECEIVER_OR_SKIP();
    const QByteArray cimg = CramfsImage(200000);
    const QByteArray jimg = Pattern(100000, 5);
    auto withClaim = [&](const QString& name, const QByteArray& c, const char* entry, quint32 claim) {
        const QString path = makeArchive(name, c, jimg);
        QByteArray b = e2e::ReadFile(path);
        EXPECT_EQ(e2e::SetEntry32(b, entry, 22, claim), 2);
        e2e::WriteFile(path, b);
        return path;
    };
    struct Case {
        const char* name;
        std::function<QString()> make;
        const char* reason;
        qint64 written; // bytes the reader wrote into the temporary folder
    };
    QByteArray bomb = CramfsImage(1000);
    bomb.append(QByteArray(32 << 20, '\0')); // shrinks to about 45 KB
    const std::vector<Case> cases = {
        {"cimg beyond any cramfs partition", [&] { return withClaim("big.qbz", cimg, "cimg", 7000000); },
         "the entry \"cimg\" (7000000 bytes) is larger than partition mtd0 can be (6291456 bytes).", 0},
        {"jimg beyond any jffs2 partition", [&] { return withClaim("bigj.qbz", cimg, "jimg", 1835009); },
         "the entry \"jimg\" (1835009 bytes) is larger than partition mtd1 can be (1835008 bytes).", 0},
        {"cimg whose data runs past its claim", [&] { return withClaim("bomb.qbz", bomb, "cimg", 200000); },
         "the entry \"cimg\" is damaged: its data runs past the size its header gives.", 200000 + 100000},
        {"empty claim", [&] { return withClaim("zero.qbz", cimg, "jimg", 0); },
         "the entry \"jimg\" is empty.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        receiver.clearFtpLog();
        restore(c.make());
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
        EXPECT_THAT(ui.boxes.back().text.toStdString(), HasSubstr(c.reason));
        EXPECT_EQ(stores(), QStringList());
        EXPECT_EQ(e2e::BytesWritten(Form1->UnZip1), c.written);
        expectClosed();
    }

    // Too little room on the PC for what the headers claim: nothing is unpacked.
    qputenv("QB_TEST_PC_FREE_BYTES", "299999");
    ui.boxes.clear();
    restore(makeArchive("room.qbz", cimg, jimg));
    qunsetenv("QB_TEST_PC_FREE_BYTES");
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_THAT(
        ui.boxes.back().text.toStdString(),
        HasSubstr("its entries need 300000 bytes, and the PC's temporary folder has 299999 bytes free."));
    for (const auto& e : Form1->UnZip1.LastReport().Entries)
        EXPECT_EQ(e.BytesWritten, 0);
    EXPECT_EQ(stores(), QStringList());

    // An entry the restore does not use, claiming 64 MB: never unpacked, the restore goes on.
    if (!ppcReady()) return;
    {
        QTemporaryDir src;
        std::vector<std::string> files;
        for (const auto& [name, data] : {std::pair<QString, QByteArray>{"cimg", cimg},
                                         {"jimg", jimg},
                                         {"junk", QByteArray(64 << 20, 'j')}}) {
            e2e::WriteFile(src.filePath(name), data);
            files.push_back(src.filePath(name).toStdString());
        }
        qb::TZip zip;
        std::copy_n(qb::kFlashBackupMarker, 16, zip.ArcMarker.begin());
        const QString path = QDir(folder).filePath("junk.qbz");
        ASSERT_TRUE(zip.Compress(path.toStdString(), files, ""));
        ASSERT_LT(QFileInfo(path).size(), 1 << 20);
        ui.boxes.clear();
        restore(path);
        ASSERT_TRUE(waitForReboots(1));
        ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
        EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
        const auto& entries = Form1->UnZip1.LastReport().Entries;
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[2].Name, "junk");
        EXPECT_EQ(entries[2].Outcome, qb::EntryOutcome::NotSelected);
        EXPECT_EQ(entries[2].BytesWritten, 0);
        EXPECT_TRUE(receiver.flash(0).left(cimg.size()) == cimg);
        expectClosed();
    }
}

// The program loses sight of rs once the flag file may be up: rs goes on without it, writes the
// system partition and restarts the receiver, so the end tells what to check, never to repeat.
TEST_F(FlashBackup, RestoreSeenNoLongerAfterTheFlagFileIsNotOrderedAgain) {
    START_PPC_RECEIVER_OR_SKIP();
    const QByteArray cimg = CramfsImage(5 * 131072 + 1000);
    const QByteArray jimg = Pattern(2 * 131072, 41);
    const QString archive = makeArchive("unseen.qbz", cimg, jimg);
    Form1->FlashToolQuietLimitMs = 2000;
    // The receiver keeps running a while after rs asks for the restart, so the silent link is
    // noticed before the receiver goes down.
    receiver.knob("reboot_delay_ms", 3000);
    struct Case {
        const char* name;
        bool restarts; // false: the receiver ignores rs's reboot request
        BoxKind kind;
        const char* says;
        int reboots;
    };
    const std::vector<Case> cases = {
        {"the receiver restarts", true, BoxKind::Warning, "could not see the end of the restore", 1},
        {"the receiver keeps running", false, BoxKind::Error, "rs may have stopped, or may still be writing",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        receiver.knob("reboot_ignore", c.restarts ? 0 : 1);
        Form1->RestartSeenLimitMs = c.restarts ? 20000 : 3000;
        const int rebootsBefore = receiver.rebootCount();
        // From the moment the flag file is there, nothing of what the shell says comes through;
        // the restarted receiver's new connections are heard again.
        bool muted = false;
        QTimer watch;
        watch.setInterval(2);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!muted && receiver.exists("/tmp/goc")) {
                receiver.knob("mute_shell", 1);
                muted = true;
            } else if (muted && !receiver.isUp()) {
                receiver.knob("mute_shell", 0);
                watch.stop();
            }
        });
        watch.start();
        restore(archive);
        watch.stop();
        receiver.knob("mute_shell", 0);

        ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
        const qb::ShownBox& end = ui.boxes[1];
        const std::string text = end.text.toStdString();
        EXPECT_EQ(end.kind, c.kind) << text;
        EXPECT_THAT(text, HasSubstr(c.says));
        EXPECT_THAT(text, HasSubstr("whether"));
        EXPECT_THAT(text, Not(HasSubstr("repeat")));
        EXPECT_THAT(text, Not(HasSubstr("at once")));
        EXPECT_EQ(receiver.rebootCount() - rebootsBefore, c.reboots);
        EXPECT_TRUE(receiver.flash(0).left(cimg.size()) == cimg);
        EXPECT_TRUE(receiver.flash(1).left(jimg.size()) == jimg);
        expectClosed();
        EXPECT_TRUE(WND_RIAVVIO->isHidden());
    }
    receiver.knob("reboot_ignore", 0);
}

// The flag file's upload whose end reply is held back beyond the FTP reply limit: the flag is
// there, rs goes on, and the program follows it through the shell to its end.
TEST_F(FlashBackup, FlagFileWhoseReplyIsLostIsNoFailedRestore) {
    START_PPC_RECEIVER_OR_SKIP();
    const QByteArray cimg = CramfsImage(4 * 131072 + 77);
    const QByteArray jimg = Pattern(2 * 131072, 43);
    const QString archive = makeArchive("stalled.qbz", cimg, jimg);
    Form1->IdFTP1.ReplyTimeoutSec = 2;
    receiver.knob("ftp_hold_reply", "/tmp/goc");
    receiver.knob("ftp_hold_ms", 5000);
    restore(archive);
    Form1->IdFTP1.ReplyTimeoutSec = 60;

    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_TRUE(receiver.ftpLog().contains("STOR /tmp/goc => (reply held 5000 ms)"));
    const qb::ShownBox& end = ui.boxes[1];
    EXPECT_NE(end.kind, BoxKind::Error) << end.text.toStdString();
    EXPECT_THAT(end.text.toStdString(), Not(HasSubstr("repeat")));
    EXPECT_THAT(end.text.toStdString(), Not(HasSubstr("half written")));
    ASSERT_TRUE(waitForReboots(1));
    EXPECT_TRUE(receiver.flash(0).left(cimg.size()) == cimg);
    EXPECT_TRUE(receiver.flash(1).left(jimg.size()) == jimg);
    expectClosed();
}

// Before the flag file nothing can touch the system partition: a connection lost while rs writes
// the settings partition says so and asks for a restart before the next restore.
TEST_F(FlashBackup, ConnectionLostBeforeTheFlagFileLeavesTheSystemPartitionUntouched) {
    START_PPC_RECEIVER_OR_SKIP();
    const QString archive = makeArchive("early.qbz", CramfsImage(300000), Pattern(4 * 131072, 45));
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QStringList lines = receiver.commandLog();
        if (lines.filter("rm -rf /tmp/goc /tmp/jimg /tmp/cimg").isEmpty()) return;
        receiver.knob("drop_at_line", lines.size() + 1); // the line that starts rs
        watch.stop();
    });
    watch.start();
    restore(archive);
    watch.stop();
    receiver.knob("drop_at_line", 0);

    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    const std::string text = ui.boxes[1].text.toStdString();
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_THAT(text, StartsWith("error while restore: the connection with the receiver was lost"));
    EXPECT_THAT(text, HasSubstr("settings partition (jffs2) may be half written"));
    EXPECT_THAT(text, HasSubstr("system partition (cramfs) was not touched"));
    EXPECT_THAT(text, HasSubstr("Restart the receiver, then restore again."));
    EXPECT_THAT(text, Not(HasSubstr("at once")));
    EXPECT_EQ(toolRuns("/tmp/rs").size(), 1);
    EXPECT_TRUE(stores().filter("/tmp/goc").isEmpty());
    settle(1500);
    EXPECT_TRUE(receiver.flash(0) == qb::sim::defaultFlash(0));
    EXPECT_EQ(receiver.rebootCount(), 0);
    expectClosed();
}

// The flag file's upload cut before the server stored it: the program asks a new FTP session
// whether it is there, and says that rs cannot have touched the system partition.
TEST_F(FlashBackup, FlagFileThatNeverCameLeavesTheSystemPartitionUntouched) {
    START_PPC_RECEIVER_OR_SKIP();
    const QString archive = makeArchive("noflag.qbz", CramfsImage(6 * 131072), Pattern(131072, 47));
    // As the flag file's upload begins (binary mode stays from cimg's): PASV, then its STOR.
    Form1->IdFTP1.TestPutting = [&](const QString&, const QString& remote) {
        if (remote == "/tmp/goc") receiver.knob("ftp_drop_at_cmd", receiver.ftpCommandCount() + 2);
    };
    restore(archive);
    Form1->IdFTP1.TestPutting = nullptr;
    receiver.knob("ftp_drop_at_cmd", 0);

    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    const std::string text = ui.boxes[1].text.toStdString();
    ASSERT_TRUE(receiver.ftpLog().contains("STOR /tmp/goc => (connection dropped)")) << text;
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_THAT(text, StartsWith("error while restore: the upload of /tmp/goc failed."));
    EXPECT_THAT(text, HasSubstr("system partition (cramfs) was not touched"));
    EXPECT_THAT(text, HasSubstr("Restart the receiver, then restore again."));
    settle(1500);
    EXPECT_TRUE(receiver.flash(0) == qb::sim::defaultFlash(0));
    EXPECT_EQ(receiver.rebootCount(), 0);
    expectClosed();
}
