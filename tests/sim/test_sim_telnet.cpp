// The simulated receiver's telnet side, tried with a bare socket client.
#include "raw_telnet.h"
#include "sim_receiver.h"
#include "sim_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <chrono>

using qb::sim::Scenario;
using qb::sim::SimError;
using qb::sim::SimReceiver;

namespace {

long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

// Tests start the receiver themselves, because a scenario has to be filled in before start(). The
// client is declared after the receiver and is therefore destroyed first.
class SimTelnet : public ::testing::Test {
  protected:
    void SetUp() override { QB_SIM_REQUIRE(); }
    SimReceiver sim;
    RawTelnet c;
};

TEST_F(SimTelnet, LoginGivesAShellInTheRootFolderAndLogsEveryLineButThePassword) {
    sim.start();
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.expect("login"));
    c.sendLine("root");
    ASSERT_TRUE(c.expect("Password"));
    c.mark();
    c.sendLine("tolvaksu");
    ASSERT_TRUE(c.expect("\n"));
    c.drain(100);
    c.sendLine("PS1=\"QB>\"");
    ASSERT_TRUE(c.expect("PS1=\"QB>\""));
    ASSERT_TRUE(c.expect("QB>"));
    c.sendLine("pwd; echo hel''lo");
    ASSERT_TRUE(c.expect("\r\n/\r\nhello\r\nQB>")) << c.text();
    c.mark();
    // An empty line is a line too: the shell answers it with a prompt of its own.
    c.sendLine("");
    ASSERT_TRUE(c.expect("QB>"));
    // A line end cut in two by the network is still one line end.
    c.send("echo split\r");
    c.drain(50);
    c.send("\n");
    ASSERT_TRUE(c.expect("split\r\nQB>"));
    c.mark();
    // CR CR LF: two lines, as a real telnet server delivers it.
    c.send("\r\r\n");
    ASSERT_TRUE(c.expect("QB>"));
    ASSERT_TRUE(c.expect("QB>"));

    EXPECT_EQ(c.text().find("tolvaksu"), std::string::npos) << "the password came back";
    const QStringList expected = {"PS1=\"QB>\"", "pwd; echo hel''lo", "", "echo split", "", ""};
    EXPECT_EQ(sim.commandLog(), expected);
    for (const QString& line : sim.commandLog())
        EXPECT_FALSE(line.contains("tolvaksu"));
}

// One row of the login table. The scenario pair is what the receiver is set up to accept, and the
// other pair is what the client types.
struct LoginCase {
    const char* name;
    QString scenarioUser, scenarioPassword;
    std::string user, password;
    // Turns on refuse_login, which must reject even a matching user and password.
    bool refuseKnob;
    bool accepted;
};

class SimLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(SimLogin, AcceptsOnlyTheConfiguredLogin) {
    // This suite has its own parameterised fixture without a SetUp, so the requirement is checked
    // in the body.
    QB_SIM_REQUIRE();
    const LoginCase& t = GetParam();
    SimReceiver sim;
    Scenario s;
    s.user = t.scenarioUser;
    s.password = t.scenarioPassword;
    if (t.refuseKnob) s.knobs["refuse_login"] = "1";
    sim.start(s);
    RawTelnet c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.expect("login"));
    c.sendLine(t.user);
    ASSERT_TRUE(c.expect("Password"));
    c.sendLine(t.password);
    if (t.accepted) {
        c.sendLine("echo in''side");
        EXPECT_TRUE(c.expect("inside"));
        EXPECT_EQ(c.text().find("incorrect"), std::string::npos);
    } else {
        EXPECT_TRUE(c.expect("Login incorrect"));
        // The login asks again, as a real one does; nothing reached a shell.
        EXPECT_TRUE(c.expect("login:"));
        EXPECT_TRUE(sim.commandLog().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimLogin,
    ::testing::Values(LoginCase{"Default", "root", "tolvaksu", "root", "tolvaksu", false, true},
                      LoginCase{"WrongPassword", "root", "tolvaksu", "root", "dreambox2", false, false},
                      LoginCase{"WrongUser", "root", "tolvaksu", "admin", "tolvaksu", false, false},
                      LoginCase{"OtherLogin", "admin", "s3cret", "admin", "s3cret", false, true},
                      LoginCase{"RefusedByKnob", "root", "tolvaksu", "root", "tolvaksu", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTelnet, PromptDelayAndLoginDelay) {
    Scenario s;
    s.knobs["login_delay_ms"] = "300";
    sim.start(s);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.expect("login"));
    EXPECT_GE(msSince(t0), 300);
    c.sendLine("root");
    ASSERT_TRUE(c.expect("Password"));
    c.sendLine("tolvaksu");
    c.drain(100);
    c.sendLine("PS1=\"QB>\"");
    ASSERT_TRUE(c.expect("PS1=\"QB>\""));
    ASSERT_TRUE(c.expect("QB>"));
    // A delay long beside a loaded machine's round trip, so the bounds below tell them apart.
    sim.knob("prompt_delay_ms", 2000);
    c.mark();
    t0 = std::chrono::steady_clock::now();
    c.sendLine("echo fi''rst");
    ASSERT_TRUE(c.expect("first\r\n"));
    EXPECT_LT(msSince(t0), 1500) << "the output itself must not wait";
    ASSERT_TRUE(c.expect("QB>", 5000));
    EXPECT_GE(msSince(t0), 2000);
    sim.knob("prompt_delay_ms", 0);
    t0 = std::chrono::steady_clock::now();
    c.sendLine("true");
    ASSERT_TRUE(c.expect("QB>"));
    EXPECT_LT(msSince(t0), 1500);
}

TEST_F(SimTelnet, PromptNeverComesBackButOutputDoes) {
    sim.start();
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.login("root", "tolvaksu"));
    sim.knob("prompt_never", 1);
    c.mark();
    c.sendLine("echo st''ill");
    ASSERT_TRUE(c.expect("still\r\n"));
    EXPECT_FALSE(c.expect("QB>", 500)) << c.sinceMark();
    sim.knob("prompt_never", 0);
    c.sendLine("echo ag''ain");
    ASSERT_TRUE(c.expect("again\r\nQB>"));
}

TEST_F(SimTelnet, DropAfterLines) {
    Scenario s;
    s.knobs["drop_after_lines"] = "3"; // PS1, one command, then the third line ends it
    sim.start(s);
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.login("root", "tolvaksu"));
    c.sendLine("echo o''ne");
    ASSERT_TRUE(c.expect("one\r\nQB>"));
    c.sendLine("sleep 5");
    const auto t0 = std::chrono::steady_clock::now();
    // Closed at the line, well before the command's own end.
    EXPECT_TRUE(c.closedByPeer(4000));
    EXPECT_LT(msSince(t0), 4000);
    EXPECT_EQ(sim.commandLog(), QStringList({"PS1=\"QB>\"", "echo o''ne", "sleep 5"}));
    // A new connection is served as before (the knob counts per session).
    sim.knob("drop_after_lines", 0);
    RawTelnet c2;
    ASSERT_TRUE(c2.connect());
    ASSERT_TRUE(c2.login("root", "tolvaksu"));
}

TEST_F(SimTelnet, HeldPortTakesNoConnectionUntilReleased) {
    sim.start();
    sim.knob("hold_port_23", 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.connect(23, 700)) << "a connect to the held port must hang, not complete";
    EXPECT_GE(msSince(t0), 650) << "nor be refused";
    sim.knob("hold_port_23", 0);
    RawTelnet c2;
    ASSERT_TRUE(c2.connect());
    EXPECT_TRUE(c2.login("root", "tolvaksu"));
}

TEST_F(SimTelnet, NothingListensAfterStop) {
    sim.start();
    // Checked while running, so that the negative answer after stop() means something.
    EXPECT_TRUE(qb::sim::isListening(23));
    sim.stop();
    EXPECT_FALSE(qb::sim::isListening(23));
    EXPECT_FALSE(c.connect(23, 500));
}

