#include "../inetutils_telnetd.h"
#include "platform/linkwatch.h"
#include "platform/netguard.h"
#include "platform/pump.h"
#include "platform/telnet.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qb;
using namespace std::chrono_literals;

namespace {

constexpr char IAC = char(255), DONT = char(254), DO = char(253), WONT = char(252), WILL = char(251),
               SB = char(250), SE = char(240), NOP = char(241);
constexpr char TTYPE = 24, NAWS = 31, ECHO_ = 1, SGA = 3, NEW_ENVIRON = 39, BINARY = 0;

// Takes a list rather than a string literal because the sequences contain zero bytes, at which a
// plain C string would end.
QByteArray bytes(std::initializer_list<char> list) {
    return QByteArray(list.begin(), int(list.size()));
}

// Polls done on the calling thread and runs the event loop between polls, which is what delivers
// queued signals. If done holds at once, no event is handled. A predicate that stays false turns
// this into "handle events for ms", which the tests use to show that nothing more arrives.
bool waitUntil(const std::function<bool()>& done, int ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int listenLoopback(int backlog, quint16* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one and runs cannot clash over a
    // fixed number; getsockname below reads back which it was.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int acceptWithin(int listener, int ms) {
    pollfd p{listener, POLLIN, 0};
    // The poll bounds the wait: without it, a client that never connects would block accept, and
    // with it the thread, for good.
    if (::poll(&p, 1, ms) != 1) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads from fd into got until it holds all needles or ms passed.
void readInto(QByteArray& got, int fd, const QList<QByteArray>& needles, int ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The search covers everything gathered so far, so a needle split over two recv calls is still
    // found, and one that came in with an earlier call for the same buffer counts at once.
    auto complete = [&] {
        for (const auto& n : needles)
            if (!got.contains(n)) return false;
        return true;
    };
    while (!complete()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout, a closed connection and an error all just end the loop; the caller judges by
        // what got holds.
        if (::poll(&p, 1, int(left)) != 1) break;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, int(n));
    }
}

QByteArray readUntil(int fd, const QList<QByteArray>& needles, int ms = 3000) {
    QByteArray got;
    readInto(got, fd, needles, ms);
    return got;
}

void sendAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // client that has gone into an error return instead of a SIGPIPE that would kill the test
        // process.
        const ssize_t n = ::send(fd, p, size_t(left), MSG_NOSIGNAL);
        if (n <= 0) return;
        p += n;
        left -= n;
    }
}

