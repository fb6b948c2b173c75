// A link that goes silent (no FIN, no RST: Wi-Fi gone, a cable out) in the middle of a workflow:
// real packet loss from an nftables drop rule inside the test's own network namespace (a proxy
// that stops forwarding would leave a live kernel answering the keepalive probes). Each case must
// end within the scaled link bound, say the link went silent, and leave the program closed.
#include "form_fixture.h"

#include "platform/linkwatch.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using ::testing::HasSubstr;

namespace {

constexpr int kLinkMs = 3000;   // the scaled user timeout; keepalive probes every second
constexpr int kBoundMs = 20000; // well under every command limit and libcurl's own timeouts

// Runs an nft script; the error text, empty on success.
QString Nft(const QString& script) {
    QProcess p;
    p.start("nft", {"-f", "-"});
    if (!p.waitForStarted(5000)) return "nft did not start";
    p.write(script.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.exitCode() == 0 ? QString() : QString::fromLocal8Bit(p.readAllStandardError());
}

// On its own thread: once when() holds, the drop rules go in, and the moment is noted.
class DropWhen {
  public:
    DropWhen(std::function<bool()> when, QString rules) : when_(std::move(when)), rules_(std::move(rules)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (when_()) {
                    error_ = Nft(rules_);
                    clock_.start();
                    dropped_ = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    ~DropWhen() {
        stop_ = true;
        thread_.join();
    }
    bool dropped() const { return dropped_; } // also: the moment came
    QString error() const { return error_; }
    qint64 sinceDrop() const { return clock_.elapsed(); }

  private:
    std::function<bool()> when_;
    QString rules_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropped_{false};
    QString error_;
    QElapsedTimer clock_;
    std::thread thread_;
};

// Packets are dropped where they arrive, so both ends see plain loss.
const QString kTable = "table inet qbdead {\n"
                       "  chain in { type filter hook input priority 0; policy accept; }\n"
                       "}\n";
const QString kDropTelnet = "add rule inet qbdead in tcp sport 23 drop\n"
                            "add rule inet qbdead in tcp dport 23 drop\n";
// FTP control (21) and every passive data connection: all but the shell and the web interface.
const QString kDropFtp = "add rule inet qbdead in tcp sport != { 23, 80 } tcp dport != { 23, 80 } drop\n";
// Passive data slowed, so a transfer is still under way when the link goes.
const QString kSlowData = "add rule inet qbdead in tcp sport != { 21, 23, 80 } tcp dport != { 21, 23, 80 } "
                          "limit rate over 256 kbytes/second drop\n";

int IndexOf(const QStringList& lines, const QString& text) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text)) return i;
    return -1;
}

// The line that starts the tool at path, not the ones that place it or make it executable.
int RunOf(const QStringList& lines, const QString& path) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i] == path || lines[i].startsWith(path + " ")) return i;
    return -1;
}

} // namespace

class DeadLink : public FormTest {
  protected:
    QString folder;

    void SetUp() override {
        qputenv("QB_TEST_LINK_MS", QByteArray::number(kLinkMs));
        FormTest::SetUp();
        folder = home.filePath("backups");
        QDir().mkpath(folder);
    }
    void TearDown() override {
        Nft("delete table inet qbdead\n");
        qunsetenv("QB_TOOLS_DIR");
        FormTest::TearDown();
        qunsetenv("QB_TEST_LINK_MS");
    }

    bool nftReady() {
        if (QStandardPaths::findExecutable("nft").isEmpty()) return false;
        return Nft(kTable).isEmpty();
    }

    void backupTo(const QString& path) {
        ui.dialogAnswers = {path};
        qb::RunGuarded([&] { Form1->SB_flashBackupClick(); });
    }

    // The error box of the failed backup, within the bound after the drop, and everything closed.
    void expectSilentEnd(const DropWhen& drop, const std::string& saying) {
        ASSERT_TRUE(drop.dropped()) << "the workflow never reached the step";
        ASSERT_TRUE(drop.error().isEmpty()) << drop.error().toStdString();
        EXPECT_LT(drop.sinceDrop(), kBoundMs);
        ASSERT_FALSE(ui.boxes.empty());
        const QString text = ui.boxes.back().text;
        EXPECT_EQ(ui.boxes.back().kind, qb::BoxKind::Error);
        EXPECT_THAT(text.toStdString(), HasSubstr("went silent"));
        EXPECT_THAT(text.toStdString(), HasSubstr(saying));
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("lost.qbz")));
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
        EXPECT_FALSE(Form1->IdFTP1.Connected());
        EXPECT_FALSE(QDir(Form1->TempFolder).exists());
    }
};

