// The telnet login and the shell prompt, end to end against the simulated receiver.
#include "core/messages.h"
#include "program_fixture.h"
#include "receivererror.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

class Login : public ProgramTest {};

// A connect that finds nobody ends with its polls (4 s); the margin is for a loaded machine. A wait
// on the login limit (20 s) or on the system's own connect timeout (minutes) still shows.
constexpr qint64 kConnectBoundMs = TForm1::kConnectPolls * TForm1::kPollMs + 10000;
static_assert(kConnectBoundMs < TForm1::kLoginLimitMs);

TEST_F(Login, LogsInAndRunsCommandsOnTheirOwnPrompt) {
    START_RECEIVER_OR_SKIP();
    ASSERT_EQ(Form1->TELNETConnect(), 0);
    EXPECT_TRUE(Form1->Watch.LoginOk);
    EXPECT_TRUE(Form1->TelnetConnected);

    Form1->RunCommand("echo qb-one > /tmp/one");
    // The file is read as soon as RunCommand returns, so this holds because the call waits until
    // the shell has finished.
    EXPECT_EQ(receiver.file("/tmp/one"), "qb-one\n");
    EXPECT_TRUE(receiver.commandLog().contains("echo qb-one > /tmp/one"));

    // A command that takes a moment: the wait must end on its own prompt, not an earlier one.
    QElapsedTimer t;
    t.start();
    Form1->RunCommand("sleep 1; echo qb-two > /tmp/two");
    // The sleep takes 1000 ms, and 900 leaves a little slack. A wait that ended on a prompt left
    // over from the first command would return almost at once.
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(receiver.file("/tmp/two"), "qb-two\n");

    const QString password = scenario.password;
    EXPECT_THAT(log().toStdString(), Not(HasSubstr(password.toStdString())));
    for (const QString& line : receiver.commandLog())
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
}

TEST_F(Login, WrongPasswordIsRefused) {
    START_RECEIVER_OR_SKIP();
    Form1->Password->setText("not-the-password");
    // Result 2 stands for a refused login, as against 1 in the tests below, where no usable
    // connection came about.
    EXPECT_EQ(Form1->TELNETConnect(), 2);
    EXPECT_FALSE(Form1->Watch.LoginOk);
    EXPECT_THAT(log().toStdString(), Not(HasSubstr("not-the-password")));
}

TEST_F(Login, NoReceiverGivesResultOneWithinThePolls) {
    // Nothing listens on port 23 in this namespace.
    if (!qb::sim::SimReceiver::unavailableReason().isEmpty())
        GTEST_SKIP() << "needs a private network namespace";
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Form1->TELNETConnect(), 1);
    EXPECT_LT(t.elapsed(), kConnectBoundMs);
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
    EXPECT_FALSE(Form1->TelnetConnected);
}

TEST_F(Login, ListenerThatNeverAcceptsGivesResultOne) {
    START_RECEIVER_OR_SKIP();
    receiver.knob("hold_port_23", 1);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Form1->TELNETConnect(), 1);
    EXPECT_LT(t.elapsed(), kConnectBoundMs);
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
    // The receiver back: a new connection works, so nothing was left behind.
    receiver.knob("hold_port_23", 0);
    EXPECT_EQ(Form1->TELNETConnect(), 0);
}

TEST_F(Login, PeerThatHangsUpAtTheLoginPromptGivesResultFourWithoutABox) {
    if (!qb::sim::SimReceiver::unavailableReason().isEmpty())
        GTEST_SKIP() << "needs a private network namespace";
    // A peer that prints its login prompt and hangs up at once: the answer finds no connection.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    int one = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(23);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    std::thread peer([server] {
        const int c = ::accept(server, nullptr, nullptr);
        if (c < 0) return;
        const char prompt[] = "receiver login: ";
        (void)!::write(c, prompt, sizeof prompt - 1);
        ::close(c);
    });
    EXPECT_EQ(Form1->TELNETConnect(), 4);
    peer.join();
    ::close(server);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front().text.toStdString();
    EXPECT_THAT(log().toStdString(), HasSubstr("no answer sent"));
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
}