// A loopback peer that accepts connections and runs a script on each, on its own thread.
class Peer {
  public:
    explicit Peer(int connections = 1) {
        listener_ = listenLoopback(8, &port);
        connections_ = connections;
    }
    ~Peer() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    void serve(std::function<void(int fd, int index)> script) {
        thread_ = std::thread([this, script] {
            for (int i = 0; i < connections_; ++i) {
                const int fd = acceptWithin(listener_, 5000);
                if (fd < 0) return;
                script(fd, i);
                // What the client sent unread (its option requests) would turn the close into a
                // reset, which may take the last data with it.
                char sink[4096];
                pollfd p{fd, POLLIN, 0};
                while (::poll(&p, 1, 20) == 1 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
                ::close(fd);
            }
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    quint16 port = 0;

  private:
    int listener_ = -1;
    int connections_ = 1;
    std::thread thread_;
};

// The client with everything its signals said, in order.
struct Harness {
    TelnetClient client;
    QByteArray received;
    QStringList events; // "data" and "down" in arrival order
    // Written on the connecting thread without a lock; tests read it after that thread has ended.
    int connected = 0;
    int disconnected = 0;
    std::thread::id connectedOn;
    bool piecesOnMainThread = true;

    Harness() {
        // The direct connection runs this on whichever thread emits, so connectedOn records the
        // emitting thread rather than the one that owns the client.
        QObject::connect(
            &client, &TelnetClient::OnConnected, &client,
            [this] {
                ++connected;
                connectedOn = std::this_thread::get_id();
            },
            Qt::DirectConnection);
        // Without a context object the lambda also runs directly on the emitting thread, so
        // piecesOnMainThread checks that the client itself moves its data to the main thread.
        QObject::connect(&client, &TelnetClient::OnDataAvailable, [this](const QByteArray& piece) {
            if (QThread::currentThread() != qApp->thread()) piecesOnMainThread = false;
            received += piece;
            events << "data";
        });
        QObject::connect(&client, &TelnetClient::OnDisconnected, [this] {
            ++disconnected;
            events << "down";
        });
    }

    // Connect on a worker, as the program does.
    void connectTo(quint16 port) {
        client.Host = "127.0.0.1";
        client.Port = port;
        // An exception that leaves a thread function ends the program, so it is carried over and
        // thrown again on the calling thread, where EXPECT_THROW can see it.
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                client.Connect();
            } catch (...) {
                error = std::current_exception();
            }
        });
        // Has to be read before join(), after which get_id() no longer names the thread.
        workerId = worker.get_id();
        // Blocks the main thread without running the event loop, so pieces that arrive meanwhile
        // stay queued until the test handles events.
        worker.join();
        if (error) std::rethrow_exception(error);
    }
    std::thread::id workerId;
};

// An executable login script in dir for a real telnetd to run.
QString WriteLoginScript(const QTemporaryDir& dir, const QByteArray& text) {
    const QString script = dir.filePath("login");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return QString();
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

// A real telnet server started as inetd would, on a connection the harness makes: the accepted
// socket is its standard input, output and error. Killed and reaped when it goes.
struct InetdServer {
    pid_t pid = -1;
    bool start(Harness& h, const QStringList& command) {
        quint16 port = 0;
        const int listener = listenLoopback(1, &port);
        if (listener < 0) return false;
        h.connectTo(port);
        const int conn = acceptWithin(listener, 3000);
        ::close(listener);
        if (conn < 0) return false;
        std::vector<QByteArray> args;
        for (const QString& a : command)
            args.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(conn, 0);
            ::dup2(conn, 1);
            ::dup2(conn, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(conn);
        return pid > 0;
    }
    ~InetdServer() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Real telnet servers need pseudo-terminals for their shells.
bool PtysAvailable() {
    const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pty < 0) return false;
    ::close(pty);
    return true;
}

} // namespace

TEST(TelnetClient, NegotiatesTerminalTypeAndWindowAndEscapesIacBothWays) {
    Peer peer;
    QByteArray negotiation, written;
    peer.serve([&](int fd, int) {
        sendAll(fd, bytes({IAC, DO, TTYPE, IAC, DO, NAWS, IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, DO,
                           NEW_ENVIRON}));
        // The subnegotiation below may be sent only once the client has agreed to the option. The
        // same buffer is used for both waits, since one recv can already bring later answers.
        readInto(negotiation, fd, {bytes({IAC, WILL, TTYPE})});
        sendAll(fd, bytes({IAC, SB, TTYPE, 1, IAC, SE}));
        // The window goes as two 16-bit numbers, high byte first: 0 250 is 250 columns and 0 50 is
        // 50 rows. 250 is also the value of SB, but inside a subnegotiation just 255 needs
        // doubling. In the terminal type exchange 1 asks for the name and 0 introduces it. These
        // replies must be drained here, or they would turn up in written.
        readInto(negotiation, fd,
                 {bytes({IAC, SB, TTYPE, 0}) + "dumb" + bytes({IAC, SE}),
                  bytes({IAC, SB, NAWS, 0, char(250), 0, 50, IAC, SE}), bytes({IAC, DO, SGA})});
        // Data with an escaped 0xFF and a command in the middle of it.
        sendAll(fd, "ab" + bytes({IAC, IAC}) + "c" + bytes({IAC, NOP}) + "d\r\n");
        written = readUntil(fd, {"y\r\n"});
    });
    Harness h;
    h.connectTo(peer.port);
    EXPECT_TRUE(h.client.Connected());
    EXPECT_EQ(h.connected, 1);
    EXPECT_EQ(h.connectedOn, h.workerId); // the connected event runs on the connecting thread

    ASSERT_TRUE(waitUntil([&] { return h.received.contains("d\r\n"); })) << h.received.toHex(' ').constData();
    // The doubled 0xFF arrives as one byte and the NOP vanishes. The literal is split because
    // "\xffcd" would be read as one long hex escape.
    EXPECT_EQ(h.received, QByteArray("ab\xff"
                                     "cd\r\n"));
    EXPECT_TRUE(h.piecesOnMainThread);
    h.client.WriteLn("x\xffy");
    // The script's thread fills negotiation and written, so both may be read only from here on.
    peer.join();

    EXPECT_TRUE(negotiation.contains(bytes({IAC, WILL, TTYPE})));
    EXPECT_TRUE(negotiation.contains(bytes({IAC, WILL, NAWS})));
    EXPECT_TRUE(negotiation.contains(bytes({IAC, SB, NAWS, 0, char(250), 0, 50, IAC, SE})));
    EXPECT_TRUE(negotiation.contains(bytes({IAC, SB, TTYPE, 0}) + "dumb" + bytes({IAC, SE})));
    EXPECT_TRUE(negotiation.contains(bytes({IAC, DO, ECHO_})));
    EXPECT_TRUE(negotiation.contains(bytes({IAC, DO, SGA})));
    // An option the client does not support must be refused explicitly, not just left unanswered.
    EXPECT_TRUE(negotiation.contains(bytes({IAC, WONT, NEW_ENVIRON})));
    EXPECT_FALSE(negotiation.contains(bytes({IAC, WILL, NEW_ENVIRON})));
    EXPECT_EQ(written, QByteArray("x\xff\xffy\r\n"));
    h.client.Disconnect();
}

// busybox telnetd, the receiver's own server, on a pty with a login script of ours.
TEST(TelnetClient, RealTelnetdSeesTheWideWindowAndOurBytes) {
    const QString busybox = QStandardPaths::findExecutable("busybox");
    ASSERT_FALSE(busybox.isEmpty()) << "busybox-static is missing";
    if (!PtysAvailable()) GTEST_SKIP() << "no pseudo-terminals on this machine, telnetd cannot run";
    QTemporaryDir dir;
    const QString script = WriteLoginScript(dir, "#!" + busybox.toUtf8() +
                " sh\n"
                // telnetd starts the login while the window size may still be on its way
                "i=0; while [ $i -lt 100 ] && [ \"$(stty size 2>/dev/null)\" != '50 250' ]; do\n"
                "  usleep 20000; i=$((i+1)); done\n"
                "printf 'SIZE=%s\\r\\n' \"$(stty size)\"\n"
                "printf 'login: '\n"
                "read -r line\n"
                "printf 'HEX=%s\\r\\n' \"$(printf '%s' \"$line\" | od -An -tx1 | tr -d ' \\n')\"\n"
                "printf 'FF=<\\377>\\r\\n'\n"
                "sleep 10\n");
    ASSERT_FALSE(script.isEmpty());
    Harness h;
    InetdServer server;
    ASSERT_TRUE(server.start(h, {busybox, "telnetd", "-i", "-f", "/dev/null", "-l", script}));

    EXPECT_TRUE(waitUntil([&] { return h.received.contains("login: "); }, 5000)) << h.received.constData();
    EXPECT_TRUE(h.received.contains("SIZE=50 250")) << h.received.constData();
    h.client.WriteLn("ab\xff"
                     "c");
    EXPECT_TRUE(waitUntil([&] { return h.received.contains("FF=<"); }, 5000)) << h.received.constData();
    EXPECT_TRUE(h.received.contains("HEX=6162ff63")) << h.received.constData();
    EXPECT_TRUE(h.received.contains("FF=<\xff>")) << h.received.toHex().constData();
    EXPECT_FALSE(h.received.contains("\xff\xff"));
    h.client.Disconnect();
}

// BINARY is asked for both ways at once, before the server says anything, and never waited for;
// the line end follows what the server answered: CR alone once it took BINARY from us.
TEST(TelnetClient, AsksForBinaryAtOnceAndEndsLinesByTheServersAnswer) {
    struct Case {
        const char* name;
        QByteArray answer;
        QByteArray written; // WriteLn("ab"), then WriteLn("") (an sfdisk answer)
    };
    const Case cases[] = {
        {"agrees", bytes({IAC, DO, BINARY, IAC, WILL, BINARY}), "ab\r\r"},
        {"agrees to our side only", bytes({IAC, DO, BINARY}), "ab\r\r"},
        {"refuses", bytes({IAC, DONT, BINARY, IAC, WONT, BINARY}), "ab\r\n\r\n"},
        {"never answers", QByteArray(), "ab\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        QByteArray asked, written;
        peer.serve([&](int fd, int) {
            readInto(asked, fd, {bytes({IAC, WILL, BINARY}), bytes({IAC, DO, BINARY})});
            sendAll(fd, c.answer + "go\r\n");
            readInto(written, fd, {"ab"});
            readInto(written, fd, {c.written}, 500);
        });
        Harness h;
        h.connectTo(peer.port);
        ASSERT_TRUE(waitUntil([&] { return h.received.contains("go"); }));
        EXPECT_EQ(h.client.BinaryOut(), c.written.endsWith("\r\r"));
        h.client.WriteLn("ab");
        h.client.WriteLn("");
        peer.join();
        EXPECT_TRUE(asked.contains(bytes({IAC, WILL, BINARY})));
        EXPECT_TRUE(asked.contains(bytes({IAC, DO, BINARY})));
        // After the answers to the server's requests, only the text and its line ends.
        const qsizetype at = written.indexOf("ab");
        ASSERT_GE(at, 0) << written.toHex(' ').constData();
        EXPECT_EQ(written.mid(at), c.written) << written.toHex(' ').constData();
        h.client.Disconnect();
    }
}

// busybox telnetd drops the NUL that ends a read: no write of ours may end with one, or the rest of
// an option command read after it reaches the login prompt as text. Our first write, the requests
// for BINARY (option 0), would.
TEST(TelnetClient, FirstWriteDoesNotEndInANulByte) {
    Peer peer;
    QByteArray first;
    peer.serve([&](int fd, int) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) != 1) return;
        ::usleep(50000); // the whole write is in
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) first = QByteArray(buf, int(n));
        sendAll(fd, "go\r\n");
    });
    Harness h;
    h.connectTo(peer.port);
    ASSERT_TRUE(waitUntil([&] { return h.received.contains("go"); }));
    peer.join();
    EXPECT_TRUE(first.startsWith(bytes({IAC, WILL, BINARY, IAC, DO, BINARY}))) << first.toHex(' ').constData();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first.back(), '\0') << first.toHex(' ').constData();
    h.client.Disconnect();
}

