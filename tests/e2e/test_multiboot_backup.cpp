// The multiboot image backup and restore end to end: tar of the receiver's busybox in the image
// folder, the tar file over FTP, the archive written and read by the program's own component, the
// new image folder with its list entry and boot menu line.
#include "tar_fixture.h"
#include "core/messages.h"
#include "multiboot_fixture.h"

#include "archive_patch.h"

#include "archive/ktZip.h"
#include "core/imagefile.h"

#include <QProcess>

#include <functional>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::sim::kDiskSet;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using e2e::TarMember;
using e2e::TarOf;

namespace {


} // namespace

// Fixture for the backup and restore tests. Its helpers queue the answers for the boxes and file
// dialogs, run the form's handler to its end, and leave the outcome in ui.boxes, the receiver's
// files and its command and FTP logs, where the tests look. A test detects the multiboot device
// first, because both directions work on what the detection put into Form1: the mount point, the
// image list and the image count.
class MultibootBackup : public MultibootTest {
  protected:
    // Folder on the PC where the archives of a test are written. It lies under the test's home,
    // apart from the receiver's own file tree.
    QString folder;

    void SetUp() override {
        MultibootTest::SetUp();
        folder = home.filePath("backups");
        QDir().mkpath(folder);
    }

    // The detection, then the image of that row selected.
    void detectAndSelect(int row) {
        // Rows count from 0 and the flash entry is not in the list, so in the disk set row 1 is
        // the image in /hdd/image/1. A failed ASSERT leaves only this helper, not the calling
        // test.
        Form1->SB_MultibootClick();
        ASSERT_FALSE(Form1->MountPoint.isEmpty());
        ASSERT_LT(row, Form1->LB_img->count());
        Form1->LB_img->setCurrentRow(row);
        // Boxes and FTP commands of the detection are dropped here, so that ui.boxes[0] is the
        // first box of the backup or restore and the log checks see its transfers alone.
        ui.boxes.clear();
        receiver.clearFtpLog();
    }

    void backup(const QString& path, BoxResult question = BoxResult::OK) {
        // Only the first question gets a queued answer. A successful run shows a second box, the
        // end message, for which none is queued. Assigning the lists also drops answers left over
        // from an earlier run.
        ui.boxAnswers = {question};
        ui.dialogAnswers = {path};
        qb::RunGuarded([&] { Form1->SBbackupClick(); });
    }

    void restore(const QString& path, std::vector<BoxResult> answers = {BoxResult::Yes, BoxResult::OK}) {
        // The default answers fit the two questions of a restore: Yes to bringing the image back,
        // OK to the device that will hold the tar file. The path goes straight to
        // Multiboot_Restore, so no file dialog has to be answered.
        ui.boxAnswers = answers;
        qb::RunGuarded([&] { Form1->Multiboot_Restore(path); });
    }

    // A multiboot backup archive: label bytes as given (32 at most), value, entry imgbkp.
    QString makeArchive(const QString& name, const QByteArray& label, std::int32_t value,
                        const QByteArray& tar) {
        // The value is a parameter of its own and not taken from the tar, so that a test can write
        // a header that disagrees with its entry, such as tar.size() + 10. The entry takes its
        // name from the source file, which is why that file must be called imgbkp.
        QTemporaryDir src;
        e2e::WriteFile(src.filePath("imgbkp"), tar);
        qb::TZip zip;
        zip.Overwrite = true;
        std::copy_n(qb::kMultibootBackupMarker, 16, zip.ArcMarker.begin());
        // A label of 32 bytes fills its field and leaves no closing zero, so a reader may not
        // count on one. Longer labels are cut, since the copy must not run past the field.
        std::copy_n(label.constData(), qMin<qsizetype>(label.size(), 32), zip.ArcLabel.begin());
        zip.ArcValue = value;
        const QString path = QDir(folder).filePath(name);
        // EXPECT and not ASSERT, because a googletest ASSERT can only stand in a function that
        // returns void.
        EXPECT_TRUE(zip.Compress(path.toStdString(), {src.filePath("imgbkp").toStdString()}, ""));
        return path;
    }

    // Lists the tar with the PC's own tar program, a reader independent of the code under test.
    // The names are sorted because tar stores them in the order the folder yields them, which
    // differs between file systems.
    QStringList tarMembers(const QByteArray& tar) {
        QTemporaryDir d;
        e2e::WriteFile(d.filePath("x.tar"), tar);
        QProcess p;
        p.start("tar", {"-tf", d.filePath("x.tar")});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
        QStringList out = QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        out.sort();
        return out;
    }

    // The state in which every backup and restore has to end, whether it succeeded, failed or was
    // cancelled: form usable, telnet closed, temporary folder gone, wait window hidden, transfer
    // phase back at 0. Tests that loop over cases call it at the end of each, so the next case
    // starts from a form at rest.
    void expectClosed() {
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
        EXPECT_FALSE(QDir(Form1->TempFolder).exists());
        EXPECT_TRUE(WAITform->isHidden());
        EXPECT_EQ(Form1->Watch.MbTransferPhase, 0);
    }

    // Uploads the receiver was asked for since the FTP log was last cleared. An empty list shows
    // that a restore stopped before it sent a file by FTP, so a test clears the log before the run
    // it wants to judge.
    QStringList stores() const { return receiver.ftpLog().filter(QRegularExpression("^STOR ")); }
};