#define START_OR_SKIP_WITH_NFT()                                                                             \
    do {                                                                                                     \
        START_RECEIVER_OR_SKIP();                                                                            \
        if (!nftReady()) GTEST_SKIP() << "nft is missing or refused (scripts/install-deps brings nftables)"; \
    } while (0)

// A short command's answer lost on the wire: the link's own bound ends it, not the command limit.
TEST_F(DeadLink, ShortCommandOnASilentLinkEndsWithinTheBound) {
    START_OR_SKIP_WITH_NFT();
    receiver.knob("prompt_delay_ms", "700"); // the answer is still to come when the link goes
    ASSERT_GT(Form1->ShortCommandLimitMs, kBoundMs);
    DropWhen drop([&] { return IndexOf(receiver.commandLog(), "rm -rf /tmp/goc") >= 0; }, kDropTelnet);
    backupTo(QDir(folder).filePath("lost"));
    expectSilentEnd(drop, "Check the network");
    EXPECT_EQ(RunOf(receiver.commandLog(), "/tmp/sv"), -1) << "went on after the silent step";
}

// A receiver whose shell stops answering while the link stands: a short command ends at the
// short limit (not at the long one) with the message that says so.
TEST_F(DeadLink, ShortCommandWithoutAnswerEndsAtItsOwnLimit) {
    START_RECEIVER_OR_SKIP();
    Form1->ShortCommandLimitMs = 2000;
    receiver.knob("prompt_delay_ms", "6000"); // the login waits for its prompts longer than that
    // Nothing for nft: the link stands, only the shell is slow; the moment the first command after
    // the login came is noted.
    DropWhen sent([&] { return receiver.commandLog().size() >= 2; }, QString());
    backupTo(QDir(folder).filePath("lost"));
    ASSERT_TRUE(sent.dropped());
    EXPECT_LT(sent.sinceDrop(), 5000) << "waited for the prompt beyond the short limit";
    ASSERT_FALSE(ui.boxes.empty());
    const std::string text = ui.boxes.back().text.toStdString();
    EXPECT_THAT(text, HasSubstr("went silent"));
    EXPECT_THAT(text, HasSubstr("a command had no answer within 2 seconds"));
    EXPECT_THAT(text, HasSubstr("Detail: no answer to \""));
    EXPECT_THAT(text, HasSubstr("may or may not have carried the command out"));
    EXPECT_EQ(RunOf(receiver.commandLog(), "/tmp/sv"), -1) << "went on after the silent step";
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
    EXPECT_FALSE(QDir(Form1->TempFolder).exists());
}

// A started tool followed through its lines: the link going silent ends the wait long before the
// tool's own quiet limit.
TEST_F(DeadLink, ToolWaitOnASilentLinkEndsWithinTheBound) {
    e2e::WriteFile(home.filePath("tools/SV"), "#!/bin/sh\nsleep 60\n");
    qputenv("QB_TOOLS_DIR", home.filePath("tools").toLocal8Bit());
    START_OR_SKIP_WITH_NFT();
    ASSERT_GT(Form1->FlashToolQuietLimitMs, kBoundMs);
    DropWhen drop([&] { return RunOf(receiver.commandLog(), "/tmp/sv") >= 0; }, kDropTelnet);
    backupTo(QDir(folder).filePath("lost"));
    expectSilentEnd(drop, "sv was reading the flash");
}

// The FTP control and data connections going silent in the middle of a download.
TEST_F(DeadLink, FtpTransferOnASilentLinkEndsWithinTheBound) {
    START_OR_SKIP_WITH_NFT();
    if (!qb::sim::SimReceiver::ppcUnavailableReason().isEmpty())
        GTEST_SKIP() << "PowerPC programs do not run here: "
                     << qb::sim::SimReceiver::ppcUnavailableReason().toStdString();
    ASSERT_TRUE(Nft(kSlowData).isEmpty());
    DropWhen drop([&] { return IndexOf(receiver.ftpLog(), "RETR /tmp/jimg =>") >= 0; }, kDropFtp);
    backupTo(QDir(folder).filePath("lost"));
    expectSilentEnd(drop, "FTP server went silent");
    EXPECT_EQ(IndexOf(receiver.ftpLog(), "RETR /tmp/cimg"), -1);
}
