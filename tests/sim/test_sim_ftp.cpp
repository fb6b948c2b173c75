// The simulated receiver's FTP server and its hooks, tried with a bare FTP client.
#include "raw_ftp.h"
#include "raw_telnet.h"
#include "sim_receiver.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

using qb::sim::Scenario;
using qb::sim::SimError;
using qb::sim::SimReceiver;

namespace {

// The pattern depends only on the index, so a sent block and its expected copy can be made apart.
// Multiplying by 31 alone would repeat every 256 bytes; the i / 251 term breaks that, so a lost or
// doubled 256-byte block shows up. Byte 0 is 0, while byte 256 is (7936 + 1) & 0xFF = 1.
std::string bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 31 + i / 251) & 0xFF);
    return s;
}

class SimFtp : public ::testing::Test {
  protected:
    void SetUp() override {
        QB_SIM_REQUIRE();
        Scenario s;
        s.settings.clear(); // the listings below see only what the tests put there
        sim.start(s);
        ASSERT_EQ(ftp.connect(), 220);
    }
    SimReceiver sim;
    RawFtp ftp;
};

TEST_F(SimFtp, TheOperationsTheProgramUses) {
    ASSERT_TRUE(ftp.login("root", "tolvaksu")) << ftp.last();
    EXPECT_EQ(ftp.cmd("PWD"), 257);
    EXPECT_NE(ftp.last().find("\"/\""), std::string::npos) << "the login folder is the root folder";

    const std::string image = bytes(300000);
    std::string data = image;
    ASSERT_EQ(ftp.transfer("STOR tmp/img", data, true), 226) << ftp.last();
    EXPECT_EQ(sim.file("/tmp/img"), QByteArray::fromStdString(image));
    data = "replaced";
    ASSERT_EQ(ftp.transfer("STOR /tmp/img", data, true), 226);
    EXPECT_EQ(sim.file("/tmp/img"), "replaced");
    EXPECT_EQ(ftp.cmd("SIZE /tmp/img"), 213);
    EXPECT_EQ(ftp.last(), "213 8");

    sim.setFile("/var/etc/x.conf", "receiver side\n");
    std::string got;
    ASSERT_EQ(ftp.transfer("RETR /var/etc/x.conf", got, false), 226);
    EXPECT_EQ(got, "receiver side\n");

    EXPECT_EQ(ftp.cmd("SITE CHMOD 755 /tmp/img"), 200);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(sim.rootPath() + "/tmp/img").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    sim.setFile("/var/tuxbox/config/enigma/bouquets", "b");
    sim.setFile("/var/tuxbox/config/enigma/services", "s");
    EXPECT_EQ(ftp.cmd("CWD /var/tuxbox/config/enigma"), 250);
    ASSERT_EQ(ftp.transfer("NLST", got, false), 226);
    EXPECT_EQ(got, "bouquets\r\nservices\r\n") << "bare names";
    EXPECT_EQ(ftp.cmd("CWD /var/tuxbox/plugins"), 250);
    ASSERT_EQ(ftp.transfer("NLST", got, false), 226);
    EXPECT_EQ(got, "") << "an empty folder lists nothing";

    EXPECT_EQ(ftp.cmd("CWD /no/such"), 550);
    EXPECT_EQ(ftp.cmd("SIZE /no/such"), 550);
    EXPECT_EQ(ftp.cmd("DELE /tmp/img"), 250);
    EXPECT_FALSE(sim.exists("/tmp/img"));
    EXPECT_EQ(ftp.cmd("QUIT"), 221);

    const QStringList log = sim.ftpLog();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().startsWith("(connect) => 220")) << log.first().toStdString();
    EXPECT_TRUE(log.contains("PASS **** => 230 Login successful."));
    EXPECT_TRUE(log.contains("STOR tmp/img => 226 Transfer complete."));
    EXPECT_TRUE(log.contains("SITE CHMOD 755 /tmp/img => 200 SITE CHMOD successful."));
    EXPECT_TRUE(log.contains("CWD /no/such => 550 No such file or directory."));
    for (const QString& line : log)
        EXPECT_FALSE(line.contains("tolvaksu")) << line.toStdString();
    sim.clearFtpLog();
    EXPECT_TRUE(sim.ftpLog().isEmpty());
}

