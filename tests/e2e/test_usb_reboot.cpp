// The plugin and USB stick page and the restarts end to end: mounting and formatting the stick,
// removing the plugin with every image, the soft and the hard restart with the receiver going
// down and coming back (or not).
#include "multiboot_fixture.h"

#include "core/messages.h"

#include <QDir>
#include <QGroupBox>
#include <QRadioButton>
#include <QTimer>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;

// These tests call a click handler as a plain function and check the outcome as soon as it
// returns. The handler's boxes therefore have to be answered from inside it: plain ones by the
// queue in ui.boxAnswers, the format's device choice by answerDeviceChoice. What happened is then
// read from three places: the boxes shown, the receiver's command log and its file tree.
class UsbReboot : public MultibootTest {
  protected:
    // An empty reason means that PowerPC programs run here; a reason that is not empty becomes the
    // skip message in NEED_PPC.
    bool ppcReady() const { return qb::sim::SimReceiver::ppcUnavailableReason().isEmpty(); }

    // Answers the device choice that follows the format's confirmation: the item, or (-1) the one
    // shown, which is recorded.
    int shownDevice = -1;
    void answerDeviceChoice(int item) {
        // Has to be installed before the format is started, because the format runs through to its
        // result box in one call. Boxes with another text, such as that result, pass the hook
        // untouched.
        ui.onBox = [this, item](const qb::ShownBox& box) {
            if (!box.text.startsWith(Form1->GetStr(172))) return;
            // The hook runs while the confirmation is still being answered, before the device
            // choice waits for input. The zero timer puts the click off until the event loop runs
            // again, which is when the choice is up.
            QTimer::singleShot(0, [this, item] {
                // Read before any click, so that with item -1 it holds the entry the form itself
                // had selected.
                shownDevice = WAITform->RGFormatusbIndex();
                // Buttons are taken by their order among the group's children: 0 is the whole
                // device, 1 the first partition.
                if (item >= 0) WAITform->RGFormatusb->findChildren<QRadioButton*>()[item]->click();
                WAITform->ImageNameOkButton->click();
            });
        };
    }
    // Index of the first command-log line holding text at or after from, -1 when none.
    int lineOf(const QString& text, int from = 0) const {
        // A plain substring search over a fresh copy of the log. Tests on order first assert that
        // the earlier index is at least 0: with a missing line at -1, "later than" would hold for
        // any line that was found.
        const QStringList log = receiver.commandLog();
        for (int i = from; i < log.size(); ++i)
            if (log[i].contains(text)) return i;
        return -1;
    }
    // The success text for device d. With "disc" and 3900000 it names (disc) on its first part and
    // ends in "3900000 Kbytes", the figure set through the df_free_kb knob.
    QString formatted(const QString& d, long kb) const {
        return Form1->GetStr(174) + " (" + d + ")." + CR + Form1->GetStr(75) + " " + QString::number(kb) +
               " Kbytes";
    }
    bool waitReboots(int n) { return receiver.waitForReboots(n, 20000); }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper method it
// would leave the helper and the test would run on. The do/while makes it a single statement that
// takes its own semicolon.
#define NEED_PPC()                                                                                           \
    do {                                                                                                     \
        if (!ppcReady())                                                                                     \
            GTEST_SKIP() << "PowerPC programs do not run here: "                                             \
                         << qb::sim::SimReceiver::ppcUnavailableReason().toStdString();                      \
    } while (0)

// --- mount ---

TEST_F(UsbReboot, MountTriesTheWholeDeviceThenTheFirstPartition) {
    // One row is a stick, an optional fault and the exact shell lines expected in order. A refused
    // umount of part1 goes straight to mounting disc, so the busy row has two lines; the others
    // unmount both nodes, then try disc and, if that fails, part1.
    struct Case {
        const char* what;
        QString stick;
        bool busy;
        QString result; // "***": text 170
        QStringList lines;
        // Last and with a default, so that rows without a fault can leave it out.
        QString fail = QString(); // the simulator's usb_fail
    } cases[] = {
        {"busy gives disc",
         "part1",
         true,
         "disc",
         {"umount " + usbNode("part1"), "mount " + usbNode("disc") + " /mnt/usb"}},
        {"disc invalid, part1 good",
         "part1",
         false,
         "part1",
         {"umount " + usbNode("part1"), "umount " + usbNode("disc"), "mount " + usbNode("disc") + " /mnt/usb",
          "mount " + usbNode("part1") + " /mnt/usb"}},
        {"the whole device",
         "disc",
         false,
         "disc",
         {"umount " + usbNode("part1"), "umount " + usbNode("disc"),
          "mount " + usbNode("disc") + " /mnt/usb"}},
        {"neither mounts",
         "blank",
         false,
         "***",
         {"umount " + usbNode("part1"), "umount " + usbNode("disc"), "mount " + usbNode("disc") + " /mnt/usb",
          "mount " + usbNode("part1") + " /mnt/usb"}},
        // Refused in words the watcher does not know: the exit status tells.
        {"no such device",
         "part1",
         false,
         "***",
         {"umount " + usbNode("part1"), "umount " + usbNode("disc"), "mount " + usbNode("disc") + " /mnt/usb",
          "mount " + usbNode("part1") + " /mnt/usb"},
         "mount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new receiver and a new scenario; mounts and knobs of the row before
        // would otherwise change which commands are sent.
        receiver.stop();
        scenario = qb::sim::namedScenario("plain");
        scenario.settings.clear();
        scenario.usbStick = c.stick;
        START_RECEIVER_OR_SKIP();
        if (c.busy) receiver.knob("usb_umount_busy", 1);
        if (!c.fail.isEmpty()) receiver.knob("usb_fail", c.fail);
        ui.boxes.clear();
        ui.beeps.clear();
        Form1->MountUsbStickClick();
        // "mount " is also the tail of "umount ", so this one filter returns both kinds of line in
        // the order they were sent.
        EXPECT_EQ(shellCommands("mount "), c.lines);
        ASSERT_EQ(ui.boxes.size(), 1u);
        if (c.result == "***") {
            EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
            EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(170));
            EXPECT_EQ(ui.beeps, std::vector<int>{16});
        } else {
            EXPECT_EQ(ui.boxes[0].kind, BoxKind::Information);
            EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(169) + " (" + c.result + ").");
            EXPECT_EQ(ui.beeps, std::vector<int>{0});
        }
        // The wait form and the disabled main window have to be undone after a failed mount as
        // well as after a good one, or the program would stay blocked.
        EXPECT_FALSE(SimpleWaitForm->isVisible());
        EXPECT_TRUE(Form1->isEnabled());
    }
}

