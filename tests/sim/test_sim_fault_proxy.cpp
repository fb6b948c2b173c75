// The fault proxy between the program and the receiver's telnet, FTP control and data connections.
#include "fault_proxy.h"
#include "raw_ftp.h"
#include "raw_telnet.h"
#include "sim_receiver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

using qb::sim::NetConnection;
using qb::sim::NetFault;
using qb::sim::NetKind;
using qb::sim::Scenario;
using qb::sim::SimError;
using qb::sim::SimReceiver;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('a' + (i * 7) % 26);
    return s;
}

class SimFaultProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        QB_SIM_REQUIRE();
        Scenario s;
        s.faultProxy = true;
        s.files["/tmp/big"] = QByteArray::fromStdString(Pattern(100000));
        sim.start(s);
    }
    void login() {
        ASSERT_TRUE(t.connect());
        ASSERT_TRUE(t.login("root", "tolvaksu"));
    }
    void ftpLogin() {
        ASSERT_EQ(f.connect(), 220);
        ASSERT_TRUE(f.login("root", "tolvaksu"));
    }
    const NetConnection* conn(NetKind kind, int n) {
        conns = sim.netConnections();
        for (const NetConnection& c : conns)
            if (c.kind == kind && c.n == n) return &c;
        return nullptr;
    }
    SimReceiver sim;
    RawTelnet t;
    RawFtp f;
    std::vector<NetConnection> conns;
};

// Without a fault every byte goes through, the passive data connections too, and each is counted.
TEST_F(SimFaultProxy, PassesEverythingAndCountsEachConnection) {
    login();
    t.sendLine("echo al''pha");
    ASSERT_TRUE(t.expect("alpha\r\nQB>"));
    ftpLogin();
    std::string up = Pattern(70000);
    ASSERT_EQ(f.transfer("STOR /tmp/up", up, true), 226) << f.last();
    std::string down;
    ASSERT_EQ(f.transfer("RETR /tmp/big", down, false), 226) << f.last();
    EXPECT_EQ(down, Pattern(100000));
    EXPECT_EQ(sim.file("/tmp/up").toStdString(), up);
    const NetConnection* d1 = conn(NetKind::Data, 1);
    const NetConnection* d2 = conn(NetKind::Data, 2);
    ASSERT_TRUE(d1 && d2) << "the data connections did not come through the proxy";
    EXPECT_EQ(d1->toReceiver, 70000);
    EXPECT_EQ(d2->toProgram, 100000);
    const NetConnection* tel = conn(NetKind::Telnet, 1);
    ASSERT_TRUE(tel);
    long long received = 0;
    for (size_t p : t.pieces())
        received += (long long)p;
    EXPECT_EQ(tel->toProgram, received);
    const NetConnection* ctl = conn(NetKind::Ftp, 1);
    ASSERT_TRUE(ctl);
    EXPECT_GT(ctl->toReceiver, 30);
}

// A cut after N bytes: the side the bytes go to gets exactly N of them, then a FIN or a reset.
TEST_F(SimFaultProxy, CutsAConnectionAfterItsNthByteWithFinOrRst) {
    struct Case {
        const char* action;
        int expectError;
    };
    for (const Case& c : {Case{"fin", 0}, Case{"rst", ECONNRESET}}) {
        SCOPED_TRACE(c.action);
        // The telnet output, inside the login prompt's line.
        int telnets = 0;
        for (const NetConnection& x : sim.netConnections())
            telnets += x.kind == NetKind::Telnet;
        sim.knob("net_fault", QString("%1 telnet %2 to_program 7").arg(c.action).arg(telnets + 1));
        RawTelnet cut;
        ASSERT_TRUE(cut.connect());
        EXPECT_TRUE(cut.closedByPeer(3000));
        long long got = 0;
        for (size_t p : cut.pieces())
            got += (long long)p;
        EXPECT_EQ(got, 7);
        EXPECT_EQ(cut.endError(), c.expectError);
        EXPECT_TRUE(sim.netFaultFired());

        // A download's data connection.
        int datas = 0;
        for (const NetConnection& x : sim.netConnections())
            datas += x.kind == NetKind::Data;
        sim.knob("net_fault", QString("%1 data %2 to_program 30000").arg(c.action).arg(datas + 1));
        RawFtp ftp;
        ASSERT_EQ(ftp.connect(), 220);
        ASSERT_TRUE(ftp.login("root", "tolvaksu"));
        std::string down;
        ftp.transfer("RETR /tmp/big", down, false);
        EXPECT_EQ(down.size(), 30000u);
        EXPECT_EQ(down, Pattern(30000));
        EXPECT_EQ(ftp.dataError(), c.expectError);
    }
}

// An upload cut inside: the server keeps what came before the cut (and pyftpdlib, like many
// servers, may even call it complete: only its size tells).
TEST_F(SimFaultProxy, CutsAnUploadOnItsWayToTheReceiver) {
    ftpLogin();
    sim.knob("net_fault", "rst data 1 to_receiver 25000");
    std::string up = Pattern(200000);
    f.transfer("STOR /tmp/up", up, true);
    EXPECT_EQ(sim.file("/tmp/up").toStdString(), up.substr(0, 25000));
    EXPECT_EQ(conn(NetKind::Data, 1)->toReceiver, 25000);
}

