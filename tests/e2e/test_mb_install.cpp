// The install page end to end: a flash image made here becomes a multiboot image folder on the
// simulated receiver's device, unpacked there by un (busybox sh, the real squashfs loop mount, the
// cramfs extractor), with its boot script, Image.info, patched start script and boot menu entry.
#include "mb_fixture.h"

#include "core/imagefile.h"
#include "core/mbinstall.h"

#include "core/messages.h"
#include <QtEndian>

#include <QTimer>

using e2e::kEnigma;
using qb::BoxKind;
using qb::BoxResult;
using ::testing::HasSubstr;
using ::testing::Not;

class MbInstall : public MbPageTest {
  protected:
    QString image;
    QByteArray imageBytes;
    QString imageName = "gemini_4,2.img";

    void SetUp() override {
        MbPageTest::SetUp();
        scenario.loopMounts = true;
        images = {"Old one"};
        bootEntry = 0;
    }

    void makeImage(bool varInit = true, bool withSquashfs = true) {
        const e2e::FsTree sq = e2e::SquashTree();
        imageBytes =
            e2e::MakeFlashImage(home.filePath("work"), e2e::CramTree(varInit), withSquashfs ? &sq : nullptr);
        image = home.filePath("images/" + imageName);
        e2e::WriteFile(image, imageBytes);
    }

    // Drops the image on the install page, Yes at the confirmation, the name typed.
    void drop(const QString& typed) {
        ui.boxAnswers = {BoxResult::Yes};
        answerName(typed);
        qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    }

    void expectNothingAdded() {
        EXPECT_EQ(receiver.file(mp + "/tools/lcdmenu.conf"), menuFile());
        EXPECT_EQ(listed(), images);
        EXPECT_EQ(Form1->ImageCount, images.size() + 1);
        EXPECT_FALSE(receiver.exists(folder(int(images.size()))));
        EXPECT_EQ(receiver.file(folder(0) + "/marker"), "folder of " + images[0].toUtf8());
        expectWorkingFilesGone();
        expectClosed();
    }
};

