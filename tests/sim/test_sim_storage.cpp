// The simulated receiver's USB stick and hard disk: what mount, umount, ls, dd, sfdisk, mkfs.ext3
// and df answer, as the program reads them, and the named scenarios.
#include "raw_telnet.h"
#include "sim_receiver.h"
#include "sim_scenarios.h"
#include "sim_storage.h"

#include <gtest/gtest.h>

using qb::sim::Scenario;
using qb::sim::SimReceiver;

namespace {

const std::string kDisc = qb::sim::kUsbDisc;
const std::string kPart1 = qb::sim::kUsbPart1;

class SimStorage : public ::testing::Test {
  protected:
    bool start(const Scenario& s) {
        if (!SimReceiver::unavailableReason().isEmpty()) return false;
        sim.start(s);
        EXPECT_TRUE(t.connect());
        EXPECT_TRUE(t.login("root", "tolvaksu"));
        run("stty cols 250"); // the echo of a long line must not wrap
        return true;
    }
    // The output of one command, between its echo and the prompt.
    std::string run(const std::string& line, int timeoutMs = 5000) {
        t.mark();
        t.sendLine(line);
        const std::string echo = line + "\r\n";
        EXPECT_TRUE(t.expect(echo, timeoutMs)) << line;
        EXPECT_TRUE(t.expect("QB>", timeoutMs)) << line << ": " << t.sinceMark();
        const std::string all = t.text();
        const size_t from = all.rfind(echo) + echo.size();
        return all.substr(from, all.rfind("QB>") - from);
    }
    SimReceiver sim;
    RawTelnet t;
};

#define START_OR_SKIP(s)                                                                                     \
    do {                                                                                                     \
        if (!start(s)) GTEST_SKIP() << SimReceiver::unavailableReason().toStdString();                       \
    } while (0)

} // namespace

TEST_F(SimStorage, MountAndUmountAnswerAsBusybox) {
    Scenario s = qb::sim::namedScenario("stick-set");
    START_OR_SKIP(s);
    EXPECT_TRUE(sim.exists("/mnt/usb/tools/lcdmenu.conf"));
    // mounted on part1: the whole device is not mounted
    EXPECT_EQ(run("umount " + kDisc), "umount: can't unmount " + kDisc + ": Invalid argument\r\n");
    EXPECT_EQ(run("mount " + kPart1 + " /mnt/usb"),
              "mount: mounting " + kPart1 + " on /mnt/usb failed: Device or resource busy\r\n");
    EXPECT_EQ(run("umount " + kPart1), "");
    EXPECT_FALSE(sim.exists("/mnt/usb/tools/lcdmenu.conf"));
    EXPECT_EQ(run("mount " + kDisc + " /mnt/usb"),
              "mount: mounting " + kDisc + " on /mnt/usb failed: Invalid argument\r\n");
    EXPECT_EQ(run("mount " + kPart1 + " /mnt/usb"), "");
    EXPECT_EQ(sim.file("/mnt/usb/tools/lcdmenu.conf"), qb::sim::bootMenuBytes(qb::sim::kStickSet, 1, 1, 3));
    const std::string df = run("df");
    EXPECT_NE(df.find(kPart1 + "\r\n                       3937252"), std::string::npos) << df;

    sim.knob("usb_umount_busy", 1);
    EXPECT_EQ(run("umount " + kPart1), "umount: can't unmount /mnt/usb: Device or resource busy\r\n");
    EXPECT_TRUE(sim.exists("/mnt/usb/tools/lcdmenu.conf"));
}

TEST_F(SimStorage, NoStickAndBlankStick) {
    Scenario s;
    s.usbStick = "none";
    START_OR_SKIP(s);
    EXPECT_EQ(run("ls " + kDisc), "ls: " + kDisc + ": No such file or directory\r\n");
    EXPECT_EQ(run("mount " + kDisc + " /mnt/usb"),
              "mount: mounting " + kDisc + " on /mnt/usb failed: No such file or directory\r\n");
    EXPECT_EQ(run("df").find("/mnt/usb"), std::string::npos); // nothing mounted there
    sim.knob("usb_stick", "blank");
    EXPECT_EQ(run("ls " + kDisc), kDisc + "\r\n");
    EXPECT_EQ(run("mount " + kDisc + " /mnt/usb"),
              "mount: mounting " + kDisc + " on /mnt/usb failed: Invalid argument\r\n");
    EXPECT_EQ(run("mount " + kPart1 + " /mnt/usb"),
              "mount: mounting " + kPart1 + " on /mnt/usb failed: No such file or directory\r\n");
}

