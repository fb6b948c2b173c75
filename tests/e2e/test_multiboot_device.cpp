// The multiboot page's base end to end: detecting the device (stick, then hard disk), the plugin
// checks and their boxes, the running image, the boot menu file read and written, the plugin
// install.
#include "multiboot_fixture.h"

#include "core/messages.h"
#include "receivererror.h"

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::sim::kDiskSet;
using qb::sim::kStickSet;

// Adds nothing to MultibootTest; the separate name gives these tests a suite of their own. Most of
// them follow one pattern: start a simulated receiver from a named scenario, bend it with knobs,
// call the form's handler directly, then compare the form's fields, the boxes shown and the
// commands the receiver logged.
class MultibootDevice : public MultibootTest {};

// --- detection ---

TEST_F(MultibootDevice, StickAndDiskBothWithABootMenuTheStickWins) {
    START_NAMED_OR_SKIP("both-sets");
    // Fixes the free space the receiver reports for the stick, so that the same 123456 can be
    // followed into FreeSpaceKb and into the label's text.
    receiver.knob("df_free_kb", "/mnt/usb=123456");
    Form1->SB_MultibootClick();

    EXPECT_TRUE(ui.boxes.empty()) << (ui.boxes.empty() ? "" : ui.boxes[0].text.toStdString());
    EXPECT_EQ(Form1->MountPoint, "/mnt/usb");
    EXPECT_EQ(Form1->MountDevice, "usb stick");
    // The first name of a set is the flash entry and has a list box of its own; the names after it
    // go to LB_img in their order.
    EXPECT_EQ(items(Form1->LB_inflash), QStringList{kStickSet[0]});
    EXPECT_EQ(items(Form1->LB_img), kStickSet.mid(1));
    // The count includes the flash entry, so it is one more than the rows of LB_img.
    EXPECT_EQ(Form1->ImageCount, 3);
    EXPECT_EQ(Form1->BootImage, 1);
    EXPECT_EQ(Form1->TextAlign, 1);
    EXPECT_EQ(Form1->MenuColor, 3);
    EXPECT_EQ(Form1->RunningImage, 0); // no Image.info at the root: the flash entry runs
    EXPECT_EQ(Form1->FreeSpaceKb, 123456);
    EXPECT_EQ(Form1->ST_immagini->text(), Form1->GetStr(74) + " 3");
    EXPECT_EQ(Form1->ST_MBfreeSpace->text(), Form1->GetStr(75) + " 123456 Kb");
    EXPECT_EQ(Form1->ST_bcautodetect->text(), Form1->GetStr(71) + " usb stick.");
    EXPECT_TRUE(Form1->ST_bcautodetect->isVisibleTo(Form1));
    EXPECT_TRUE(Form1->IM_usbpen->isVisibleTo(Form1));
    EXPECT_FALSE(Form1->IM_hdd->isVisibleTo(Form1));
    EXPECT_TRUE(Form1->MB_RefreshSB->icon().isNull()); // the device picture shows through
    // The timer that blinks the device pictures must be stopped once the detection ends, or it
    // would go on changing the pictures checked above.
    EXPECT_FALSE(Form1->MbImagesTimer->isActive());
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_EQ(Form1->PageControl1->currentIndex(), 1);
    EXPECT_EQ(Form1->PageControl2->currentIndex(), 0);
    // unmount part1, then the whole device; mount the whole device, refused, then part1
    EXPECT_EQ(shellCommands("mount "), QStringList({"umount " + usbNode("part1"), "umount " + usbNode("disc"),
                                                 "mount " + usbNode("disc") + " /mnt/usb",
                                                 "mount " + usbNode("part1") + " /mnt/usb"}));
    // One login covers the whole detection: the folder listing and the boot menu file share a
    // session.
    EXPECT_EQ(ftpLogins(), 1);
}