TEST_F(MultibootBackup, ImageSavedAndBroughtBackAsANewImage) {
    START_NAMED_OR_SKIP("disk-set");
    // The amount comes back word for word in the question checked below, as "hard disk: 500000
    // Kb".
    receiver.knob("df_free_kb", "/hdd=500000"); // no stick: the hard disk alone
    detectAndSelect(1);                         // "Disk two", folder /hdd/image/1
    const QString archive = QDir(folder).filePath("Disk two.qbz");
    // Both recorders have to exist before the backup starts, since they note the wait window while
    // the run is going on. They are used again for the restore further down.
    e2e::ShownAtBoxes waitShown(ui, WAITform);
    e2e::WaitTextRecorder shown(WAITform);
    backup(archive);
    // Caption 212 throughout: tar's members (from an empty line), the transfer, the archive.
    auto state = [](const QString& status) { return Form1->GetStr(212) + "|" + status; };
    // What tar lists: the last part of each member's path (and of its own command line's echo).
    auto member = [&](const QString& s) {
        return s.startsWith(state("")) && !s.contains("...") && s != state("");
    };
    EXPECT_TRUE(shown.follows({state(""), state(Form1->GetStr(223)), state(Form1->GetStr(224))},
                              {}, member));

    // Two boxes make up a good backup: the question with the image and the device, then the end
    // message. A third would mean an error or an unexpected question.
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_FALSE(waitShown.visible.back()); // the end box
    const QString question = ui.boxes[0].text;
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[0].buttons, BoxButtons::OKCancel);
    EXPECT_THAT(question.toStdString(),
                StartsWith((Form1->GetStr(219) + " \"Disk two\"" + CR + CR).toStdString()));
    EXPECT_THAT(
        question.toStdString(),
        testing::EndsWith((CR + CR + Form1->GetStr(221) + " hard disk: 500000 Kb" + CR).toStdString()));
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(225));
    ASSERT_EQ(ui.dialogs.size(), 1u);
    // The part after the last slash is the proposed file name. It is the image name without a
    // suffix; the dialog has that separately as its default suffix.
    EXPECT_EQ(ui.dialogs[0].initial.section('/', -1), "Disk two");
    // The tar file's size is asked once: the download checks against that answer.
    EXPECT_EQ(receiver.ftpLog().filter(QRegularExpression("^SIZE /hdd/img ")).size(), 1)
        << receiver.ftpLog().join('\n').toStdString();

    // The header: marker, the label and its zeros, the tar file's size.
    const QByteArray bytes = e2e::ReadFile(archive);
    // The header takes 16 bytes for the marker, 32 for the label and 4 for the size, 52 in all.
    // The archive must be longer than that before the bytes at fixed places are read.
    ASSERT_GT(bytes.size(), 52);
    EXPECT_EQ(bytes.left(16), QByteArray("QUILLBARROW MBKP"));
    // "Disk two" has 8 characters, so 24 zero bytes fill the rest of the 32 byte field.
    EXPECT_EQ(bytes.mid(16, 32), QByteArray("Disk two") + QByteArray(24, '\0'));
    QTemporaryDir out;
    qb::TUnZip unzip;
    unzip.ArcName = archive.toStdString();
    unzip.SetExtrPath(out.path().toStdString());
    unzip.Extract();
    ASSERT_TRUE(unzip.LastReport().AllGood());
    ASSERT_EQ(unzip.LastReport().Entries.size(), 1u);
    EXPECT_EQ(unzip.LastReport().Entries[0].Name, "imgbkp");
    const QByteArray tar = e2e::ReadFile(out.filePath("imgbkp"));
    qint32 value = 0;
    // The size starts at byte 48, after marker and label. It is copied with memcpy because a byte
    // buffer gives no promise of alignment for a qint32.
    std::memcpy(&value, bytes.constData() + 48, 4);
    EXPECT_EQ(value, tar.size());
    // The members of the right folder, relative to it.
    EXPECT_EQ(tarMembers(tar), QStringList({"./", "./Image.info", "./etc/", "./etc/version"}));
    // The two commands are joined by && so that tar runs only if the cd succeeded. Otherwise it
    // would pack whatever folder the shell stood in.
    EXPECT_THAT(shellLines("tar -cvf").join("|").toStdString(),
                HasSubstr("cd '/hdd/image/1/' && tar -cvf '/hdd/img' ."));
    // The tar file is only a stopover on the receiver's disk and has to be gone once the archive
    // is on the PC.
    EXPECT_FALSE(receiver.exists("/hdd/img"));
    expectClosed();

    // Back as image folder 3, the default entry with the box ticked.
    Form1->MB_chkbox5->setChecked(true);
    // The form and the recorders still hold the backup's boxes and texts. They are emptied so that
    // the indexes and counts below start with the restore.
    ui.boxes.clear();
    waitShown.visible.clear();
    shown.seen.clear();
    restore(archive);
    auto back = [](const QString& status) { return Form1->GetStr(238) + "|" + status; };
    auto backMember = [&](const QString& s) { return s.startsWith(back("")) && !s.contains("..."); };
    EXPECT_TRUE(shown.follows({back(Form1->GetStr(239)), back(Form1->GetStr(223))}, {}, backMember));
    // A good restore shows three boxes: the confirmation with the label, the question about the
    // tar's device, and the end message.
    ASSERT_EQ(ui.boxes.size(), 3u) << ui.boxes.back().text.toStdString();
    ASSERT_EQ(waitShown.visible.size(), 3u);
    EXPECT_FALSE(waitShown.visible.back());
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    // The size is shown in whole Kb, rounded down by the integer division: a tar of 10240 bytes
    // gives 10, one of 10239 gives 9.
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(230) + " \"Disk two\"?" + CR + Form1->GetStr(231) + " " +
                                    QString::number(tar.size() / 1024) + " Kb");
    EXPECT_EQ(ui.boxes[2].text, Form1->GetStr(240));
    for (const char* f : {"Image.info", "etc/version"})
        EXPECT_EQ(receiver.file(QString("/hdd/image/3/") + f), receiver.file(QString("/hdd/image/1/") + f))
            << f;
    // The restore adds an image and replaces none, so the same name may stand in the list twice.
    // The two differ by their folders, 1 and 3.
    EXPECT_EQ(items(Form1->LB_img), QStringList({"Disk one", "Disk two", "Disk three", "Disk two"}));
    // ImageCount includes the flash entry, which the list leaves out: 4 rows plus 1 make 5.
    // BootImage is an index into the boot menu counted from 0, so the last of its five entries is
    // 4.
    EXPECT_EQ(Form1->ImageCount, 5);
    EXPECT_EQ(Form1->BootImage, 4);
    EXPECT_EQ(Form1->ST_immagini->text(), Form1->GetStr(74) + " 5");
    // The whole menu file is compared byte by byte with the one the simulator builds from five
    // names, default index 4 and the form's alignment and colour. A change to any other line would
    // show here too.
    EXPECT_EQ(receiver.file("/hdd/tools/lcdmenu.conf"),
              qb::sim::bootMenuBytes({"Disk flash", "Disk one", "Disk two", "Disk three", "Disk two"}, 4,
                                     Form1->TextAlign, Form1->MenuColor));
    // The restore's file on the receiver is img.tar, the backup's is img. A check for leftovers
    // has to look for the name of its own direction.
    EXPECT_FALSE(receiver.exists("/hdd/img.tar"));
    expectClosed();
}