TEST_F(SimFtp, RefusedLogin) {
    EXPECT_FALSE(ftp.login("root", "wrong"));
    EXPECT_EQ(ftp.last().substr(0, 3), "530");
    sim.knob("ftp_refuse_login", 1);
    RawFtp second;
    ASSERT_EQ(second.connect(), 220);
    EXPECT_FALSE(second.login("root", "tolvaksu"));
    EXPECT_EQ(second.last().substr(0, 3), "530");
    sim.knob("ftp_refuse_login", 0);
    RawFtp third;
    ASSERT_EQ(third.connect(), 220);
    EXPECT_TRUE(third.login("root", "tolvaksu"));
}

TEST_F(SimFtp, RefusedAndCutTransfers) {
    ASSERT_TRUE(ftp.login("root", "tolvaksu"));
    sim.setFile("/var/etc/satellites.xml", QByteArray::fromStdString(bytes(200000)));
    sim.knob("ftp_refuse_file", "services");
    std::string data = "x";
    EXPECT_EQ(ftp.transfer("STOR /var/tuxbox/config/enigma/services", data, true), 550);
    EXPECT_FALSE(sim.exists("/var/tuxbox/config/enigma/services"));
    EXPECT_EQ(ftp.transfer("STOR /var/tuxbox/config/enigma/bouquets", data, true), 226)
        << "only the named file";

    sim.knob("ftp_cut_file", "/tmp/big");
    sim.knob("ftp_cut_bytes", 10000);
    data = bytes(500000);
    EXPECT_EQ(ftp.transfer("STOR /tmp/big", data, true), 426);
    EXPECT_GE(sim.file("/tmp/big").size(), 10000);
    EXPECT_LT(sim.file("/tmp/big").size(), 500000) << "the part received stays";

    sim.knob("ftp_cut_file", "satellites.xml");
    std::string got;
    EXPECT_EQ(ftp.transfer("RETR /var/etc/satellites.xml", got, false), 426);
    EXPECT_LT(got.size(), 200000u);
    sim.knob("ftp_cut_file", "");
    EXPECT_EQ(ftp.transfer("RETR /var/etc/satellites.xml", got, false), 226);
    EXPECT_EQ(got.size(), 200000u);
}

// Hostile servers: answers without end, and SIZE missing or wrong.
TEST_F(SimFtp, EndlessAnswersAndWrongSizes) {
    ASSERT_TRUE(ftp.login("root", "tolvaksu"));
    ASSERT_EQ(ftp.cmd("TYPE I"), 200);
    sim.setFile("/var/etc/satellites.xml", QByteArray::fromStdString(bytes(30000)));
    const size_t satellites = 30000;
    const std::string sizeLine = "213 " + std::to_string(satellites);

    constexpr size_t kFar = 20u << 20; // far beyond anything in the folder
    std::string got;
    sim.knob("ftp_endless_list", "/var/etc");
    ftp.transfer("NLST /var/etc", got, false, kFar);
    EXPECT_GE(got.size(), kFar);
    EXPECT_EQ(got.substr(0, 20), "endless000000.xml\r\ne");
    EXPECT_EQ(ftp.cmd("NOOP"), 200) << "the control connection stays";
    EXPECT_EQ(ftp.transfer("NLST /var/tuxbox", got, false), 226) << "other folders list as before";
    EXPECT_LT(got.size(), 10000u);
    sim.knob("ftp_endless_list", "");
    EXPECT_EQ(ftp.transfer("NLST /var/etc", got, false), 226);
    EXPECT_NE(got.find("satellites.xml"), std::string::npos);

    sim.knob("ftp_endless_get", "satellites.xml");
    ftp.transfer("RETR /var/etc/satellites.xml", got, false, kFar);
    EXPECT_GE(got.size(), kFar);
    EXPECT_EQ(ftp.cmd("NOOP"), 200);
    sim.knob("ftp_endless_get", "");
    EXPECT_EQ(ftp.transfer("RETR /var/etc/satellites.xml", got, false), 226);
    EXPECT_EQ(got.size(), satellites);

    sim.knob("ftp_no_size", "satellites.xml");
    EXPECT_EQ(ftp.cmd("SIZE /var/etc/satellites.xml"), 500);
    EXPECT_EQ(ftp.cmd("SIZE /tmp"), 550) << "only the named file";
    sim.knob("ftp_no_size", "");
    EXPECT_EQ(ftp.cmd("SIZE /var/etc/satellites.xml"), 213);
    EXPECT_EQ(ftp.last(), sizeLine);

    sim.knob("ftp_size_lie", "/var/etc/satellites.xml");
    for (long long by : {-100LL, 100LL}) {
        sim.knob("ftp_size_lie_by", by);
        EXPECT_EQ(ftp.cmd("SIZE /var/etc/satellites.xml"), 213);
        EXPECT_EQ(ftp.last(), "213 " + std::to_string(satellites + by));
    }
    EXPECT_EQ(ftp.transfer("RETR /var/etc/satellites.xml", got, false), 226) << "the file itself is whole";
    EXPECT_EQ(got.size(), satellites);
    sim.knob("ftp_size_lie", "");
    EXPECT_EQ(ftp.cmd("SIZE /var/etc/satellites.xml"), 213);
    EXPECT_EQ(ftp.last(), sizeLine);
    EXPECT_THROW(sim.knob("ftp_size_lie_by", "many"), SimError);
}