// Every telnet and FTP socket gets keepalive and the bound on unanswered data, with the times the
// build uses (test builds scale them through QB_TEST_LINK_MS).
TEST(LinkWatch, SocketsCarryKeepaliveAndTheUserTimeout) {
    auto expectWatched = [](int fd, const LinkTimes& t) {
        int value = 0;
        socklen_t len = sizeof value;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &len), 0);
        EXPECT_EQ(value, 1);
        len = sizeof value;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, &len), 0);
        EXPECT_EQ(value, t.idleSec);
        len = sizeof value;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &value, &len), 0);
        EXPECT_EQ(value, t.intervalSec);
        len = sizeof value;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &value, &len), 0);
        EXPECT_EQ(value, t.probes);
        unsigned int timeout = 0;
        len = sizeof timeout;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, &len), 0);
        EXPECT_EQ(int(timeout), t.userTimeoutMs);
    };
    for (const char* scaled : {static_cast<const char*>(nullptr), "4000"}) {
        SCOPED_TRACE(scaled ? scaled : "release times");
        if (scaled)
            ::setenv("QB_TEST_LINK_MS", scaled, 1);
        else
            ::unsetenv("QB_TEST_LINK_MS");
        const LinkTimes t = CurrentLinkTimes();
        if (scaled) {
            EXPECT_EQ(t.userTimeoutMs, 4000);
            EXPECT_LE(t.idleSec + t.intervalSec * t.probes, 6);
        } else {
            // A dead link is noticed within about a minute, idle or in the middle of a write.
            EXPECT_LE(t.idleSec + t.intervalSec * t.probes, 60);
            EXPECT_LE(t.userTimeoutMs, 60000);
        }
        const int ftpSocket = OpenWatchedSocket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(ftpSocket, 0);
        expectWatched(ftpSocket, t);
        EXPECT_TRUE(::fcntl(ftpSocket, F_GETFD) & FD_CLOEXEC);
        ::close(ftpSocket);
#ifdef QB_TEST_HOOKS
        Peer peer;
        peer.serve([](int fd, int) { readUntil(fd, {"bye"}, 2000); });
        Harness h;
        h.connectTo(peer.port);
        expectWatched(h.client.TestSocket(), t);
        h.client.WriteLn("bye");
        peer.join();
        h.client.Disconnect();
#endif
    }
    ::unsetenv("QB_TEST_LINK_MS");
}

