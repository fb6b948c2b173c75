// The receiver connection: open and close, its error boxes, FTP operations, progress, free space.
#include "../inetutils_telnetd.h"
#include "core/textutil.h"
#include "platform/ftp.h"
#include "platform/resources.h"
#include "program_fixture.h"
#include "receivererror.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <QRegularExpression>
#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;

class Connection : public ProgramTest {
  protected:
    // The program carries this tool under that resource name from now on.
    void useTool(const QString& resource, const QByteArray& bytes) {
        QDir().mkpath(home.filePath("tools"));
        QFile f(home.filePath("tools/" + resource));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        qputenv("QB_TOOLS_DIR", home.filePath("tools").toLocal8Bit());
    }
    void TearDown() override {
        qunsetenv("QB_TOOLS_DIR");
        ProgramTest::TearDown();
    }
    QStringList shellLines(const QString& holding) const { return receiver.commandLog().filter(holding); }
    QStringList shellCommands(const QString& holding) const {
        QStringList out = shellLines(holding);
        for (QString& l : out)
            l = QString::fromLatin1(qb::ResponseWatchers::withoutMarker(l.toLatin1().toStdString()).c_str());
        return out;
    }
    QString local(const QString& name, const QByteArray& bytes) {
        const QString p = home.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }
};

TEST_F(Connection, OpensAndClosesTheWholeBracket) {
    START_RECEIVER_OR_SKIP();
    const QString temp = Form1->TempFolder;
    // Argument 0 opens telnet, FTP and the temporary folder and disables the window; argument 1
    // undoes all of it.
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    EXPECT_FALSE(Form1->isEnabled());
    EXPECT_TRUE(Form1->TelnetConnected);
    EXPECT_TRUE(Form1->FtpConnected);
    QFileInfo info(temp);
    ASSERT_TRUE(info.isDir());
    // The mask covers reading by the group and by others and writing by others; none of these bits
    // may be set on the temporary folder.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);

    Form1->TempDirAndConnect(1);
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_FALSE(Form1->TelnetConnected);
    EXPECT_FALSE(Form1->FtpConnected);
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(Connection, NoReceiverAndWrongPasswordGiveTheirBoxes) {
    // Checked by hand because the first half needs the receiver still stopped, while
    // START_RECEIVER_OR_SKIP would start it.
    if (!qb::sim::SimReceiver::unavailableReason().isEmpty())
        GTEST_SKIP() << "needs a private network namespace";
    // Nothing listens yet.
    EXPECT_FALSE(Form1->TempDirAndConnect(0));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, qb::BoxKind::Error);
    // With nothing listening, the box goes straight from the address to text 37. A refused
    // password puts text 34 between them, which is how the two cases are told apart below.
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(33) + " 127.0.0.1" + CR + Form1->GetStr(37));
    EXPECT_EQ(ui.beeps, std::vector<int>{16});
    Form1->TempDirAndConnect(1);

    START_RECEIVER_OR_SKIP();
    Form1->Password->setText("wrong");
    EXPECT_FALSE(Form1->TempDirAndConnect(0));
    // Boxes add up over the test, so the second attempt's box is at index 1.
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].text,
              Form1->GetStr(33) + " 127.0.0.1" + CR + Form1->GetStr(34) + CR + Form1->GetStr(37));
    Form1->TempDirAndConnect(1);
    EXPECT_TRUE(Form1->isEnabled());
}

TEST_F(Connection, AddressThatIsNoHostIsRefusedBeforeAnythingIsSent) {
    START_RECEIVER_OR_SKIP();
    for (const QString& address : {QString("127.0.0.1;reboot"), QString("$(reboot)"), QString("127.0.0.1/x"),
                                   QString(" "), QString("-127.0.0.1")}) {
        SCOPED_TRACE(address.toStdString());
        ui.boxes.clear();
        Form1->IP->setText(address);
        EXPECT_FALSE(Form1->TempDirAndConnect(0));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(33) + " " + address + CR + Form1->GetStr(37));
        EXPECT_THAT(log().toStdString(), ::testing::HasSubstr("is not a receiver address"));
        Form1->TempDirAndConnect(1);
        EXPECT_TRUE(Form1->isEnabled());
    }
    // The receiver was running all along, so empty logs show that none of the five addresses led
    // to a shell line or an FTP command.
    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
}