// A stick is present here but neither of its nodes mounts. That must count as "no set on the
// stick" and lead on to /hdd without any box.
TEST_F(MultibootDevice, StickThatMountsOnNeitherNodeLeavesOnlyTheDisk) {
    START_NAMED_OR_SKIP("disk-set-stick-blank");
    Form1->SB_MultibootClick();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(Form1->MountPoint, "/hdd");
    EXPECT_EQ(Form1->MountDevice, "hard disk");
    EXPECT_EQ(items(Form1->LB_inflash), QStringList{kDiskSet[0]});
    EXPECT_EQ(items(Form1->LB_img), kDiskSet.mid(1));
    EXPECT_EQ(Form1->ImageCount, 4);
    EXPECT_EQ(Form1->BootImage, 2);
    EXPECT_EQ(Form1->FreeSpaceKb, 76875836);
    EXPECT_TRUE(Form1->IM_hdd->isVisibleTo(Form1));
    EXPECT_FALSE(Form1->IM_usbpen->isVisibleTo(Form1));
    EXPECT_EQ(Form1->ST_bcautodetect->text(), Form1->GetStr(71) + " hard disk.");
    // Two umount and two mount lines: the partition and the whole device were both tried before
    // the stick was given up, and the hard disk needed no mount of its own.
    EXPECT_EQ(shellLines("mount ").size(), 4);
    // the stick's folder was not listed
    EXPECT_TRUE(receiver.ftpLog().filter("CWD /mnt/usb").isEmpty())
        << receiver.ftpLog().join("\n").toStdString();
}

TEST_F(MultibootDevice, RunningMultibootImageIsMarked) {
    START_NAMED_OR_SKIP("disk-set-running");
    Form1->SB_MultibootClick();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(Form1->MountPoint, "/hdd");
    EXPECT_EQ(Form1->RunningImage, 2); // "Disk two": folder 1, entry 2
    // RunningImage counts from 1 within LB_img because 0 stands for the flash entry, so 2 is row 1
    // of the list.
    EXPECT_EQ(Form1->LB_img->item(Form1->RunningImage - 1)->text(), "Disk two");
    // a running image: no plugin check
    EXPECT_TRUE(receiver.ftpLog().filter("CWD /var/tuxbox/plugins").isEmpty());
}

// Once MountPoint is set, a click on the page button relies on what was read before. Only the
// refresh button drops that and reads the receiver again, which the changed boot menu file makes
// visible.
TEST_F(MultibootDevice, RefreshForgetsAndDetectsAgain) {
    START_NAMED_OR_SKIP("stick-set");
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->MountPoint, "/mnt/usb");
    // With a device known, showing the page sends nothing.
    receiver.clearCommandLog();
    // without "text_align=": the value read before stays
    receiver.setFile("/mnt/usb/tools/lcdmenu.conf",
                     "default_entry=0\r\nline_spacing=2\r\nmenu_items=Other flash,Only,\r\nmenu_color=9\r\n");
    // The file on the receiver already differs at this point, so the unchanged list below shows
    // that it was not read.
    Form1->SB_MultibootClick();
    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_EQ(items(Form1->LB_img), kStickSet.mid(1));

    // Now the new file counts: default_entry=0 becomes BootImage 0, and line_spacing=2 becomes
    // ImageCount 2, the flash entry plus "Only".
    Form1->MB_RefreshSBClick();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(Form1->MountPoint, "/mnt/usb");
    EXPECT_EQ(items(Form1->LB_inflash), QStringList{"Other flash"});
    EXPECT_EQ(items(Form1->LB_img), QStringList{"Only"});
    EXPECT_EQ(Form1->ImageCount, 2);
    EXPECT_EQ(Form1->BootImage, 0);
    EXPECT_EQ(Form1->ST_immagini->text(), Form1->GetStr(74) + " 2");
    EXPECT_EQ(Form1->TextAlign, 1);
    EXPECT_EQ(Form1->MenuColor, 9);
}

// --- the plugin branches ---

