// The simulated receiver's web interface and channel settings fixtures.
#include "raw_ftp.h"
#include "raw_telnet.h"
#include "sim_receiver.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qb::sim;

namespace {

// Elapsed time comes from the steady clock, so a change of the system time can't disturb the
// timing checks. The cast drops fractions: 2499.9 ms counts as 2499.
long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

// Each test gets its own started receiver and a logged-in telnet session. Web calls take the long
// way round: wget() types a command into the receiver's shell, the shell fetches the page, and the
// test then asks the simulator what it recorded.
class SimWeb : public ::testing::Test {
  protected:
    void SetUp() override {
        QB_SIM_REQUIRE();
        Scenario s;
        // The knob has to be in the scenario before start() takes it.
        s.knobs["reboot_down_ms"] = "200";
        sim.start(s);
        // A fatal failure here keeps the test body from running, so the tests can rely on a
        // logged-in session.
        ASSERT_TRUE(t.connect());
        ASSERT_TRUE(t.login("root", "tolvaksu"));
    }
    // The receiver fetches its own web interface, as the program has it do.
    bool wget(const std::string& url, int timeoutMs = 5000) {
        // The quotes keep the shell from taking the & between query parameters as its background
        // operator.
        const std::string line = "wget -O /dev/null \"http://127.0.0.1" + url + "\"";
        // Each call sets a new mark, so sinceMark() covers the latest command only. A true result
        // means that the prompt came back in time, not that the page exists.
        t.mark();
        t.sendLine(line);
        // No window size was negotiated, so the shell may wrap the echo of a long line.
        return t.expect("QB>", timeoutMs);
    }
    // Declared before the client, so it is destroyed after it and the telnet session ends first.
    SimReceiver sim;
    RawTelnet t;
};

TEST_F(SimWeb, EveryScriptRecordsItsCall) {
    ASSERT_TRUE(wget("/cgi-bin/xmessage?timeout=10&caption=Quill&body=Image%20written"));
    ASSERT_TRUE(wget("/cgi-bin/reloadSettings"));
    ASSERT_TRUE(wget("/cgi-bin/reloadUserBouquets"));
    ASSERT_TRUE(wget("/cgi-bin/reloadTimerList"));
    // A record is the URL behind /cgi-bin/, with its query still percent-encoded, in the order of
    // the calls.
    EXPECT_EQ(sim.webCalls(), QStringList({"xmessage?timeout=10&caption=Quill&body=Image%20written",
                                           "reloadSettings", "reloadUserBouquets", "reloadTimerList"}));
    EXPECT_EQ(t.sinceMark().find("404"), std::string::npos);
    ASSERT_TRUE(wget("/cgi-bin/nothing"));
    EXPECT_EQ(sim.webCalls().size(), 4) << "an unknown script is no call";
    sim.clearWebCalls();
    EXPECT_TRUE(sim.webCalls().isEmpty());
    EXPECT_EQ(sim.rebootCount(), 0);
}

TEST_F(SimWeb, ReloadSettingsTakesTheConfiguredTime) {
    // Long beside a loaded machine's request, so the bound below tells a waiting script.
    sim.knob("web_reload_delay_ms", 2500);
    auto t0 = std::chrono::steady_clock::now();
    // The delay of 2500 ms fits within the default wait of 5000 ms for the prompt.
    ASSERT_TRUE(wget("/cgi-bin/reloadSettings"));
    EXPECT_GE(msSince(t0), 2500);
    t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(wget("/cgi-bin/reloadUserBouquets"));
    EXPECT_LT(msSince(t0), 2000) << "only reloadSettings waits";
}

TEST_F(SimWeb, AdminRebootAnswersThenReboots) {
    ASSERT_TRUE(wget("/cgi-bin/admin?command=reboot"));
    ASSERT_TRUE(sim.waitForReboots(1, 5000));
    EXPECT_EQ(sim.rebootCount(), 1);
    EXPECT_EQ(sim.webCalls(), QStringList({"admin?command=reboot"})) << "the record survives the reboot";
    RawTelnet again;
    ASSERT_TRUE(again.connect());
    EXPECT_TRUE(again.login("root", "tolvaksu"));
    // Another admin command does not reboot.
    ASSERT_TRUE(t.connect()); // a new session on the same client
    ASSERT_TRUE(t.login("root", "tolvaksu"));
    ASSERT_TRUE(wget("/cgi-bin/admin?command=standby"));
    // The count runs on from the first reboot, so a second one would make it 2. The test has to
    // sit out the 600 ms to see that none comes.
    EXPECT_FALSE(sim.waitForReboots(2, 600));
}

TEST_F(SimWeb, ChannelSettingsFixtureAndAFailingUpload) {
    const QMap<QString, QByteArray> user = defaultUserSettings();
    for (auto it = user.cbegin(); it != user.cend(); ++it)
        EXPECT_EQ(sim.file(it.key()), it.value()) << it.key().toStdString();
    const QMap<QString, QByteArray> factory = defaultFactoryVar();
    for (auto it = factory.cbegin(); it != factory.cend(); ++it)
        EXPECT_NE(user.value(it.key()), it.value())
            << "factory and user settings must differ: " << it.key().toStdString();

    sim.knob("ftp_fail_upload", "services");
    RawFtp ftp;
    ASSERT_EQ(ftp.connect(), 220);
    ASSERT_TRUE(ftp.login("root", "tolvaksu"));
    std::string data = "new services\n";
    // The same data is refused for services and accepted for bouquets, which ties the failure to
    // the file named in the knob. The refused upload must leave the old content in place.
    EXPECT_EQ(ftp.transfer("STOR /var/tuxbox/config/enigma/services", data, true), 550);
    EXPECT_EQ(sim.file("/var/tuxbox/config/enigma/services"), "user's services\n");
    EXPECT_EQ(ftp.transfer("STOR /var/tuxbox/config/enigma/bouquets", data, true), 226);
    std::string got;
    EXPECT_EQ(ftp.transfer("RETR /var/tuxbox/config/enigma/services", got, false), 226)
        << "downloads still work";
    EXPECT_EQ(got, "user's services\n");
}

} // namespace
