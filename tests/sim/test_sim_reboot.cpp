// The simulated receiver's devices, its reboot supervisor, the UNC tool and PowerPC programs.
#include "raw_ftp.h"
#include "raw_telnet.h"
#include "sim_receiver.h"
#include "sim_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace qb::sim;

namespace {

// SetUp does not start the receiver: most tests first put knobs or flash contents into a Scenario,
// which start takes. The helpers depend on RawTelnet::login having set the prompt to "QB>".
class SimDevices : public ::testing::Test {
  protected:
    void SetUp() override { QB_SIM_REQUIRE(); }
    bool loginShell(RawTelnet& t) { return t.connect() && t.login("root", "tolvaksu"); }
    // Runs a shell line and returns what it printed before the next prompt.
    std::string run(RawTelnet& t, const std::string& line, int timeoutMs = 5000) {
        // Moves the search start behind everything received so far, so an earlier prompt cannot be
        // taken for the one that ends this command.
        t.mark();
        t.sendLine(line);
        const std::string echo = line + "\r\n";
        // The timeout counts for each of the two waits. The marker text makes a comparison in the
        // caller fail with a readable value.
        if (!t.expect(echo, timeoutMs) || !t.expect("QB>", timeoutMs)) return "<no prompt>";
        const std::string all = t.text();
        // text() holds the whole session, so the last echo and last prompt are used. For "echo
        // still here" the result is "still here\r\n".
        const size_t from = all.rfind(echo) + echo.size();
        return all.substr(from, all.rfind("QB>") - from);
    }
    SimReceiver sim;
};

TEST_F(SimDevices, FlashAndFrontProcessorFiles) {
    sim.start();
    const QString dev = sim.rootPath() + "/dev";
    // The two partitions with contents are whole numbers of 131072-byte erase blocks: 48 for mtd/0
    // and 14 for mtd/1.
    const struct {
        const char* path;
        qint64 size;
    } files[] = {{"/mtd/0", 6291456}, {"/mtd/1", 1835008}, {"/mtd/3", 0}, {"/dbox/fp0", 0}};
    for (const auto& f : files) {
        // isFile follows symbolic links, so a link to a regular file has to be ruled out
        // separately.
        QFileInfo fi(dev + f.path);
        EXPECT_TRUE(fi.isFile() && !fi.isSymLink()) << f.path << ": a regular file, so the tools emulate it";
        EXPECT_EQ(fi.size(), f.size) << f.path;
    }
    EXPECT_EQ(sim.file("/dev/mtd/0.info"), "erasesize=131072\n");
    EXPECT_EQ(sim.file("/dev/mtd/1.info"), "erasesize=131072\n");
    // This device names partitions 0 and 1 as its spans and has an empty file of its own, so there
    // are no contents for flash(3) to return and it throws.
    EXPECT_EQ(sim.file("/dev/mtd/3.info"), "erasesize=131072\nspans=0,1\n");
    EXPECT_EQ(sim.flash(0), defaultFlash(0));
    EXPECT_EQ(sim.flash(1), defaultFlash(1));
    EXPECT_NE(defaultFlash(0), defaultFlash(1));
    // A cramfs superblock carries this 16-character signature at offset 16, after four 32-bit
    // fields.
    EXPECT_EQ(sim.flash(0).mid(16, 16), "Compressed ROMFS");
    EXPECT_THROW(sim.flash(3), SimError);
}

TEST_F(SimDevices, ScenarioFlashIsPaddedAndBounded) {
    Scenario s;
    s.flash0 = "image head";
    sim.start(s);
    const QByteArray f = sim.flash(0);
    ASSERT_EQ(f.size(), 6291456);
    EXPECT_TRUE(f.startsWith("image head"));
    // "image head" takes 10 bytes; the rest must be 0xFF, the state of erased flash.
    EXPECT_EQ(f.mid(10), QByteArray(6291456 - 10, char(0xFF)));
    // One byte more than the partition holds. The receiver is already running at this point, and
    // the failed start must leave it stopped.
    s.flash0 = QByteArray(6291457, 'x');
    EXPECT_THROW(sim.start(s), SimError);
    EXPECT_FALSE(sim.running());
}

TEST_F(SimDevices, RebootRequestTakesTheReceiverDownAndBackUp) {
    Scenario s;
    // The checks from rebootCount to the refused FTP connection have to fit into these 700 ms,
    // while the receiver is down.
    s.knobs["reboot_down_ms"] = "700";
    sim.start(s);
    sim.setFile("/var/etc/user.conf", "mine\n");
    sim.setFile("/tmp/img", "uploaded");
    RawTelnet t;
    ASSERT_TRUE(loginShell(t));
    RawFtp ftp;
    ASSERT_EQ(ftp.connect(), 220);
    ASSERT_TRUE(ftp.login("root", "tolvaksu"));

    // Appending to this file requests the reboot. The background sleep would outlive it by far, so
    // the process check further down would find it if the old system were not fully killed.
    t.sendLine("sleep 30 & echo reboot >> /dev/dbox/fp0.reboots");
    EXPECT_TRUE(t.closedByPeer(2000)) << "every session is dropped";
    // The FTP session goes too (a moment later at most).
    for (int i = 0; i < 100 && ftp.cmd("NOOP") == 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // cmd returns 0 when no reply can be read, which tells a dropped session from a refused
    // command.
    EXPECT_EQ(ftp.cmd("NOOP"), 0) << "the FTP session too";
    EXPECT_EQ(sim.rebootCount(), 1);
    EXPECT_FALSE(sim.isUp());
    RawTelnet probe;
    EXPECT_FALSE(probe.connect(23, 300)) << "the listeners are closed, not merely idle";
    RawFtp probeFtp;
    EXPECT_EQ(probeFtp.connect(), 0);

    // Returns true only when the receiver is back up after that many reboots, so the new system
    // can be inspected from here on.
    ASSERT_TRUE(sim.waitForReboots(1, 5000));
    for (pid_t pid : processesInRoot(sim.rootPath())) {
        QFile cmd(QString("/proc/%1/cmdline").arg(pid));
        ASSERT_TRUE(cmd.open(QIODevice::ReadOnly));
        const QByteArray line = cmd.readAll();
        EXPECT_TRUE(line.contains("telnetd") || line.contains("httpd"))
            << "left from before the reboot: " << line.toStdString();
    }
    EXPECT_FALSE(sim.exists("/tmp/img")) << "/tmp is cleared";
    EXPECT_EQ(sim.file("/var/etc/user.conf"), "mine\n") << "the jffs2 partition was intact";
    // This file appears when the factory settings are restored, so its absence shows that the boot
    // found the partition intact.
    EXPECT_FALSE(sim.exists("/var/etc/factory"));
    RawTelnet again;
    ASSERT_TRUE(loginShell(again));
    EXPECT_EQ(run(again, "ls /tmp | wc -l"), "0\r\n");
    RawFtp ftp2;
    ASSERT_EQ(ftp2.connect(), 220);
    EXPECT_TRUE(ftp2.login("root", "tolvaksu"));
    EXPECT_EQ(sim.rebootCount(), 1);
}

TEST_F(SimDevices, RebootDelayKeepsTheOldSystemAnsweringForAWhile) {
    Scenario s;
    s.knobs["reboot_delay_ms"] = "3000";
    s.knobs["reboot_down_ms"] = "300";
    sim.start(s);
    RawTelnet t;
    ASSERT_TRUE(loginShell(t));
    const auto t0 = std::chrono::steady_clock::now();
    t.sendLine("echo reboot >> /dev/dbox/fp0.reboots");
    // Still the old system: the session answers and new logins are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(run(t, "echo still here"), "still here\r\n");
    RawTelnet other;
    EXPECT_TRUE(loginShell(other)) << "a new login during the delay reaches the old system";
    // The count goes up when the system goes down, not when the reboot is requested.
    EXPECT_EQ(sim.rebootCount(), 0);
    EXPECT_TRUE(sim.isUp());
    // Then it goes down as ever.
    EXPECT_TRUE(t.closedByPeer(5000));
    const auto downAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The delay is 3000 ms; the bound leaves 100 ms of tolerance.
    EXPECT_GE(downAfter, 2900);
    EXPECT_EQ(sim.rebootCount(), 1);
    ASSERT_TRUE(sim.waitForReboots(1, 5000));
    RawTelnet again;
    EXPECT_TRUE(loginShell(again));
    EXPECT_EQ(sim.rebootCount(), 1);
}

// A check that reads the receiver's files right after asking for a restart sees them either
// before it or with /tmp cleared, never while the restart empties it.
TEST_F(SimDevices, SettleRebootsWaitsUntilTheRestartHasClearedTmp) {
    struct Case {
        const char* knob;
        const char* value;
        bool cleared;
    };
    for (const Case& c : {Case{"reboot_down_ms", "1000", true}, Case{"reboot_delay_ms", "400", true},
                          Case{"reboot_ignore", "1", false}}) {
        SCOPED_TRACE(c.knob);
        Scenario s;
        s.knobs[c.knob] = c.value;
        sim.start(s);
        sim.setFile("/tmp/img", "uploaded");
        EXPECT_TRUE(sim.settleReboots(100)) << "nothing asked for: nothing to wait for";
        sim.setFile("/dev/dbox/fp0.reboots", "1\n");
        ASSERT_TRUE(sim.settleReboots(3000));
        EXPECT_EQ(sim.exists("/tmp/img"), !c.cleared);
        EXPECT_EQ(sim.rebootCount(), c.cleared ? 1 : 0);
        if (c.cleared) EXPECT_FALSE(sim.isUp()) << "it need not wait for the boot";
        sim.stop();
    }
}

TEST_F(SimDevices, ErasedJffs2BootsWithTheFactorySettings) {
    Scenario s;
    s.knobs["reboot_down_ms"] = "100";
    sim.start(s);
    sim.setFile("/var/tuxbox/config/enigma/bouquets", "user bouquets\n");
    // Fills all of partition 1 with 0xFF, as an erase would. The next boot must then drop the
    // user's files and bring in the factory ones.
    sim.setFile("/dev/mtd/1", QByteArray(1835008, char(0xFF)));
    // The request is written straight into the file, without a shell. The text does not matter:
    // "1", "reboot" and "again" all serve in these tests.
    sim.setFile("/dev/dbox/fp0.reboots", "1\n");
    ASSERT_TRUE(sim.waitForReboots(1, 5000));
    EXPECT_EQ(sim.file("/var/tuxbox/config/enigma/bouquets"), "factory bouquets\n");
    EXPECT_EQ(sim.file("/var/etc/factory"), "factory settings of the image\n");
    EXPECT_TRUE(QFileInfo(sim.rootPath() + "/var/tuxbox/plugins").isDir());
    // If the partition stayed blank, it would look erased again at the second reboot below and the
    // restored file would be lost.
    EXPECT_NE(sim.flash(1), QByteArray(1835008, char(0xFF))) << "the mounted partition is no longer blank";

    // The next boot keeps what the user put back.
    sim.setFile("/var/tuxbox/config/enigma/bouquets", "restored\n");
    RawTelnet t;
    ASSERT_TRUE(loginShell(t));
    t.sendLine("echo again >> /dev/dbox/fp0.reboots");
    // The number is the total since start, not the reboots still to come.
    ASSERT_TRUE(sim.waitForReboots(2, 5000));
    EXPECT_EQ(sim.file("/var/tuxbox/config/enigma/bouquets"), "restored\n");
}

TEST_F(SimDevices, StaysDownForGoodAndStopStillCleansUp) {
    Scenario s;
    s.knobs["reboot_stay_down"] = "1";
    sim.start(s);
    // Kept because the folder is checked after stop has removed it.
    const QString root = sim.rootPath();
    sim.setFile("/dev/dbox/fp0.reboots", "1\n");
    // The reboot is counted, yet the wait fails: it needs the receiver to come back, which this
    // knob prevents.
    EXPECT_FALSE(sim.waitForReboots(1, 1500));
    EXPECT_EQ(sim.rebootCount(), 1);
    RawTelnet t;
    EXPECT_FALSE(t.connect(23, 300));
    const auto t0 = std::chrono::steady_clock::now();
    sim.stop();
    EXPECT_LT(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
        2000);
    EXPECT_TRUE(processesInRoot(root).empty());
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(SimDevices, LoginRefusedAfterTheReboot) {
    Scenario s;
    s.knobs["reboot_down_ms"] = "100";
    s.knobs["refuse_login_after_reboot"] = "1";
    sim.start(s);
    RawTelnet before;
    ASSERT_TRUE(loginShell(before)) << "the first login still works";
    before.sendLine("echo 1 >> /dev/dbox/fp0.reboots");
    ASSERT_TRUE(sim.waitForReboots(1, 5000));
    RawTelnet after;
    ASSERT_TRUE(after.connect());
    // The login is done step by step so that the refusal text can be checked; RawTelnet::login
    // would only return false.
    ASSERT_TRUE(after.expect("login"));
    after.sendLine("root");
    ASSERT_TRUE(after.expect("Password"));
    after.sendLine("tolvaksu");
    EXPECT_TRUE(after.expect("Login incorrect"));
    RawFtp ftp;
    ASSERT_EQ(ftp.connect(), 220);
    EXPECT_FALSE(ftp.login("root", "tolvaksu"));
}

// The carried cramfs extractor runs in the receiver's shell under qemu, as the install runs it.
TEST_F(SimDevices, CarriedUncExtractsACramfsImageInTheRoot) {
    if (!QFileInfo::exists("/sbin/mkfs.cramfs")) GTEST_SKIP() << "mkfs.cramfs is missing (util-linux)";
    const QString why = SimReceiver::ppcUnavailableReason();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QFile unc(QB_RECEIVER_TOOLS "/unc");
    ASSERT_TRUE(unc.open(QIODevice::ReadOnly)) << QB_RECEIVER_TOOLS "/unc";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QDir().mkpath(work.filePath("tree/bin"));
    QFile f(work.filePath("tree/bin/hello"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello from cramfs\n");
    f.close();
    ASSERT_EQ(
        QProcess::execute("/sbin/mkfs.cramfs", {"-N", "big", work.filePath("tree"), work.filePath("img")}),
        0);
    QFile img(work.filePath("img"));
    ASSERT_TRUE(img.open(QIODevice::ReadOnly));

    sim.start();
    sim.setFile("/tmp/unc", unc.readAll());
    sim.setFile("/tmp/image", img.readAll());
    RawTelnet t;
    ASSERT_TRUE(loginShell(t));
    run(t, "chmod 755 /tmp/unc");
    EXPECT_EQ(run(t, "cd /tmp && ./unc out image > /dev/null; echo rc=$?"), "rc=0\r\n");
    EXPECT_EQ(run(t, "cat /tmp/out/bin/hello"), "hello from cramfs\r\n");
    EXPECT_EQ(sim.file("/tmp/out/bin/hello"), "hello from cramfs\n");
}

TEST_F(SimDevices, PowerPcProgramsRunFromTheShell) {
#ifndef QB_SIM_PPC_HELLO
    GTEST_SKIP() << "no PowerPC compiler at build time";
#else
    // A compiler at build time is not enough: whether such programs can run here is only known at
    // run time.
    const QString why = SimReceiver::ppcUnavailableReason();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QFile prog(QB_SIM_PPC_HELLO);
    ASSERT_TRUE(prog.open(QIODevice::ReadOnly));
    sim.start();
    sim.setFile("/tmp/hello", prog.readAll());
    RawTelnet t;
    ASSERT_TRUE(loginShell(t));
    run(t, "chmod 755 /tmp/hello");
    // The first line comes from the PowerPC program, which exits with 0. The second also shows
    // that the shell's environment selects the 405 processor for the emulator.
    EXPECT_EQ(run(t, "/tmp/hello; echo rc=$? cpu=$QEMU_CPU"), "ppc ok\r\nrc=0 cpu=405\r\n");
#endif
}

} // namespace