TEST_F(Connection, FtpLoginRefusedAfterTelnetLeavesNothingOpen) {
    scenario.knobs["ftp_refuse_login"] = "1";
    START_RECEIVER_OR_SKIP();
    // Said in words, the server's reply last.
    try {
        Form1->TempDirAndConnect(0);
        ADD_FAILURE() << "a refused FTP login opened the connection";
    } catch (const FtpLoginFailed& e) {
        EXPECT_EQ(QString::fromStdString(e.what()), qb::msg::Detail(qb::msg::FtpLoginFailed, e.Why));
        EXPECT_TRUE(e.Why.startsWith("530")) << e.Why.toStdString();
    }
    EXPECT_FALSE(Form1->TelnetConnected);
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
    EXPECT_FALSE(QFileInfo::exists(Form1->TempFolder));
    EXPECT_TRUE(Form1->isEnabled());
    // A later operation opens a new connection cleanly.
    receiver.knob("ftp_refuse_login", 0);
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    Form1->TempDirAndConnect(1);
}

TEST_F(Connection, FtpOperationsTheWorkflowsRelyOn) {
    START_RECEIVER_OR_SKIP();
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    qb::FtpClient& ftp = Form1->IdFTP1;
    EXPECT_EQ(ftp.RetrieveCurrentDir(), "/");

    // Relative paths are the server's: the flash image goes to tmp/img from the login folder.
    const QByteArray image(300000, 'i');
    ftp.Put(local("img", image), "tmp/img");
    EXPECT_EQ(receiver.file("/tmp/img"), image);
    EXPECT_EQ(ftp.Size("/tmp/img"), image.size());
    // A missing file gives -1 rather than an exception, unlike Get and Delete.
    EXPECT_EQ(ftp.Size("/tmp/none"), -1);
    // Five bytes over 300000: if the old file were only overwritten from its start, its tail would
    // still be there.
    ftp.Put(local("img2", "short"), "/tmp/img"); // STOR replaces
    EXPECT_EQ(receiver.file("/tmp/img"), "short");

    const QString down = home.filePath("down");
    ftp.Get("/tmp/img", down);
    EXPECT_THROW(ftp.Get("/tmp/img", down), qb::FtpError); // never overwrites
    EXPECT_THROW(ftp.Get("/tmp/none", home.filePath("none")), qb::FtpError);
    // A failed download leaves no empty local file behind, which could be taken for a real one.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("none")));

    ftp.Site("chmod 755 /tmp/img");
    EXPECT_TRUE(QFileInfo(receiver.rootPath() + "/tmp/img").permissions() & QFile::ExeOwner);
    ftp.Delete("/tmp/img");
    EXPECT_FALSE(receiver.exists("/tmp/img"));
    EXPECT_THROW(ftp.Delete("/tmp/img"), qb::FtpError);

    EXPECT_THROW(ftp.ChangeDir("/no/such"), qb::FtpError);
    EXPECT_EQ(ftp.RetrieveCurrentDir(), "/");

    // Listings: names only, a missing folder leaves the list empty and the folder unchanged.
    receiver.setFile("/var/etc/satellites.xml", "<satellites/>");
    Form1->GetRemoteDirLIST("/var/etc/");
    // Asked in capitals for a file stored in small letters: the lookup ignores case.
    EXPECT_TRUE(Form1->RemoteListHas("SATELLITES.XML"));
    Form1->GetRemoteDirLIST("/var/nothing/");
    EXPECT_TRUE(Form1->RemoteList.isEmpty());
    EXPECT_EQ(ftp.RetrieveCurrentDir(), "/");
    receiver.knob("ftp_fail_list", "etc");
    Form1->GetRemoteDirLIST("/var/etc/");
    EXPECT_TRUE(Form1->RemoteList.isEmpty());
    EXPECT_EQ(ftp.RetrieveCurrentDir(), "/");
    Form1->TempDirAndConnect(1);
}

