// The simulated receiver as scripts/sim-run starts it by hand (the qb-sim executable, not the
// harness in the test): its help names every scenario it takes, and a multiboot image made by
// scripts/make-test-image unpacks there with the carried un and unc, squashfs loop mount included.
#include "raw_telnet.h"
#include "sim_receiver.h"
#include "sim_scenarios.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool copyTo(const QString& from, const QString& to, QFile::Permissions perms) {
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, perms);
}

// qb-sim started as sim-run starts it: a ready file, then the options given.
class ByHand : public ::testing::Test {
  protected:
    void TearDown() override {
        if (sim.state() != QProcess::NotRunning) {
            ::kill(pid_t(sim.processId()), SIGTERM);
            if (!sim.waitForFinished(20000)) sim.kill();
        }
    }
    // The receiver's root folder, empty when it did not come up.
    QString start(const QStringList& options) {
        const QString ready = tmp.filePath("ready");
        sim.setProcessChannelMode(QProcess::ForwardedChannels);
        sim.start(QB_SIM_BINARY, QStringList{"--ready-file", ready} + options);
        for (int i = 0; i < 200 && !QFileInfo::exists(ready); ++i) {
            if (sim.state() == QProcess::NotRunning) return {};
            QThread::msleep(50);
        }
        return QString::fromLocal8Bit(readAll(ready)).trimmed();
    }
    QTemporaryDir tmp;
    QProcess sim;
};

} // namespace

TEST(QbSimOptions, ListsEveryScenarioItTakes) {
    QProcess p;
    p.start(QB_SIM_BINARY, {"--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n');
    const qsizetype from = lines.indexOf(QRegularExpression("^Scenarios.*"));
    ASSERT_GE(from, 0) << "no scenario list in the help";
    QStringList names;
    for (qsizetype i = from + 1; i < lines.size() && lines[i].startsWith("  "); ++i)
        names << lines[i].section(' ', 0, 0, QString::SectionSkipEmpty);
    // the scenarios named in sim_scenarios.h
    for (const char* n :
         {"plain", "stick-set", "disk-set", "both-sets", "disk-set-stick-blank", "disk-set-running",
          "stick-set-running", "setup-only", "install-leftover", "set-without-plugin", "no-stick"})
        EXPECT_TRUE(names.contains(n)) << n << " missing from the help";
    for (const QString& n : names)
        EXPECT_NO_THROW(qb::sim::namedScenario(n)) << n.toStdString() << " listed but not taken";
}

TEST(QbSimOptions, WithoutRootSaysSo) {
    QStringList argv = {QB_SIM_BINARY, "--scenario", "disk-set"};
    QTemporaryDir reachable; // the build folder may be closed to others: a copy nobody can run
    if (::geteuid() == 0) {
        ASSERT_TRUE(reachable.isValid());
        const QString copy = reachable.filePath("qb-sim");
        ASSERT_TRUE(QFile::copy(QB_SIM_BINARY, copy));
        ASSERT_EQ(::chmod(QFile::encodeName(reachable.path()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0755), 0);
        argv =
            QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", copy, "--scenario", "disk-set"};
        argv.prepend("setpriv");
    }
    QProcess p;
    p.start(argv.takeFirst(), argv);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(said.contains("needs root")) << said.toStdString();
    EXPECT_TRUE(said.contains("scripts/sim-run")) << said.toStdString();
}

TEST_F(ByHand, MultibootUnpackOfAMadeImage) {
    QB_SIM_REQUIRE();
    const QString ppcWhy = qb::sim::SimReceiver::ppcUnavailableReason();
    if (!ppcWhy.isEmpty()) GTEST_SKIP() << ppcWhy.toStdString();
    ASSERT_TRUE(tmp.isValid());

    // The image a newcomer makes.
    const QString image = tmp.filePath("try.img");
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QB_SOURCE_DIR "/scripts/make-test-image", {image});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAll().toStdString();
    const QByteArray bytes = readAll(image);
    ASSERT_GT(bytes.size(), 2304 * 512);
    EXPECT_EQ(bytes.mid(16, 16), "Compressed ROMFS");
    EXPECT_EQ(bytes.mid(2304 * 512, 4), "hsqs"); // the squashfs part where un takes it

    const QString root = start({"--scenario", "disk-set"});
    ASSERT_FALSE(root.isEmpty()) << "qb-sim did not come up";
    // What the install uploads beside the image folders before it starts un.
    ASSERT_TRUE(copyTo(image, root + "/hdd/img", QFile::ReadOwner | QFile::WriteOwner));
    const auto exec =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(copyTo(QB_RECEIVER_TOOLS "/un", root + "/hdd/un", exec));
    ASSERT_TRUE(copyTo(QB_RECEIVER_TOOLS "/unc", root + "/hdd/unc", exec));

    RawTelnet t;
    ASSERT_TRUE(t.connect());
    ASSERT_TRUE(t.login("root", "tolvaksu"));
    t.mark();
    const size_t from = t.text().size();
    t.sendLine("/hdd/un image/4 /hdd");
    ASSERT_TRUE(t.expect("--- DONE!", 120000)) << t.text().substr(from);
    const std::string said = t.text().substr(from);
    EXPECT_EQ(said.find("*** ERROR"), std::string::npos) << said;
    EXPECT_NE(said.find("--- CPY"), std::string::npos) << said; // the squashfs was mounted and copied

    const QString out = root + "/hdd/image/4";
    EXPECT_EQ(readAll(out + "/etc/squash-only"), "squashfs\n");
    EXPECT_EQ(readAll(out + "/usr/share/data"), "data\n");
    EXPECT_EQ(readAll(out + "/etc/both"), "from cramfs\n"); // the cramfs part goes over the squashfs
    EXPECT_EQ(readAll(out + "/var/keep"), "from var_init\n");
    EXPECT_EQ(QFileInfo(out + "/lib/link").symLinkTarget(), out + "/bin/tool");
    for (const char* left : {"img", "un", "unc", "sqsh.tmp", "sqshdir"})
        EXPECT_FALSE(QFileInfo::exists(root + "/hdd/" + left)) << left << " left on the device";
    // the loop mount is gone again
    EXPECT_EQ(readAll("/proc/self/mounts").indexOf(QFile::encodeName(root + "/hdd/sqshdir")), -1);
}