// A cut of a line on its way to the receiver: the shell gets its first bytes only.
TEST_F(SimFaultProxy, CutsALineOnItsWayToTheReceiver) {
    login();
    const long long sent = conn(NetKind::Telnet, 1)->toReceiver;
    sim.knob("net_fault", QString("fin telnet 1 to_receiver %1").arg(sent + 8));
    t.sendLine("touch /tmp/cut-here");
    EXPECT_TRUE(t.closedByPeer(3000));
    EXPECT_EQ(t.endError(), 0);
    EXPECT_FALSE(sim.exists("/tmp/cut-here"));
    EXPECT_EQ(conn(NetKind::Telnet, 1)->toReceiver, sent + 8);
}

// A stall holds the whole link with the sockets open, for good or for a while.
TEST_F(SimFaultProxy, StallsTheLinkForGoodOrForAWhile) {
    login();
    ftpLogin();
    const long long before = conn(NetKind::Telnet, 1)->toProgram;
    sim.knob("net_fault", QString("stall telnet 1 to_program %1").arg(before + 3));
    t.mark();
    t.sendLine("echo st''alled");
    t.drain(1500);
    EXPECT_EQ(t.sinceMark().find("stalled"), std::string::npos) << t.sinceMark();
    EXPECT_FALSE(t.closedByPeer(10)) << "a stall closed the connection";
    EXPECT_EQ(conn(NetKind::Telnet, 1)->toProgram, before + 3);
    EXPECT_TRUE(sim.netFaultFired());
    // The FTP connection is held too: its command gets no answer meanwhile.
    RawFtp other;
    const auto t0 = Clock::now();
    EXPECT_EQ(other.connect(), 0) << "the greeting came through a stalled link";
    EXPECT_GE(MsSince(t0), 4000);
    // A new fault ends it, and what was held arrives.
    sim.knob("net_fault", "");
    EXPECT_TRUE(t.expect("stalled\r\nQB>", 3000)) << t.sinceMark();
    EXPECT_EQ(f.cmd("NOOP"), 200);

    // For a while: everything arrives, late.
    const long long now = conn(NetKind::Telnet, 1)->toProgram;
    sim.knob("net_fault", QString("stall=1500 telnet 1 to_program %1").arg(now + 2));
    t.mark();
    const auto t1 = Clock::now();
    t.sendLine("echo pa''used");
    ASSERT_TRUE(t.expect("paused\r\nQB>", 5000)) << t.sinceMark();
    EXPECT_GE(MsSince(t1), 1400);
    EXPECT_FALSE(t.closedByPeer(10));
}

// A slow link: each piece delayed, the rate limited, nothing lost.
TEST_F(SimFaultProxy, SlowLinkDelaysAndLimitsTheRate) {
    login();
    ftpLogin();
    sim.knob("net_slow", "1000 300 300");
    t.mark();
    auto t0 = Clock::now();
    t.sendLine("echo sl''ow");
    ASSERT_TRUE(t.expect("slow\r\nQB>", 5000));
    EXPECT_GE(MsSince(t0), 600) << "a round trip is two delays";
    t0 = Clock::now();
    std::string down;
    ASSERT_EQ(f.transfer("RETR /tmp/big", down, false), 226) << f.last();
    EXPECT_EQ(down, Pattern(100000));
    EXPECT_GE(MsSince(t0), 800 + 300) << "100000 bytes at 1 Mbit/s take 0.8 s";
    sim.knob("net_slow", "");
    t.mark();
    t0 = Clock::now();
    t.sendLine("echo fa''st");
    ASSERT_TRUE(t.expect("fast\r\nQB>", 5000));
    EXPECT_LT(MsSince(t0), 300);
}

// Connection numbers go on over a restart, so a point counted in a clean run names the same one.
TEST_F(SimFaultProxy, CountsGoOnOverARestart) {
    login();
    sim.setFile("/dev/dbox/fp0.reboots", "x\n");
    ASSERT_TRUE(sim.waitForReboots(1, 10000));
    ASSERT_TRUE(t.connect());
    ASSERT_TRUE(t.login("root", "tolvaksu"));
    EXPECT_NE(conn(NetKind::Telnet, 2), nullptr);
}

TEST(SimFaultProxyKnobs, RefusesWhatItCannotRead) {
    QB_SIM_REQUIRE();
    for (const char* bad : {"stall", "cut telnet 1 to_program 5", "fin modem 1 to_program 5",
                            "fin telnet 0 to_program 5", "fin telnet 1 sideways 5", "rst data 1 to_receiver -1",
                            "stall=x ftp 1 to_program 5", "fin telnet 1 to_program 5 more"})
        EXPECT_THROW(NetFault::parse(bad), std::invalid_argument) << bad;
    EXPECT_EQ(NetFault::parse("stall=2500 ftp 3 to_receiver 40").text(), "stall=2500 ftp 3 to_receiver 40");
    SimReceiver plain;
    plain.start();
    EXPECT_THROW(plain.knob("net_fault", "fin telnet 1 to_program 5"), SimError) << "no fault proxy there";
    SimReceiver sim;
    Scenario s;
    s.faultProxy = true;
    plain.stop();
    sim.start(s);
    EXPECT_THROW(sim.knob("net_fault", "rst telnet 1"), SimError);
    EXPECT_THROW(sim.knob("net_slow", "1000 300"), SimError);
    EXPECT_NO_THROW(sim.knob("net_slow", "1000 300 1500"));
}

} // namespace