TEST_F(MbInstall, FullInstallWithSettingsAndDefaultEntry) {
    START_MB_RECEIVER_OR_SKIP();
    makeImage();
    drop("Gemini 4.2");

    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(28) + " \"" + imageName + "\"?");
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(83));
    EXPECT_EQ(proposedName, "gemini 4 2.img");

    const QString dir = folder(1);
    // The squashfs tree with the cramfs tree over it; var_init moved into var; no root folder.
    EXPECT_EQ(receiver.file(dir + "/etc/both"), "from cramfs\n");
    EXPECT_EQ(receiver.file(dir + "/etc/squash-only"), "squashfs\n");
    EXPECT_EQ(receiver.file(dir + "/usr/share/data"), "data\n");
    EXPECT_EQ(receiver.file(dir + "/bin/tool"), "cramfs tool\n");
    EXPECT_EQ(receiver.file(dir + "/var/keep"), "from var_init\n");
    EXPECT_EQ(receiver.file(dir + "/var/squash-var"), "var\n");
    EXPECT_FALSE(receiver.exists(dir + "/var_init"));
    EXPECT_FALSE(receiver.exists(dir + "/root"));
    // The boot script, Image.info and the start script.
    EXPECT_EQ(receiver.file(dir + "/go"), qb::CarriedTool("GO"));
    EXPECT_EQ(e2e::ModeOf(receiver.rootPath() + dir + "/go"), 0755);
    EXPECT_EQ(receiver.file(dir + "/Image.info"), "name=Gemini 4.2\n");
    EXPECT_EQ(receiver.file(dir + "/etc/init.d/rcS_org"), e2e::kImageRcs);
    EXPECT_EQ(receiver.file(dir + "/etc/init.d/rcS"), "#!/bin/sh\n"
                                                      "mount -t proc proc /proc\n"
                                                      "# Line removed by Quillbarrow\n"
                                                      "echo starting\n"
                                                      "# Line removed by Quillbarrow\n"
                                                      "/bin/enigma &\n");
    EXPECT_EQ(e2e::ModeOf(receiver.rootPath() + dir + "/etc/init.d/rcS"), 0755);
    EXPECT_EQ(e2e::ModeOf(receiver.rootPath() + dir + "/etc/init.d/rcS_org"), 0755);
    // The boot menu: the new image last, and the default entry.
    EXPECT_EQ(receiver.file(mp + "/tools/lcdmenu.conf"),
              qb::WriteBootMenu(2, 3, flashName, {"Old one", "Gemini 4.2"}, textAlign, menuColor));
    EXPECT_EQ(listed(), QStringList({"Old one", "Gemini 4.2"}));
    EXPECT_EQ(Form1->ImageCount, 3);
    EXPECT_EQ(Form1->BootImage, 2);
    EXPECT_EQ(Form1->ST_immagini->text(), Form1->GetStr(74) + " 3");
    // The running system's channel settings in the new image (the image's factory lists replaced).
    const auto user = e2e::UserSettings();
    EXPECT_EQ(receiver.file(dir + "/var/etc/satellites.xml"), user.value("/var/etc/satellites.xml"));
    for (const char* name : {"bouquets.tv", "userbouquet.favourites.tv", "services", "config", "timers"})
        EXPECT_EQ(receiver.file(dir + "/var/tuxbox/config/enigma/" + name), user.value(kEnigma + "/" + name))
            << name;
    EXPECT_FALSE(receiver.exists(dir + "/var/tuxbox/config/enigma/services.org"));
    // The running system's lists are untouched and were not reloaded.
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), user.value("/var/etc/satellites.xml"));
    EXPECT_TRUE(receiver.webCalls().filter("reload").isEmpty());
    // The other image is untouched; the working files are gone.
    EXPECT_EQ(receiver.file(folder(0) + "/marker"), "folder of Old one");
    expectWorkingFilesGone();
    EXPECT_EQ(icons(), std::vector<int>(6, 1));
    EXPECT_EQ(Form1->MB_LB_percento->text(), "100 %");
    EXPECT_TRUE(Form1->ST_mbinstall->text().isEmpty());
    EXPECT_FALSE(Form1->MBFlashTimer->isActive());
    EXPECT_FALSE(Form1->TaroccoTimer1->isActive());
    // un was started as the receiver expects it.
    EXPECT_EQ(shellCommands("/un ").value(0), "/hdd/un image/1 /hdd");
    expectClosed();
}

TEST_F(MbInstall, WithoutOptionsTheDefaultStaysAndNoSettingsMove) {
    bootEntry = 1;
    START_MB_RECEIVER_OR_SKIP();
    Form1->MB_chkboxCOPY->setChecked(false);
    Form1->MB_chkbox5->setChecked(false);
    makeImage();
    drop("Plain");
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(receiver.file(mp + "/tools/lcdmenu.conf"),
              qb::WriteBootMenu(1, 3, flashName, {"Old one", "Plain"}, textAlign, menuColor));
    EXPECT_EQ(Form1->BootImage, 1);
    // The image keeps its own factory lists.
    EXPECT_EQ(receiver.file(folder(1) + "/var/tuxbox/config/enigma/services"), "factory services\n");
    EXPECT_EQ(icons(), (std::vector<int>{1, -1, 1, 1, 1, -1}));
    EXPECT_TRUE(shellLines("mkdir -p").isEmpty());
}