// An FTP server that tells no file size: the shell counts the tar file, and the archive's header and
// the download's check hold that count.
TEST_F(MultibootBackup, TarSizeFromTheShellWhenTheServerTellsNone) {
    START_NAMED_OR_SKIP("disk-set");
    receiver.knob("df_free_kb", "/hdd=500000");
    // The refusal covers this one path, the tar file of the backup.
    receiver.knob("ftp_no_size", "/hdd/img");
    detectAndSelect(1);
    const QString archive = QDir(folder).filePath("Disk two.qbz");
    backup(archive);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text, Form1->GetStr(225));
    EXPECT_THAT(shellLines("wc -c").join("|").toStdString(), HasSubstr("wc -c < '/hdd/img'"));
    EXPECT_THAT(log().toStdString(), HasSubstr("size of /hdd/img counted by the shell"));
    const QByteArray bytes = e2e::ReadFile(archive);
    ASSERT_GT(bytes.size(), 52);
    QTemporaryDir out;
    qb::TUnZip unzip;
    unzip.ArcName = archive.toStdString();
    unzip.SetExtrPath(out.path().toStdString());
    ASSERT_TRUE(unzip.Extract());
    ASSERT_TRUE(unzip.LastReport().AllGood());
    qint32 value = 0;
    std::memcpy(&value, bytes.constData() + 48, 4);
    EXPECT_EQ(value, e2e::ReadFile(out.filePath("imgbkp")).size());
    // Needed beside the comparison above it: a size of 0 would also equal the length of an empty
    // entry.
    EXPECT_GT(value, 0);
    EXPECT_FALSE(receiver.exists("/hdd/img"));
    expectClosed();
}

// The backup proposes the bare image name: a second backup of the same image never replaces the
// first one silently.
TEST_F(MultibootBackup, SecondBackupOfAnImageAsksBeforeReplacingTheFirst) {
    START_NAMED_OR_SKIP("disk-set");
    receiver.knob("df_free_kb", "/hdd=500000");
    detectAndSelect(1);
    const QString archive = QDir(folder).filePath("Disk two.qbz");
    backup(archive);
    const QByteArray first = e2e::ReadFile(archive);
    ASSERT_FALSE(first.isEmpty());
    // No comes first and must leave the file alone, Yes then replaces it. Each round writes the
    // file anew, so neither depends on what the other left.
    for (const BoxResult answer : {BoxResult::No, BoxResult::Yes}) {
        SCOPED_TRACE(answer == BoxResult::Yes ? "Yes" : "No");
        // The text stands in for the older archive. Whether it is still there or the marker has
        // taken its place tells at once if the file was replaced.
        e2e::WriteFile(archive, "the first backup");
        ui.boxes.clear();
        ui.dialogs.clear();
        // The answers are for the device question, the replace question and the end message, in
        // that order. With No the run ends at the second box and the third answer is not used.
        ui.boxAnswers = {BoxResult::OK, answer, BoxResult::OK};
        ui.dialogAnswers = {QDir(folder).filePath("Disk two")}; // the proposal as it stands
        qb::RunGuarded([&] { Form1->SBbackupClick(); });
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].defaultSuffix, "qbz");
        ASSERT_GE(ui.boxes.size(), 2u);
        // The dialog's answer had no suffix, yet the question names "Disk two.qbz". The check for
        // an existing file must therefore use the completed name, or the older archive would be
        // missed.
        EXPECT_EQ(ui.boxes[1].text, qb::msg::ReplaceArchive(QDir::toNativeSeparators(archive)));
        EXPECT_EQ(ui.boxes[1].buttons, BoxButtons::YesNoDefaultNo);
        if (answer == BoxResult::No) {
            EXPECT_EQ(ui.boxes.size(), 2u);
            EXPECT_EQ(e2e::ReadFile(archive), QByteArray("the first backup"));
        } else {
            EXPECT_EQ(ui.boxes.back().text, Form1->GetStr(225));
            EXPECT_EQ(e2e::ReadFile(archive).left(16), QByteArray("QUILLBARROW MBKP"));
        }
        // A single file in the folder shows that neither a copy without the suffix nor a half
        // written file stays behind.
        EXPECT_EQ(e2e::FilesIn(folder), QStringList{"Disk two.qbz"});
        expectClosed();
    }
}

