// The fragmenting proxy in front of telnetd.
#include "proxy.h"
#include "raw_telnet.h"
#include "sim_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

using qb::sim::Scenario;
using qb::sim::SimReceiver;

namespace {

// Counts matches that do not overlap, since the search resumes behind each hit: "aa" is found
// twice in "aaaa". what must not be empty, or the search would never move on.
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size()))
        ++n;
    return n;
}

// The proxy has to be asked for in the Scenario before start; its mode is then chosen by a knob on
// the running receiver, which each test does before it connects.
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
        ASSERT_TRUE(c.login("root", "tolvaksu"));
        // The shell drops the empty quotes, so the echoed line reads al''pha and only the output
        // reads alpha. The expected text can therefore not be matched by the echo.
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
    // Asks only for a majority: with 100 reads, at least 51 must hold a single byte.
    const auto ones = std::count(c.pieces().begin(), c.pieces().end(), size_t(1));
    EXPECT_GT(size_t(ones) * 2, c.pieces().size()) << "most reads should hold one byte";
    // However finely the input was cut, the receiver must have seen whole command lines. The login
    // name and password are not part of this log.
    EXPECT_EQ(sim.commandLog(), QStringList({"PS1=\"QB>\"", "echo al''pha; echo be''ta"}));
}

TEST_F(SimProxy, RandomCuts) {
    sim.knob("proxy", "random");
    loginAndRun();
    size_t bytes = 0;
    for (size_t n : c.pieces())
        bytes += n;
    // With at most 16 bytes in a piece, 1000 bytes need at least 63 pieces, which is above 1000 /
    // 16 = 62.
    EXPECT_GT(sim.proxyPiecesSent(), long(bytes / 16)) << "pieces are at most 16 bytes";
    EXPECT_LE(*std::max_element(c.pieces().begin(), c.pieces().end()), bytes);
}

TEST_F(SimProxy, CoalescesSeveralLinesIntoOnePiece) {
    sim.knob("proxy", "coalesce");
    ASSERT_TRUE(c.connect());
    // login waits for each prompt before it sends the next line, so this also shows that the proxy
    // lets a held piece go when the receiver falls quiet.
    ASSERT_TRUE(c.login("root", "tolvaksu"));
    // Reads made during the login are left out of the search for the biggest piece.
    const size_t before = c.rawPieces().size();
    // Three commands, each with its echo, output and prompt: one piece once the receiver is quiet.
    c.send("echo o''ne\r\necho t''wo\r\necho th''ree\r\n");
    ASSERT_TRUE(c.expect("three\r\nQB>"));
    c.drain(300);
    // The raw reads are compared because text() joins them and would hide where the pieces ended.
    std::string biggest;
    for (size_t i = before; i < c.rawPieces().size(); ++i)
        if (c.rawPieces()[i].size() > biggest.size()) biggest = c.rawPieces()[i];
    EXPECT_GE(count(biggest, "\r\n"), 3u) << biggest;
    EXPECT_GE(count(biggest, "QB>"), 2u) << biggest;
}

TEST_F(SimProxy, DelayPerPieceAndPlainPassing) {
    sim.knob("proxy", "off");
    loginAndRun();
    // Changed while the connection is open, so the delay must reach a session that already exists.
    sim.knob("proxy_delay_ms", 300);
    c.mark();
    const auto t0 = std::chrono::steady_clock::now();
    c.sendLine("true");
    ASSERT_TRUE(c.expect("QB>"));
    EXPECT_GE(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
        300);
}

// A reboot stops the proxy while it forwards: stop must not wait for a slow piece-by-piece send to
// finish, nor for a client that reads nothing.
TEST(FragmentingProxyStop, EndsAtOnceWhatEverThePumpsAreDoing) {
    QB_SIM_REQUIRE(); // fixed ports: only inside the private namespace
    struct Case {
        const char* name;
        qb::sim::ProxyMode mode;
        bool clientReads;
    };
    const Case cases[] = {
        {"one byte at a time to a reading client", qb::sim::ProxyMode::OneByte, true},
        {"whole pieces to a client that reads nothing", qb::sim::ProxyMode::Off, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int serverPort = 2401, proxyPort = 2402;
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(serverPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        // The receiver's side: a lot of output, then it stays connected.
        std::thread server([listener] {
            pollfd pf{listener, POLLIN, 0};
            if (::poll(&pf, 1, 3000) != 1) return;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            const std::string lot(8 << 20, 'x');
            size_t off = 0;
            while (off < lot.size()) {
                const ssize_t n = ::send(fd, lot.data() + off, lot.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += size_t(n);
            }
            ::close(fd);
        });
        qb::sim::FragmentingProxy proxy;
        proxy.setMode(c.mode);
        proxy.start(proxyPort, serverPort);
        RawTelnet client;
        ASSERT_TRUE(client.connect(proxyPort));
        std::atomic<bool> reading{c.clientReads};
        std::thread reader([&] {
            while (reading)
                client.drain(20);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the pump is busy now
        const auto t0 = std::chrono::steady_clock::now();
        auto stopped = std::async(std::launch::async, [&] { proxy.stop(); });
        const bool quick = stopped.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        reading = false;
        reader.join();
        client.close(); // frees a pump that stop could not
        stopped.get();
        server.join();
        ::close(listener);
        EXPECT_TRUE(quick);
        EXPECT_LT(tookMs, 1000);
    }
}

} // namespace