TEST_F(MultibootDevice, PluginBranchesAndTheirBoxes) {
    // One row of the table: a scenario, the answers given to its boxes, and what the detection
    // should ask. The box of the install itself is not part of a row; it is checked at the end of
    // the loop.
    struct Case {
        const char* scenario;
        std::vector<BoxResult> answers;
        bool pluginInstall; // the install ran (in a connection of its own)
        QString box;        // the detection's box, empty for none
        BoxKind kind;
        BoxButtons buttons;
    };
    auto texts3 = [this](int a, int b, int c) { return texts({a, b, c}); };
    // The two scenarios that ask a question appear twice, once answered No and once Yes. The box
    // must be the same both times, and only the Yes may change the receiver.
    const Case cases[] = {
        {"setup-only",
         {},
         false,
         texts({123}) + CR + CR + texts({124, 125}),
         BoxKind::Warning,
         BoxButtons::OK},
        {"install-leftover",
         {BoxResult::No},
         false,
         texts3(131, 132, 133),
         BoxKind::Warning,
         BoxButtons::YesNo},
        {"install-leftover",
         {BoxResult::Yes},
         true,
         texts3(131, 132, 133),
         BoxKind::Warning,
         BoxButtons::YesNo},
        {"set-without-plugin",
         {BoxResult::No},
         false,
         Form1->GetStr(128) + " \"/mnt/usb\"," + CR + texts({129, 130}),
         BoxKind::Confirmation,
         BoxButtons::YesNo},
        {"set-without-plugin",
         {BoxResult::Yes},
         true,
         Form1->GetStr(128) + " \"/mnt/usb\"," + CR + texts({129, 130}),
         BoxKind::Confirmation,
         BoxButtons::YesNo},
        {"plain", {}, false, "", BoxKind::Warning, BoxButtons::OK},
    };
    // Made once for the whole table; a file of this folder is what the install's dialog is
    // answered with.
    const QString folder = pluginFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + (c.pluginInstall ? " yes" : " no"));
        // Each row needs the receiver's files as its scenario describes them, untouched by an
        // install of the row before, so the receiver is stopped and started anew.
        receiver.stop();
        START_NAMED_OR_SKIP(c.scenario);
        // The checks below index boxes and beeps from 0, so the leavings of the row before have to
        // go first.
        ui.boxes.clear();
        ui.beeps.clear();
        ui.dialogs.clear();
        ui.boxAnswers = c.answers;
        // The answer is laid ready in every row, even where no dialog should open; the number of
        // dialogs further down tells whether it was asked for.
        ui.dialogAnswers = {folder + "/flash_setup.so"};
        // The click detects only while no device is known, so a mount point must not carry over
        // from earlier.
        Form1->ResetMOUNTPOINT();
        Form1->SB_MultibootClick();

        // Stays empty after a Yes as well: installing the plugin does not make a device count as
        // found.
        EXPECT_EQ(Form1->MountPoint, "");
        EXPECT_FALSE(Form1->MB_RefreshSB->icon().isNull()); // the refresh picture: nothing found
        EXPECT_FALSE(Form1->IM_usbpen->isVisibleTo(Form1));
        EXPECT_TRUE(Form1->isEnabled());
        if (c.box.isEmpty()) {
            EXPECT_TRUE(ui.boxes.empty());
            EXPECT_TRUE(ui.beeps.empty());
            continue;
        }
        // At least one and not exactly one, because a successful install adds its own box after
        // the question.
        ASSERT_GE(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, c.box);
        EXPECT_EQ(ui.boxes[0].kind, c.kind);
        EXPECT_EQ(ui.boxes[0].buttons, c.buttons);
        ASSERT_GE(ui.beeps.size(), 1u);
        EXPECT_EQ(ui.beeps[0], 64);
        const bool leftover = QString(c.scenario) == "install-leftover";
        // Yes to the leftover removes it first.
        EXPECT_EQ(shellLines("rm -rf").size(), leftover && c.pluginInstall ? 1 : 0);
        // The leftover file survives only a No. In the other scenarios both sides are false, since
        // the file is not there at all.
        EXPECT_EQ(receiver.exists("/var/tuxbox/plugins/flash_install.so"), leftover && !c.pluginInstall);
        // Comparing two truth values covers both directions: the uploaded content must be there
        // after an install and must not be there without one.
        EXPECT_EQ(receiver.file("/var/tuxbox/plugins/flash_setup.cfg") == "plugin file flash_setup.cfg\n",
                  c.pluginInstall);
        EXPECT_EQ(ui.dialogs.size(), c.pluginInstall ? 1u : 0u);
        // The detection logs in once; the install opens a second session after it.
        EXPECT_EQ(ftpLogins(), c.pluginInstall ? 2 : 1);
        if (c.pluginInstall) {
            ASSERT_EQ(ui.boxes.size(), 2u);
            EXPECT_EQ(ui.boxes[1].text, texts({126, 127, 125}));
        }
    }
}