TEST_F(MultibootBackup, TheTarDeviceFollowsTheFreeSpace) {
    START_NAMED_OR_SKIP("both-sets");
    struct Case {
        const char* name;
        QString df;   // df_table; empty: the default
        int hdd, usb; // df_free_kb, -1: not set
        QString tar;
        QString deviceLines;
    };
    const QString t = Form1->GetStr(221);
    // The device with more free space takes the tar. On a tie it is the hard disk: 300000 against
    // 300000 gives /hdd, and a single Kb more on the stick gives /mnt/usb. A lone device is named
    // with its free space and no choice is mentioned.
    const std::vector<Case> cases = {
        {"only the usb stick",
         "/dev/root 5888 5888 0 /;tmpfs 14544 44 14500 /tmp;usb 900000 1000 800000 /mnt/usb", -1, -1,
         "/mnt/usb/img", t + " usb stick: 800000 Kb" + CR},
        {"equal free space", "", 300000, 300000, "/hdd/img", Form1->GetStr(222) + " hard disk"},
        {"more on the stick", "", 300000, 300001, "/mnt/usb/img", Form1->GetStr(222) + " usb stick"},
    };
    // One detection serves all cases although the free space changes after it, so the backup must
    // ask for the space anew each time and not keep a figure from the detection.
    detectAndSelect(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.df.isEmpty())
            receiver.knob("df_table", c.df);
        else
            receiver.knob(
                "df_table",
                "/dev/root 5888 5888 0 /;usb 3937252 1152 3936100 /mnt/usb;hdd 76896348 20512 76875836 /hdd");
        // With -1 the figure of the table counts. In the stick's case that is its fourth column,
        // 800000, which the question must repeat.
        if (c.hdd >= 0) receiver.knob("df_free_kb", "/hdd=" + QString::number(c.hdd));
        if (c.usb >= 0) receiver.knob("df_free_kb", "/mnt/usb=" + QString::number(c.usb));
        // Without this the tar line of an earlier case could satisfy the check: the first and the
        // third case both write to /mnt/usb/img.
        receiver.clearCommandLog();
        ui.boxes.clear();
        backup(QDir(folder).filePath(QString(c.name) + ".qbz"));
        ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
        EXPECT_THAT(ui.boxes[0].text.toStdString(), HasSubstr(c.deviceLines.toStdString()));
        EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(225));
        EXPECT_THAT(shellLines("tar -cvf").join("|").toStdString(),
                    HasSubstr("tar -cvf '" + c.tar.toStdString() + "' ."));
        EXPECT_FALSE(receiver.exists(c.tar));
        expectClosed();
    }
}

TEST_F(MultibootBackup, NoWrongFolderIsEverArchived) {
    START_NAMED_OR_SKIP("disk-set");
    // The PC folder that holds the receiver's file tree. Changing files under it alters the
    // receiver without using its shell or FTP.
    const QString root = receiver.rootPath();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* says;
    };
    // The order matters: the second case can only put its link at /hdd/image/1 because the first
    // has removed the folder there. The link leads to the boot menu, a plain file, so cd into it
    // fails.
    const std::vector<Case> cases = {
        // du names the folder in its complaint; that is no size.
        {"du fails", [&] { QDir(root + "/hdd/image/1").removeRecursively(); },
         "du did not give the size of /hdd/image/1."},
        // du measures the link, cd into it fails: tar must not run in the shell's folder.
        {"cd fails", [&] { ASSERT_TRUE(QFile::link("../tools/lcdmenu.conf", root + "/hdd/image/1")); },
         "the image folder could not be entered or tar on the receiver failed"},
    };
    receiver.knob("df_free_kb", 500000);
    // The image is selected while its folder still exists. The cases break the folder afterwards,
    // so the failure meets a backup of a row that looked sound.
    detectAndSelect(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ui.boxes.clear();
        const QString archive = QDir(folder).filePath(QString(c.name) + ".qbz");
        backup(archive);
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
        EXPECT_THAT(ui.boxes.back().text.toStdString(), StartsWith("error while backup: "));
        EXPECT_THAT(ui.boxes.back().text.toStdString(), HasSubstr(c.says));
        EXPECT_FALSE(QFileInfo::exists(archive));
        EXPECT_FALSE(receiver.exists("/hdd/img"));
        // No RETR means that the download was not even begun. A tar of the wrong folder must not
        // reach the PC.
        EXPECT_TRUE(receiver.ftpLog().filter("RETR").isEmpty());
        expectClosed();
    }
    // Too little room on both devices: the size in the box, nothing on the receiver.
    QDir(root + "/hdd/image/1").removeRecursively();
    // After the last case a link and not a folder stands at this path. It has to go before the new
    // folder with the big file can be made there.
    QFile::remove(root + "/hdd/image/1");
    // A file of 600 Kb against 400 Kb of free space.
    receiver.setFile("/hdd/image/1/big", QByteArray(600 * 1024, 'x'));
    receiver.knob("df_free_kb", 400);
    receiver.clearCommandLog();
    ui.boxes.clear();
    backup(QDir(folder).filePath("small.qbz"));
    // The error comes in place of the question, so there is just one box and nothing to confirm.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_THAT(ui.boxes[0].text.toStdString(),
                StartsWith((Form1->GetStr(213) + CR + Form1->GetStr(214) + " ").toStdString()));
    // Only the unit is checked, not the number: du counts disk blocks, and these depend on the
    // file system the test runs on.
    EXPECT_THAT(ui.boxes[0].text.toStdString(), testing::EndsWith(" Kb"));
    EXPECT_TRUE(shellLines("tar").isEmpty());
}