TEST_F(MbInstall, ImageTooShortFailsTheUnpackAndLeavesNothing) {
    START_MB_RECEIVER_OR_SKIP();
    makeImage(true, false); // the cramfs part only: no squashfs to mount
    drop("Short");
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_THAT(ui.boxes[1].text.toStdString(), ::testing::StartsWith(Form1->GetStr(143).toStdString()));
    EXPECT_THAT(ui.boxes[1].text.toStdString(),
                HasSubstr(qb::msg::InstallNothingLeft(folder(1)).toStdString()));
    EXPECT_EQ(icons(), (std::vector<int>{1, 1, 1, 0, 2, -1}));
    // un's own reason, which the hidden log alone would hold
    EXPECT_THAT(ui.boxes[1].text.toStdString(), ::testing::EndsWith("\n\nDetail: *** ERROR mnt sqsh"));
    expectNothingAdded();
}

// An image upload cut short yet answered 226 is caught before un runs: the box says the transfer
// broke, not that the image is damaged.
TEST_F(MbInstall, ImageUploadCutShortSaysTheTransferBroke) {
    scenario.knobs["ftp_short_store"] = "img";
    START_MB_RECEIVER_OR_SKIP();
    makeImage();
    drop("Cut");
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr(qb::msg::InstallImageBroke));
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("the receiver holds"));
    EXPECT_THAT(ui.boxes[1].text.toStdString(), ::testing::Not(HasSubstr("damaged")));
    EXPECT_THAT(ui.boxes[1].text.toStdString(), ::testing::Not(HasSubstr(Form1->GetStr(143).toStdString())));
    for (const QString& line : shellLines(mp + "/un "))
        EXPECT_FALSE(line.startsWith(mp + "/un ")) << "un was started: " << line.toStdString();
    expectNothingAdded();
}

// Names in the image that look like un's lines, the prompt or a marker: cp and unc print them
// (a folder in one part where the other has a file, an entry unc skips), and the install stays a
// good one.
TEST_F(MbInstall, PrintedNamesNeverPassForUnsLinesOrThePrompt) {
    START_MB_RECEIVER_OR_SKIP();
    const QStringList hostile = {"--- DONE!", "x\n--- DONE!", "n\n*** ERROR mnt sqsh",
                                 "QBRC=0",    "aQBRC=0QB>",   "\r*** NOINI\rQB>"};
    e2e::FsTree cram = e2e::CramTree(true);
    e2e::FsTree sq = e2e::SquashTree();
    for (const QString& name : hostile) {
        cram.files["etc/" + name + "/in-cramfs"] = "folder\n"; // a folder over squashfs's file: cp complains
        sq.files["etc/" + name] = "file\n";
    }
    cram.files["xQB>y/zzslashzz"] = "skipped\n"; // its name gets a "/" below: unc reports the folder
    QByteArray bytes = e2e::MakeFlashImage(home.filePath("work"), cram, &sq);
    const qsizetype at = bytes.indexOf("zzslashzz");
    ASSERT_GT(at, 0);
    ASSERT_EQ(bytes.indexOf("zzslashzz", at + 1), -1);
    bytes[at + 2] = '/';
    // the superblock's CRC (big-endian image: size at 4, CRC at 32, over the size with it zero)
    const quint32 cramSize = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + 4);
    QByteArray part = bytes.left(cramSize);
    part.replace(32, 4, QByteArray(4, '\0'));
    const quint32 crc = qb::Crc32(part.constData(), part.size());
    qToBigEndian<quint32>(crc, reinterpret_cast<uchar*>(bytes.data()) + 32);
    imageBytes = bytes;
    image = home.filePath("images/" + imageName);
    e2e::WriteFile(image, imageBytes);

    drop("Hostile");
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information) << ui.boxes[1].text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(83));
    const QString dir = folder(1);
    EXPECT_EQ(receiver.file(dir + "/bin/tool"), "cramfs tool\n");
    EXPECT_EQ(receiver.file(dir + "/var/keep"), "from var_init\n");
    EXPECT_EQ(receiver.file(dir + "/etc/--- DONE!"), "file\n");
    EXPECT_EQ(receiver.file(mp + "/tools/lcdmenu.conf"),
              qb::WriteBootMenu(2, 3, flashName, {"Old one", "Hostile"}, textAlign, menuColor));
    EXPECT_EQ(icons(), std::vector<int>(6, 1));
    // what un's commands printed came through, escaped and apart
    EXPECT_THAT(log().toStdString(), HasSubstr("  | unc: sqshdir/xQB\\x3Ey: entry name holding"));
    EXPECT_THAT(log().toStdString(), HasSubstr("  | cp: "));
    expectWorkingFilesGone();
    expectClosed();
}

