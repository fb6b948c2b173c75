/*
 * Checks FtpClient against a real FTP server process on the loopback address. FtpPeer starts the
 * server and learns its port, then a Session points a client at that port and records its signals,
 * so a test creates the peer first. Results are compared from three sides: what the client throws
 * or signals, which commands and connections the server logged, and which files lie at either end.
 * Many tests finish by checking that the server saw a single connection, since a lost session has
 * to be reported and not quietly replaced by a new login.
 */
#include "platform/ftp.h"
#include "platform/pump.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qb;
using namespace std::chrono_literals;

namespace {

// pyftpdlib under the system python on an ephemeral loopback port, rooted in a temporary folder.
class FtpPeer {
  public:
    // The folders are made before the server starts because it takes root as its home. The server
    // prints its port as its first line; if none comes within ten seconds, port stays 0, which the
    // first test asserts against.
    explicit FtpPeer(const QStringList& options = {}) {
        root = dir.filePath("root");
        QDir().mkpath(root + "/var/etc");
        QDir().mkpath(root + "/tmp");
        QDir().mkpath(root + "/empty");
        logPath = dir.filePath("server.log");
        // Sends the server's error output on to the test's own, so a Python failure can be read
        // there, and keeps it out of the channel that carries the port.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start("/usr/bin/python3", QStringList{QB_SOURCE_DIR "/tests/platform/ftp_server.py", "--root",
                                                      root, "--log", logPath} +
                                              options);
        if (process.waitForReadyRead(10000)) port = quint16(process.readLine().trimmed().toUInt());
    }
    // Waits for the process to end before the members go, so the server no longer writes to the
    // temporary folder when dir removes it.
    ~FtpPeer() {
        process.kill();
        process.waitForFinished(3000);
    }
    // Read from disk on each call, so a loop can poll it while the server is still writing.
    // Splitting leaves an empty entry after the last line end, which is dropped; a log that cannot
    // be opened gives an empty list.
    QStringList log() const {
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        lines.removeAll(QString());
        return lines;
    }
    // Counts entries that equal "CONNECT" as a whole, so "DISCONNECT" lines are not included.
    int connections() const { return int(log().count("CONNECT")); }
    // Keeps the client's commands without their mark: "CMD TYPE I" becomes "TYPE I". Connection
    // events are left out, so indexes and counts refer to commands alone.
    QStringList commands() const {
        QStringList out;
        for (const QString& line : log())
            if (line.startsWith("CMD ")) out << line.mid(4);
        return out;
    }
    // The path is relative to the server's root and its folder has to exist, as QFile creates
    // files but not folders.
    void write(const QString& path, const QByteArray& data) const {
        QFile f(root + "/" + path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    // "<missing>" keeps an absent file apart from an empty one, which reads as an empty array.
    QByteArray read(const QString& path) const {
        QFile f(root + "/" + path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    QString root, logPath;
    QProcess process;
    quint16 port = 0;
};

QByteArray randomBytes(int size) {
    QByteArray data(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. Drawing from
    // all 256 values puts line ends and zero bytes into the data, which a text-mode transfer could
    // alter.
    QRandomGenerator gen(42);
    for (int i = 0; i < size; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

// The client with what its signals said.
struct Session {
    FtpClient ftp;
    int connected = 0, disconnected = 0;
    QList<qint64> work;
    QStringList logLines;
    QTemporaryDir local;

    // Sets up the client but does not connect, so a test can still change the settings and decide
    // when the login happens.
    explicit Session(const FtpPeer& peer, const QString& password = "pw") {
        ftp.Host = "127.0.0.1";
        ftp.Port = peer.port;
        ftp.Username = "root";
        ftp.Password = password;
        QObject::connect(&ftp, &FtpClient::OnConnected, [this] { ++connected; });
        QObject::connect(&ftp, &FtpClient::OnDisconnected, [this] { ++disconnected; });
        QObject::connect(&ftp, &FtpClient::OnWork, [this](qint64 n) { work << n; });
        QObject::connect(&ftp, &FtpClient::OnLog, [this](const QString& line) { logLines << line; });
    }
    QString localPath(const QString& name) const { return local.filePath(name); }
    // Returns the full local path, so that the call can stand directly as the first argument of
    // Put.
    QString writeLocal(const QString& name, const QByteArray& data) const {
        QFile f(localPath(name));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return f.fileName();
    }
    QByteArray readLocal(const QString& name) const {
        QFile f(localPath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

// Turns a thrown FtpError into its text, and no error into "<no error>", so both outcomes can be
// compared as strings. code is written only when something was thrown; after a call without an
// error it keeps its former value. Other exception types pass through and fail the test.
std::string errorOf(const std::function<void()>& call, int* code = nullptr) {
    try {
        call();
    } catch (const FtpError& e) {
        if (code) *code = e.ReplyCode();
        return e.what();
    }
    return "<no error>";
}

} // namespace

TEST(FtpClient, RefusedLoginThrowsTheServerReplyThenAGoodLoginWorks) {
    FtpPeer peer;
    ASSERT_NE(peer.port, 0);
    Session bad(peer, "wrong");
    int code = 0;
    const std::string message = errorOf([&] { bad.ftp.Connect(); }, &code);
    // rfind with position 0 matches only at the start, so this asks whether the message begins
    // with the reply code.
    EXPECT_EQ(message.rfind("530 ", 0), 0u) << message;
    EXPECT_EQ(code, 530);
    EXPECT_FALSE(bad.ftp.Connected());
    EXPECT_EQ(bad.connected, 0);
    EXPECT_EQ(errorOf([&] { bad.ftp.RetrieveCurrentDir(); }), "Not connected to the FTP server.");

    // The same object is used again: a refused login must not leave it unable to connect with the
    // right password.
    bad.ftp.Password = "pw";
    bad.ftp.Connect();
    EXPECT_TRUE(bad.ftp.Connected());
    EXPECT_EQ(bad.connected, 1);
    EXPECT_EQ(bad.ftp.RetrieveCurrentDir(), "/");
    // Login sends the binary type; the password never reaches the log.
    EXPECT_TRUE(peer.commands().contains("TYPE I"));
    EXPECT_TRUE(bad.logLines.contains("> PASS ***"));
    EXPECT_TRUE(bad.logLines.contains("> USER root"));
    for (const QString& line : bad.logLines) {
        EXPECT_FALSE(line.contains("wrong")) << line.toStdString();
        EXPECT_FALSE(line.contains("PASS pw")) << line.toStdString();
    }
    // A second Connect on an open session is refused; it does not start the session over.
    EXPECT_EQ(errorOf([&] { bad.ftp.Connect(); }), "Already connected.");
}

TEST(FtpClient, NoServerThrowsAtOnce) {
    // Finds a port with no listener: binding with port 0 lets the system choose one, getsockname
    // reads which, and closing the socket frees it again.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd); // nothing listens there
    FtpClient ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = ntohs(a.sin_port);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(ftp.Connect(), FtpError);
    // No retry up to the connect limit (15 s); room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_FALSE(ftp.Connected());
}

TEST(FtpClient, TheServersCurrentFolderRulesRelativePaths) {
    FtpPeer peer;
    peer.write("var/etc/a.txt", "hello\n");
    Session s(peer);
    s.ftp.Connect();

    // The image goes to tmp/img from the login folder.
    s.ftp.Put(s.writeLocal("image", "IMAGE"), "tmp/img");
    EXPECT_EQ(peer.read("tmp/img"), "IMAGE");

    s.ftp.ChangeDir("var");
    EXPECT_EQ(s.ftp.RetrieveCurrentDir(), "/var");
    int code = 0;
    // The refused change is tried between two queries of the folder, to show that the client's
    // idea of it does not move on a 550.
    const std::string refused = errorOf([&] { s.ftp.ChangeDir("nothere"); }, &code);
    EXPECT_EQ(refused.rfind("550 ", 0), 0u) << refused;
    EXPECT_EQ(code, 550);
    EXPECT_EQ(s.ftp.RetrieveCurrentDir(), "/var"); // a refused CWD keeps the folder

    s.ftp.Put(s.writeLocal("up", "UP"), "up.bin");
    EXPECT_EQ(peer.read("var/up.bin"), "UP");
    s.ftp.Put(s.writeLocal("abs", "ABS"), "/tmp/abs.bin"); // an absolute path ...
    EXPECT_EQ(peer.read("tmp/abs.bin"), "ABS");
    s.ftp.Get("etc/a.txt", s.localPath("a.txt")); // ... leaves the folder where it was
    EXPECT_EQ(s.readLocal("a.txt"), "hello\n");
    EXPECT_EQ(s.ftp.RetrieveCurrentDir(), "/var");
    // The listing is of /var, so a.txt, which lies in etc, is not in it; up.bin is there from the
    // upload with a relative path.
    EXPECT_EQ(s.ftp.List(), (QStringList{"etc", "up.bin"}));
    EXPECT_EQ(s.ftp.Size("up.bin"), 2);

    s.ftp.Delete("up.bin");
    EXPECT_FALSE(QFileInfo::exists(peer.root + "/var/up.bin"));
    EXPECT_EQ(errorOf([&] { s.ftp.Delete("up.bin"); }, &code).rfind("550 ", 0), 0u);
    EXPECT_EQ(code, 550);

    s.ftp.ChangeDir("/");
    EXPECT_EQ(s.ftp.RetrieveCurrentDir(), "/");
    // Only our own CWDs reached the server, all on one control connection.
    QStringList cwds;
    for (const QString& c : peer.commands())
        if (c.startsWith("CWD")) cwds << c;
    // The refused "CWD nothere" is in the list because it did reach the server. A transfer that
    // changed folder on its own, say for /tmp/abs.bin, would add an entry.
    EXPECT_EQ(cwds, (QStringList{"CWD var", "CWD nothere", "CWD /"}));
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_TRUE(s.ftp.Connected());
}

TEST(FtpClient, MissingFilesGiveTheServerReplyAndLeaveNothingBehind) {
    FtpPeer peer;
    Session s(peer);
    s.ftp.Connect();
    int code = 0;
    std::string message = errorOf([&] { s.ftp.Get("/var/none.bin", s.localPath("none.bin")); }, &code);
    EXPECT_EQ(message.rfind("550 ", 0), 0u) << message;
    EXPECT_EQ(code, 550);
    EXPECT_FALSE(QFileInfo::exists(s.localPath("none.bin"))); // no partial or empty local file

    message = errorOf([&] { s.ftp.Put(s.writeLocal("x", "X"), "/nofolder/x"); }, &code);
    // Only the class of the reply is checked, since what matters here is that storing into a
    // missing folder is a permanent refusal.
    EXPECT_GE(code, 500) << message;

    message = errorOf([&] { s.ftp.List("/nofolder"); }, &code);
    EXPECT_EQ(code, 550) << message;

    // The local file is opened before the upload is announced, so a missing one leaves no empty
    // file on the server; the next check finds no STOR.
    EXPECT_EQ(errorOf([&] { s.ftp.Put(s.localPath("not-here"), "/tmp/y"); }).rfind("Cannot open", 0), 0u);
    EXPECT_FALSE(peer.commands().contains("STOR /tmp/y"));

    EXPECT_EQ(s.ftp.RetrieveCurrentDir(), "/");
    EXPECT_EQ(peer.connections(), 1);
}

TEST(FtpClient, GetNeverOverwritesALocalFile) {
    FtpPeer peer;
    peer.write("var/etc/a.txt", "remote");
    Session s(peer);
    s.ftp.Connect();
    s.writeLocal("a.txt", "mine");
    // Makes "dangling" a link to "gone", which does not exist. A check that follows links would
    // call the destination free, and writing to it would create "gone".
    ASSERT_EQ(QFile::link(s.localPath("gone"), s.localPath("dangling")), true);
    for (const QString& name : {QString("a.txt"), QString("dangling")}) {
        SCOPED_TRACE(name.toStdString());
        // Counted for each name, after the login's own commands, so that any command sent by the
        // refused Get shows as a difference.
        const int before = int(peer.commands().size());
        EXPECT_EQ(errorOf([&] { s.ftp.Get("/var/etc/a.txt", s.localPath(name)); }),
                  "Destination file already exists.");
        EXPECT_EQ(peer.commands().size(), before); // nothing was sent
    }
    EXPECT_EQ(s.readLocal("a.txt"), "mine");
    EXPECT_FALSE(QFileInfo::exists(s.localPath("gone")));
}

TEST(FtpClient, LineBreaksAndNulInPathsAndArgumentsAreRefusedBeforeSending) {
    FtpPeer peer;
    peer.write("tmp/victim", "keep");
    Session s(peer);
    s.ftp.Connect();
    const QString local = s.writeLocal("f", "F");
    // A line end closes an FTP command, so the first three would make the server read a second
    // command that deletes tmp/victim. NUL is put in as a QChar because it would end the string
    // literal.
    const QString evils[] = {"x\r\nDELE /tmp/victim", "x\nDELE /tmp/victim", "x\rDELE /tmp/victim",
                             QString("x") + QChar(0) + "y"};
    // The calls that put the caller's text on the control connection. A new one that does so
    // belongs in this list, so that it is tried with all four strings.
    const std::function<void(const QString&)> calls[] = {
        [&](const QString& a) { s.ftp.Put(local, a); },
        [&](const QString& a) { s.ftp.Get(a, s.localPath("out")); },
        [&](const QString& a) { s.ftp.Delete(a); },
        [&](const QString& a) { s.ftp.ChangeDir(a); },
        [&](const QString& a) { s.ftp.List(a); },
        [&](const QString& a) { s.ftp.Site("chmod 755 " + a); },
        [&](const QString& a) { s.ftp.Size(a); },
    };
    const int before = int(peer.commands().size());
    for (const QString& evil : evils)
        for (size_t i = 0; i < std::size(calls); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(errorOf([&] { calls[i](evil); }),
                      "An FTP path or argument may not hold a line break or NUL.");
        }
    EXPECT_EQ(peer.commands().size(), before);
    EXPECT_EQ(peer.read("tmp/victim"), "keep");
    EXPECT_FALSE(QFileInfo::exists(s.localPath("out")));
    // The refusal happens before anything is sent, so the session stays in step and can go on
    // being used.
    EXPECT_TRUE(s.ftp.Connected());

    Session user(peer);
    user.ftp.Username = "root\r\nDELE /tmp/victim";
    EXPECT_THROW(user.ftp.Connect(), FtpError);
    // Still the first session's connection: the user name is checked before a new one is opened.
    EXPECT_EQ(peer.connections(), 1);
}

TEST(FtpClient, OddRemoteNamesArriveAsTheyAre) {
    FtpPeer peer;
    Session s(peer);
    s.ftp.Connect();
    // These names have a meaning in a URL: %41 would be decoded to "A", ";type=a" read as a
    // transfer type, and "#" or "?" would cut the path short. They have to reach the server
    // unchanged.
    const QString names[] = {"two words.bin", "semi;type=a", "per%41cent", "hash#q?.x", "dots..name"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The content is the name itself, so a file stored or fetched under another name would
        // show up in the comparison.
        s.ftp.Put(s.writeLocal("src", name.toUtf8()), "/tmp/" + name);
        EXPECT_EQ(peer.read("tmp/" + name), name.toUtf8());
        const QString back = s.localPath("back");
        s.ftp.Get("/tmp/" + name, back);
        EXPECT_EQ(s.readLocal("back"), name.toUtf8());
        // Get refuses an existing destination, so the next name needs this one gone.
        QFile::remove(back);
    }
}

TEST(FtpClient, ListingsGiveBareNames) {
    struct Case {
        const char* style;
        const char* dir;
    };
    // The server can answer with bare names, with a leading dot folder or with the full path. The
    // pairs cover the current folder, asked for by nothing or by ".", and a named one with and
    // without slashes.
    const Case cases[] = {{"bare", ""}, {"dot", ""}, {"dot", "."}, {"full", "var"}, {"full", "/var/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + c.dir);
        FtpPeer peer({"--nlst", c.style});
        peer.write("var/b.txt", "b");
        peer.write("var/a.txt", "a");
        Session s(peer);
        s.ftp.Connect();
        // For "" and "." the current folder is listed, so the client has to be in var first; "var"
        // and "/var/" are resolved from the login folder.
        if (QByteArray(c.dir).isEmpty() || QByteArray(c.dir) == ".") s.ftp.ChangeDir("var");
        // Whatever the style, the result is the same three names; etc is the folder made by
        // FtpPeer.
        EXPECT_EQ(s.ftp.List(c.dir), (QStringList{"a.txt", "b.txt", "etc"}));
        EXPECT_EQ(s.ftp.List("/empty"), QStringList());
    }
}

// A listing that breaks off inside a name ends without its line end: the names are not all there.
TEST(FtpClient, ListingCutInsideANameFails) {
    FtpPeer peer({"--nlst", "cut"});
    peer.write("var/alpha.txt", "a");
    peer.write("var/beta.txt", "b");
    Session s(peer);
    s.ftp.Connect();
    // Reporting the names received so far would make a broken listing look like a smaller folder,
    // so the call has to fail as a whole.
    EXPECT_THROW(s.ftp.List("var"), FtpError);
    EXPECT_EQ(s.ftp.List("/empty"), QStringList()) << "an empty listing is whole";
}

TEST(FtpClient, SizeSendsBinaryTypeFirstAndGivesMinusOneWhenUnknown) {
    FtpPeer peer;
    peer.write("var/etc/a.txt", "123456");
    Session s(peer);
    s.ftp.Connect();
    s.ftp.List(); // leaves the ASCII type behind
    EXPECT_EQ(s.ftp.Size("/var/etc/a.txt"), 6);
    // A missing file and, below, a folder both give -1 and no exception, so a caller has to test
    // the value before using it as a length.
    EXPECT_EQ(s.ftp.Size("var/etc/missing"), -1);
    EXPECT_EQ(s.ftp.Size("/var"), -1);
    const QStringList commands = peer.commands();
    const int size = int(commands.indexOf("SIZE /var/etc/a.txt"));
    // Greater than 0 and not just found, because the next line looks at the command before it.
    ASSERT_GT(size, 0);
    EXPECT_EQ(commands[size - 1], "TYPE I");
}

// TYPE I goes before SIZE only when binary mode is not certain: after a listing (ASCII), a failed
// download or a new login it is sent; right after the login's own TYPE I or a binary transfer not.
TEST(FtpClient, SizeSendsTypeIOnlyWhenTheModeMayBeAscii) {
    // before is run after the login and leaves the session in some mode; typeSent says whether the
    // Size that follows has to restore binary first.
    struct Case {
        const char* name;
        std::function<void(qb::FtpClient&, const QString&)> before;
        bool typeSent;
    };
    const std::vector<Case> cases{
        {"right after the login", [](qb::FtpClient&, const QString&) {}, false},
        {"after a listing", [](qb::FtpClient& f, const QString&) { f.List("/var/etc"); }, true},
        {"after a download",
         [](qb::FtpClient& f, const QString& dir) { f.Get("/var/etc/a.txt", dir + "/a"); }, false},
        {"after a listing and a download",
         [](qb::FtpClient& f, const QString& dir) {
             // The listing leaves ASCII mode and the download puts binary back, so the later of
             // the two decides. In the next rows commands without data do not change the mode.
             f.List("/var/etc");
             f.Get("/var/etc/a.txt", dir + "/a");
         },
         false},
        {"after a listing and other commands",
         [](qb::FtpClient& f, const QString&) {
             f.List("/var/etc");
             f.Noop();
             f.ChangeDir("/");
         },
         true},
        {"after a failed download",
         [](qb::FtpClient& f, const QString& dir) {
             f.List("/var/etc");
             EXPECT_THROW(f.Get("/var/etc/missing", dir + "/m"), qb::FtpError);
         },
         true},
        {"after a new login",
         [](qb::FtpClient& f, const QString&) {
             f.List("/var/etc");
             f.Quit();
             f.Connect();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpPeer peer;
        peer.write("var/etc/a.txt", "123456");
        QTemporaryDir local;
        Session s(peer);
        s.ftp.Connect();
        c.before(s.ftp, local.path());
        // Taken after the preparation, so the TYPE commands of the login, the listing and the
        // transfers are not mistaken for the one sent by Size.
        const int from = int(peer.commands().size());
        EXPECT_EQ(s.ftp.Size("/var/etc/a.txt"), 6);
        const QStringList commands = peer.commands().mid(from);
        EXPECT_EQ(commands, c.typeSent ? QStringList({"TYPE I", "SIZE /var/etc/a.txt"})
                                       : QStringList({"SIZE /var/etc/a.txt"}));
    }
}

TEST(FtpClient, SiteNeedsTheReply200) {
    FtpPeer peer;
    peer.write("tmp/ew", "tool");
    // Starts without any execute bit, so the 0755 found below can only come from the SITE command.
    QFile(peer.root + "/tmp/ew").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    Session s(peer);
    s.ftp.Connect();
    s.ftp.Site("chmod 755 /tmp/ew");
    EXPECT_TRUE(peer.commands().contains("SITE chmod 755 /tmp/ew"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(peer.root + "/tmp/ew").constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    int code = 0;
    EXPECT_EQ(errorOf([&] { s.ftp.Site("chmod 755 /tmp/none"); }, &code).rfind("550 ", 0), 0u);
    EXPECT_EQ(code, 550);
    EXPECT_EQ(errorOf([&] { s.ftp.Site("help"); }, &code).rfind("214", 0), 0u); // a success other than 200
    EXPECT_EQ(code, 214);
    EXPECT_EQ(peer.connections(), 1);
}

TEST(FtpClient, WorkEventCountsTheBytesOfEachTransfer) {
    FtpPeer peer;
    Session s(peer);
    s.ftp.Connect();
    // 3145745 bytes: large enough to arrive in many pieces, with 17 bytes over so that the last
    // piece is not a full block.
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17);
    int pumped = 0;
    QObject::connect(&s.ftp, &FtpClient::OnWork, [&] {
        // Events are handled from inside the signal, in the middle of a transfer, so this also
        // shows that the client bears being re-entered through the event loop.
        ProcessMessages(); // the program keeps its window alive in here
        ++pumped;
    });
    // The counts have to start at 0 or more, never fall, and end on the exact size. A failed
    // ASSERT leaves only this lambda, not the test.
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_GE(s.work.size(), 2);
        for (int i = 1; i < s.work.size(); ++i)
            EXPECT_LE(s.work[i - 1], s.work[i]);
        EXPECT_GE(s.work.first(), 0);
        EXPECT_EQ(s.work.last(), data.size());
    };
    s.ftp.Put(s.writeLocal("big", data), "/tmp/big");
    check("put");
    EXPECT_EQ(peer.read("tmp/big"), data);
    // Counting starts again with each transfer, so values left from the upload would break the
    // rising order.
    s.work.clear();
    s.ftp.Get("/tmp/big", s.localPath("back"));
    check("get");
    EXPECT_EQ(s.readLocal("back"), data);
    EXPECT_GT(pumped, 3);

    s.work.clear();
    // A file of no bytes is still a transfer and has to create the remote file: a missing one
    // would read as "<missing>", not as "".
    s.ftp.Put(s.writeLocal("empty", ""), "/tmp/empty");
    EXPECT_EQ(peer.read("tmp/empty"), "");
    EXPECT_EQ(peer.connections(), 1);
}

TEST(FtpClient, AbortFailsTheTransferAndEndsTheSession) {
    FtpPeer peer;
    peer.write("var/big", randomBytes(4 * 1024 * 1024));
    Session s(peer);
    s.ftp.Connect();
    // Aborts from inside the signal as soon as some bytes have come. The file has 4 MiB, so that
    // the transfer is still under way at that moment.
    QObject::connect(&s.ftp, &FtpClient::OnWork, [&](qint64 n) {
        if (n > 0) s.ftp.Abort();
    });
    EXPECT_EQ(errorOf([&] { s.ftp.Get("/var/big", s.localPath("big")); }), "Transfer aborted.");
    EXPECT_FALSE(QFileInfo::exists(s.localPath("big")));
    // An abort costs the whole session, not just the transfer; the caller has to connect again
    // before the next call.
    EXPECT_FALSE(s.ftp.Connected());
    EXPECT_EQ(s.disconnected, 1);
    EXPECT_EQ(errorOf([&] { s.ftp.RetrieveCurrentDir(); }), "Not connected to the FTP server.");
    EXPECT_EQ(peer.connections(), 1); // never a silent new login
}

TEST(FtpClient, ALostControlConnectionIsReportedNotReplaced) {
    FtpPeer peer;
    Session s(peer);
    s.ftp.Connect();
    // The command itself succeeds, as Site throws on any reply but 200; the server closes the
    // connection afterwards.
    s.ftp.Site("HANGUP");
    // Waits up to a second, 100 times 10 ms, for the server's log to show the hang-up. Without it
    // the next command could still find the connection open.
    for (int i = 0; i < 100 && !peer.log().contains("DISCONNECT"); ++i)
        std::this_thread::sleep_for(10ms); // the server hangs up on the idle session
    // The client learns of the loss when it next uses the connection; this call fails and also
    // brings the one OnDisconnected.
    EXPECT_THROW(s.ftp.RetrieveCurrentDir(), FtpError);
    EXPECT_FALSE(s.ftp.Connected());
    EXPECT_EQ(s.disconnected, 1);
    EXPECT_EQ(peer.connections(), 1);
    s.ftp.Connect(); // a new login is the caller's choice
    EXPECT_EQ(s.ftp.RetrieveCurrentDir(), "/");
}

TEST(FtpClient, QuitSendsQuitWithoutWaitingAndOnlyOnce) {
    FtpPeer peer;
    Session s(peer);
    s.ftp.Quit(); // not connected: nothing
    EXPECT_EQ(s.disconnected, 0);
    s.ftp.Connect();
    const auto t0 = std::chrono::steady_clock::now();
    s.ftp.Quit();
    // Not waiting for the reply (up to ReplyTimeoutSec, 60 s); room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5000ms);
    EXPECT_FALSE(s.ftp.Connected());
    EXPECT_EQ(s.disconnected, 1);
    // A repeated Quit changes nothing: the signal count stays at 1 and the server sees a single
    // QUIT.
    s.ftp.Quit();
    EXPECT_EQ(s.disconnected, 1);
    EXPECT_EQ(errorOf([&] { s.ftp.List(); }), "Not connected to the FTP server.");
    // Quit returns before the server has dealt with it, so its log has to be given time before it
    // is read.
    for (int i = 0; i < 100 && !peer.log().contains("DISCONNECT"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(peer.commands().count("QUIT"), 1);
    EXPECT_TRUE(peer.log().contains("DISCONNECT"));
    s.ftp.Connect();
    // The second connection comes from the Connect just above, which shows that a client can be
    // used again after Quit.
    EXPECT_EQ(peer.connections(), 2);
}

TEST(FtpClient, TransfersWorkAndLostSessionsStayLostWithTheLogOnOrOff) {
    // The data connection is told from a new control connection by the server's passive reply,
    // whether or not anyone reads the log.
    for (const bool verbose : {true, false}) {
        SCOPED_TRACE(verbose ? "log on" : "log off");
        FtpPeer peer;
        Session s(peer);
        s.ftp.Verbose = verbose;
        s.ftp.Connect();
        const QByteArray data = randomBytes(300 * 1024 + 5);
        s.ftp.Put(s.writeLocal("up", data), "/tmp/up");
        EXPECT_EQ(peer.read("tmp/up"), data);
        s.ftp.Get("/tmp/up", s.localPath("back"));
        EXPECT_EQ(s.readLocal("back"), data);
        EXPECT_EQ(s.ftp.List("/tmp"), QStringList{"up"});
        // Checked after the listing on purpose: the last count is still that of the download, so
        // the listing added no figure of its own.
        EXPECT_EQ(s.work.last(), data.size());
        // Lines have to appear exactly when Verbose is on; with it off even the login leaves none.
        EXPECT_EQ(s.logLines.isEmpty(), !verbose);
        EXPECT_EQ(peer.connections(), 1);

        s.ftp.Site("HANGUP");
        for (int i = 0; i < 100 && !peer.log().contains("DISCONNECT"); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_THROW(s.ftp.List("/tmp"), FtpError);
        EXPECT_FALSE(s.ftp.Connected());
        EXPECT_EQ(peer.connections(), 1); // never a silent new login
    }
}

TEST(FtpClient, EventsAreHandledWhileAReplyIsAwaitedAndASecondCallIsRefused) {
    FtpPeer peer;
    Session s(peer);
    s.ftp.Connect();
    // The baseline is taken after the login, so the comparison below counts only what the nested
    // call might have sent.
    const auto pwds = peer.commands().count("PWD"); // libcurl's own at the login
    int ticks = 0;
    std::string nested = "<not tried>";
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Only the first tick tries the second call; later ones just count. It runs inside Site,
        // while that call is waiting for its reply, which is the situation to be refused.
        if (++ticks == 1) nested = errorOf([&] { s.ftp.RetrieveCurrentDir(); });
    });
    timer.start();
    // With a tick every 20 ms the half second leaves ample room for the timer, provided the client
    // handles events while it waits.
    s.ftp.Site("SLOW"); // answered half a second later
    timer.stop();
    EXPECT_GE(ticks, 1);
    EXPECT_EQ(nested, "Another FTP operation is still running.");
    EXPECT_EQ(peer.commands().count("PWD"), pwds); // the refused call sent nothing
    // The refused call must not have disturbed the running one: the next command gets its own
    // reply on the same connection.
    EXPECT_EQ(s.ftp.RetrieveCurrentDir(), "/");
    EXPECT_EQ(peer.connections(), 1);
}

// A download stops at its bound as the bytes arrive and leaves no partial file; a listing stops
// at its own bound with the folder named; a receiver-sized folder (twenty thousand names) lists.
TEST(FtpClient, DownloadsAndListingsStopAtTheirBounds) {
    FtpPeer peer;
    const QByteArray data = randomBytes(3 * 1024 * 1024);
    peer.write("tmp/big.bin", data);
    for (int i = 0; i < 20000; ++i)
        peer.write(QString("empty/service_%1.ref").arg(i, 5, 10, QChar('0')), "x");
    Session s(peer);
    s.ftp.Connect();

    const QString out = s.localPath("big.bin");
    // One byte less than the file, so 3145727 for 3145728 bytes: the smallest excess has to be
    // caught.
    const std::string message = errorOf([&] { s.ftp.Get("/tmp/big.bin", out, data.size() - 1); });
    EXPECT_NE(message.find("passed its bound of " + std::to_string(data.size() - 1) + " bytes"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("partial file"), std::string::npos) << message;
    EXPECT_FALSE(QFileInfo::exists(out));
    if (!s.ftp.Connected()) s.ftp.Connect(); // an aborted transfer may take the session with it
    // A bound equal to the size passes, so the limit is inclusive. The destination is free because
    // the failed attempt removed its partial file.
    s.ftp.Get("/tmp/big.bin", out, data.size());
    EXPECT_EQ(s.readLocal("big.bin"), data);

    EXPECT_EQ(s.ftp.List("/empty").size(), 20000);
    // Each name, such as service_00000.ref, has 17 characters, so the folder needs over 340000
    // bytes and passes this bound early. The same folder listed in full just above, so the bound
    // alone makes the difference.
    s.ftp.ListLimitBytes = 4096;
    const std::string listed = errorOf([&] { s.ftp.List("/empty"); });
    EXPECT_NE(listed.find("folder /empty passed 4096 bytes"), std::string::npos) << listed;
}