namespace {

// The login script both real servers run: it reads the password line as the shell would, prints
// its bytes, and tells whether the line end brought a second, empty line.
QByteArray LineProbeScript(const QString& busybox) {
    return "#!" + busybox.toUtf8() +
           " sh\n"
           "printf 'Password: '\n"
           "read -r line\n"
           "printf 'HEX=%s\\r\\n' \"$(printf '%s' \"$line\" | od -An -tx1 | tr -d ' \\n')\"\n"
           "if read -r -t 1 more; then printf 'EXTRA=%s\\r\\n' \"$more\"; else printf 'NOEXTRA\\r\\n'; fi\n"
           "printf '\\344\\366\\374=LATIN1\\r\\n'\n"
           "sleep 10\n";
}

} // namespace

// A Latin-1 password reaches the login program whole and as one line on a server that honours
// BINARY (inetutils telnetd: without it the eighth bit is cut off and CR LF counts twice in binary
// mode) and on busybox telnetd, which never answers; the server's Latin-1 output comes back whole.
TEST(TelnetClient, Latin1LineArrivesWholeAndOnceOnRealServers) {
    const QString busybox = QStandardPaths::findExecutable("busybox");
    ASSERT_FALSE(busybox.isEmpty()) << "busybox-static is missing";
    if (!PtysAvailable()) GTEST_SKIP() << "no pseudo-terminals on this machine, telnetd cannot run";
    QTemporaryDir dir;
    const QString script = WriteLoginScript(dir, LineProbeScript(busybox));
    ASSERT_FALSE(script.isEmpty());
    struct Server {
        const char* name;
        QStringList argv;
    };
    std::vector<Server> servers = {
        {"busybox telnetd", {busybox, "telnetd", "-i", "-f", "/dev/null", "-l", script}}};
    const QString inetutils = InetutilsTelnetd();
    if (!inetutils.isEmpty()) servers.push_back({"inetutils telnetd", {inetutils, "-h", "-E", script}});
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        Harness h;
        InetdServer telnetd;
        ASSERT_TRUE(telnetd.start(h, server.argv));

        EXPECT_TRUE(waitUntil([&] { return h.received.contains("Password: "); }, 5000))
            << h.received.toHex(' ').constData();
        h.client.WriteLn("p\xe4ssw\xf6rd");
        EXPECT_TRUE(waitUntil([&] { return h.received.contains("=LATIN1"); }, 5000))
            << h.received.toHex(' ').constData();
        EXPECT_TRUE(h.received.contains("HEX=70e4737377f67264")) << h.received.constData();
        EXPECT_TRUE(h.received.contains("NOEXTRA")) << h.received.constData();
        EXPECT_TRUE(h.received.contains("\xe4\xf6\xfc=LATIN1")) << h.received.toHex(' ').constData();
        h.client.Disconnect();
    }
    if (inetutils.isEmpty())
        GTEST_SKIP()
            << "inetutils telnetd is not unpacked (scripts/install-deps does it): only busybox telnetd ran";
}