TEST_F(SimFtp, FailedListingAndFolderChange) {
    ASSERT_TRUE(ftp.login("root", "tolvaksu"));
    sim.knob("ftp_fail_list", "/var/tuxbox/plugins");
    std::string got;
    EXPECT_EQ(ftp.cmd("CWD /var/tuxbox/plugins"), 250);
    EXPECT_EQ(ftp.transfer("NLST", got, false), 550);
    EXPECT_EQ(ftp.transfer("NLST /var/etc", got, false), 226) << "other folders still list";
    sim.knob("ftp_fail_list", "*");
    EXPECT_EQ(ftp.transfer("NLST /var/etc", got, false), 550);

    sim.knob("ftp_fail_cwd", "enigma");
    EXPECT_EQ(ftp.cmd("CWD /var/tuxbox/config/enigma"), 550);
    EXPECT_EQ(ftp.cmd("PWD"), 257);
    EXPECT_NE(ftp.last().find("\"/var/tuxbox/plugins\""), std::string::npos) << "the folder stays";
    EXPECT_EQ(ftp.cmd("CWD /var/tuxbox"), 250);
}

TEST_F(SimFtp, OtherServersKnobs) {
    ASSERT_TRUE(ftp.login("root", "tolvaksu"));
    EXPECT_EQ(ftp.cmd("SITE CHMOD 755 /tmp"), 200);
    // busybox ftpd knows no SITE.
    sim.knob("ftp_no_site", 1);
    EXPECT_EQ(ftp.cmd("SITE CHMOD 755 /tmp"), 500);
    EXPECT_EQ(ftp.last().substr(0, 19), "500 Unknown command");
    sim.knob("ftp_no_site", 0);
    EXPECT_EQ(ftp.cmd("SITE CHMOD 755 /tmp"), 200);

    // An upload of which the server keeps half, reporting it complete.
    sim.knob("ftp_short_store", "half");
    std::string data = bytes(1000);
    EXPECT_EQ(ftp.transfer("STOR /tmp/half", data, true), 226);
    EXPECT_EQ(ftp.cmd("NOOP"), 200); // the server has handled the upload's end
    EXPECT_EQ(sim.file("/tmp/half").size(), 500);
    data = bytes(1000);
    EXPECT_EQ(ftp.transfer("STOR /tmp/whole", data, true), 226);
    EXPECT_EQ(ftp.cmd("NOOP"), 200);
    EXPECT_EQ(sim.file("/tmp/whole").size(), 1000);

    // A login that starts in another folder.
    sim.knob("ftp_home", "/var/etc");
    RawFtp other;
    ASSERT_EQ(other.connect(), 220);
    ASSERT_TRUE(other.login("root", "tolvaksu"));
    EXPECT_EQ(other.cmd("PWD"), 257);
    EXPECT_NE(other.last().find("\"/var/etc\""), std::string::npos) << other.last();
    EXPECT_EQ(other.cmd("CWD /"), 250);
    EXPECT_THROW(sim.knob("ftp_no_site", "yes"), SimError);
}

