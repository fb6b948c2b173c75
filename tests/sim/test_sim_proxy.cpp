// The fragmenting proxy in front of telnetd.
#include "raw_telnet.h"
#include "sim_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>

using qb::sim::Scenario;
using qb::sim::SimReceiver;

namespace {

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size()))
        ++n;
    return n;
}

class SimProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        QB_SIM_REQUIRE();
        Scenario s;
        s.proxy = true;
        sim.start(s);
    }
    void loginAndRun() {
        ASSERT_TRUE(c.connect());
        ASSERT_TRUE(c.login("root", "dreambox"));
        c.sendLine("echo al''pha; echo be''ta");
        ASSERT_TRUE(c.expect("alpha\r\nbeta\r\nQB>")) << c.text();
    }
    SimReceiver sim;
    RawTelnet c;
};

TEST_F(SimProxy, OneBytePieces) {
    sim.knob("proxy", "onebyte");
    loginAndRun();
    size_t bytes = 0;
    for (size_t n : c.pieces())
        bytes += n;
    // The proxy sent every byte on its own; the client may still find two in one read when busy.
    EXPECT_GE(sim.proxyPiecesSent(), long(bytes));
    const auto ones = std::count(c.pieces().begin(), c.pieces().end(), size_t(1));
    EXPECT_GT(size_t(ones) * 2, c.pieces().size()) << "most reads should hold one byte";
    EXPECT_EQ(sim.commandLog(), QStringList({"PS1=\"QB>\"", "echo al''pha; echo be''ta"}));
}

TEST_F(SimProxy, RandomCuts) {
    sim.knob("proxy", "random");
    loginAndRun();
    size_t bytes = 0;
    for (size_t n : c.pieces())
        bytes += n;
    EXPECT_GT(sim.proxyPiecesSent(), long(bytes / 16)) << "pieces are at most 16 bytes";
    EXPECT_LE(*std::max_element(c.pieces().begin(), c.pieces().end()), bytes);
}

TEST_F(SimProxy, CoalescesSeveralLinesIntoOnePiece) {
    sim.knob("proxy", "coalesce");
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.login("root", "dreambox"));
    const size_t before = c.rawPieces().size();
    // Three commands, each with its echo, output and prompt: one piece once the receiver is quiet.
    c.send("echo o''ne\r\necho t''wo\r\necho th''ree\r\n");
    ASSERT_TRUE(c.expect("three\r\nQB>"));
    c.drain(300);
    std::string biggest;
    for (size_t i = before; i < c.rawPieces().size(); ++i)
        if (c.rawPieces()[i].size() > biggest.size()) biggest = c.rawPieces()[i];
    EXPECT_GE(count(biggest, "\r\n"), 3u) << biggest;
    EXPECT_GE(count(biggest, "QB>"), 2u) << biggest;
}

TEST_F(SimProxy, DelayPerPieceAndPlainPassing) {
    sim.knob("proxy", "off");
    loginAndRun();
    sim.knob("proxy_delay_ms", 300);
    c.mark();
    const auto t0 = std::chrono::steady_clock::now();
    c.sendLine("true");
    ASSERT_TRUE(c.expect("QB>"));
    EXPECT_GE(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
        300);
}

} // namespace