TEST(TelnetClient, RefusedConnectionThrowsAndStaysDown) {
    quint16 port = 0;
    const int fd = listenLoopback(1, &port);
    ::close(fd); // nothing listens there any more
    Harness h;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(h.connectTo(port), TelnetError);
    // No retry up to the connect limit (30 s): a loaded machine still answers in seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_FALSE(h.client.Connected());
    EXPECT_EQ(h.connected, 0);
    EXPECT_THROW(h.client.WriteLn("ls"), TelnetError);
    h.client.Disconnect(); // safe when nothing stands
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(h.disconnected, 0);
}

TEST(TelnetClient, PeerClosingMidLineDeliversTheTailThenDisconnects) {
    // signal returns the previous handler, so this sets the default action and at the same time
    // proves that nothing had been ignoring SIGPIPE.
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL); // a SIGPIPE would end this test process
    Peer peer;
    // The script returns right after sending, so the close follows a line without an end, and
    // those bytes must still be delivered.
    peer.serve([](int fd, int) { sendAll(fd, "line one\r\nQB>part of a li"); });
    Harness h;
    h.connectTo(peer.port);
    peer.join();
    ASSERT_TRUE(waitUntil([&] { return h.disconnected > 0; }));
    EXPECT_EQ(h.received, QByteArray("line one\r\nQB>part of a li"));
    EXPECT_EQ(h.events.last(), "down");
    EXPECT_EQ(h.events.count("down"), 1);
    EXPECT_FALSE(h.client.Connected());
    // After a peer has closed, the kernel may accept a first send and fail only a later one, so
    // the client has to refuse from its own state, on the first attempt too.
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(h.client.WriteLn("echo still there"), TelnetError);
    h.client.Disconnect();
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(h.disconnected, 1);
}

