// The simulated receiver's faults by count (a fault at any chosen step), its small file systems and
// its garbage, tried with bare clients.
#include "raw_ftp.h"
#include "raw_telnet.h"
#include "sim_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using qb::sim::Scenario;
using qb::sim::SimError;
using qb::sim::SimReceiver;

namespace {

class SimFaults : public ::testing::Test {
  protected:
    void SetUp() override { QB_SIM_REQUIRE(); }
    bool loginShell(RawTelnet& t) { return t.connect() && t.login("root", "tolvaksu"); }
    // Runs a shell line; true when its prompt came back.
    static bool run(RawTelnet& t, const std::string& line) {
        t.mark();
        t.sendLine(line);
        return t.expect(line + "\r\n") && t.expect("QB>");
    }
    SimReceiver sim;
};

TEST_F(SimFaults, ShellLinesAreCountedOverEverySession) {
    sim.start();
    // Lines 1 and 2 in the first session, 3 (PS1) and 4 in the second: the drop comes after 4.
    sim.knob("drop_at_line", 4);
    RawTelnet a;
    ASSERT_TRUE(loginShell(a));
    ASSERT_TRUE(run(a, "echo o''ne"));
    a.close();
    RawTelnet b;
    ASSERT_TRUE(loginShell(b));
    b.sendLine("echo tw''o");
    EXPECT_TRUE(b.closedByPeer(3000));
    EXPECT_EQ(sim.commandLog(), QStringList({"PS1=\"QB>\"", "echo o''ne", "PS1=\"QB>\"", "echo tw''o"}));
    EXPECT_EQ(sim.rebootCount(), 0);
    // Later lines pass: the count is past the knob.
    RawTelnet c;
    ASSERT_TRUE(loginShell(c));
    EXPECT_TRUE(run(c, "echo th''ree"));
}

TEST_F(SimFaults, RebootAtLineRestartsTheReceiverAfterThatLine) {
    sim.start();
    sim.knob("reboot_at_line", 2);
    RawTelnet t;
    ASSERT_TRUE(loginShell(t));
    t.sendLine("echo gone > /var/etc/marker");
    EXPECT_TRUE(t.closedByPeer(3000));
    ASSERT_TRUE(sim.waitForReboots(1, 10000));
    EXPECT_EQ(sim.rebootCount(), 1);
    EXPECT_EQ(sim.commandLog().size(), 2);
    // Up again and serving.
    RawTelnet again;
    EXPECT_TRUE(loginShell(again));
}

TEST_F(SimFaults, FtpCommandDroppedRefusedOrRestartingAtItsNumber) {
    sim.start();
    struct Case {
        const char* knob;
        int at;      // the command number (1 USER, 2 PASS, 3 TYPE I, 4 PWD)
        int reply;   // of command 4: 0 none
        bool closed; // the control connection is gone after it
        int reboots;
    };
    for (const Case& c : {Case{"ftp_fail_at_cmd", 4, 550, false, 0}, Case{"ftp_drop_at_cmd", 4, 0, true, 0},
                          Case{"ftp_reboot_at_cmd", 4, 0, true, 1}}) {
        SCOPED_TRACE(c.knob);
        sim.clearFtpLog();
        sim.knob(c.knob, c.at);
        RawFtp ftp;
        ASSERT_EQ(ftp.connect(), 220);
        ASSERT_TRUE(ftp.login("root", "tolvaksu")) << ftp.last();
        EXPECT_EQ(ftp.cmd("PWD"), c.reply);
        if (!c.closed) EXPECT_EQ(ftp.cmd("PWD"), 257) << "only command " << c.at;
        EXPECT_EQ(ftp.cmd("NOOP") == 0, c.closed);
        EXPECT_EQ(sim.ftpCommandCount(), c.closed ? 4 : 6);
        if (c.reboots) EXPECT_TRUE(sim.waitForReboots(c.reboots, 10000));
        EXPECT_EQ(sim.rebootCount(), c.reboots);
        sim.knob(c.knob, 0);
    }
}

TEST_F(SimFaults, CutTransferClosesBothConnectionsAndRestartsTheReceiver) {
    sim.start();
    sim.setFile("/tmp/old", "old bytes");
    sim.knob("ftp_cut_at_transfer", 2);
    RawFtp ftp;
    ASSERT_EQ(ftp.connect(), 220);
    ASSERT_TRUE(ftp.login("root", "tolvaksu"));
    std::string got;
    ASSERT_EQ(ftp.transfer("NLST /tmp", got, false), 226) << "transfer 1 passes";
    std::string data(300000, 'n');
    EXPECT_EQ(ftp.transfer("STOR /var/etc/new", data, true), 426);
    EXPECT_EQ(ftp.cmd("NOOP"), 0) << "the control connection is closed";
    ASSERT_TRUE(sim.waitForReboots(1, 10000));
    EXPECT_LT(sim.file("/var/etc/new").size(), 300000) << "only a part arrived";
    EXPECT_EQ(sim.ftpTransferCount(), 2);
    // A listing has no bytes to cut: it is cut at once.
    sim.clearFtpLog();
    sim.knob("ftp_cut_at_transfer", 1);
    RawFtp again;
    ASSERT_EQ(again.connect(), 220);
    ASSERT_TRUE(again.login("root", "tolvaksu"));
    EXPECT_EQ(again.transfer("NLST /var/etc", got, false), 426);
    EXPECT_TRUE(sim.waitForReboots(2, 10000));
}

TEST_F(SimFaults, SmallFileSystemKeepsItsContentAndRefusesWhatDoesNotFit) {
    Scenario s;
    s.knobs["fs_free_kb"] = "/var/tuxbox/config/enigma=16";
    s.settings["/var/tuxbox/config/enigma/services"] = "user services\n";
    sim.start(s);
    EXPECT_EQ(sim.file("/var/tuxbox/config/enigma/services"), "user services\n");
    RawFtp ftp;
    ASSERT_EQ(ftp.connect(), 220);
    ASSERT_TRUE(ftp.login("root", "tolvaksu"));
    std::string small(4000, 's'), big(200000, 'b');
    EXPECT_EQ(ftp.transfer("STOR /var/tuxbox/config/enigma/small", small, true), 226);
    EXPECT_NE(ftp.transfer("STOR /var/tuxbox/config/enigma/big", big, true), 226) << "the folder is full";
    EXPECT_EQ(ftp.transfer("STOR /var/etc/big", big, true), 226) << "only that folder is small";
    EXPECT_THROW(sim.knob("fs_free_kb", "/no/such=5"), SimError);
    EXPECT_THROW(sim.knob("fs_free_kb", "/tmp"), SimError);
}

TEST_F(SimFaults, GarbageInsteadOfTheLoginPromptOrTheShell) {
    Scenario s;
    s.knobs["garbage_login"] = "1";
    sim.start(s);
    RawTelnet t;
    ASSERT_TRUE(t.connect());
    EXPECT_FALSE(t.expect("login", 1500));
    EXPECT_GT(t.text().size(), 32u) << "something came, but no prompt";

    sim.knob("garbage_login", 0);
    sim.knob("garbage_shell", 1);
    RawTelnet u;
    ASSERT_TRUE(u.connect());
    ASSERT_TRUE(u.expect("login"));
    u.sendLine("root");
    ASSERT_TRUE(u.expect("Password"));
    u.sendLine("tolvaksu");
    u.mark();
    u.sendLine("PS1=\"QB>\"");
    u.drain(1500);
    // The terminal may still echo the line itself; no prompt comes.
    std::string said = u.sinceMark();
    for (size_t at; (at = said.find("PS1=\"QB>\"")) != std::string::npos;)
        said.erase(at, 9);
    EXPECT_EQ(said.find("QB>"), std::string::npos);
    EXPECT_GT(said.size(), 8u) << "garbage came instead";
    EXPECT_EQ(sim.commandLog(), QStringList{"PS1=\"QB>\""}) << "the shell still got the line";
}

} // namespace