// Without a connection the mount says only what the connection said: no mount line, no result.
TEST_F(UsbReboot, MountWithoutAConnectionSendsNoMount) {
    START_NAMED_OR_SKIP("plain");
    receiver.knob("refuse_login", 1);
    Form1->MountUsbStickClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_NE(ui.boxes[0].text, Form1->GetStr(170));
    EXPECT_TRUE(shellLines("mount ").isEmpty());
    EXPECT_FALSE(SimpleWaitForm->isVisible());
    EXPECT_TRUE(Form1->isEnabled());
}

// --- format ---

TEST_F(UsbReboot, FormatWholeDeviceForgetsTheSetOnTheStick) {
    START_NAMED_OR_SKIP("stick-set");
    receiver.knob("df_free_kb", "/mnt/usb=3900000");
    Form1->SB_MultibootClick();
    // Makes sure the set was detected first; otherwise the empty MountPoint checked at the end
    // would prove nothing.
    ASSERT_EQ(Form1->MountPoint, "/mnt/usb");
    // Detection leaves lines and possibly boxes of its own. Clearing them here makes index 0 the
    // format's confirmation and lets lineOf see only the format's commands.
    receiver.clearCommandLog();
    ui.boxes.clear();
    ui.boxAnswers = {BoxResult::Yes};
    answerDeviceChoice(0);
    Form1->FormatUsbStickClick();

    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(ui.boxes[0].buttons, BoxButtons::YesNoDefaultNo); // a stray Enter keeps the stick
    EXPECT_TRUE(ui.boxes[0].text.contains(usbNode("disc")));
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[1].text, formatted("disc", 3900000));
    EXPECT_EQ(WAITform->LBL1->text(), Form1->GetStr(109) + ":");
    EXPECT_EQ(WAITform->windowTitle(), Form1->GetStr(80));

    // The ls of the device node has to come before dd: it is how the format learns that there is a
    // stick at all, before anything is written.
    const int ls = lineOf("ls " + usbNode("disc"));
    const int dd = lineOf("dd if=/dev/zero of=" + usbNode("disc") + " count=512");
    const int mkfs = lineOf("mkfs.ext3 -q " + usbNode("disc"));
    ASSERT_GE(ls, 0);
    EXPECT_GT(dd, ls);
    EXPECT_GT(mkfs, dd);
    // Partitioning belongs to the choice of the first partition; the whole device gets its file
    // system directly.
    EXPECT_EQ(lineOf("sfdisk"), -1);
    // the whole device's question answered once
    EXPECT_EQ(receiver.commandLog().mid(mkfs).filter(QRegularExpression("^y$")).size(), 1);
    // lost+found under /mnt/usb shows that the new file system was mounted again after mkfs, while
    // the missing tools folder shows that the old content is gone.
    EXPECT_TRUE(receiver.exists("/mnt/usb/lost+found"));
    EXPECT_FALSE(receiver.exists("/mnt/usb/tools"));
    // the set is gone, and so is what the page knew of it
    EXPECT_EQ(Form1->MountPoint, "");
    EXPECT_EQ(Form1->LB_img->count(), 0);
    EXPECT_FALSE(SimpleWaitForm->isVisible());
    EXPECT_TRUE(Form1->isEnabled());
}