#ifdef QB_TEST_HOOKS
TEST(TelnetClient, WriteOnABrokenSocketThrowsWithoutSigpipe) {
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL); // a SIGPIPE would end this test process
    Peer peer;
    // "never" is not sent, so this just holds the connection open until the client closes it or a
    // second has passed.
    peer.serve([](int fd, int) { readUntil(fd, {"never"}, 1000); });
    Harness h;
    h.connectTo(peer.port);
    // The socket is shut for writing under the client: the next send fails with EPIPE.
    ASSERT_EQ(::shutdown(h.client.TestSocket(), SHUT_WR), 0);
    EXPECT_THROW(h.client.WriteLn("reboot"), TelnetError);
    EXPECT_THROW(h.client.WriteLn("reboot"), TelnetError);
    h.client.Disconnect();
}
#endif

namespace {
// A listener whose accept queue is full: a connect to it hangs in the handshake.
struct FullListener {
    int fd = -1;
    quint16 port = 0;
    std::vector<int> fillers;
    bool full = false;
    FullListener() {
        // With a backlog of 0, Linux still queues one finished connection and then drops further
        // handshakes without an answer.
        fd = listenLoopback(0, &port);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        for (int i = 0; i < 8 && !full; ++i) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(s);
            pollfd p{s, POLLOUT, 0};
            // A connect that finishes makes its socket writable, so a poll that times out means
            // the handshake is stuck. Typically the first socket becomes writable and a later one
            // does not, which sets full.
            full = ::poll(&p, 1, 100) == 0;
        }
    }
    ~FullListener() {
        for (int s : fillers)
            ::close(s);
        ::close(fd);
    }
};
} // namespace