TEST_F(MbInstall, ImageWithoutVarInitIsInstalledWithoutTheSettings) {
    START_MB_RECEIVER_OR_SKIP();
    makeImage(false);
    drop("No var");
    ASSERT_EQ(ui.boxes.size(), 3u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[1].text, texts({180, 181, 182, 183}) + CR + CR + texts({184, 185}));
    EXPECT_EQ(ui.boxes[2].text, Form1->GetStr(83));
    EXPECT_EQ(icons(), (std::vector<int>{1, 1, 1, 1, 1, 2}));
    EXPECT_EQ(listed(), QStringList({"Old one", "No var"}));
    EXPECT_EQ(receiver.file(folder(1) + "/var/keep"), "from squashfs var\n");
    EXPECT_FALSE(receiver.exists(folder(1) + "/var/etc/satellites.xml"));
    EXPECT_TRUE(shellLines("mkdir -p").isEmpty());
    EXPECT_TRUE(Form1->SkipSettingsCopy);
}

TEST_F(MbInstall, FreeSpaceRules) {
    START_MB_RECEIVER_OR_SKIP();
    makeImage();
    const qint64 needed = qb::InstallSpaceNeededKb(imageBytes.size());
    ASSERT_EQ(needed, 20000) << "a small image needs the page's minimum";

    Form1->FreeSpaceKb = 19999;
    qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, texts({138, 139}));
    EXPECT_EQ(ui.beeps, std::vector<int>{16});

    // Enough by the detection's figure, but df says less now: refused before anything is uploaded.
    receiver.knob("df_free_kb", 12000);
    Form1->FreeSpaceKb = 20000;
    drop("Late");
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[2].text, qb::msg::InstallNotEnoughSpace(12000, needed));
    EXPECT_TRUE(receiver.ftpLog().filter("STOR").isEmpty());
    EXPECT_EQ(icons(), (std::vector<int>{1, -1, -1, -1, -1, -1}));
    expectNothingAdded();

    // An image larger than a third of the free space is refused without a connection.
    ui.boxes.clear();
    receiver.clearCommandLog();
    imageBytes.append(QByteArray(int(needed * 1024) - imageBytes.size() + 4096, 'p'));
    e2e::WriteFile(image, imageBytes);
    Form1->FreeSpaceKb = 20001;
    qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              qb::msg::InstallNotEnoughSpace(20001, qb::InstallSpaceNeededKb(imageBytes.size())));
    EXPECT_TRUE(receiver.commandLog().isEmpty());
}