TEST_F(UsbReboot, FormatFirstPartitionAndTheChoiceStays) {
    START_NAMED_OR_SKIP("disk-set");
    receiver.knob("usb_stick", "blank");
    receiver.knob("df_free_kb", "/hdd=500000");
    receiver.knob("df_free_kb", "/mnt/usb=5000");
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->MountPoint, "/hdd"); // a set on the disk stays known
    ASSERT_EQ(Form1->FreeSpaceKb, 500000);
    // Round 0 clicks item 1, round 1 passes -1 and just confirms. The second round thus shows that
    // the form kept the choice, and that a stick already partitioned goes through the same steps
    // again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        receiver.clearCommandLog();
        ui.boxes.clear();
        ui.boxAnswers = {BoxResult::Yes};
        answerDeviceChoice(round == 0 ? 1 : -1);
        Form1->FormatUsbStickClick();
        if (round == 1) EXPECT_EQ(shownDevice, 1); // the second format starts at the first one's choice
        ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
        EXPECT_EQ(ui.boxes[1].text, formatted("part1", 5000));
        EXPECT_EQ(Form1->FreeSpaceKb, 500000); // the stick's room is not the set's
        // The two steps name different nodes: sfdisk works on the whole device, mkfs on the
        // partition that it makes.
        const int sfdisk = lineOf("sfdisk " + usbNode("disc"));
        const int mkfs = lineOf("mkfs.ext3 -q " + usbNode("part1"));
        ASSERT_GE(sfdisk, 0);
        ASSERT_GT(mkfs, sfdisk);
        // four empty answers and "y", nothing else, before mkfs
        EXPECT_EQ(receiver.commandLog().mid(sfdisk + 1, mkfs - sfdisk - 1),
                  QStringList({"", "", "", "", "y"}));
        // For a partition mkfs asks nothing, unlike for the whole device, so a "y" sent here would
        // go to the shell as a command.
        EXPECT_EQ(receiver.commandLog().mid(mkfs).filter(QRegularExpression("^y$")).size(), 0);
        EXPECT_TRUE(receiver.exists("/mnt/usb/lost+found"));
        EXPECT_TRUE(receiver.exists(usbNode("part1")));
    }
    // The set lies on the disk, so formatting the stick must leave the detected device and its
    // three listed images alone.
    EXPECT_EQ(Form1->MountPoint, "/hdd");
    EXPECT_EQ(Form1->LB_img->count(), 3);
}