TEST(TelnetClient, ConnectToAListenerThatNeverAcceptsIsCancelledAtOnce) {
    struct Case {
        const char* how;
        std::function<void(TelnetClient&)> stop;
    };
    const Case cases[] = {
        {"CancelConnect", [](TelnetClient& c) { c.CancelConnect(); }},
        {"Disconnect", [](TelnetClient& c) { c.Disconnect(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        FullListener hung;
        ASSERT_TRUE(hung.full) << "could not fill the accept queue";
        Harness h;
        h.client.Host = "127.0.0.1";
        h.client.Port = hung.port;
        auto result = std::async(std::launch::async, [&] { h.client.Connect(); });
        EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout); // still connecting
        const auto t0 = std::chrono::steady_clock::now();
        c.stop(h.client);
        // Well before the connect's own limit (30 s), and with no poll of a second or more.
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
        EXPECT_THROW(result.get(), TelnetError);
        EXPECT_FALSE(h.client.Connected());
        EXPECT_EQ(h.connected, 0);
    }
}

TEST(TelnetClient, ConnectGivesUpAtItsOwnLimit) {
    FullListener hung;
    ASSERT_TRUE(hung.full);
    Harness h;
    h.client.ConnectTimeoutMs = 300;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(h.connectTo(hung.port), TelnetError);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 10s); // the limit set, not the default 30 s
}

TEST(TelnetClient, OnePassOfEventProcessingTakesInEveryPieceReceived) {
    Peer peer;
    QByteArray sent;
    for (int i = 0; i < 300; ++i)
        sent += "line " + QByteArray::number(i) + "\r\n";
    peer.serve([&](int fd, int) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // 37 bytes do not match the line length, so pieces break in the middle of lines, and
        // TCP_NODELAY sends them without waiting to merge them.
        for (int i = 0; i < sent.size(); i += 37)
            sendAll(fd, sent.mid(i, 37));
    });
    Harness h;
    h.connectTo(peer.port);
    peer.join();
    std::this_thread::sleep_for(300ms); // the reader takes everything in; nothing handled yet
    // The main thread has only blocked so far, so everything received must still be queued.
    EXPECT_TRUE(h.received.isEmpty());
    ProcessMessages();
    EXPECT_EQ(h.received, sent);
    // The peer has closed by now, so the same single pass must also deliver the disconnect, after
    // the last data.
    EXPECT_EQ(h.disconnected, 1);
    EXPECT_EQ(h.events.last(), "down");
    EXPECT_TRUE(h.piecesOnMainThread);
}

TEST(TelnetClient, DisconnectDropsUnhandledPiecesAndReportsOnce) {
    Peer peer;
    peer.serve([](int fd, int) {
        sendAll(fd, "unwanted output\r\n");
        readUntil(fd, {"never"}, 1000);
    });
    Harness h;
    h.connectTo(peer.port);
    // Time for the output to arrive, without running the event loop, so that it is waiting when
    // Disconnect comes.
    std::this_thread::sleep_for(100ms);
    h.client.Disconnect();
    EXPECT_FALSE(h.client.Connected());
    h.client.Disconnect();
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(h.received.isEmpty());
    EXPECT_EQ(h.disconnected, 1);
    EXPECT_THROW(h.client.WriteLn("ls"), TelnetError);
}