TEST_F(MbInstall, FilesThatAreNoImage) {
    START_MB_RECEIVER_OR_SKIP();
    struct Case {
        QString file;
        QByteArray bytes;
        QString box;
    } cases[] = {
        {"flash.qbz", QByteArray("QUILLBARROW FBKP") + QByteArray(100, 'x'),
         "\"flash.qbz\"" + CR + texts({226, 227})},
        {"notes.txt", "just some text\n", "\"notes.txt\" " + Form1->GetStr(29)},
    };
    for (const auto& c : cases) {
        ui.boxes.clear();
        image = home.filePath("images/" + c.file);
        e2e::WriteFile(image, c.bytes);
        qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
        ASSERT_EQ(ui.boxes.size(), 1u) << c.file.toStdString();
        EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
        EXPECT_EQ(ui.boxes[0].text, c.box);
    }
    // A multiboot backup goes to its restore's question; No sends nothing.
    ui.boxes.clear();
    receiver.clearFtpLog();
    image = home.filePath("images/multi.qbz");
    e2e::WriteFile(image, QByteArray("QUILLBARROW MBKP") + QByteArray(100, 'x'));
    qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(230) + " \"" + QString(29, 'x') + "\"?" + CR +
                                    Form1->GetStr(231) + " " + QString::number(0x78787878 / 1024) + " Kb");
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
    // A damaged image: its cramfs part claims more than the file holds.
    makeImage();
    e2e::WriteFile(image, imageBytes.left(1000));
    ui.boxes.clear();
    qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_THAT(ui.boxes[0].text.toStdString(), HasSubstr("damaged flash image"))
        << ui.boxes[0].text.toStdString();
    // A whole image whose cramfs part has one byte changed: its CRC does not match.
    QByteArray changed = imageBytes;
    changed[200] = char(changed[200] ^ 0x40);
    e2e::WriteFile(image, changed);
    ui.boxes.clear();
    qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              qb::msg::InstallDamagedImage(imageName, "the checksum of its cramfs part does not match."));
    // No device detected: nothing at all.
    Form1->MountPoint.clear();
    ui.boxes.clear();
    qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_TRUE(receiver.ftpLog().filter("STOR").isEmpty());
}

TEST_F(MbInstall, UnThatCannotStartIsAFailedUnpack) {
    e2e::WriteFile(home.filePath("tools/UN"), "#!/bin/sh\necho not unpacking\nexit 0\n");
    qputenv("QB_TOOLS_DIR", home.filePath("tools").toLocal8Bit());
    START_MB_RECEIVER_OR_SKIP();
    makeImage();
    drop("Never");
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(143) + CR + qb::msg::InstallUnpackEndedEarly + CR + CR +
                                    qb::msg::InstallNothingLeft(folder(1)));
    EXPECT_EQ(icons(), (std::vector<int>{1, 1, 1, 0, 2, -1}));
    expectNothingAdded();
}

TEST_F(MbInstall, ImageWithoutStartScriptIsNoBootEntry) {
    START_MB_RECEIVER_OR_SKIP();
    e2e::FsTree cram = e2e::CramTree(true);
    cram.files.remove("etc/init.d/rcS");
    const e2e::FsTree sq = e2e::SquashTree();
    imageBytes = e2e::MakeFlashImage(home.filePath("work"), cram, &sq);
    image = home.filePath("images/" + imageName);
    e2e::WriteFile(image, imageBytes);
    drop("No rcS");
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr(qb::msg::InstallNoStartScript));
    EXPECT_THAT(ui.boxes[1].text.toStdString(),
                HasSubstr(qb::msg::InstallNothingLeft(folder(1)).toStdString()));
    EXPECT_EQ(icons(), (std::vector<int>{1, 1, 1, 1, 2, -1}));
    expectNothingAdded();
}

// A crafted image whose etc is a link out of its folder: nothing is written through it.
TEST_F(MbInstall, ImageWhoseEtcIsALinkOutOfItsFolderIsRefused) {
    START_MB_RECEIVER_OR_SKIP();
    receiver.setFile("/tmp/decoy/init.d/rcS", "the receiver's own\n");
    e2e::FsTree cram = e2e::CramTree(true);
    cram.files.remove("etc/both");
    cram.files.remove("etc/init.d/rcS");
    cram.links["etc"] = "../../../tmp/decoy"; // from /hdd/image/1: the receiver's /tmp/decoy
    e2e::FsTree sq = e2e::SquashTree();
    sq.files.remove("etc/both");
    sq.files.remove("etc/squash-only");
    imageBytes = e2e::MakeFlashImage(home.filePath("work"), cram, &sq);
    image = home.filePath("images/" + imageName);
    e2e::WriteFile(image, imageBytes);
    drop("Linked");
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr(qb::msg::InstallLinkInTree));
    EXPECT_EQ(receiver.file("/tmp/decoy/init.d/rcS"), "the receiver's own\n");
    EXPECT_FALSE(receiver.exists("/tmp/decoy/init.d/rcS_org"));
    expectNothingAdded();
}