TEST_F(UsbReboot, FormatWithoutAStickWritesNothing) {
    START_NAMED_OR_SKIP("no-stick");
    ui.boxAnswers = {BoxResult::Yes};
    answerDeviceChoice(0);
    Form1->FormatUsbStickClick();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(176));
    // The probe was sent and its failure ended the run; with no dd and no mkfs line, nothing was
    // written to a node that is not there.
    EXPECT_GE(lineOf("ls " + usbNode("disc")), 0);
    EXPECT_EQ(lineOf("dd "), -1);
    EXPECT_EQ(lineOf("mkfs"), -1);
}

TEST_F(UsbReboot, FormatRefusedWhileAMultibootImageRunsFromTheStick) {
    const QString refusal = texts({177, 178}) + CR + CR + Form1->GetStr(179);
    // the set detected on the stick, the receiver running one of its images: refused at once
    START_NAMED_OR_SKIP("stick-set-running");
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->RunningImage, 2);
    receiver.clearCommandLog();
    receiver.clearFtpLog();
    Form1->FormatUsbStickClick();
    // No answer was queued for this call: the refusal comes before the confirmation, so it is the
    // only box.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, refusal);
    // The page already knows the device and the running image, so the refusal needs no question to
    // the receiver. The FTP log was emptied above because it would still hold the detection's
    // login.
    EXPECT_EQ(ftpLogins(), 0);

    // not detected yet: refused once the root's Image.info is seen, before any shell line
    Form1->ResetMOUNTPOINT();
    // Together with the reset above this puts the page back to knowing nothing while the receiver
    // still runs the image. The confirmation is therefore asked this time and the refusal follows
    // as the second box.
    Form1->RunningImage = 0;
    ui.boxes.clear();
    ui.boxAnswers = {BoxResult::Yes};
    answerDeviceChoice(0);
    Form1->FormatUsbStickClick();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text, refusal);
    EXPECT_TRUE(receiver.commandLog().filter(QRegularExpression("^(umount|ls|dd|sfdisk|mkfs)")).isEmpty())
        << receiver.commandLog().join("\n").toStdString();
    EXPECT_TRUE(receiver.exists("/mnt/usb/tools/lcdmenu.conf"));
}