// --- failures ---

// The root's Image.info says a multiboot image runs, but no device holds a boot menu file.
TEST_F(MultibootDevice, RunningImageWithoutASetIsToldAsSuch) {
    // Built by hand from two parts: "plain" brings no set on any device, and the added Image.info
    // names a running image. Together they contradict each other, which must end in an error and
    // not in the plugin question.
    scenario = qb::sim::namedScenario("plain");
    qb::sim::addRunningImage(scenario, "Lonely");
    START_RECEIVER_OR_SKIP();
    Form1->SB_MultibootClick();
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
    EXPECT_THAT(ui.boxes.back().text.toStdString(), testing::HasSubstr(qb::msg::DetectRunningNoSet));
    EXPECT_EQ(Form1->MountPoint, "");
    EXPECT_TRUE(Form1->isEnabled());
    // The error must not leave the Telnet session open behind it.
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
}

TEST_F(MultibootDevice, MalformedBootMenuFailsNamingFileAndLine) {
    START_NAMED_OR_SKIP("stick-set");
    receiver.setFile("/mnt/usb/tools/lcdmenu.conf", "default_entry=1\nline_spacing=3\nmenu_items=F,A,\n");
    Form1->SB_MultibootClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(ui.boxes[0].text.startsWith(qb::msg::DetectFailed)) << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.contains("/mnt/usb/tools/lcdmenu.conf"));
    EXPECT_TRUE(ui.boxes[0].text.contains("line 3"));
    EXPECT_EQ(Form1->MountPoint, "");
    // Nothing of a file that failed to parse may reach the lists.
    EXPECT_EQ(Form1->LB_img->count(), 0);
    EXPECT_FALSE(Form1->MB_RefreshSB->icon().isNull());
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
}

TEST_F(MultibootDevice, BootMenuWithoutACountGivesEmptyLists) {
    START_NAMED_OR_SKIP("stick-set");
    // Without line_spacing the count stays 0, so neither F nor A is taken into a list. The file is
    // still accepted and the stick still counts as the device found.
    receiver.setFile("/mnt/usb/tools/lcdmenu.conf", "default_entry=0\nmenu_items=F,A,\n");
    Form1->SB_MultibootClick();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(Form1->MountPoint, "/mnt/usb");
    EXPECT_EQ(Form1->ImageCount, 0);
    EXPECT_EQ(Form1->LB_inflash->count(), 0);
    EXPECT_EQ(Form1->LB_img->count(), 0);
    // ... and the boot menu file cannot be written for want of the flash entry.
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    EXPECT_THROW(Form1->PrepareAndWriteLcdmenuConf(0, 1, 0, 0), ReceiverError);
    // An argument of 0 opens the connection and 1 closes it; the throw above does not close it by
    // itself.
    Form1->TempDirAndConnect(1);
    EXPECT_EQ(receiver.file("/mnt/usb/tools/lcdmenu.conf"), "default_entry=0\nmenu_items=F,A,\n");
}

TEST_F(MultibootDevice, FreeSpaceThatDfDoesNotShowFailsTheDetection) {
    START_NAMED_OR_SKIP("disk-set");
    // This table has rows for / and /tmp only, so no free space can be read for /hdd although its
    // set is there. The detection then gives up the device instead of going on with an unknown
    // size.
    receiver.knob("df_table", "/dev/root 5888 5888 0 /;tmpfs 14544 44 14500 /tmp");
    Form1->SB_MultibootClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(ui.boxes[0].text.contains(QString(qb::msg::DetectNoFreeSpace).arg("/hdd")));
    EXPECT_EQ(Form1->MountPoint, "");
}