TEST(TelnetClient, AQuickReconnectIsNotUndoneByTheOldDisconnect) {
    Peer peer(2);
    peer.serve([](int fd, int index) {
        sendAll(fd, "hello " + QByteArray::number(index) + "\r\n");
        readUntil(fd, {"bye\r\n"}, 3000);
    });
    Harness h;
    h.connectTo(peer.port);
    // Ends the first script, which lets the peer go on to accept the second connection.
    h.client.WriteLn("bye");
    h.client.Disconnect();  // its report is still queued ...
    h.connectTo(peer.port); // ... when the new connection stands
    ASSERT_TRUE(waitUntil([&] { return h.received.contains("hello 1"); }));
    EXPECT_FALSE(h.received.contains("hello 0"));
    EXPECT_EQ(h.connected, 2);
    // The old report was dropped, not merely delayed: the wait above has run the event loop.
    // Delivered now, it would look like the loss of the new connection.
    EXPECT_EQ(h.disconnected, 0);
    EXPECT_TRUE(h.client.Connected());
    h.client.WriteLn("bye");
    peer.join();
    // This one comes from the peer closing after "bye" and belongs to the live connection, so it
    // must be reported.
    ASSERT_TRUE(waitUntil([&] { return h.disconnected == 1; }));
    EXPECT_FALSE(h.client.Connected());
}

#ifdef QB_TEST_HOOKS
// The reconnect loop's Connect clears the last connection while the user's Disconnect is still
// closing it: the new connection must not start before the old reader has ended, or that reader,
// ending late, marks the new connection down.
TEST(TelnetClient, ConnectDuringADisconnectWaitsForTheOldReader) {
    Peer peer(2);
    peer.serve([](int fd, int index) {
        if (index == 1) sendAll(fd, "second\r\n");
        readUntil(fd, {"never"}, 1500);
    });
    Harness h;
    std::atomic<bool> slowEnd{true}; // the first reader ends slowly
    h.client.TestReaderEnding = [&] {
        // exchange lets just the first reader see true; the second ends without a delay.
        if (slowEnd.exchange(false)) std::this_thread::sleep_for(300ms);
    };
    h.connectTo(peer.port);
    std::thread closer([&] { h.client.Disconnect(); });
    std::this_thread::sleep_for(100ms); // the closer now waits for the reader
    // About 200 of the first reader's 300 ms are left here, so this Connect overlaps the
    // Disconnect on the other thread.
    h.connectTo(peer.port);
    closer.join();
    EXPECT_TRUE(h.client.Connected());
    ASSERT_TRUE(waitUntil([&] { return h.received.contains("second"); })) << h.received.constData();
    EXPECT_NO_THROW(h.client.WriteLn("still there"));
    h.client.Disconnect();
    peer.join();
}
#endif

TEST(TelnetClient, ConnectWhileConnectedIsRefused) {
    Peer peer;
    peer.serve([](int fd, int) { readUntil(fd, {"never"}, 1000); });
    Harness h;
    h.connectTo(peer.port);
    // The refused attempt must leave the standing connection untouched, as the next line checks.
    EXPECT_THROW(h.connectTo(peer.port), TelnetError);
    EXPECT_TRUE(h.client.Connected());
    h.client.Disconnect();
}

#ifdef QB_TEST_HOOKS
TEST(NetGuard, TestBuildsAllowLoopbackOnly) {
    struct Case {
        const char* address;
        bool allowed;
    };
    // All of 127.x.x.x counts as loopback, not just 127.0.0.1. An IPv4 address mapped into IPv6 is
    // judged by the IPv4 part, so the ::ffff: prefix alone decides nothing.
    const Case cases[] = {{"127.0.0.1", true},        {"127.1.2.3", true},   {"10.0.0.1", false},
                          {"192.168.1.1", false},     {"::1", true},         {"::ffff:127.0.0.1", true},
                          {"::ffff:10.0.0.1", false}, {"2001:db8::1", false}};
    for (const Case& c : cases) {
        // Large and aligned enough for either family, which sa_family then tells apart.
        sockaddr_storage s{};
        if (QByteArray(c.address).contains(':')) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&s);
            a->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &a->sin6_addr), 1);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&s);
            a->sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.address, &a->sin_addr), 1);
        }
        EXPECT_EQ(NetAddressAllowed(reinterpret_cast<sockaddr*>(&s)), c.allowed) << c.address;
    }
}
#endif