// dd zeroes the whole device: a stick still mounted anywhere, under whatever name, is not touched.
TEST_F(UsbReboot, FormatStopsBeforeDdWhileTheStickIsMountedAnywhere) {
    // Each row sets one knob and gives the mount, as device and folder, that the error has to name
    // to the user.
    struct Case {
        const char* what;
        const char* knob;
        const char* value;
        QString named;
    } cases[] = {
        // the umount of the first partition is refused: it stays mounted on /mnt/usb
        {"umount busy", "usb_umount_busy", "1", "/dev/sda1 on /mnt/usb"},
        // a USB disk the receiver mounted as /hdd, listed under its 2.6 name
        {"mounted as /hdd", "usb_also_mounted", "/hdd", "/dev/sda1 on /hdd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.stop();
        scenario = qb::sim::namedScenario("plain");
        scenario.usbStick = "part1";
        scenario.files["/mnt/usb/keep.me"] = "the user's file";
        START_RECEIVER_OR_SKIP();
        receiver.knob(c.knob, c.value);
        ui.boxes.clear();
        ui.boxAnswers = {BoxResult::Yes};
        answerDeviceChoice(0);
        Form1->FormatUsbStickClick();
        ASSERT_EQ(ui.boxes.size(), 2u);
        EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
        EXPECT_EQ(ui.boxes[1].text, QString(qb::msg::FormatStillMounted).arg(c.named));
        // All three writing steps are looked for, not just dd, so a run that skipped one and went
        // on with the next would fail as well.
        for (const char* step : {"dd ", "sfdisk", "mkfs"})
            EXPECT_EQ(lineOf(step), -1) << step;
        EXPECT_TRUE(receiver.exists(usbNode("part1")));
        EXPECT_TRUE(Form1->isEnabled());
        // Stopping early must still close the shell session, or it would be left open behind the
        // error box.
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
    }
}

TEST_F(UsbReboot, FailingStepIsAnErrorNamingIt) {
    // The fault word serves twice: it sets the simulator's failure and finds the failing line in
    // the log. Device 1 is used for sfdisk because only that choice partitions. After mkfs the
    // next step is the mount, recognised by " /mnt/usb".
    struct Case {
        const char* fault;
        int device;
        const char* named;
        const char* notSent; // the step after it
    } cases[] = {
        {"dd", 0, "dd (erasing)", "mkfs"},
        {"sfdisk", 1, "sfdisk (partitioning)", "mkfs"},
        {"mkfs", 0, "mkfs.ext3 (formatting)", " /mnt/usb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        receiver.stop();
        START_NAMED_OR_SKIP("plain");
        receiver.knob("usb_fail", c.fault);
        ui.boxes.clear();
        ui.boxAnswers = {BoxResult::Yes};
        answerDeviceChoice(c.device);
        Form1->FormatUsbStickClick();
        ASSERT_EQ(ui.boxes.size(), 2u);
        EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
        EXPECT_TRUE(ui.boxes[1].text.contains(c.named)) << ui.boxes[1].text.toStdString();
        // Text 174 opens the success message; an error must not carry it too.
        EXPECT_FALSE(ui.boxes[1].text.contains(Form1->GetStr(174)));
        // The search starts just after the failing command. For the dd row that means no mkfs
        // anywhere behind the dd line; earlier lines cannot count.
        EXPECT_EQ(lineOf(c.notSent, lineOf(c.fault) + 1), -1); // it stopped there
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(SimpleWaitForm->isVisible());
    }
}

// --- plugin removal ---

TEST_F(UsbReboot, PluginRemovalRefusalsInOrder) {
    // The three calls walk down the checks in order: RunningImage 2 stops the first, an empty
    // MountPoint the second, and with "/hdd" set by hand the third gets as far as the question,
    // which is answered No.
    START_NAMED_OR_SKIP("plain");
    Form1->RunningImage = 2; // before anything else, also without a device
    Form1->RemoveBootcarrelClick();
    Form1->RunningImage = 0;
    Form1->RemoveBootcarrelClick(); // no device detected
    Form1->MountPoint = "/hdd";
    ui.boxAnswers = {BoxResult::No};
    Form1->RemoveBootcarrelClick(); // not confirmed
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(ui.boxes[0].text, texts({147, 148}));
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Warning);
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(134));
    EXPECT_EQ(ui.boxes[2].buttons, BoxButtons::YesNoDefaultNo);
    EXPECT_EQ(ui.boxes[2].text, texts({136, 137}));
    // Three boxes but one beep: only the error sounds, the warning and the question do not.
    EXPECT_EQ(ui.beeps, std::vector<int>{16});
    // All three outcomes are decided from what the page holds, so the receiver sees neither a
    // login nor a command.
    EXPECT_EQ(ftpLogins(), 0);
    EXPECT_TRUE(receiver.commandLog().isEmpty());
}

// Detected with the flash image running; a multiboot image runs since: the removal asks the
// receiver first and removes nothing.
TEST_F(UsbReboot, PluginRemovalAsksTheReceiverWhetherAnImageRuns) {
    scenario = qb::sim::namedScenario("disk-set");
    START_RECEIVER_OR_SKIP();
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->MountPoint, "/hdd");
    ASSERT_EQ(Form1->RunningImage, 0);
    // Placed after the detection, so the page's RunningImage of 0 is now out of date and only a
    // new look at the receiver can tell.
    receiver.setFile("/Image.info", "name=Disk one\n");
    receiver.clearCommandLog();
    ui.boxes.clear();
    ui.boxAnswers = {BoxResult::Yes};
    Form1->RemoveBootcarrelClick();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_EQ(ui.boxes[1].text, texts({147, 148}));
    // Matches lines that begin with "rm " and lines with "rb" anywhere in them, so both a deletion
    // and the start of the restart program would show up.
    EXPECT_TRUE(receiver.commandLog().filter(QRegularExpression("^rm |rb")).isEmpty())
        << receiver.commandLog().join("|").toStdString();
    EXPECT_TRUE(receiver.exists("/hdd/image"));
    EXPECT_TRUE(receiver.exists("/var/tuxbox/plugins/flash_setup.so"));
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
}