// Three stages on one form: a login that is refused, a connection that drops midway, and a healthy
// receiver. Each failure has to leave the form in a state from which the next attempt can start.
TEST_F(MultibootDevice, ConnectionRefusedOrLostEndsInTheNothingFoundState) {
    START_NAMED_OR_SKIP("stick-set");
    // a refused login: the open's own box, then the page as for nothing found
    receiver.knob("refuse_login", 1);
    Form1->SB_MultibootClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(33) + " 127.0.0.1" + CR + texts({34, 37}));
    EXPECT_EQ(Form1->MountPoint, "");
    EXPECT_FALSE(Form1->MB_RefreshSB->icon().isNull());
    EXPECT_TRUE(Form1->isEnabled());

    // the connection drops in the middle of the mount: an error after the closing steps
    receiver.knob("refuse_login", 0);
    // Two lines are enough to get past the login and into the mount commands, so the loss falls
    // inside the detection and not at its opening.
    receiver.knob("drop_after_lines", 2);
    ui.boxes.clear();
    Form1->SB_MultibootClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(ui.boxes[0].text.startsWith(qb::msg::DetectFailed));
    EXPECT_TRUE(ui.boxes[0].text.contains("lost")) << ui.boxes[0].text.toStdString();
    EXPECT_EQ(Form1->MountPoint, "");
    // The blinking has started by then; an error must stop it just as a normal end does.
    EXPECT_FALSE(Form1->MbImagesTimer->isActive());
    EXPECT_TRUE(Form1->isEnabled());

    // and a refresh with the receiver well again finds the set
    receiver.knob("drop_after_lines", 0);
    ui.boxes.clear();
    // Uses the button and not its handler. A disabled button ignores click(), so this also needs
    // the form to have been enabled again.
    Form1->MB_RefreshSB->click();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(Form1->MountPoint, "/mnt/usb");
}

TEST_F(MultibootDevice, FolderTheServerWillNotEnterIsNoMissingFolder) {
    START_NAMED_OR_SKIP("stick-set");
    // FTP refuses the stick's tools folder, which is there: no answer about the set, so neither
    // the hard disk nor the plugin question, but an error that names the folder.
    receiver.knob("ftp_fail_cwd", "/mnt/usb/tools");
    Form1->SB_MultibootClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(ui.boxes[0].text.startsWith(qb::msg::DetectFailed)) << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.contains("/mnt/usb/tools")) << ui.boxes[0].text.toStdString();
    EXPECT_EQ(Form1->MountPoint, "");
    // The refusal alone does not tell whether the folder exists, so the shell is asked once. Since
    // it does exist, the refusal becomes an error and not an empty listing.
    EXPECT_EQ(shellCommands("test -d"), QStringList({"test -d '/mnt/usb/tools/'"}));

    // A folder that is not there stays an empty listing: the disk is looked at next.
    receiver.knob("ftp_fail_cwd", "");
    // Removes the folder straight from the disk behind the simulated receiver, so the same request
    // now fails because nothing is there.
    QDir(receiver.rootPath() + "/mnt/usb/tools").removeRecursively();
    ui.boxes.clear();
    Form1->SB_MultibootClick();
    EXPECT_FALSE(receiver.ftpLog().filter("CWD /hdd/tools/").isEmpty());
    EXPECT_EQ(Form1->MountPoint, "");
    EXPECT_TRUE(Form1->isEnabled());
}


TEST_F(MultibootDevice, EndlessListingEndsTheDetectionNamingTheFolder) {
    START_NAMED_OR_SKIP("stick-set");
    receiver.knob("ftp_endless_list", "/mnt/usb/tools");
    const qint64 before = e2e::ResidentKb();
    // A reading of 0 would make the comparison below meaningless, so the test stops here if memory
    // use cannot be read.
    ASSERT_GT(before, 0);
    Form1->SB_MultibootClick();
    // The growth limit is 40 MB while the listing is cut at 8388608 bytes, which is 8 MB; the rest
    // is room for ordinary allocations.
    EXPECT_LT(e2e::ResidentKb() - before, 40 * 1024) << "KB grown";
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(ui.boxes[0].text.startsWith(qb::msg::DetectFailed)) << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.contains("/mnt/usb/tools")) << ui.boxes[0].text.toStdString();
    EXPECT_EQ(Form1->MountPoint, "");
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_THAT(log().toStdString(), ::testing::HasSubstr("passed 8388608 bytes"));
}