TEST_F(MultibootBackup, RestoreCleansTheLabelAndRefusesDamage) {
    START_NAMED_OR_SKIP("disk-set");
    receiver.knob("df_free_kb", 500000);
    detectAndSelect(0);
    // In a tar header type 5 is a folder, 0 a plain file and 2 a symbolic link. The link to
    // /bin/busybox points out of the image folder and must still be accepted, since images hold
    // such links; what is refused further down is writing a member through one.
    const QByteArray tar = TarOf({TarMember("./", '5'), TarMember("./Image.info", '0', "name=restored\n"),
                                  TarMember("./bin/", '5'), TarMember("./bin/sh", '2', {}, "/bin/busybox")});

    // A label with a comma, a line feed and 32 characters without an end.
    const QByteArray label = "Mine,new\nimage_for the box 12345";
    ASSERT_EQ(label.size(), 32);
    const QString good = makeArchive("label.qbz", label, tar.size(), tar);
    restore(good);
    ASSERT_EQ(ui.boxes.size(), 3u) << ui.boxes.back().text.toStdString();
    // Comma, line feed and underscore have each become a space, and the 32 characters are cut to
    // 29, which drops "345". The same cleaned text must appear in the question, the list and the
    // menu.
    const QString clean = "Mine new image for the box 12";
    EXPECT_EQ(ui.boxes[0].text.section(CR, 0, 0), Form1->GetStr(230) + " \"" + clean + "\"?");
    EXPECT_EQ(ui.boxes[2].text, Form1->GetStr(240));
    EXPECT_EQ(items(Form1->LB_img).last(), clean);
    EXPECT_EQ(receiver.file("/hdd/image/3/Image.info"), "name=restored\n");
    EXPECT_THAT(receiver.file("/hdd/tools/lcdmenu.conf").toStdString(), HasSubstr(clean.toStdString()));
    EXPECT_FALSE(receiver.file("/hdd/tools/lcdmenu.conf").contains("Mine,"));
    // Taken after the good restore, so the menu already holds the new entry. None of the refused
    // archives below may change it.
    const QByteArray menu = receiver.file("/hdd/tools/lcdmenu.conf");

    struct Case {
        const char* name;
        std::function<QString()> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"bad CRC",
         [&] {
             const QString p = makeArchive("crc.qbz", "crc", tar.size(), tar);
             QByteArray b = e2e::ReadFile(p);
             // Byte 14 of a ZIP entry's local header is the start of its CRC. Changing that byte
             // and not the data makes an entry that unpacks normally and fails only at the
             // comparison.
             e2e::PatchEntry(b, "imgbkp", 14, [](char* q) { *q = char(*q ^ 0x33); });
             e2e::WriteFile(p, b);
             return p;
         },
         "the entry \"imgbkp\" is damaged: its CRC does not match."},
        {"no tar", [&] { return makeArchive("notar.qbz", "x", 2048, QByteArray(2048, 'x')); },
         "does not begin with a tar header"},
        {"member outside the folder",
         [&] {
             // The first member is an ordinary one, so a check that looked at the beginning of the
             // tar alone would let the second pass.
             const QByteArray evil = TarOf({TarMember("./", '5'), TarMember("../../etc/evil", '0', "x")});
             return makeArchive("evil.qbz", "evil", evil.size(), evil);
         },
         "\"../../etc/evil\", which would be written outside the image folder"},
        {"through a link",
         [&] {
             // Both names stay inside the image folder when read one by one. Only together do they
             // lead out: the link ./etc points to /etc, and the file after it would be written
             // there.
             const QByteArray evil =
                 TarOf({TarMember("./etc", '2', {}, "/etc"), TarMember("./etc/passwd", '0', "x")});
             return makeArchive("link.qbz", "link", evil.size(), evil);
         },
         "\"./etc/passwd\", which would be written outside"},
        {"size not as the header says", [&] { return makeArchive("size.qbz", "size", tar.size() + 10, tar); },
         "its header says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make();
        receiver.clearFtpLog();
        ui.boxes.clear();
        restore(path);
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
        EXPECT_THAT(ui.boxes.back().text.toStdString(),
                    StartsWith("error while restore: the archive cannot be restored: "));
        EXPECT_THAT(ui.boxes.back().text.toStdString(), HasSubstr(c.reason));
        // Every one of these refusals must come before the upload. The receiver gets no tar file,
        // and so nothing that would have to be removed.
        EXPECT_EQ(stores(), QStringList());
        // The good restore took folder 3, so 4 is the one a wrongly accepted archive would create.
        EXPECT_FALSE(receiver.exists("/hdd/image/4"));
        expectClosed();
    }
    EXPECT_EQ(Form1->LB_img->count(), 4);
    EXPECT_EQ(receiver.file("/hdd/tools/lcdmenu.conf"), menu);
    EXPECT_FALSE(receiver.exists("/etc/evil"));
}