// A connection that breaks while the new folder is checked is told as such: the image is blamed
// only when the receiver answered the check.
TEST_F(MbInstall, ConnectionCutWhileTheFolderIsCheckedBlamesTheConnection) {
    START_MB_RECEIVER_OR_SKIP();
    makeImage();
    struct Case {
        const char* name;
        // Called while the workflow runs; arms the cut once its moment is near, then true.
        std::function<bool()> arm;
    };
    const std::vector<Case> cases = {
        // The shell connection drops right after the link check reached the shell.
        {"telnet cut during the link check",
         [&] {
             const QStringList lines = receiver.commandLog();
             if (lines.filter(mp + "/un image/").isEmpty()) return false;
             receiver.knob("drop_at_line", lines.size() + 1);
             return true;
         }},
        // The FTP connection closes at the command that opens the start script's download.
        {"FTP cut before the start script's download",
         [&] {
             if (receiver.commandLog().filter("test ! -L").isEmpty()) return false;
             receiver.knob("ftp_drop_at_cmd", receiver.ftpCommandCount() + 1);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        receiver.clearCommandLog();
        receiver.clearFtpLog();
        QTimer watch;
        watch.setInterval(2);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (c.arm()) watch.stop();
        });
        watch.start();
        drop("Cut");
        watch.stop();
        receiver.knob("drop_at_line", 0);
        receiver.knob("ftp_drop_at_cmd", 0);
        ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
        const std::string text = ui.boxes[1].text.toStdString();
        EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
        EXPECT_THAT(text, HasSubstr(qb::msg::InstallFinishLost));
        EXPECT_THAT(text, Not(HasSubstr(qb::msg::InstallLinkInTree)));
        EXPECT_THAT(text, Not(HasSubstr(qb::msg::InstallNoStartScript)));
        EXPECT_THAT(text, Not(HasSubstr("not a complete flash image")));
        // Not in the boot menu either way.
        EXPECT_EQ(receiver.file(mp + "/tools/lcdmenu.conf"), menuFile());
        EXPECT_EQ(listed(), images);
        expectClosed();
        // The next install starts clean (it replaces the folder).
        detect();
    }
}

// Quotes, a dollar sign, backquotes, a control character and the prompt text in a name: literal
// (or a blank) in Image.info and the boot menu, and nothing of it reaches the receiver's shell.
TEST_F(MbInstall, NamesNeverReachTheShell) {
    START_MB_RECEIVER_OR_SKIP();
    Form1->MB_chkboxCOPY->setChecked(false);
    makeImage();
    const QString typed = QString("Q\"$(id)`id`") + QChar(1) + "QB>'";
    const QString stored = "Q\"$(id)`id` QB>'";
    drop(typed);
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(receiver.file(folder(1) + "/Image.info"), qb::ImageInfoText(stored));
    EXPECT_EQ(listed().value(1), stored);
    EXPECT_EQ(receiver.file(mp + "/tools/lcdmenu.conf"),
              qb::WriteBootMenu(2, 3, flashName, {"Old one", stored}, textAlign, menuColor));
    for (const QString& line : receiver.commandLog()) {
        EXPECT_FALSE(line.contains("id)")) << line.toStdString();
        if (!line.startsWith("PS1=")) EXPECT_FALSE(line.contains("QB>")) << line.toStdString();
    }
}

