/*
 * Plays a device's login dialogue into ResponseWatchers and checks the answers, the final state
 * and the log. Each test puts a watcher on a fresh FakeWatcherHost, which supplies the password
 * and records what is sent and logged. In the dialogue tests startLogin comes first, then
 * dataAvailable gets the text in pieces cut at arbitrary places. The shell's prompt ends the
 * login, and the line and prompt counts start from there.
 */
#include "fake_watcher_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using qb::ResponseWatchers;

namespace {

// pending means that the dialogue is still running. When it is false, ok tells a finished login
// from a refused one.
struct LoginCase {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> sent;
    bool pending;
    bool ok;
};

// One piece per byte is the hardest split: each keyword arrives cut up, and the answers must still
// be the same.
std::vector<std::string> bytes(const std::string& s) {
    std::vector<std::string> v;
    for (char c : s)
        v.emplace_back(1, c);
    return v;
}

// This setting contains the prompt text itself, so its echo looks much like the prompt that ends
// the login.
const std::string PS1 = "PS1=\"QB>\"";

} // namespace

TEST(Login, Dialogues) {
    // The bars mark where the text is cut into pieces and are not part of the dialogue.
    const std::string normal = "box login: |Password: |\r\n|\r\nBusyBox\r\n# |PS1=\"QB>\"\r\nQB>\x1b[6n";
    auto split = [](const std::string& s) {
        std::vector<std::string> v;
        std::size_t from = 0;
        for (std::size_t p; (p = s.find('|', from)) != std::string::npos; from = p + 1)
            v.push_back(s.substr(from, p - from));
        // Keeps the text after the last bar, which the loop does not reach: "a|b" gives "a" in the
        // loop and "b" here.
        v.push_back(s.substr(from));
        return v;
    };
    std::string joined = normal;
    joined.erase(std::remove(joined.begin(), joined.end(), '|'), joined.end());
    // The echo rows come in pairs: the same text leaves the login pending until a bare QB>
    // arrives. In the refused row the fresh login prompt gets no answer, so the name is not sent
    // again. If "incorrect" and the prompt share a line, the prompt wins.
    const LoginCase cases[] = {
        {"normal dialogue", split(normal), {"root", "s3cret", PS1}, false, true},
        {"one-byte pieces", bytes(joined), {"root", "s3cret", PS1}, false, true},
        {"empty line at step 3 sends the prompt setting",
         {"login: ", "Password: \r"},
         {"root", "s3cret", PS1},
         true,
         false},
        {"the prompt setting's echo does not end the login",
         {"login: ", "Password: ", "\r\n", "PS1=\"QB>\""},
         {"root", "s3cret", PS1},
         true,
         false},
        {"the next prompt after the echo does",
         {"login: ", "Password: ", "\r\n", "PS1=\"QB>\"", "\r\n", "QB>"},
         {"root", "s3cret", PS1},
         false,
         true},
        {"the prompt setting's echo cut by the shell's banner does not end the login",
         {"login: ", "Password: ", "\r\n", "PS1=\"BusyBox v1.35\r\n", "QB>\"\r\n", "~ # PS1=\"QB>\"\r\n"},
         {"root", "s3cret", PS1},
         true,
         false},
        {"the prompt after the cut echo does",
         {"login: ", "Password: ", "\r\n", "PS1=\"BusyBox v1.35\r\n", "QB>\"\r\n", "~ # PS1=\"QB>\"\r\n",
          "QB>\x1b[6n"},
         {"root", "s3cret", PS1},
         false,
         true},
        {"login incorrect",
         {"login: ", "Password: ", "\r\n", "\r\nLogin incorrect\r\n", "box login: "},
         {"root", "s3cret", PS1},
         false,
         false},
        {"incorrect as an unfinished line",
         {"login: ", "Password: ", "\r\n", "\r\nLogin incorrect"},
         {"root", "s3cret", PS1},
         false,
         false},
        {"incorrect and the prompt on one line is logged in",
         {"login: ", "Password: ", "\r\n", "incorrect QB>\r\n"},
         {"root", "s3cret", PS1},
         false,
         true},
        {"a repeated login prompt is answered once",
         {"login: ", "login: \r\n", "login: again"},
         {"root"},
         true,
         false},
        {"nothing before the login prompt is answered", {"Welcome\r\n", "\r\n"}, {}, true, false},
    };
    for (const auto& c : cases) {
        FakeWatcherHost host;
        ResponseWatchers w(host);
        w.startLogin();
        for (const auto& p : c.pieces)
            w.dataAvailable(p);
        EXPECT_EQ(host.sent, c.sent) << c.name;
        EXPECT_EQ(w.LoginPending, c.pending) << c.name;
        EXPECT_EQ(w.LoginOk, c.ok) << c.name;
        EXPECT_EQ(w.loggedIn(), c.ok && !c.pending) << c.name;
    }
}