// Needs no receiver, as it calls the progress handler directly. The percentage is rounded and kept
// within 0 to 100: 5 of 1000 is 0.5 and shows 1, 999 shows 100, 1500 is held at 100 and -3 at 0.
TEST_F(Connection, TransferProgressShownOnThePageInView) {
    Form1->FtpProgress = true;
    Form1->TransferTotal = 1000;
    struct Case {
        qint64 count;
        QString label;
    } cases[] = {{5, "1 %"}, {1000, "100 %"}, {1500, "100 %"}, {0, "0 %"}, {999, "100 %"}, {-3, "0 %"}};
    for (const auto& c : cases) {
        Form1->IdFTP1Work(c.count);
        EXPECT_EQ(Form1->Lab_percento->text(), c.label) << c.count;
        EXPECT_EQ(Form1->PBar_percento->value(), c.label.split(' ')[0].toInt());
    }
    // An empty file never divides by zero.
    Form1->TransferTotal = 0;
    Form1->IdFTP1Work(0);
    EXPECT_EQ(Form1->Lab_percento->text(), "0 %");
    // Sizes beyond 32 bits stay right.
    Form1->TransferTotal = 8LL << 30;
    // 4 GiB of 8 GiB; neither size fits in 32 bits.
    Form1->IdFTP1Work(4LL << 30);
    EXPECT_EQ(Form1->Lab_percento->text(), "50 %");

    // The multiboot page shows the kilobytes.
    Form1->SB_Multiboot->setChecked(true);
    Form1->TransferTotal = 4096;
    // 1536 of 4096 is 37.5 percent, shown as 38, and 1.5 kilobytes, shown as 2. A count of zero
    // leaves the number out of the kilobyte label.
    Form1->IdFTP1Work(1536);
    EXPECT_EQ(Form1->LBL_MB_transf->text(), "(2 Kb)");
    EXPECT_EQ(Form1->MB_LB_percento->text(), "38 %");
    Form1->IdFTP1Work(0);
    EXPECT_EQ(Form1->LBL_MB_transf->text(), "( Kb)");
    // Without FtpProgress nothing moves.
    Form1->FtpProgress = false;
    // 4096 of 4096 would show 100 %, so the 0 % left from the call before proves the handler did
    // nothing.
    Form1->IdFTP1Work(4096);
    EXPECT_EQ(Form1->MB_LB_percento->text(), "0 %");
}

TEST_F(Connection, FreeSpaceFromTheReceiversDf) {
    START_RECEIVER_OR_SKIP();
    receiver.knob("df_free_kb", "/mnt/usb=123456");
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    // FreeSpaceKb is the multiboot device's figure only.
    EXPECT_EQ(Form1->MB_FREE_SPACE("/mnt/usb"), " 123456");
    EXPECT_EQ(Form1->FreeSpaceKb, 0);
    Form1->MountPoint = "/mnt/usb";
    EXPECT_EQ(Form1->MB_FREE_SPACE("/mnt/usb"), " 123456");
    EXPECT_EQ(Form1->FreeSpaceKb, 123456);
    // A path df does not list: '' and the last value kept.
    EXPECT_EQ(Form1->MB_FREE_SPACE("/media/none"), "");
    EXPECT_EQ(Form1->FreeSpaceKb, 123456);
    // The shell still answers: the df wait ended on its own prompt.
    Form1->RunCommand("echo after > /tmp/after");
    EXPECT_EQ(receiver.file("/tmp/after"), "after\n");
    // A connection that drops is not an unknown free space.
    receiver.knob("drop_after_lines", 1);
    EXPECT_THROW(Form1->MB_FREE_SPACE("/mnt/usb"), ConnectionLost);
    EXPECT_EQ(Form1->Watch.DfState, 0);
    Form1->TempDirAndConnect(1);
}