TEST_F(MbInstall, OpenButtonsSendTheFileToTheirPage) {
    START_MB_RECEIVER_OR_SKIP();
    makeImage();
    // The flash page's button: the flash workflow's classification and confirmation (answered No).
    ui.dialogAnswers = {image};
    ui.boxAnswers = {BoxResult::No};
    qb::RunGuarded([&] { Form1->SB_FlashOpenImage->click(); });
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].title, Form1->GetStr(119));
    EXPECT_EQ(ui.dialogs[0].filter, "Dreambox Images & backups (*.img *.qbz)");
    EXPECT_EQ(Form1->ImageFolder, QFileInfo(image).absolutePath() + "/");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(28) + " \"" + imageName + "\"?");
    EXPECT_THAT(log().toStdString(), HasSubstr("WARN: Quillbarrow aborted"));
    EXPECT_THAT(log().toStdString(), ::testing::Not(HasSubstr("Multiboot install aborted")));
    // The flash page forgets the multiboot device, as every file dropped there does.
    EXPECT_TRUE(Form1->MountPoint.isEmpty());

    // The install page's button: the install.
    detect();
    ui.dialogAnswers = {image};
    ui.boxAnswers = {BoxResult::No};
    qb::RunGuarded([&] { Form1->SB_MBopenImage->click(); });
    ASSERT_EQ(ui.dialogs.size(), 2u);
    EXPECT_EQ(ui.dialogs[1].initial, Form1->ImageFolder);
    EXPECT_THAT(log().toStdString(), HasSubstr("WARN: Multiboot install aborted"));

    // A flash backup archive opened on the flash page goes to the flash restore (answered No).
    const QString archive = home.filePath("images/backup.qbz");
    e2e::WriteFile(archive, QByteArray("QUILLBARROW FBKP") + QByteArray(200, 'b'));
    ui.boxes.clear();
    ui.dialogAnswers = {archive};
    ui.boxAnswers = {BoxResult::No};
    qb::RunGuarded([&] { Form1->SB_FlashOpenImage->click(); });
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(230) + " \"backup.qbz\"?");
    EXPECT_TRUE(receiver.commandLog().isEmpty());

    // Cancel does nothing.
    detect();
    ui.boxes.clear();
    qb::RunGuarded([&] { Form1->SB_MBopenImage->click(); });
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(receiver.commandLog().isEmpty());
}

TEST_F(MbInstall, SoftRestartAfterTheInstallsConnectionIsClosed) {
    START_MB_RECEIVER_OR_SKIP();
    Form1->MB_chkbox6->setChecked(true);
    makeImage();
    drop("Then restart");
    ASSERT_EQ(ui.boxes.size(), 3u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(83));
    EXPECT_EQ(ui.boxes[2].text, texts({167, 168}));
    EXPECT_EQ(receiver.webCalls().filter("admin").size(), 1);
    // Two logins: the install's, closed before the restart's own.
    const QStringList ftp = receiver.ftpLog();
    const QStringList logins = ftp.filter(QRegularExpression("^USER "));
    ASSERT_EQ(logins.size(), 2);
    const int secondLogin = int(ftp.lastIndexOf(logins[1]));
    const int firstQuit = int(ftp.indexOf(QRegularExpression("^QUIT.*")));
    EXPECT_GE(firstQuit, 0) << ftp.join("\n").toStdString();
    EXPECT_LT(firstQuit, secondLogin);
    EXPECT_LT(ftp.indexOf(QRegularExpression("^STOR .*lcdmenu.*")), firstQuit);
    expectClosed();
}

// A boot menu that gave no flash entry names no folder for a new image: nothing is sent.
TEST_F(MbInstall, NoFlashEntryNoInstall) {
    START_MB_RECEIVER_OR_SKIP();
    makeImage();
    Form1->LB_inflash->clear();
    ui.boxAnswers = {BoxResult::Yes};
    qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, qb::msg::InstallNoFlashEntry);
    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
    expectClosed();
}