// A connection that breaks during the login, telnet's or FTP's, is told as a broken connection
// that changed nothing, not as a wrong address, login or password.
TEST_F(Login, ConnectionCutDuringTheLoginSaysSo) {
    START_RECEIVER_OR_SKIP();
    struct Case {
        const char* name;
        const char* knob;
        int value;
        const char* says;
    };
    const std::vector<Case> cases = {
        // The shell's connection drops right after the prompt setting reached the shell.
        {"telnet", "drop_after_lines", 1, qb::msg::LoginConnectionLost},
        // The FTP server closes at the password, without a reply.
        {"FTP", "ftp_drop_at_cmd", 2, qb::msg::FtpLoginConnectionLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        receiver.clearFtpLog();
        receiver.knob(c.knob, c.value);
        QString shown;
        try {
            if (!Form1->TempDirAndConnect(0)) shown = ui.boxes.empty() ? QString() : ui.boxes.back().text;
        } catch (const std::exception& e) {
            shown = QString::fromStdString(e.what());
        }
        receiver.knob(c.knob, 0);
        EXPECT_TRUE(shown.startsWith(c.says)) << shown.toStdString();
        EXPECT_THAT(shown.toStdString(), Not(HasSubstr("password")));
        EXPECT_THAT(shown.toStdString(), HasSubstr("nothing on the receiver was changed"));
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
        EXPECT_TRUE(Form1->isEnabled());
        Form1->TempDirAndConnect(1);
    }
    // A later operation opens a new connection cleanly.
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    Form1->TempDirAndConnect(1);
}

TEST_F(Login, DroppedConnectionEndsTheWaitWithAnError) {
    START_RECEIVER_OR_SKIP();
    ASSERT_EQ(Form1->TELNETConnect(), 0);
    receiver.knob("drop_after_lines", 1);
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(Form1->RunCommand("sleep 30"), ConnectionLost);
    // Well before the command's own end: the drop ended the wait, not the prompt after 30 s.
    EXPECT_LT(t.elapsed(), 20000);
}

TEST_F(Login, StrayPromptDoesNotEndTheNextWait) {
    START_RECEIVER_OR_SKIP();
    ASSERT_EQ(Form1->TELNETConnect(), 0);
    // An empty line makes the shell print one more prompt, which arrives while the next command runs.
    Form1->ShellLine("");
    QElapsedTimer t;
    t.start();
    Form1->RunCommand("sleep 1; echo late > /tmp/late");
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(receiver.file("/tmp/late"), "late\n");
    // Exactly one empty line reached the shell, the one from ShellLine: neither the login nor
    // RunCommand adds a blank line of its own.
    EXPECT_EQ(receiver.commandLog().count(QString()), 1);
}

class LoginThroughProxy : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoginThroughProxy, LoginAndCommands) {
    scenario.proxy = true;
    scenario.knobs["proxy"] = GetParam();
    START_RECEIVER_OR_SKIP();
    ASSERT_EQ(Form1->TELNETConnect(), 0);
    // Several commands in a row, so that a prompt misread in one round shows up as a missing file
    // in that round or the next.
    for (int i = 0; i < 3; ++i) {
        const QString cmd = QString("echo piece%1 > /tmp/p%1").arg(i);
        Form1->RunCommand(cmd);
        EXPECT_EQ(receiver.file(QString("/tmp/p%1").arg(i)), QString("piece%1\n").arg(i).toLatin1());
    }
    // Without this the test could pass with the proxy out of the path.
    EXPECT_GT(receiver.proxyPiecesSent(), 0);
    EXPECT_THAT(log().toStdString(), Not(HasSubstr(scenario.password.toStdString())));
}

INSTANTIATE_TEST_SUITE_P(Cuts, LoginThroughProxy, ::testing::Values("onebyte", "coalesce", "random"));