TEST_F(Connection, CarriedToolIsUploadedAndMadeExecutable) {
    START_RECEIVER_OR_SKIP();
    useTool("GO", "#!/bin/sh\necho go\n");
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    // Both kinds of server, with a link at the tool's name each way: the tool lands in the name
    // itself, is made executable for real, and the link's target stays as it was.
    struct Case {
        const char* what;
        bool noSite;
        QString path, link;
    } cases[] = {
        {"SITE server", false, "/tmp/go", {}},
        {"busybox ftpd", true, "/tmp/go 2", {}},
        {"SITE server, relative link", false, "/tmp/go3", "../etc/victim"},
        {"busybox ftpd, relative link", true, "/tmp/go4", "../etc/victim"},
        {"busybox ftpd, absolute link", true, "/tmp/go5", "/etc/victim"},
    };
    const QString victim = receiver.rootPath() + "/etc/victim";
    auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.knob("ftp_no_site", c.noSite ? 1 : 0);
        receiver.setFile("/etc/victim", "victim\n");
        ::chmod(QFile::encodeName(victim).constData(), 0600);
        if (!c.link.isEmpty()) ASSERT_TRUE(QFile::link(c.link, receiver.rootPath() + c.path));
        receiver.clearFtpLog();
        Form1->InstallTool("GO", "go", c.path);
        EXPECT_EQ(receiver.file(c.path), "#!/bin/sh\necho go\n");
        EXPECT_FALSE(QFileInfo(receiver.rootPath() + c.path).isSymLink());
        EXPECT_EQ(modeOf(receiver.rootPath() + c.path) & 0777, 0755);
        EXPECT_EQ(receiver.file("/etc/victim"), "victim\n");
        EXPECT_EQ(modeOf(victim), 0600);
        EXPECT_TRUE(receiver.ftpLog().filter("SITE").isEmpty()) << receiver.ftpLog().join("\n").toStdString();
        const QString q = qb::ShellQuote(c.path);
        EXPECT_EQ(shellCommands("chmod").filter(c.path),
                  QStringList{"[ -f " + q + " ] && [ ! -L " + q + " ] && chmod 755 " + q});
    }
    receiver.knob("ftp_no_site", 0);
    // A folder at the name is never chmodded through (the helper checks the type in its own line).
    ASSERT_TRUE(QDir().mkpath(receiver.rootPath() + "/tmp/dir"));
    EXPECT_THROW(Form1->ChmodExecutable("/tmp/dir"), ReceiverError);
    ASSERT_TRUE(QFile::link("/etc/victim", receiver.rootPath() + "/tmp/ln"));
    EXPECT_THROW(Form1->ChmodExecutable("/tmp/ln"), ReceiverError);
    EXPECT_EQ(modeOf(victim), 0600);
    // The shell still answers its commands in turn.
    Form1->RunCommand("echo after > /tmp/after");
    EXPECT_EQ(receiver.file("/tmp/after"), "after\n");
    qunsetenv("QB_TOOLS_DIR");
    // Every build carries the cramfs extractor.
    Form1->InstallTool("UNC", "unc", "/tmp/unc");
    EXPECT_EQ(receiver.file("/tmp/unc"), qb::CarriedTool("UNC"));
    EXPECT_EQ(receiver.file("/tmp/unc").left(4), QByteArray::fromHex("7f454c46"));
    try {
        Form1->InstallTool("NOPE", "nope", "/tmp/nope");
        ADD_FAILURE() << "a missing tool was installed";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("does not carry"), std::string::npos) << e.what();
    }
    Form1->TempDirAndConnect(1);
}