// busybox ftpd's other ways: new uploads 0644, a STOR through a link at its path (an absolute
// target taken within the root, as the chrooted server sees it), SIZE and RNFR/RNTO, and an idle
// control connection dropped.
TEST_F(SimFtp, BusyboxFtpdMode) {
    sim.knob("ftp_no_site", 1);
    sim.knob("ftp_idle_sec", 2);
    RawFtp bb;
    ASSERT_EQ(bb.connect(), 220);
    ASSERT_TRUE(bb.login("root", "tolvaksu"));
    const QString root = sim.rootPath();
    auto mode = [&](const QString& p) {
        struct stat st {};
        return ::lstat(QFile::encodeName(root + p).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    std::string data = "new\n";
    EXPECT_EQ(bb.transfer("STOR /tmp/fresh", data, true), 226);
    EXPECT_EQ(bb.cmd("NOOP"), 200);
    EXPECT_EQ(mode("/tmp/fresh"), 0644);
    EXPECT_EQ(bb.cmd("SITE CHMOD 755 /tmp/fresh"), 500);
    EXPECT_EQ(mode("/tmp/fresh"), 0644);
    sim.setFile("/var/etc/target", "old\n");
    ASSERT_TRUE(QFile::link("/var/etc/target", root + "/tmp/abs"));
    ASSERT_TRUE(QFile::link("../var/etc/target2", root + "/tmp/rel"));
    data = "through abs\n";
    EXPECT_EQ(bb.transfer("STOR /tmp/abs", data, true), 226);
    EXPECT_EQ(bb.cmd("NOOP"), 200);
    EXPECT_EQ(sim.file("/var/etc/target"), "through abs\n");
    data = "through rel\n";
    EXPECT_EQ(bb.transfer("STOR /tmp/rel", data, true), 226);
    EXPECT_EQ(bb.cmd("NOOP"), 200);
    EXPECT_EQ(sim.file("/var/etc/target2"), "through rel\n");
    EXPECT_TRUE(QFileInfo(root + "/tmp/abs").isSymLink());
    EXPECT_EQ(bb.cmd("SIZE /tmp/fresh"), 213);
    EXPECT_EQ(bb.cmd("RNFR /tmp/fresh"), 350);
    EXPECT_EQ(bb.cmd("RNTO /tmp/moved"), 250);
    EXPECT_EQ(sim.file("/tmp/moved"), "new\n");
    // Idle past its limit: the server says so and closes.
    QThread::msleep(3000);
    EXPECT_NE(bb.cmd("NOOP"), 200);
}

TEST(SimFtpLogin, LatinOnePasswordIsTheReceiversBytes) {
    QB_SIM_REQUIRE();
    SimReceiver sim;
    Scenario s;
    s.password = QString::fromUtf8("p\u00e4ss");
    sim.start(s);
    RawFtp ftp;
    ASSERT_EQ(ftp.connect(), 220);
    EXPECT_FALSE(ftp.login("root", "p\xc3\xa4ss")) << "the UTF-8 form is another password";
    ftp.close();
    ASSERT_EQ(ftp.connect(), 220);
    EXPECT_TRUE(ftp.login("root", "p\xe4ss")) << ftp.last();
    RawTelnet t;
    ASSERT_TRUE(t.connect());
    EXPECT_TRUE(t.login("root", "p\xe4ss"));
}

// Stands outside the fixture because the user and password have to be in the Scenario before
// start. The blanks in the password check that the rest of the PASS line is taken whole, and that
// one pair of credentials serves both FTP and telnet.
TEST(SimFtpLogin, SameLoginAsTelnet) {
    QB_SIM_REQUIRE();
    SimReceiver sim;
    Scenario s;
    s.user = "admin";
    s.password = "pw with blanks";
    sim.start(s);
    RawFtp ftp;
    ASSERT_EQ(ftp.connect(), 220);
    EXPECT_TRUE(ftp.login("admin", "pw with blanks")) << ftp.last();
    RawTelnet t;
    ASSERT_TRUE(t.connect());
    EXPECT_TRUE(t.login("admin", "pw with blanks"));
}

// ---- df ----

class SimDf : public ::testing::Test {
  protected:
    void SetUp() override {
        QB_SIM_REQUIRE();
        sim.start();
        ASSERT_TRUE(t.connect());
        ASSERT_TRUE(t.login("root", "tolvaksu"));
    }
    std::string df(const std::string& args = "") {
        t.mark();
        t.sendLine("df" + args);
        std::string echo = "df" + args + "\r\n";
        EXPECT_TRUE(t.expect(echo));
        EXPECT_TRUE(t.expect("QB>"));
        const std::string all = t.text();
        const size_t from = all.rfind(echo) + echo.size();
        return all.substr(from, all.rfind("QB>") - from);
    }
    SimReceiver sim;
    RawTelnet t;
};

TEST_F(SimDf, BusyboxLayoutWithWrappedEntries) {
    // The name column is 20 wide, so the 39-character device names get a line of their own and
    // their numbers follow, still aligned, on the next. The percentage is rounded to the nearest:
    // 620 of 1792 is 34.6, shown as 35%.
    EXPECT_EQ(df(), "Filesystem           1K-blocks      Used Available Use% Mounted on\r\n"
                    "/dev/root                 5888      5888         0 100% /\r\n"
                    "/dev/mtdblock/1           1792       620      1172  35% /var\r\n"
                    "tmpfs                    14544        44     14500   0% /tmp\r\n"
                    "/dev/scsi/host0/bus0/target0/lun0/part1\r\n"
                    "                       3937252      1152   3936100   0% /mnt/usb\r\n"
                    "/dev/ide/host0/bus0/target0/lun0/part1\r\n"
                    "                      76896348     20512  76875836   0% /hdd\r\n");
}

TEST_F(SimDf, FreeSpaceAndTableKnobs) {
    // A plain number sets the free space of both /mnt/usb and /hdd, and the used column follows
    // from it: 3937252 - 19999 = 3917253. That is 99.49%, shown as 99%, while the larger disk
    // reaches 99.97% and shows 100%.
    sim.knob("df_free_kb", 19999);
    std::string out = df();
    EXPECT_NE(out.find("   3937252   3917253     19999  99% /mnt/usb\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  76896348  76876349     19999 100% /hdd\r\n"), std::string::npos) << out;
    // With a mount point in front, the value applies to that one: 76896348 - 20000 = 76876348
    // used. Given a path, df prints only the header and that entry.
    sim.knob("df_free_kb", "/hdd=20000");
    out = df(" /hdd");
    EXPECT_EQ(out, "Filesystem           1K-blocks      Used Available Use% Mounted on\r\n"
                   "/dev/ide/host0/bus0/target0/lun0/part1\r\n"
                   "                      76896348  76876348     20000 100% /hdd\r\n");
    // Entries are separated by semicolons, each with device, size, used, available and mount
    // point. The percentage is worked out, not given: 250 of 1000 is 25%.
    sim.knob("df_table", "/dev/root 5888 5888 0 /;/dev/sda1 1000 250 750 /media/x");
    EXPECT_EQ(df(), "Filesystem           1K-blocks      Used Available Use% Mounted on\r\n"
                    "/dev/root                 5888      5888         0 100% /\r\n"
                    "/dev/sda1                 1000       250       750  25% /media/x\r\n");
    EXPECT_THROW(sim.knob("df_free_kb", 5), SimError) << "no multiboot device in the table";
    // This entry has four fields where five are needed, so it is rejected.
    EXPECT_THROW(sim.knob("df_table", "/dev/root 1 2 /"), SimError);
}

} // namespace