TEST_F(MultibootBackup, RestoreRoomOnTheDevices) {
    START_NAMED_OR_SKIP("both-sets");
    detectAndSelect(0);
    ASSERT_EQ(Form1->MountPoint, "/mnt/usb");
    const QByteArray tar = TarOf({TarMember("./", '5')});
    // The header claims 300 Kb though the tar inside is tiny. The room is worked out from this
    // claim, and the errors and the Cancel end each case before the difference could matter.
    const QString archive = makeArchive("room.qbz", "room", 300 * 1024, tar); // K = 300
    const QString both =
        "/dev/root 5888 5888 0 /;usb 3937252 1152 3936100 /mnt/usb;hdd 76896348 20512 76875836 /hdd";
    const QString stickOnly = "/dev/root 5888 5888 0 /;usb 3937252 1152 3936100 /mnt/usb";
    struct Case {
        const char* name;
        QString df;
        int usb, hdd;
        QString box; // the error, or what the question names as the tar's device
        bool error;
    };
    const QString t = Form1->GetStr(221);
    // The image stays on the stick, so its 300 Kb are taken off there before the tar's device is
    // chosen. 299 is too little for the image; 500 leaves 200, too little for the tar; 700 leaves
    // 400, more than the disk's 350 but less than 450; 750 leaves 450, a tie that goes to the hard
    // disk.
    const std::vector<Case> cases = {
        {"image too large for the multiboot device", stickOnly, 299, -1,
         Form1->GetStr(232) + " usb stick." + CR + Form1->GetStr(233) + " 300 Kb " + Form1->GetStr(234),
         true},
        {"no room left for the tar", stickOnly, 500, -1, Form1->GetStr(237) + " usb stick.", true},
        {"the stick keeps more room", both, 700, 350, Form1->GetStr(222) + " usb stick", false},
        {"the disk keeps more room", both, 700, 450, Form1->GetStr(222) + " hard disk", false},
        // the same room on both once the image is counted: the hard disk
        {"the same room", both, 750, 450, Form1->GetStr(222) + " hard disk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.knob("df_table", c.df);
        receiver.knob("df_free_kb", "/mnt/usb=" + QString::number(c.usb));
        if (c.hdd >= 0) receiver.knob("df_free_kb", "/hdd=" + QString::number(c.hdd));
        receiver.clearFtpLog();
        ui.boxes.clear();
        // Cancel answers the device question, so the choice can be read from the box while nothing
        // is sent. The error cases also show two boxes, with the error in place of that question.
        restore(archive, {BoxResult::Yes, BoxResult::Cancel});
        ASSERT_EQ(ui.boxes.size(), 2u);
        if (c.error) {
            EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
            EXPECT_EQ(ui.boxes[1].text, c.box);
        } else {
            EXPECT_EQ(ui.boxes[1].buttons, BoxButtons::OKCancel);
            EXPECT_THAT(ui.boxes[1].text.toStdString(), testing::EndsWith(c.box.toStdString()));
            // The stick's room as it remains once the image is unpacked there.
            EXPECT_THAT(ui.boxes[1].text.toStdString(),
                        HasSubstr((t + " usb stick: " + QString::number(c.usb - 300) + " Kb").toStdString()));
        }
        EXPECT_EQ(stores(), QStringList());
        expectClosed();
    }
    EXPECT_EQ(Form1->LB_img->count(), 2);
}

// The tar file that reaches the receiver cut short (answered 226 all the same) is never unpacked.
TEST_F(MultibootBackup, RestoreNeverUnpacksATarThatArrivedCutShort) {
    scenario = qb::sim::namedScenario("disk-set");
    // This fault is part of the scenario, so it must be set before the receiver starts.
    scenario.knobs["ftp_short_store"] = "img.tar";
    START_RECEIVER_OR_SKIP();
    receiver.knob("df_free_kb", "/hdd=500000");
    detectAndSelect(0);
    const QByteArray tar = TarOf({TarMember("./", '5'), TarMember("./etc/", '5'),
                                  TarMember("./etc/version", '0', QByteArray(20000, 'v'))});
    const QString archive = makeArchive("cut.qbz", "Cut", tar.size(), tar);
    const QByteArray menu = receiver.file("/hdd/tools/lcdmenu.conf");
    const int images = Form1->LB_img->count();
    // Image folders count from 0, so the number of images is also the number of the next free
    // folder.
    const QString fresh = "/hdd/image/" + QString::number(images);
    restore(archive);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
    EXPECT_NE(ui.boxes.back().text, Form1->GetStr(240));
    // The check of the arrived size must come before the unpacking. A 226 reply only says that the
    // server ended the transfer, not that all bytes are there.
    EXPECT_TRUE(shellLines("tar -xvf").isEmpty()) << shellLines("tar").join(" | ").toStdString();
    EXPECT_THAT(ui.boxes.back().text.toStdString(), HasSubstr("/hdd/img.tar"));
    EXPECT_FALSE(receiver.exists(fresh));
    EXPECT_FALSE(receiver.exists("/hdd/img.tar"));
    EXPECT_EQ(receiver.file("/hdd/tools/lcdmenu.conf"), menu);
    EXPECT_EQ(Form1->LB_img->count(), images);
    expectClosed();
}

// A set whose boot menu names only the flash entry has no image folder yet: the restore makes it.
TEST_F(MultibootBackup, RestoreIntoASetWithoutAnImageFolder) {
    scenario = qb::sim::Scenario();
    scenario.usbStick = "none";
    qb::sim::addPlugin(scenario);
    qb::sim::addMultibootSet(scenario, "/hdd", {"Disk flash"}, 0);
    START_RECEIVER_OR_SKIP();
    receiver.knob("df_free_kb", "/hdd=500000");
    // The detection is called directly, because with an empty list there is no row that
    // detectAndSelect could choose.
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->MountPoint, "/hdd");
    ASSERT_FALSE(receiver.exists("/hdd/image"));
    const QByteArray tar =
        TarOf({TarMember("./", '5'), TarMember("./Image.info", '0', "name=Old name\n"),
               TarMember("./etc/", '5'), TarMember("./etc/version", '0', "restored\n")});
    const QString archive = makeArchive("first.qbz", "First", tar.size(), tar);
    ui.boxes.clear();
    restore(archive);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().text, Form1->GetStr(240)) << ui.boxes.back().text.toStdString();
    // The first image of a set gets folder 0. The flash entry has a place in the menu but no
    // folder.
    EXPECT_EQ(receiver.file("/hdd/image/0/etc/version"), "restored\n");
    // The list shows the label from the archive's header, not the "Old name" that Image.info
    // brings along.
    EXPECT_EQ(items(Form1->LB_img), QStringList({"First"}));
    EXPECT_EQ(Form1->ImageCount, 2);
    expectClosed();
}