// Calls the timer's handler by hand and needs no receiver, so the result does not depend on the
// timer's interval.
TEST_F(MultibootDevice, DevicePicturesBlinkInTurn) {
    Form1->PageControl1->setCurrentIndex(1);
    Form1->IM_usbpen->setVisible(true);
    Form1->IM_hdd->setVisible(false);
    Form1->ST_bcautodetect->setVisible(true);
    // The stick picture and the text are visible at the start. Tick 1 swaps to the disk picture,
    // tick 2 swaps back, and tick 3 shows that the cycle repeats.
    for (int tick = 1; tick <= 3; ++tick) {
        Form1->MbImagesTimerTimer();
        const bool odd = tick % 2 == 1;
        EXPECT_EQ(Form1->IM_usbpen->isVisibleTo(Form1), !odd);
        EXPECT_EQ(Form1->IM_hdd->isVisibleTo(Form1), odd);
        EXPECT_EQ(Form1->ST_bcautodetect->isVisibleTo(Form1), !odd);
    }
}

// --- the boot menu file writer ---

TEST_F(MultibootDevice, BootMenuFileIsReplacedWhole) {
    START_NAMED_OR_SKIP("disk-set");
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->MountPoint, "/hdd");
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    // Row and count have to change together: with one image gone, 3 is the flash entry plus the
    // two images left, and the writer takes the names from the lists.
    Form1->LB_img->takeItem(0);
    Form1->ImageCount = 3;
    Form1->BootImage = 1;
    // The arguments are the default entry, the count, the text alignment and the menu colour, in
    // the order in which the file below shows them.
    Form1->PrepareAndWriteLcdmenuConf(Form1->BootImage, Form1->ImageCount, -1, 7);
    EXPECT_EQ(receiver.file("/hdd/tools/lcdmenu.conf"),
              QByteArray("default_entry=1\nline_spacing=3\nmenu_items=Disk flash,Disk two,Disk three,\n"
                         "text_align=-1\nmenu_color=7\n"));
    // The text goes up under the .new name and one mv puts it in place, so a reader of the real
    // name meets either the old file or the whole new one.
    EXPECT_FALSE(receiver.exists("/hdd/tools/lcdmenu.conf.new"));
    EXPECT_EQ(shellLines("mv -f").size(), 1);

    // An upload that fails leaves the old file as it was.
    receiver.knob("ftp_fail_upload", "lcdmenu.conf.new");
    const QByteArray before = receiver.file("/hdd/tools/lcdmenu.conf");
    // With the list emptied, the text to be written differs from the file on the receiver;
    // otherwise an overwrite could not be told from no write.
    Form1->LB_img->clear();
    EXPECT_THROW(Form1->PrepareAndWriteLcdmenuConf(0, 1, 0, 0), ReceiverError);
    EXPECT_EQ(receiver.file("/hdd/tools/lcdmenu.conf"), before);
    // Still the one move of the first write: after a failed upload the move is not attempted.
    EXPECT_EQ(shellLines("mv -f").size(), 1);
    Form1->TempDirAndConnect(1);
}

// --- the plugin install ---