// A restart the program asked for may start another image from another device: the page
// forgets what the detection found, so the next showing detects again.
TEST_F(UsbReboot, RestartsForgetTheDetectedDevice) {
    scenario = qb::sim::namedScenario("disk-set");
    START_RECEIVER_OR_SKIP();
    NEED_PPC();
    Form1->RebootSettleMs = 1000;
    Form1->RebootProbeMs = 2000;
    // Both restarts run on the same receiver and its count goes on, hence 1 after the soft and 2
    // after the hard one. Waiting at the end of each pass lets the receiver come back before the
    // next detection.
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard" : "soft");
        Form1->SB_MultibootClick();
        ASSERT_EQ(Form1->MountPoint, "/hdd");
        // Yes answers the question, OK closes the result box that follows.
        ui.boxAnswers = {BoxResult::Yes, BoxResult::OK};
        (hard ? Form1->SpeedButton1 : Form1->SpeedButton2)->click();
        EXPECT_EQ(Form1->MountPoint, "");
        EXPECT_EQ(Form1->LB_img->count(), 0);
        EXPECT_EQ(Form1->RunningImage, 0);
        ASSERT_TRUE(waitReboots(hard ? 2 : 1));
    }
}

TEST_F(UsbReboot, PluginRemovalDeletesTheSetAndRestarts) {
    scenario = qb::sim::namedScenario("disk-set");
    scenario.settings.clear();
    // The two hook files are added so that their removal can be seen at the end.
    scenario.files["/var/.init"] = "hook\n";
    scenario.files["/var/etc/go"] = "hook\n";
    START_RECEIVER_OR_SKIP();
    NEED_PPC();
    Form1->SB_MultibootClick();
    ASSERT_EQ(Form1->MountPoint, "/hdd");
    receiver.clearCommandLog();
    ui.boxAnswers = {BoxResult::Yes, BoxResult::OK};
    Form1->RemoveBootcarrelClick();

    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Confirmation);
    EXPECT_EQ(ui.boxes[1].buttons, BoxButtons::OK);
    EXPECT_EQ(ui.boxes[1].text, texts({149, 150, 151}));
    // The whole list is compared, so an extra, missing or reordered deletion fails. The paths
    // built from the mount point are in quotes; the flash_*.* pattern is not, because the shell
    // does not expand a pattern inside quotes.
    EXPECT_EQ(withoutMarkers(receiver.commandLog().filter(QRegularExpression("^rm "))),
              QStringList({"rm -rf /var/.init", "rm -rf /var/tmp/init", "rm -rf '/hdd/image'",
                           "rm -rf '/hdd/tools'", "rm -rf /var/tuxbox/plugins/flash_*.*",
                           "rm -rf /var/etc/menu", "rm -rf /var/etc/go"}));
    // The restart is made by the uploaded rb program, which is why this test needs PowerPC
    // programs to run.
    EXPECT_GE(lineOf("./tmp/rb"), 0);
    EXPECT_EQ(Form1->MountPoint, "");
    EXPECT_EQ(Form1->LB_img->count(), 0);
    EXPECT_EQ(Form1->LB_inflash->count(), 0);
    EXPECT_TRUE(waitReboots(1));
    EXPECT_EQ(receiver.rebootCount(), 1);
    // A sample of what the deletions cover: flash_install.so and flash_setup.cfg both fall under
    // the one pattern flash_*.*.
    for (const char* gone : {"/hdd/image", "/hdd/tools", "/var/tuxbox/plugins/flash_install.so",
                             "/var/tuxbox/plugins/flash_setup.cfg", "/var/.init", "/var/etc/go"})
        EXPECT_FALSE(receiver.exists(gone)) << gone;
    EXPECT_TRUE(Form1->isEnabled());
}

// --- restarts ---

TEST_F(UsbReboot, NoToEitherRestartSendsNothing) {
    START_NAMED_OR_SKIP("plain");
    ui.boxAnswers = {BoxResult::No, BoxResult::No};
    Form1->SpeedButton1->click(); // the buttons as the user presses them
    Form1->SpeedButton2->click();
    ASSERT_EQ(ui.boxes.size(), 2u);
    // SpeedButton1 is the hard restart and SpeedButton2 the soft one, yet both ask the same
    // question, so the loop can check the boxes alike.
    for (const auto& b : ui.boxes) {
        EXPECT_EQ(b.text, Form1->GetStr(166));
        EXPECT_EQ(b.buttons, BoxButtons::YesNo);
    }
    EXPECT_TRUE(ui.beeps.empty());
    EXPECT_EQ(ftpLogins(), 0);
    EXPECT_TRUE(receiver.webCalls().isEmpty());
}