TEST_F(SimTelnet, StopLeavesNoProcessNoMountNoFolder) {
    QString root;
    {
        SimReceiver local;
        local.start();
        root = local.rootPath();
        RawTelnet a, b;
        ASSERT_TRUE(a.connect());
        ASSERT_TRUE(a.login("root", "tolvaksu"));
        a.sendLine("sleep 60 &");
        ASSERT_TRUE(a.expect("QB>"));
        ASSERT_TRUE(b.connect());
        ASSERT_TRUE(b.expect("login"));
        EXPECT_GE(qb::sim::processesInRoot(root).size(), 4u); // telnetd, two logins, a shell, sleep
        EXPECT_FALSE(qb::sim::mountsBelow(QFileInfo(root).path()).empty());
        // The destructor stops it.
    }
    EXPECT_TRUE(qb::sim::processesInRoot(root).empty());
    EXPECT_TRUE(qb::sim::mountsBelow(QFileInfo(root).path()).empty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(root).path()));

    sim.start();
    const QString second = sim.rootPath();
    EXPECT_NE(second, root) << "every start builds a fresh root";
    sim.stop();
    sim.stop(); // twice is harmless
    EXPECT_TRUE(qb::sim::processesInRoot(second).empty());
    EXPECT_FALSE(QFileInfo::exists(second));
}

TEST_F(SimTelnet, FilesGoBothWays) {
    Scenario s;
    s.files["/var/etc/preset.txt"] = "from the scenario\n";
    sim.start(s);
    for (const char* dir :
         {"/var/etc", "/var/tuxbox/config/enigma", "/var/tuxbox/plugins", "/mnt/usb", "/hdd", "/tmp"})
        EXPECT_TRUE(QFileInfo(sim.rootPath() + dir).isDir()) << dir;
    sim.setFile("/tmp/a/b.txt", QByteArray("one\0two", 7));
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.login("root", "tolvaksu"));
    c.sendLine("wc -c < /tmp/a/b.txt; cat /var/etc/preset.txt; echo made > /tmp/made");
    EXPECT_TRUE(c.expect("7\r\nfrom the scenario\r\nQB>"));
    EXPECT_EQ(sim.file("/tmp/made"), "made\n");
    EXPECT_EQ(sim.file("/tmp/a/b.txt"), QByteArray("one\0two", 7));
    EXPECT_TRUE(sim.exists("/tmp/made"));
    EXPECT_FALSE(sim.exists("/tmp/none"));
    EXPECT_TRUE(sim.file("/tmp/none").isEmpty());
    EXPECT_THROW(sim.setFile("relative", "x"), SimError);
    EXPECT_THROW(sim.setFile("/tmp/../../escape", "x"), SimError);
}

// Three kinds of refusal on a running receiver: an unknown name, text where a number belongs, and
// a word the knob does not know. After stop() even a valid setting throws.
TEST_F(SimTelnet, BadKnobsAreRefused) {
    sim.start();
    EXPECT_THROW(sim.knob("no_such_knob", 1), SimError);
    EXPECT_THROW(sim.knob("prompt_delay_ms", "soon"), SimError);
    EXPECT_THROW(sim.knob("proxy", "sideways"), SimError);
    sim.stop();
    EXPECT_THROW(sim.knob("prompt_delay_ms", 1), SimError);
}

// A plain test without the fixture, so it also runs where the simulator cannot.
TEST(SimAvailability, ReasonComesFromTheLauncher) {
    const QByteArray saved = qgetenv("QB_SIM_UNAVAILABLE");
    qputenv("QB_SIM_UNAVAILABLE", "no namespaces here");
    EXPECT_EQ(SimReceiver::unavailableReason(), "no namespaces here");
    SimReceiver sim;
    EXPECT_THROW(sim.start(), SimError);
    // qgetenv gives an empty array for an unset variable and for an empty one, so both are
    // restored as unset. Other tests in the same process depend on this being put back.
    if (saved.isEmpty())
        qunsetenv("QB_SIM_UNAVAILABLE");
    else
        qputenv("QB_SIM_UNAVAILABLE", saved);
}

} // namespace