TEST_F(MultibootDevice, PluginInstallPutsTheThreeFilesInPlace) {
    START_NAMED_OR_SKIP("plain");
    const QString folder = pluginFolder();
    ui.dialogAnswers = {folder + "/tools.tar.gz"}; // any file of the folder: only the folder counts
    Form1->InstallBootcarrelClick();
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].title, Form1->GetStr(93));
    EXPECT_EQ(receiver.file("/var/tuxbox/plugins/flash_setup.so"), "plugin file flash_setup.so\n");
    EXPECT_EQ(receiver.file("/var/tuxbox/plugins/flash_setup.cfg"), "plugin file flash_setup.cfg\n");
    EXPECT_EQ(receiver.file("/tmp/tools.tar.gz"), "plugin file tools.tar.gz\n");
    // Each went up beside its place and took it afterwards, flash_setup.so last.
    const QStringList moves = shellLines("mv -f");
    // The order matters because the presence of flash_setup.so is what marks the plugin as
    // installed; it may appear only when the other two are in place.
    ASSERT_EQ(moves.size(), 3);
    EXPECT_TRUE(moves[2].startsWith("mv -f '/var/tuxbox/plugins/flash_setup.so.new' "))
        << moves[2].toStdString();
    for (const char* left : {"/var/tuxbox/plugins/flash_setup.so.new",
                             "/var/tuxbox/plugins/flash_setup.cfg.new", "/tmp/tools.tar.gz.new"})
        EXPECT_FALSE(receiver.exists(left)) << left;
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[0].text, texts({126, 127, 125}));
    // Kept with a closing slash, and in this form it is handed to the next dialog as its starting
    // folder.
    EXPECT_EQ(Form1->PluginFolder, folder + "/");
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_FALSE(SimpleWaitForm->isVisible());
    // The next dialog starts in that folder.
    ui.dialogAnswers = {};
    // With no answer laid ready this dialog is cancelled; the call serves only to record where it
    // opens.
    Form1->InstallBootcarrelClick();
    EXPECT_EQ(ui.dialogs[1].initial, folder + "/");
}

TEST_F(MultibootDevice, PluginInstallThatBreaksOffLeavesNoPluginFile) {
    START_NAMED_OR_SKIP("plain");
    const QString folder = pluginFolder();
    // The file is named as it travels, with .new at its end, because that is the name the server
    // sees.
    receiver.knob("ftp_fail_upload", "flash_setup.cfg.new");
    ui.dialogAnswers = {folder + "/flash_setup.so"};
    Form1->InstallBootcarrelClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(ui.boxes[0].text.startsWith(QString(qb::msg::PluginUploadFailed).arg("flash_setup.cfg")))
        << ui.boxes[0].text.toStdString();
    // The detection would take a flash_setup.so for an installed plugin: none stands there.
    for (const char* path :
         {"/var/tuxbox/plugins/flash_setup.so", "/var/tuxbox/plugins/flash_setup.cfg",
          "/var/tuxbox/plugins/flash_setup.so.new", "/var/tuxbox/plugins/flash_setup.cfg.new"})
        EXPECT_FALSE(receiver.exists(path)) << path;
    // Not one move was sent, so tools.tar.gz has not taken its place either.
    EXPECT_TRUE(shellLines("mv -f").isEmpty());
    EXPECT_TRUE(Form1->isEnabled());
}

TEST_F(MultibootDevice, PluginInstallRefusalsSendNothing) {
    START_NAMED_OR_SKIP("stick-set");
    // a cancelled dialog: nothing at all
    Form1->InstallBootcarrelClick();
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_TRUE(ui.boxes.empty());
    // files missing from the folder: named, nothing uploaded
    ui.dialogAnswers = {pluginFolder({"flash_setup.so"}) + "/flash_setup.so"};
    Form1->InstallBootcarrelClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(ui.boxes[0].text.contains("flash_setup.cfg, tools.tar.gz")) << ui.boxes[0].text.toStdString();
    // The folder is checked on the PC before any connection is opened.
    EXPECT_EQ(ftpLogins(), 0);
    // a known device: text 135 only
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->MountPoint, "/mnt/usb");
    ui.boxes.clear();
    ui.dialogs.clear();
    // The detection above logged in itself; clearing the log makes the count of 0 below speak for
    // the install alone.
    receiver.clearFtpLog();
    Form1->InstallBootcarrelClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(135));
    // The refusal comes before the dialog, so the user is not asked for a folder that would not be
    // used.
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(ftpLogins(), 0);
}