// A small file system mounted for one test, gone with it.
struct SmallDisk {
    QString path;
    bool mounted = false;
    SmallDisk(const QString& where, const char* size) : path(where) {
        QDir().mkpath(path);
        mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0,
                          (QByteArray("size=") + size).constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    // Writes until the disk is full.
    void fill() const {
        const int fd = ::open(QFile::encodeName(path + "/filler").constData(), O_WRONLY | O_CREAT, 0600);
        const QByteArray block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
};

TEST_F(Connection, ToolThatCannotBeSavedWholeIsNeverUploaded) {
    START_RECEIVER_OR_SKIP();
    // The temporary folder on a disk that fills up: the tool's bytes stay in the write buffer, and
    // only its flush finds the disk full.
    SmallDisk disk(home.filePath("small"), "256k");
    ASSERT_TRUE(disk.mounted);
    qputenv("TMPDIR", disk.path.toLocal8Bit());
    Form1->TempFolder = qb::LocalTempFolderPath();
    useTool("GO", QByteArray(1000, '#'));
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    disk.fill();
    try {
        Form1->InstallTool("GO", "go", "/tmp/go");
        ADD_FAILURE() << "a tool that was not saved whole was installed";
    } catch (const ReceiverError& e) {
        EXPECT_THAT(e.what(), HasSubstr("could not save its receiver tool"));
        EXPECT_THAT(e.what(), HasSubstr("Nothing was started on the receiver"));
    }
    EXPECT_FALSE(receiver.exists("/tmp/go"));
    EXPECT_TRUE(receiver.ftpLog().filter("STOR").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Form1->TempFolder + "/go"));
    Form1->TempDirAndConnect(1);
}

TEST_F(Connection, ToolThatReachesTheReceiverCutOffIsNotMadeExecutable) {
    scenario.knobs["ftp_short_store"] = "go";
    START_RECEIVER_OR_SKIP();
    useTool("GO", QByteArray(5000, '#'));
    // The cut is found by SIZE, and by the shell's count where the server has no SIZE.
    struct Case {
        const char* noSize;
        const char* says;
    };
    for (const Case& c : {Case{"", "the receiver holds 2500 of its 5000 bytes."},
                          Case{"go", "the receiver's count of the file is not its 5000 bytes."}}) {
        SCOPED_TRACE(c.noSize);
        receiver.knob("ftp_no_size", c.noSize);
        receiver.clearCommandLog();
        receiver.clearFtpLog();
        ASSERT_TRUE(Form1->TempDirAndConnect(0));
        try {
            Form1->InstallTool("GO", "go", "/tmp/go");
            ADD_FAILURE() << "a cut-off tool was installed";
        } catch (const ReceiverError& e) {
            EXPECT_THAT(e.what(), HasSubstr("/tmp/go reached the receiver incomplete (the transfer broke)"));
            EXPECT_THAT(e.what(), HasSubstr("The upload of /tmp/go broke: " + std::string(c.says)));
        }
        EXPECT_EQ(receiver.file("/tmp/go").size(), 2500);
        EXPECT_FALSE(QFileInfo(receiver.rootPath() + "/tmp/go").permissions() & QFile::ExeOwner);
        EXPECT_TRUE(receiver.ftpLog().filter("SITE").isEmpty());
        EXPECT_TRUE(shellLines("chmod").isEmpty());
        EXPECT_EQ(shellLines("wc -c").size(), *c.noSize ? 1 : 0);
        Form1->TempDirAndConnect(1);
    }
}

TEST_F(Connection, LoginFolderOtherThanTheRootIsLeftForTheRoot) {
    scenario.knobs["ftp_home"] = "/var/etc";
    START_RECEIVER_OR_SKIP();
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    EXPECT_EQ(Form1->IdFTP1.RetrieveCurrentDir(), "/");
    EXPECT_THAT(log().toStdString(), HasSubstr("FTP login folder \"/var/etc\", changed to \"/\""));
    // The flash image's relative path lands where ew reads it.
    Form1->IdFTP1.Put(local("img", "image"), "tmp/img");
    EXPECT_EQ(receiver.file("/tmp/img"), "image");
    EXPECT_FALSE(receiver.exists("/var/etc/tmp/img"));
    Form1->TempDirAndConnect(1);

    // The usual server: nothing to change.
    receiver.knob("ftp_home", "");
    receiver.clearFtpLog();
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    EXPECT_TRUE(receiver.ftpLog().filter(QRegularExpression("^CWD")).isEmpty());
    // The login's own folder question is the only one asked.
    EXPECT_EQ(receiver.ftpLog().filter(QRegularExpression("^PWD")).size(), 1);
    EXPECT_EQ(Form1->IdFTP1.LoginFolder(), "/");
    Form1->TempDirAndConnect(1);

    // A server that refuses the root: the open fails and says why.
    receiver.knob("ftp_home", "/var/etc");
    receiver.knob("ftp_fail_cwd", "/");
    try {
        Form1->TempDirAndConnect(0);
        ADD_FAILURE() << "the connection opened outside the root";
    } catch (const ReceiverError& e) {
        EXPECT_THAT(e.what(), HasSubstr("root folder"));
        EXPECT_THAT(e.what(), HasSubstr("550"));
    }
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
    EXPECT_TRUE(Form1->isEnabled());
}

TEST_F(Connection, NonAsciiPasswordLogsInBothWaysAndNamesTravelAsLatin1) {
    scenario.password = QString::fromUtf8("p\u00e4ssw\u00f6rd\u00df");
    START_RECEIVER_OR_SKIP();
    ASSERT_TRUE(Form1->TempDirAndConnect(0)) << (ui.boxes.empty() ? "" : ui.boxes[0].text.toStdString());
    EXPECT_TRUE(Form1->TelnetConnected);
    EXPECT_TRUE(Form1->FtpConnected);
    EXPECT_THAT(receiver.ftpLog().join("\n").toStdString(), HasSubstr("PASS **** => 230"));

    // A name with Latin-1 letters is the same bytes for the FTP server and for the shell.
    const QString name = QString::fromUtf8("gr\u00fc\u00dfe.txt");
    Form1->IdFTP1.Put(local("src", "hello"), "/tmp/" + name);
    const QByteArray onDisk = QFile::encodeName(receiver.rootPath()) + "/tmp/gr\xfc\xdf"
                                                                       "e.txt";
    EXPECT_EQ(::access(onDisk.constData(), F_OK), 0);
    EXPECT_TRUE(Form1->IdFTP1.List("/tmp").contains(name));
    Form1->RunCommand("cat " + qb::ShellQuote("/tmp/" + name) + " > /tmp/copy");
    EXPECT_EQ(receiver.file("/tmp/copy"), "hello");

    // A character outside Latin-1 never travels, on either way.
    const QString euro = QString::fromUtf8("/tmp/\u20ac");
    EXPECT_THROW(Form1->IdFTP1.Put(local("src", "x"), euro), qb::FtpError);
    EXPECT_THROW(Form1->ShellLine("touch " + qb::ShellQuote(euro)), ReceiverError);
    EXPECT_TRUE(receiver.ftpLog().filter("/tmp/?").isEmpty());
    EXPECT_TRUE(shellLines("touch").isEmpty());
    Form1->TempDirAndConnect(1);

    // A password outside Latin-1 (from an INI file of an older version) is refused before anything is sent.
    receiver.clearCommandLog();
    receiver.clearFtpLog();
    ui.boxes.clear();
    Form1->Password->setText(QString::fromUtf8("pass\u20ac"));
    EXPECT_FALSE(Form1->TempDirAndConnect(0));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, qb::BoxKind::Error);
    EXPECT_THAT(ui.boxes[0].text.toStdString(), HasSubstr("Latin-1"));
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
    Form1->TempDirAndConnect(1);
    EXPECT_TRUE(Form1->isEnabled());
}