TEST_F(MbInstall, CopyOptionGreysItsSteps) {
    for (QLabel* im : Form1->installStepImages())
        Form1->setImageBitmap(im, 1);
    Form1->LBL_MB_transf->setText("(12 Kb)");
    Form1->MB_chkboxCOPY->click();
    ASSERT_FALSE(Form1->MB_chkboxCOPY->isChecked());
    EXPECT_EQ(icons(), std::vector<int>(6, -1));
    EXPECT_TRUE(Form1->LBL_MB_transf->text().isEmpty());
    for (QLabel* l : {Form1->MB_step0b, Form1->MB_step4}) {
        EXPECT_TRUE(l->font().italic());
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    }
    EXPECT_FALSE(Form1->MB_step1->font().italic());
    Form1->MB_chkboxCOPY->click();
    for (QLabel* l : {Form1->MB_step0b, Form1->MB_step4}) {
        EXPECT_FALSE(l->font().italic());
        EXPECT_FALSE(l->font().bold());
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
}

// un that goes silent: the install gives up after its limit and removes nothing under a script
// that may still be working.
TEST_F(MbInstall, SilentUnIsGivenUp) {
    e2e::WriteFile(home.filePath("tools/UN"), "#!/bin/sh\necho '--- DD'\nsleep 20\n");
    qputenv("QB_TOOLS_DIR", home.filePath("tools").toLocal8Bit());
    START_MB_RECEIVER_OR_SKIP();
    Form1->UnQuietLimitMs = 1500;
    makeImage();
    drop("Silent");
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(143) + CR + qb::msg::InstallQuiet(1) + CR + CR +
                                    qb::msg::InstallLeftovers(folder(1), mp));
    EXPECT_EQ(icons(), (std::vector<int>{1, 1, 1, 0, 2, -1}));
    EXPECT_EQ(receiver.file(mp + "/tools/lcdmenu.conf"), menuFile());
    EXPECT_EQ(listed(), images);
    expectClosed();
}

// busybox ftpd drops an idle session after its limit (2 s here): an unpack that takes longer is
// bridged by the program's keepalive, and the install ends with its files executable for real.
// Without the keepalive the same install loses its FTP session (the limit is real).
TEST_F(MbInstall, UnpackLongerThanTheFtpIdleLimit) {
    QByteArray un = qb::CarriedTool("UN");
    un.insert(un.indexOf('\n') + 1, "sleep 4\n");
    e2e::WriteFile(home.filePath("tools/UN"), un);
    qputenv("QB_TOOLS_DIR", home.filePath("tools").toLocal8Bit());
    scenario.knobs["ftp_no_site"] = "1";
    scenario.knobs["ftp_idle_sec"] = "2";
    START_MB_RECEIVER_OR_SKIP();
    makeImage();
    for (const bool keepAlive : {true, false}) {
        SCOPED_TRACE(keepAlive ? "keepalive" : "no keepalive");
        Form1->FtpKeepAliveMs = keepAlive ? 1000 : 3600000;
        ui.boxes.clear();
        receiver.clearFtpLog();
        drop(keepAlive ? "Slow" : "Slow again");
        ASSERT_EQ(ui.boxes.size(), 2u);
        if (keepAlive) {
            EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(83));
            EXPECT_FALSE(receiver.ftpLog().filter(QRegularExpression("^NOOP")).isEmpty());
            const QString dir = receiver.rootPath() + folder(1);
            for (const char* f : {"go", "etc/init.d/rcS", "etc/init.d/rcS_org"})
                EXPECT_EQ(e2e::ModeOf(dir + "/" + f), 0755) << f;
            EXPECT_EQ(listed(), QStringList({"Old one", "Slow"}));
        } else {
            EXPECT_NE(ui.boxes[1].text, Form1->GetStr(83));
            EXPECT_FALSE(receiver.ftpLog().filter("timed out").isEmpty())
                << receiver.ftpLog().join("\n").toStdString();
            EXPECT_EQ(listed(), QStringList({"Old one", "Slow"}));
        }
    }
}