TEST_F(SimStorage, FormatOnPart1ThenOnTheWholeDevice) {
    Scenario s = qb::sim::namedScenario("stick-set");
    START_OR_SKIP(s);
    run("umount " + kPart1);
    EXPECT_NE(run("dd if=/dev/zero of=" + kDisc + " count=512; echo QBRC=$?").find("QBRC=0"),
              std::string::npos);
    EXPECT_FALSE(sim.exists(QString::fromStdString(kPart1))); // the partition table is gone

    // sfdisk: four partition questions, then the write question
    t.mark();
    t.sendLine("sfdisk " + kDisc + "; echo QBRC=$?");
    for (int p = 1; p <= 4; ++p) {
        ASSERT_TRUE(t.expect("part" + std::to_string(p) + " :")) << t.sinceMark();
        t.sendLine("");
    }
    ASSERT_TRUE(t.expect("[ynq]"));
    t.sendLine("y");
    ASSERT_TRUE(t.expect("QBRC=0"));
    ASSERT_TRUE(t.expect("QB>"));
    EXPECT_TRUE(sim.exists(QString::fromStdString(kPart1)));

    EXPECT_NE(run("mkfs.ext3 -q " + kPart1 + "; echo QBRC=$?").find("QBRC=0"), std::string::npos);
    EXPECT_EQ(run("mount " + kPart1 + " /mnt/usb"), "");
    EXPECT_FALSE(sim.exists("/mnt/usb/tools")); // a fresh file system
    EXPECT_TRUE(sim.exists("/mnt/usb/lost+found"));
    // a mounted file system is not formatted
    EXPECT_NE(run("mkfs.ext3 -q " + kPart1 + "; echo QBRC=$?").find("is mounted"), std::string::npos);
    run("umount " + kPart1);

    // the whole device: one question
    t.mark();
    t.sendLine("mkfs.ext3 -q " + kDisc + "; echo QBRC=$?");
    ASSERT_TRUE(t.expect("(y,n)"));
    t.sendLine("y");
    ASSERT_TRUE(t.expect("QBRC=0"));
    ASSERT_TRUE(t.expect("QB>"));
    EXPECT_FALSE(sim.exists(QString::fromStdString(kPart1)));
    EXPECT_EQ(run("mount " + kDisc + " /mnt/usb"), "");
    const std::string df = run("df /mnt/usb");
    EXPECT_NE(df.find(kDisc + "\r\n"), std::string::npos) << df;
}

TEST_F(SimStorage, FailingSteps) {
    START_OR_SKIP(Scenario());
    run("umount " + kPart1);
    for (const char* step : {"dd", "mkfs"}) {
        SCOPED_TRACE(step);
        sim.knob("usb_fail", step);
        const std::string line = std::string(step) == "dd" ? "dd if=/dev/zero of=" + kDisc + " count=512"
                                                           : "mkfs.ext3 -q " + kPart1;
        EXPECT_NE(run(line + "; echo QBRC=$?").find("QBRC=1"), std::string::npos);
    }
    sim.knob("usb_fail", "mount");
    const std::string mount = run("mount " + kDisc + " /mnt/usb; echo QBRC=$?");
    EXPECT_NE(mount.find("No such device"), std::string::npos) << mount;
    EXPECT_NE(mount.find("QBRC=255"), std::string::npos) << mount;
    sim.knob("usb_fail", "");
    EXPECT_NE(run("mkfs.ext3 -q /dev/scsi/host1/none; echo QBRC=$?").find("QBRC=1"), std::string::npos);
}

TEST_F(SimStorage, NamedScenarios) {
    if (!SimReceiver::unavailableReason().isEmpty()) GTEST_SKIP();
    sim.start(qb::sim::namedScenario("both-sets"));
    EXPECT_TRUE(sim.exists("/mnt/usb/tools/lcdmenu.conf"));
    EXPECT_TRUE(sim.exists("/hdd/tools/lcdmenu.conf"));
    EXPECT_EQ(sim.file("/hdd/image/1/Image.info"), "name=Disk two\n");
    EXPECT_TRUE(sim.exists("/var/tuxbox/plugins/flash_install.so"));
    sim.start(qb::sim::namedScenario("disk-set-stick-blank"));
    EXPECT_TRUE(sim.exists(QString::fromStdString(kDisc)));
    EXPECT_FALSE(sim.exists("/mnt/usb/tools"));
    sim.start(qb::sim::namedScenario("disk-set-running"));
    EXPECT_EQ(sim.file("/Image.info"), "name=Disk two\n");
    EXPECT_THROW(qb::sim::namedScenario("no such receiver"), qb::sim::SimError);
}

// --- restarts that the program must tell apart ---

TEST_F(SimStorage, SilentRebootFreezesWithoutClosingAndIgnoredOneNeverComes) {
    Scenario s;
    s.knobs["reboot_silent"] = "1";
    s.knobs["reboot_down_ms"] = "1500";
    START_OR_SKIP(s);
    t.sendLine("echo rb >> /dev/dbox/fp0.reboots");
    EXPECT_FALSE(t.closedByPeer(1000)); // the power went: no FIN
    EXPECT_EQ(sim.rebootCount(), 1);
    EXPECT_FALSE(sim.isUp());
    t.mark();
    t.sendLine("echo hello");
    EXPECT_FALSE(t.expect("hello\r\n", 300)); // nothing answers
    EXPECT_TRUE(sim.waitForReboots(1, 5000));
    RawTelnet again;
    ASSERT_TRUE(again.connect());
    EXPECT_TRUE(again.login("root", "tolvaksu"));

    sim.knob("reboot_ignore", 1);
    again.sendLine("echo rb >> /dev/dbox/fp0.reboots");
    EXPECT_FALSE(again.closedByPeer(1000));
    EXPECT_EQ(sim.rebootCount(), 1);
    EXPECT_TRUE(sim.isUp());
}