TEST_F(MultibootBackup, FailedRestoreLeavesNoHalfFolderAndTheMenuAsItWas) {
    START_NAMED_OR_SKIP("disk-set");
    receiver.knob("df_free_kb", 500000);
    detectAndSelect(0);
    const QByteArray menu = receiver.file("/hdd/tools/lcdmenu.conf");
    const QByteArray tar = TarOf({TarMember("./", '5'), TarMember("./big", '0', QByteArray(60 * 1024, 'b'))});
    // A member of a kind the receiver's tar does not know: it stops half way.
    const QByteArray odd = TarOf({TarMember("./", '5'), TarMember("./a", '0', "a"), TarMember("./odd", 'Q')});
    struct Case {
        const char* name;
        QString archive;
        std::function<void()> arrange;
        const char* says;
    };
    // The two cases fail at different points: the first when the image is already unpacked and
    // only the menu is left, the second in the middle of the unpacking. Both must end alike, with
    // the folder removed and the old menu in place.
    const std::vector<Case> cases = {
        {"boot menu refused", makeArchive("fail.qbz", "fail", tar.size(), tar),
         [&] { receiver.knob("ftp_fail_upload", "/hdd/tools/lcdmenu.conf.new"); },
         "The boot menu file could not be uploaded"},
        {"tar fails while unpacking", makeArchive("odd.qbz", "odd", odd.size(), odd),
         [&] { receiver.knob("ftp_fail_upload", ""); },
         "the image folder could not be entered or tar on the receiver failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ui.boxes.clear();
        restore(c.archive);
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
        EXPECT_THAT(ui.boxes.back().text.toStdString(), StartsWith("error while restore: "));
        EXPECT_THAT(ui.boxes.back().text.toStdString(), HasSubstr(c.says));
        EXPECT_THAT(ui.boxes.back().text.toStdString(),
                    HasSubstr("its folder was removed again and the boot menu was not changed"));
        EXPECT_FALSE(receiver.exists("/hdd/image/3"));
        EXPECT_FALSE(receiver.exists("/hdd/img.tar"));
        EXPECT_EQ(receiver.file("/hdd/tools/lcdmenu.conf"), menu);
        // kDiskSet begins with the flash entry, which the list does not show; mid(1) leaves the
        // three images.
        EXPECT_EQ(items(Form1->LB_img), kDiskSet.mid(1));
        // Three images and the flash entry, as before the restore. A count raised too early would
        // give the next restore a wrong folder number.
        EXPECT_EQ(Form1->ImageCount, 4);
        expectClosed();
    }
}

// tar -xvf lists every member: names shaped as the exit-status marker, the prompt or both never
// pass for them, so a failed tar is a failure and a good one a success, and the commands after it
// still end at their own prompts.
TEST_F(MultibootBackup, MemberNamesNeverPassForTheMarkerOrThePrompt) {
    START_NAMED_OR_SKIP("disk-set");
    receiver.knob("df_free_kb", 500000);
    detectAndSelect(0);
    const QByteArray menu = receiver.file("/hdd/tools/lcdmenu.conf");
    // QBRC=0 has the shape of the line that reports exit status 0, and QB> that of the prompt. The
    // names put them at the start, inside a word, after a line feed or carriage return and several
    // times over, so that a search in the output for either text alone would be misled.
    const QList<QByteArray> hostile = {
        "./aQBRC=0QB>", "QBRC=0", "./QB>", "./x\nQBRC=0\nQB>", "./y\rQBRC=0\r", "./--- DONE!", "./QBRC=0QB>QB>QB>"};
    QList<QByteArray> good = {TarMember("./", '5')};
    for (const QByteArray& name : hostile)
        good << TarMember(name, '0', "m");
    // A member of a kind the receiver's tar does not know: it stops there.
    QList<QByteArray> bad = good;
    bad << TarMember("./odd", 'Q');
    struct Case {
        const char* name;
        QByteArray tar;
        bool fails;
    } cases[] = {{"tar fails after the names", TarOf(bad), true}, {"tar succeeds", TarOf(good), false}};
    // The failing case runs first and has to free folder 3 again. The good case then expects its
    // files in that same folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        restore(makeArchive(QString(c.name) + ".qbz", "hostile", c.tar.size(), c.tar));
        ASSERT_FALSE(ui.boxes.empty());
        const std::string text = ui.boxes.back().text.toStdString();
        EXPECT_FALSE(receiver.exists("/hdd/img.tar"));
        expectClosed();
        if (c.fails) {
            EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
            EXPECT_THAT(text, HasSubstr("tar on the receiver failed"));
            EXPECT_THAT(text, HasSubstr("its folder was removed again and the boot menu was not changed"));
            // tar's own reason (busybox: "tar: unknown typeflag: 0x51"), not a member's name
            EXPECT_THAT(text, HasSubstr("\n\nDetail: tar: "));
            EXPECT_THAT(text, Not(HasSubstr("QBRC")));
            EXPECT_FALSE(receiver.exists("/hdd/image/3"));
            EXPECT_EQ(receiver.file("/hdd/tools/lcdmenu.conf"), menu);
            EXPECT_EQ(items(Form1->LB_img), kDiskSet.mid(1));
        } else {
            EXPECT_EQ(ui.boxes.back().text, Form1->GetStr(240)) << text;
            // Each name must exist on the receiver exactly as given, line breaks included. This
            // shows that the names were really unpacked and listed, and not changed or left out on
            // the way.
            for (const QByteArray& name : hostile)
                EXPECT_EQ(receiver.file("/hdd/image/3/" + QString::fromLatin1(name)), "m") << name.toStdString();
            EXPECT_EQ(items(Form1->LB_img), kDiskSet.mid(1) << "hostile");
            EXPECT_NE(receiver.file("/hdd/tools/lcdmenu.conf"), menu);
        }
    }
}

