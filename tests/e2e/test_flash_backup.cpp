// The flash backup and restore end to end: the real sv and rs under qemu on the simulated
// receiver's emulated partitions, the archive written and read by the program's own component.
#include "form_fixture.h"

#include "archive/ktZip.h"
#include "core/imagefile.h"

#include <QElapsedTimer>
#include <QProcess>

#include <functional>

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

// Offsets inside an archive written by TZip with cimg first.
constexpr int kFirstLocal = qb::kArcHeaderSize;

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
    backupTo(archive);

    ASSERT_EQ(ui.boxes.size(), 1u) << ui.boxes.back().text.toStdString();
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
    restore(archive);

    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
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
             return patched("crc.qbz",
                            [](QByteArray& b) { b[kFirstLocal + 14] = char(b[kFirstLocal + 14] ^ 0x5A); });
         },
         "the entry \"cimg\" is damaged: its CRC does not match."},
        {"missing cimg", [&] { return makeArchive("nocimg.qbz", cimg, jimg, {"jimg"}); },
         "it holds no entry \"cimg\"."},
        {"unknown method",
         [&] { return patched("method.qbz", [](QByteArray& b) { b[kFirstLocal + 8] = 9; }); },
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
        {"jffs2", "/dev/mtd/1.fail-erase", "settings partition (jffs2) may be damaged", 0},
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
    e2e::WriteFile(home.filePath("tools/RS"), "#!/bin/sh\nsleep 20\n");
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
    EXPECT_LT(clock.elapsed(), 15000) << "the silent rs was waited for to its end";
    EXPECT_TRUE(stores().filter("/tmp/goc").isEmpty());
    expectClosed();
    qunsetenv("QB_TOOLS_DIR");
}