// A Latin-1 password, a Latin-1 shell line and a listing of a Latin-1 name, each line ending once,
// on busybox telnetd (which never answers the BINARY request) and on inetutils telnetd (which
// honours it: without BINARY it cuts every byte to 7 bits, and with it CR LF would end two lines).
TEST_F(Connection, Latin1LoginLinesAndListingsOnEveryTelnetServer) {
    const QString inetutils = InetutilsTelnetd();
    std::vector<std::pair<const char*, QString>> servers = {{"busybox telnetd", QString()}};
    if (!inetutils.isEmpty()) servers.push_back({"inetutils telnetd", inetutils});
    for (const auto& [name, path] : servers) {
        SCOPED_TRACE(name);
        receiver.stop();
        scenario.password = QString::fromUtf8("p\u00e4ssw\u00f6rd");
        scenario.inetdTelnetd = path;
        START_RECEIVER_OR_SKIP();
        ASSERT_TRUE(Form1->TempDirAndConnect(0)) << (ui.boxes.empty() ? "" : ui.boxes[0].text.toStdString());
        EXPECT_EQ(Form1->IdTelnet1.BinaryOut(), !path.isEmpty());

        const QString word = QString::fromUtf8("Gr\u00fc\u00dfe \u00e4\u00f6\u00fc");
        Form1->RunCommand("echo " + qb::ShellQuote(word) + " > /tmp/latin1");
        EXPECT_EQ(receiver.file("/tmp/latin1"), QByteArray("Gr\xfc\xdf"
                                                           "e \xe4\xf6\xfc\n"));
        Form1->RunCommand("touch " + qb::ShellQuote(QString::fromUtf8("/tmp/M\u00fcll")));
        const QByteArray onDisk = QFile::encodeName(receiver.rootPath()) + "/tmp/M\xfcll";
        EXPECT_EQ(::access(onDisk.constData(), F_OK), 0);
        // A listing by the shell's own expansion (busybox ls shows every byte above 127 as "?").
        bool listed = false;
        for (const std::string& line : Form1->RunCaptured("echo /tmp/M*"))
            if (line.find("/tmp/M\xfcll") != std::string::npos && line.find("echo") == std::string::npos)
                listed = true;
        EXPECT_TRUE(listed);
        // Every line reached the shell once: no empty line from a line end counted twice.
        const QStringList lines = receiver.commandLog();
        EXPECT_EQ(lines.filter(QRegularExpression("^\\s*$")).size(), 0) << lines.join(" | ").toStdString();
        EXPECT_EQ(lines.filter("/tmp/latin1").size(), 1);
        Form1->TempDirAndConnect(1);
        EXPECT_TRUE(Form1->isEnabled());
    }
    if (inetutils.isEmpty())
        GTEST_SKIP()
            << "inetutils telnetd is not unpacked (scripts/install-deps does it): only busybox telnetd ran";
}