TEST_F(UsbReboot, SoftRestartAsksTheWebInterface) {
    // A receiver going down may close the connection or just stop answering. Either has to count
    // as a restart that was taken, not as a failed command.
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "dies silently" : "drops the connection");
        receiver.stop();
        START_NAMED_OR_SKIP("plain");
        if (silent) receiver.knob("reboot_silent", 1);
        ui.boxes.clear();
        ui.boxAnswers = {BoxResult::Yes};
        Form1->SpeedButton2Click();
        // The request is made from the receiver's own shell to its own web server, hence
        // 127.0.0.1. The web log below confirms that it arrived once.
        EXPECT_EQ(shellCommands("wget"),
                  QStringList{"wget -O /dev/null 'http://127.0.0.1/cgi-bin/admin?command=reboot'"});
        EXPECT_EQ(receiver.webCalls(), QStringList{"admin?command=reboot"});
        ASSERT_EQ(ui.boxes.size(), 2u);
        EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
        EXPECT_EQ(ui.boxes[1].text, texts({167, 168}));
        EXPECT_TRUE(waitReboots(1));
        EXPECT_TRUE(Form1->isEnabled());
    }
}

TEST_F(UsbReboot, SoftRestartRefusedByAReceiverThatStaysUp) {
    START_NAMED_OR_SKIP("plain");
    // With the web server down the wget fails while the shell goes on answering, which is how this
    // case differs from a receiver that is restarting.
    receiver.knob("web_down", 1);
    ui.boxAnswers = {BoxResult::Yes};
    Form1->SpeedButton2Click();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_TRUE(ui.boxes[1].text.startsWith("The receiver did not take the restart request"))
        << ui.boxes[1].text.toStdString();
    EXPECT_EQ(receiver.rebootCount(), 0);
}

TEST_F(UsbReboot, HardRebootGoesDownAndComesBack) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "dies silently" : "drops the connection");
        receiver.stop();
        START_NAMED_OR_SKIP("plain");
        NEED_PPC();
        if (silent) receiver.knob("reboot_silent", 1);
        Form1->RebootSettleMs = 1000;
        Form1->RebootProbeMs = 2000;
        ui.boxes.clear();
        ui.boxAnswers = {BoxResult::Yes};
        Form1->SpeedButton1Click();
        // The hard restart takes two connections: rb is stored over FTP and then started through
        // the shell.
        EXPECT_FALSE(receiver.ftpLog().filter("STOR /tmp/rb").isEmpty());
        EXPECT_GE(lineOf("./tmp/rb"), 0);
        ASSERT_EQ(ui.boxes.size(), 2u);
        EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
        EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(145));
        EXPECT_TRUE(waitReboots(1));
        EXPECT_TRUE(Form1->isEnabled());
    }
}

TEST_F(UsbReboot, HardRebootThatDoesNotHappenIsAnError) {
    START_NAMED_OR_SKIP("plain");
    NEED_PPC();
    Form1->RebootSettleMs = 1000;
    Form1->RebootProbeMs = 2000;
    // the front processor ignores the request: the shell goes on answering
    receiver.knob("reboot_ignore", 1);
    ui.boxAnswers = {BoxResult::Yes};
    Form1->SpeedButton1Click();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_EQ(ui.boxes[1].text, qb::msg::RebootStillAnswers);
    // rb cannot open the front processor: its failure, not text 145
    QFile::remove(receiver.rootPath() + "/dev/dbox/fp0");
    QDir().mkpath(receiver.rootPath() + "/dev/dbox/fp0");
    ui.boxes.clear();
    ui.boxAnswers = {BoxResult::Yes};
    Form1->SpeedButton1Click();
    ASSERT_EQ(ui.boxes.size(), 2u);
    // The knob from the first half is still set, but the tool's own failure is reported and not
    // the "still answers" text, so the two causes stay apart.
    EXPECT_EQ(ui.boxes[1].text, QString(qb::msg::RebootToolFailed).arg(1));
    EXPECT_TRUE(log().contains("failed open .."));
    // Counted over both attempts.
    EXPECT_EQ(receiver.rebootCount(), 0);
}