TEST(Login, CountsStartAtZeroWhenTheLoginEnds) {
    FakeWatcherHost host;
    ResponseWatchers w(host);
    w.startLogin();
    // A line sent before the login ends is not counted, nor is the prompt that ends it. Otherwise
    // the first command afterwards would wait for the wrong prompt.
    w.shellLineSent("early");
    w.dataAvailable("login: ");
    w.dataAvailable("Password: ");
    w.dataAvailable("\r\n");
    w.dataAvailable("QB>");
    EXPECT_TRUE(w.loggedIn());
    EXPECT_EQ(w.linesSent(), 0);
    EXPECT_EQ(w.promptsSeen(), 0);
}

TEST(Login, SendFailureLeavesTheHandler) {
    FakeWatcherHost host;
    ResponseWatchers w(host);
    w.startLogin();
    host.sendFails = true;
    // The host's exception reaches the caller of dataAvailable instead of being swallowed.
    EXPECT_THROW(w.dataAvailable("login: "), std::runtime_error);
    EXPECT_EQ(w.LoginStep, 1);
}

TEST(Login, LogShowsEveryLineOnceAndNeverThePassword) {
    FakeWatcherHost host;
    ResponseWatchers w(host);
    w.startLogin();
    // a receiver that echoes the password, even cut over two pieces
    for (const char* p :
         {"box login: ", "root\r\n", "Password: ", "s3c", "ret\r\n", "PS1=\"QB>\"\r\n", "QB>"})
        w.dataAvailable(p);
    EXPECT_TRUE(w.loggedIn());
    // A prompt and the echo after it form one logged line. Masking works on the joined line, so
    // the password cut into "s3c" and "ret" is still found. The leading blanks come from the LF
    // left over after each CR.
    EXPECT_EQ(host.logged,
              (std::vector<std::string>{"box login: root", " Password: <hidden>", " PS1=\"QB>\"", " QB>"}));
    // Text without a line end is logged only on closing. QB> was logged when the login ended, so
    // it is not repeated in front of this text.
    w.dataAvailable("s3cret left over");
    w.connectionClosed();
    ASSERT_EQ(host.logged.size(), 5u);
    EXPECT_EQ(host.logged.back(), "<hidden> left over");
    for (const auto& l : host.logged)
        EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST(Login, Masking) {
    // Matches are taken from left to right without overlap: with "aa", "aaaaa" gives two masks and
    // one a left over. An empty password would match at each position, so it masks nothing.
    struct Case {
        std::string password, line, logged;
    } cases[] = {
        {"s3cret", "s3cret and s3cret", "<hidden> and <hidden>"},
        {"s3cret", "no secret here", "no secret here"},
        {"", "empty password masks nothing", "empty password masks nothing"},
        {"aa", "aaaaa", "<hidden><hidden>a"},
        {"pw", "pwpw", "<hidden><hidden>"},
    };
    for (const auto& c : cases) {
        FakeWatcherHost host;
        host.pass = c.password;
        ResponseWatchers w(host);
        EXPECT_EQ(w.masked(c.line), c.logged) << c.line;
    }
}

TEST(Login, ClosingLogsOnlyARealLeftover) {
    FakeWatcherHost host;
    ResponseWatchers w(host);
    w.startLogin();
    // After the CR ends the line, only the LF is left over, and closing must not log that as a
    // line of its own.
    w.dataAvailable("line\r\n");
    w.connectionClosed();
    EXPECT_EQ(host.logged, (std::vector<std::string>{"line"}));
    // the next connection starts with nothing pending
    w.startLogin();
    // A CR alone completes the line. "x" is logged without a leading blank, so the LF from the
    // previous connection is gone.
    w.dataAvailable("x\r");
    EXPECT_EQ(host.logged.back(), "x");
}