// A command that prints tens of megabytes (here 48 MB in 100-byte lines) grows the program by
// a bounded amount: the log keeps its tail, the captured lines their head, and the reader stops
// reading while the window lags behind.
TEST_F(Connection, FloodOfShellOutputKeepsTheProgramSmall) {
    START_RECEIVER_OR_SKIP();
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    const qint64 before = e2e::ResidentKb();
    ASSERT_GT(before, 0);
    qint64 peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, e2e::ResidentKb()); });
    sampler.start(20);
    const QString line99 = QString(99, 'x');
    // QB_TEST_FLOOD_MB gives a larger flood for a run by hand
    const qint64 floodBytes = qint64(qEnvironmentVariableIntValue("QB_TEST_FLOOD_MB") > 0
                                         ? qEnvironmentVariableIntValue("QB_TEST_FLOOD_MB")
                                         : 48)
                              << 20;
    QElapsedTimer clock;
    clock.start();
    Form1->RunCommand(QString("yes %1 | head -c %2").arg(line99).arg(floodBytes));
    const auto captured =
        Form1->RunCaptured(QString("yes %1 | head -c %2; echo END").arg(line99).arg(floodBytes / 4));
    sampler.stop();
    peak = std::max(peak, e2e::ResidentKb());
    const qint64 ms = clock.elapsed();
    std::printf("flood: %lld MB + %lld MB in %lld ms, resident %lld KiB before, peak %lld KiB (+%lld KiB)\n",
                floodBytes >> 20, floodBytes >> 22, ms, before, peak, peak - before);

    EXPECT_EQ(Form1->Watch.Captured.size(), qb::ResponseWatchers::kMaxCapturedLines);
    EXPECT_GT(Form1->Watch.CapturedDropped, 100000u);
    EXPECT_EQ(captured.size(), qb::ResponseWatchers::kMaxCapturedLines);
    Form1->FlushLog();
    EXPECT_EQ(DebugWindow->Memo1->document()->blockCount(), kDebugLogLines);
    EXPECT_TRUE(DebugWindow->Memo1->toPlainText().right(4000).contains("END"));
    EXPECT_LT(peak - before, 60 * 1024) << "grew by " << (peak - before) / 1024 << " MiB";
    EXPECT_LT(peak, 200 * 1024);
    Form1->TempDirAndConnect(1);
}

// Files whose text looks like the prompt or the exit-status marker, or lacks its last line end,
// printed by cat: the output comes back whole, the status is the command's own, and the next
// command still ends at its own prompt.
TEST_F(Connection, PrintedTextNeverPassesForThePromptOrTheStatus) {
    START_RECEIVER_OR_SKIP();
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<std::string> lines; // as captured, after the echo
    } cases[] = {
        {"no final line end", "one\ntwo", {" one", " two"}},
        {"final line end", "one\ntwo\n", {" one", " two"}},
        {"an empty last line", "one\n\n", {" one", " "}},
        {"a prompt without a line end", "xQB>", {" xQB>"}},
        {"status and prompt", "QBRC=0\nQBRC=0QB>\n", {" QBRC=0", " QBRC=0QB>"}},
        {"the marker's shape", "QBRC=0123456789ab:0\n", {" QBRC=0123456789ab:0"}},
        {"empty", "", {}},
    };
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.setFile("/tmp/f", c.bytes);
        std::vector<std::string> got = Form1->RunCaptured("cat /tmp/f");
        ASSERT_FALSE(got.empty());
        got.erase(got.begin()); // the echo
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(Form1->RunChecked("cat /tmp/f; false"), 1);
        EXPECT_EQ(Form1->RunChecked("cat /tmp/f"), 0);
        EXPECT_EQ(Form1->RunChecked("cat /tmp/none"), 1);
        EXPECT_EQ(Form1->Watch.promptsSeen(), Form1->Watch.linesSent());
    }
    Form1->TempDirAndConnect(1);
}