TEST_F(MultibootBackup, ConnectionLostWhileTheMenuIsReplacedIsNotCalledUnchanged) {
    START_NAMED_OR_SKIP("disk-set");
    receiver.knob("df_free_kb", 500000);
    detectAndSelect(0);
    const QByteArray menu = receiver.file("/hdd/tools/lcdmenu.conf");
    const QByteArray tar = TarOf({TarMember("./", '5'), TarMember("./Image.info", '0', "name=x\n")});
    const QString archive = makeArchive("menu.qbz", "menu", tar.size(), tar);
    // A clean run finds the line that moves the new menu into place; then it is undone.
    receiver.clearCommandLog();
    restore(archive);
    ASSERT_EQ(ui.boxes.back().text, Form1->GetStr(240));
    const QStringList lines = receiver.commandLog();
    // Number of the command that puts the new menu in place, counted from 1 as drop_at_line needs
    // it, hence the i + 1. It stays -1 if no such command was sent, and the test stops there.
    int mv = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("mv -f '/hdd/tools/lcdmenu.conf.new'")) mv = i + 1;
    ASSERT_GT(mv, 0);
    // Folder, menu file, list row and image count are all put back, so that the second run sends
    // the same commands and the number found above still fits. takeItem hands the row over to the
    // caller, so it has to be deleted here.
    QDir(receiver.rootPath() + "/hdd/image/3").removeRecursively();
    receiver.setFile("/hdd/tools/lcdmenu.conf", menu);
    delete Form1->LB_img->takeItem(3);
    Form1->ImageCount = 4;

    // The connection drops right after the move reached the shell: the menu may list the image.
    receiver.clearCommandLog();
    receiver.knob("drop_at_line", mv);
    ui.boxes.clear();
    restore(archive);
    ASSERT_FALSE(ui.boxes.empty());
    const std::string text = ui.boxes.back().text.toStdString();
    EXPECT_THAT(text, StartsWith("error while restore: "));
    // After the lost connection the program cannot learn whether the move was carried out. Saying
    // that the menu is unchanged could be false, and removing the folder could leave a menu entry
    // that leads nowhere, so the folder stays and the message leaves the question open.
    EXPECT_THAT(text, HasSubstr("whether the boot menu now lists it is not known"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("the boot menu was not changed")));
    EXPECT_TRUE(receiver.exists("/hdd/image/3/Image.info")); // never a menu entry without its folder
    expectClosed();
}

// Only imgbkp is unpacked, and only once its claimed size matched the header and fits the PC:
// an entry the restore does not use, claiming 64 MB, is never written; data running past its
// claim is cut there.
TEST_F(MultibootBackup, RestoreUnpacksOnlyImgbkpAndOnlyAsFarAsItClaims) {
    START_NAMED_OR_SKIP("disk-set");
    receiver.knob("df_free_kb", 500000);
    detectAndSelect(0);
    const QByteArray tar = TarOf({TarMember("./", '5'), TarMember("./Image.info", '0', "name=junked\n")});

    // imgbkp and a junk entry of 64 MB that shrinks to about 100 KB
    QTemporaryDir src;
    e2e::WriteFile(src.filePath("imgbkp"), tar);
    e2e::WriteFile(src.filePath("junk"), QByteArray(64 << 20, '\0'));
    qb::TZip zip;
    std::copy_n(qb::kMultibootBackupMarker, 16, zip.ArcMarker.begin());
    std::copy_n("junked", 6, zip.ArcLabel.begin());
    zip.ArcValue = tar.size();
    const QString junked = QDir(folder).filePath("junked.qbz");
    ASSERT_TRUE(zip.Compress(junked.toStdString(),
                             {src.filePath("imgbkp").toStdString(), src.filePath("junk").toStdString()}, ""));
    // Makes sure that the archive is under 1 MB while its junk entry claims 64 MB. The size of the
    // archive file alone would give no hint of it.
    ASSERT_LT(QFileInfo(junked).size(), 1 << 20);
    restore(junked);
    ASSERT_EQ(ui.boxes.size(), 3u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[2].text, Form1->GetStr(240));
    EXPECT_EQ(receiver.file("/hdd/image/3/Image.info"), "name=junked\n");
    // The report of the last unpacking stays on the form's own component after the restore. It
    // lists the entries that were passed over too, which is how the test can see that junk was
    // left out.
    const auto& entries = Form1->UnZip1.LastReport().Entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Name, "junk");
    EXPECT_EQ(entries[1].Outcome, qb::EntryOutcome::NotSelected);
    EXPECT_EQ(entries[1].BytesWritten, 0);

    struct Case {
        const char* name;
        std::function<QString()> make;
        const char* reason;
        // Bytes the unpacking may have written when the restore is refused: 0 if the claim alone
        // is reason enough, the claimed size if only the data shows the fault.
        qint64 written;
    };
    QByteArray padded = tar;
    padded.append(QByteArray(16 << 20, '\0'));
    const std::vector<Case> cases = {
        {"no room on the PC",
         [&] {
             // One byte less than the tar needs, the closest case that must still be refused.
             qputenv("QB_TEST_PC_FREE_BYTES", QByteArray::number(tar.size() - 1));
             return makeArchive("room.qbz", "room", tar.size(), tar);
         },
         "and the PC's temporary folder has", 0},
        {"data past the claim",
         [&] {
             const QString p = makeArchive("past.qbz", "past", tar.size(), padded);
             QByteArray b = e2e::ReadFile(p);
             // A ZIP keeps the unpacked size of an entry twice, in the local header and in the
             // central directory. Both must be set to the small claim, or the two would contradict
             // each other and the case would test something else.
             EXPECT_EQ(e2e::SetEntry32(b, "imgbkp", 22, quint32(tar.size())), 2);
             e2e::WriteFile(p, b);
             return p;
         },
         "its data runs past the size its header gives", tar.size()},
        {"claim not the header's", [&] { return makeArchive("claim.qbz", "claim", tar.size() - 512, tar); },
         "its header says", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make();
        receiver.clearFtpLog();
        ui.boxes.clear();
        restore(path);
        // The variable belongs to the whole test process. Left in place, it would make the
        // following cases fail for lack of room and not for their own reason.
        qunsetenv("QB_TEST_PC_FREE_BYTES");
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
        EXPECT_THAT(ui.boxes.back().text.toStdString(), HasSubstr(c.reason));
        EXPECT_EQ(stores(), QStringList());
        // For data past the claim this is exactly the claimed size: writing stops there, and the
        // 16 MB behind it do not reach the PC's disk.
        EXPECT_EQ(e2e::BytesWritten(Form1->UnZip1), c.written);
        expectClosed();
    }
}
