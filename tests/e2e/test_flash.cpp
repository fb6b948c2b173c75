// The flash page end to end: classification, the eight steps with the real ew and rb on the
// simulated receiver, its restart, the new login and the channel settings put back.
#include "form_fixture.h"

#include "core/imagefile.h"
#include "core/messages.h"
#include "core/settingsset.h"
#include "core/textutil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTimer>

using e2e::kEnigma;
using qb::BoxKind;
using qb::BoxResult;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A flash image as the receiver takes it: a big-endian cramfs header whose size field is the file
// size, the signature text at byte 16, then bytes that differ from an erased flash.
QByteArray MakeImage(int size) {
    // Builds the content for any size: each header part is written only if it fits, so size 0
    // gives an empty array. The filler is masked to seven bits (3, 10, 17 and so on), so no filler
    // byte equals 0xFF, the value of erased flash, and a part that was never written shows up in a
    // comparison.
    QByteArray img(size, '\0');
    for (int i = 0; i < size; ++i)
        img[i] = char((i * 7 + 3) & 0x7F);
    const unsigned char magic[4] = {0x28, 0xCD, 0x3D, 0x45};
    for (int i = 0; i < 4 && i < size; ++i)
        img[i] = char(magic[i]);
    if (size >= 8) {
        // The size goes in with its highest byte first: 1 MiB is 0x00100000 and becomes 00 10 00
        // 00.
        img[4] = char((size >> 24) & 0xFF);
        img[5] = char((size >> 16) & 0xFF);
        img[6] = char((size >> 8) & 0xFF);
        img[7] = char(size & 0xFF);
    }
    // Sixteen characters replace sixteen bytes, so the length stays equal to the size in the
    // header.
    if (size >= 32) img.replace(16, 16, "Compressed ROMFS");
    return img;
}

// The local ports of this namespace's TCP sockets that are connecting to port 23 (SYN sent, or
// waiting in a listener's queue), from /proc/net/tcp: a new one is a new connect attempt.
QSet<QString> ConnectsToPort23() {
    QSet<QString> out;
    QFile f("/proc/net/tcp");
    if (!f.open(QIODevice::ReadOnly)) return out;
    f.readLine(); // the heading
    for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        // sl local rem st: "0100007F:8A2C 0100007F:0017 02"
        if (cols.size() < 4 || !cols[2].endsWith(":0017")) continue;
        if (cols[3] == "02" || cols[3] == "01") out.insert(QString::fromLatin1(cols[1]));
    }
    return out;
}

} // namespace

class Flash : public FormTest {
  protected:
    QString image; // the file dropped
    QByteArray imageBytes;
    // The blank is deliberate work for the notices, where it has to arrive as %20. A test that
    // wants another name sets it before the start macro, which writes the file.
    QString imageName = "my image.img";

    void SetUp() override {
        FormTest::SetUp();
        const auto files = e2e::UserSettings();
        // The base SetUp leaves the scenario without channel settings, so the user's files are
        // added here, before the receiver starts.
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            scenario.files[it.key()] = it.value();
        imageBytes = MakeImage(1 << 20);
    }

    // Asked apart from the simulator itself, since ew and rb are PowerPC programs and may not run
    // where the simulator does.
    bool ppcReady() const { return qb::sim::SimReceiver::ppcUnavailableReason().isEmpty(); }

    void writeImage() {
        image = home.filePath("images/" + imageName);
        e2e::WriteFile(image, imageBytes);
    }

    // Drops the image on the flash page as the platform delivers it, with Yes at the confirmation.
    void dropImage() {
        ui.boxAnswers = {BoxResult::Yes};
        // A step that fails during the flash reaches the tests as an Error box in ui.boxes, not as
        // an exception out of this call.
        qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(image); });
    }

    std::vector<int> icons() const { return iconsOf(Form1->flashStepImages()); }

    // The expected end message, rebuilt from the language texts: the image name on the first line,
    // the time on the second. 125 elapsed seconds give 2 and 5. It reads ElapsedSeconds, so it is
    // only right once the run has ended.
    QString endMessage() const {
        const int s = Form1->ElapsedSeconds;
        return Form1->GetStr(43) + " \"" + imageName + "\" " + Form1->GetStr(44) + CR + Form1->GetStr(40) +
               " " + QString::number(s / 60) + " " + Form1->GetStr(41) + " " + QString::number(s % 60) + " " +
               Form1->GetStr(42);
    }

    void expectUserListsBack() {
        EXPECT_EQ(receiver.file("/var/etc/satellites.xml"),
                  e2e::UserSettings().value("/var/etc/satellites.xml"));
        for (const char* name : {"bouquets.tv", "userbouquet.favourites.tv", "services"})
            EXPECT_EQ(receiver.file(kEnigma + "/" + name), e2e::UserSettings().value(kEnigma + "/" + name))
                << name;
        // The image's own lists are gone, replaced by the user's.
        EXPECT_FALSE(receiver.exists(kEnigma + "/bouquets"));
    }

    // Two logins, ew run in the first, the settings sent and reloaded in the second.
    void expectSettingsSentAfterTheNewLogin() {
        // The order of the shell log stands for the order of events: each login sends the prompt
        // setting once, so its positions mark where the old and the new session begin.
        const QStringList lines = receiver.commandLog();
        std::vector<int> logins;
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i] == "PS1=\"QB>\"") logins.push_back(i);
        // Ends only this helper when it fails, which keeps logins[0] and logins[1] below from
        // reading past the vector.
        ASSERT_EQ(logins.size(), 2u) << lines.join("\n").toStdString();
        // A missing line gives -1, which then fails the comparison with the first login.
        const int ew = int(lines.indexOf("/tmp/ew"));
        EXPECT_GT(ew, logins[0]);
        EXPECT_LT(ew, logins[1]);
        for (const char* reload : {"reloadSettings", "reloadUserBouquets", "reloadTimerList"}) {
            const QStringList sent = lines.filter(reload);
            // Exactly one of each: a reload sent to the old system as well would make two.
            ASSERT_EQ(sent.size(), 1) << reload;
            EXPECT_GT(lines.indexOf(sent[0]), logins[1]) << reload;
        }
    }

    // The copy of the lists kept after a flash that could not put them back ("settings " + date).
    QString keptSettingsFolder() const {
        const QStringList kept =
            QDir(Form1->DataFolder()).entryList({"settings 2*"}, QDir::Dirs | QDir::NoDotAndDotDot);
        return kept.size() == 1 ? dataPath(kept[0]) : QString();
    }

    // The state each run has to leave behind, after success, failure or abort alike: window
    // usable, telnet closed, temporary folder gone, reboot window hidden.
    void expectClosed() {
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
        EXPECT_FALSE(QDir(Form1->TempFolder).exists());
        EXPECT_TRUE(WND_RIAVVIO->isHidden());
    }
};

// Knobs, the image name and its bytes have to be set before this line, because it starts the
// receiver and writes the image. Faults placed as files on the receiver come after it.
#define START_FLASH_RECEIVER_OR_SKIP()                                                                       \
    do {                                                                                                     \
        START_RECEIVER_OR_SKIP();                                                                            \
        if (!ppcReady())                                                                                     \
            GTEST_SKIP() << "PowerPC programs do not run here: "                                             \
                         << qb::sim::SimReceiver::ppcUnavailableReason().toStdString();                      \
        writeImage();                                                                                        \
    } while (0)

TEST_F(Flash, FullFlashInReceiverMode) {
    START_FLASH_RECEIVER_OR_SKIP();
    dropImage();

    // The last box is the end message; before it only the confirmation.
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(28) + " \"" + imageName + "\"?");
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[1].text, endMessage());
    EXPECT_GT(Form1->ElapsedSeconds, 0);

    EXPECT_EQ(receiver.flash(0).left(imageBytes.size()), imageBytes);
    EXPECT_EQ(receiver.rebootCount(), 1);
    expectUserListsBack();
    EXPECT_EQ(icons(), std::vector<int>(8, 1));
    EXPECT_EQ(Form1->RecentPaths.pathAt(0), image);
    EXPECT_EQ(Form1->LB_flash->text(), endMessage().section(CR, 1));
    EXPECT_FALSE(Form1->LB_flash->isHidden());
    EXPECT_FALSE(Form1->flashtimer->isActive());
    EXPECT_FALSE(Form1->Timer1->isActive());
    EXPECT_EQ(Form1->Lab_percento->text(), "100 %");

    // Both notices, the file name and the texts percent-encoded.
    const QString first =
        "wget -O /dev/null \"http://127.0.0.1/cgi-bin/xmessage?timeout=360&caption=Quillbarrow&body=" +
        qb::PercentEncode(Form1->GetStr(47)) + "%20my%20image.img.%20%20%20%20" +
        qb::PercentEncode(Form1->GetStr(48)) + "\"";
    EXPECT_EQ(shellLines("xmessage?timeout=360"), QStringList{first});
    const int s = Form1->ElapsedSeconds;
    const QString second =
        "wget -O /dev/null \"http://127.0.0.1/cgi-bin/xmessage?timeout=10&caption=Quillbarrow&body=" +
        qb::PercentEncode(Form1->GetStr(49)) + "%20" + QString::number(s / 60) + "%20" +
        qb::PercentEncode(Form1->GetStr(50)) + "%20" + QString::number(s % 60) + "%20" +
        qb::PercentEncode(Form1->GetStr(51)) + "\"";
    EXPECT_EQ(shellLines("xmessage?timeout=10&"), QStringList{second});
    // The web interface got both, the blanks and the name's characters still encoded.
    const QStringList notices = receiver.webCalls().filter("xmessage");
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ("wget -O /dev/null \"http://127.0.0.1/cgi-bin/" + notices[0] + "\"", first);
    EXPECT_EQ("wget -O /dev/null \"http://127.0.0.1/cgi-bin/" + notices[1] + "\"", second);
    EXPECT_EQ(receiver.webCalls().filter("reload").size(), 3);
    // The settings went into the restarted system: the reload follows the second login.
    EXPECT_EQ(shellLines("reloadSettings").size(), 1);
    expectSettingsSentAfterTheNewLogin();
    EXPECT_EQ(toolRuns("/tmp/ew"), QStringList{"/tmp/ew"});
    EXPECT_FALSE(receiver.ftpLog().filter("STOR tmp/img").isEmpty());
    expectClosed();
}

TEST_F(Flash, FolderModeRestoresTheChosenFolder) {
    // A name the receiver's shell would run if it ever saw it unencoded.
    imageName = "it's $(touch \"qb owned\") `touch qb-owned` & x.img";
    START_FLASH_RECEIVER_OR_SKIP();
    const QString folder = home.filePath("My Lists");
    e2e::WriteFile(folder + "/satellites.xml", "<satellites owner=\"folder\"/>");
    e2e::WriteFile(folder + "/userbouquet.folder.tv", "folder favourites");
    e2e::WriteFile(folder + "/services", "folder services");
    Form1->SettingsFolder = folder;
    Form1->SB_SETTINGS2->setChecked(true);
    // Called by hand because setChecked does not emit clicked. The folder is set before it, so the
    // handler already finds it.
    Form1->SB_SETTINGS2Click();
    ASSERT_FALSE(Form1->SettingsFromReceiver);

    // Attached before the drop; its own reset to 0 happens before it connects and is not recorded.
    e2e::BarRecorder bar(Form1->PBar_percento);
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, endMessage());
    // Step 1 copies the settings from the receiver. Here they come from the folder, so it is
    // skipped and its label stays empty.
    EXPECT_EQ(iconOf(Form1->IM_step1), -1);
    for (QLabel* im : {Form1->IM_step0, Form1->IM_step2, Form1->IM_step6, Form1->IM_step7})
        EXPECT_EQ(iconOf(im), 1);
    // The bar stays at 0 while the tools go up: no 10 or 20 before the image upload moves it.
    ASSERT_FALSE(bar.values.empty());
    EXPECT_NE(bar.values.front(), 10);
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), "<satellites owner=\"folder\"/>");
    EXPECT_EQ(receiver.file(kEnigma + "/userbouquet.folder.tv"), "folder favourites");
    EXPECT_EQ(receiver.file(kEnigma + "/services"), "folder services");
    EXPECT_FALSE(QDir(dataPath("settings")).exists()); // nothing was copied from the receiver
    const QStringList notices = receiver.webCalls().filter("xmessage");
    ASSERT_EQ(notices.size(), 2);
    EXPECT_THAT(notices[0].toStdString(), HasSubstr(qb::PercentEncode(imageName).toStdString()));
    // Both forms of command in the name would create a file; neither may exist in the receiver's
    // root.
    EXPECT_FALSE(receiver.exists("/qb-owned"));
    EXPECT_FALSE(receiver.exists("/qb owned"));
    EXPECT_EQ(e2e::FilesIn(folder).size(), 3); // the chosen folder is left as it was
    expectClosed();
}

TEST_F(Flash, ClassificationRefusesWhatIsNoImageAndSendsNothing) {
    START_RECEIVER_OR_SKIP();
    const QString dir = home.filePath("drops");
    QDir().mkpath(dir);
    QByteArray fbkp = MakeImage(4096);
    fbkp.replace(0, 16, "QUILLBARROW FBKP");
    QByteArray mbkp = MakeImage(4096); // "Compressed ROMFS" at 16 as well
    mbkp.replace(0, 16, "QUILLBARROW MBKP");
    QByteArray truncated = MakeImage(4096);
    truncated[5] = 0x10; // the header claims more bytes than the file holds

    struct Case {
        QString name;
        QByteArray bytes; // written unless special
        QString special;  // "dir", "dangling"
        BoxKind kind;
        QString text;
    };
    auto q = [](const QString& n) { return "\"" + n + "\""; };
    const QString t29 = Form1->GetStr(29);
    const std::vector<Case> cases = {
        {"exact.img", MakeImage(6291456), "", BoxKind::Confirmation,
         Form1->GetStr(28) + " " + q("exact.img") + "?"},
        {"big.img", MakeImage(6291457), "", BoxKind::Error,
         q("big.img") + " " + Form1->GetStr(30) + CR + Form1->GetStr(31)},
        {"multi.qbz", mbkp, "", BoxKind::Error,
         q("multi.qbz") + CR + Form1->GetStr(228) + CR + Form1->GetStr(229)},
        {"empty.img", "", "", BoxKind::Error, q("empty.img") + " " + t29},
        {"text.img", "This is only a text file.\n", "", BoxKind::Error, q("text.img") + " " + t29},
        {"cut.img", truncated, "", BoxKind::Error, q("cut.img") + " " + t29},
        {"folder.img", {}, "dir", BoxKind::Error, q("folder.img") + " " + t29},
        {"gone.img", {}, "dangling", BoxKind::Error, q("gone.img") + " " + t29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir + "/" + c.name;
        if (c.special == "dir")
            QDir().mkpath(path);
        else if (c.special == "dangling")
            QFile::link(dir + "/nowhere", path);
        else
            e2e::WriteFile(path, c.bytes);
        ui.boxes.clear();
        ui.beeps.clear();
        qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(path); });
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].kind, c.kind);
        EXPECT_EQ(ui.boxes[0].text, c.text);
        EXPECT_EQ(ui.beeps, c.kind == BoxKind::Error ? std::vector<int>{16} : std::vector<int>{});
    }
    // A flash backup archive goes to the flash restore and its own question, never to the flash.
    e2e::WriteFile(dir + "/backup.qbz", fbkp);
    ui.boxes.clear();
    qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(dir + "/backup.qbz"); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(230) + " \"backup.qbz\"?");

    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
    EXPECT_TRUE(Form1->RecentPaths.isEmpty());
    EXPECT_TRUE(Form1->isEnabled());
}

TEST_F(Flash, NoAtTheConfirmationSendsNothingAndTheRecentListStays) {
    START_RECEIVER_OR_SKIP();
    writeImage();
    const QString other = home.filePath("images/other.img");
    e2e::WriteFile(other, MakeImage(4096));
    // Puts another image in the recent list, so the end of the test can tell an unchanged list
    // from an empty one.
    Form1->FirmRecenti(other, true);

    ui.boxAnswers = {BoxResult::No};
    qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(image); });
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Confirmation);
    EXPECT_THAT(log().toStdString(), HasSubstr("WARN: Quillbarrow aborted"));

    // Dragging the recent entry flashes its own path; with nothing selected nothing happens.
    Form1->LB_recent->setCurrentRow(-1);
    Form1->DragDropPanel1DragDrop(Form1->LB_recent);
    // Still the one box from the first drop: with row -1 the handler returned without asking.
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(Form1->DragDropPanel1DragOver(Form1->LB_recent));
    // Only the recent list is accepted as a source; another control is turned away while it is
    // still being dragged.
    EXPECT_FALSE(Form1->DragDropPanel1DragOver(Form1->SB_Flash));
    Form1->LB_recent->setCurrentRow(0);
    ui.boxAnswers = {BoxResult::No};
    qb::RunGuarded([&] { Form1->DragDropPanel1DragDrop(Form1->LB_recent); });
    ASSERT_EQ(ui.boxes.size(), 2u);
    // The question names the selected entry, not the image dropped earlier.
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(28) + " \"other.img\"?");

    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
    // Two refused confirmations, and the list is as it was: the first image was not added.
    EXPECT_EQ(Form1->RecentPaths.paths(), QStringList{other});
    for (QLabel* im : {Form1->IM_step1, Form1->IM_step2, Form1->IM_step3, Form1->IM_step4, Form1->IM_step5,
                       Form1->IM_step6, Form1->IM_step7})
        EXPECT_EQ(iconOf(im), -1);
}

TEST_F(Flash, ReceiverThatStaysDownIsGivenUpWithinASecond) {
    scenario.knobs["reboot_stay_down"] = "1";
    START_FLASH_RECEIVER_OR_SKIP();
    // Once the reboot window is up and the receiver down (its old system's sessions gone with it):
    // connects that hang, then the abort button a moment later, pressed as a new attempt has just
    // started. An abort that waited for the attempt's own end would then take its whole 2 s, not
    // the second at most, however loaded the machine.
    QElapsedTimer shown, sinceAbort;
    qint64 abortToEnd = -1;
    QSet<QString> connects;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (WND_RIAVVIO->isHidden() || sinceAbort.isValid()) return;
        if (!shown.isValid()) {
            if (receiver.isUp()) return;
            shown.start();
            receiver.knob("hold_port_23", 1);
            return;
        }
        const QSet<QString> now = ConnectsToPort23();
        const bool newAttempt = !(now - connects).isEmpty();
        connects = now;
        if (newAttempt && shown.elapsed() > 3000) {
            sinceAbort.start();
            WND_RIAVVIO->AbortButton->click();
        }
    });
    ui.onBox = [&](const qb::ShownBox& b) {
        if (b.kind == BoxKind::Information && sinceAbort.isValid()) abortToEnd = sinceAbort.elapsed();
    };
    watch.start();
    dropImage();
    watch.stop();

    ASSERT_TRUE(sinceAbort.isValid()) << (ui.boxes.empty() ? "no box" : ui.boxes.back().text.toStdString());
    ASSERT_GE(abortToEnd, 0);
    // The second promised, with half a second more for a loaded machine: still short of the 2 s
    // an attempt runs when the abort is not looked at during it.
    static_assert(TForm1::kReconnectPolls * TForm1::kPollMs >= 2000);
    EXPECT_LT(abortToEnd, 1500);
    ASSERT_EQ(ui.boxes.size(), 2u);
    // The end message, and where the lists that did not go back are kept.
    const QString kept = keptSettingsFolder();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(ui.boxes[1].text, endMessage() + CR + CR + qb::msg::FlashListsNotPutBack + CR +
                                    qb::msg::FlashListsKept(QDir::toNativeSeparators(kept)));
    EXPECT_EQ(iconOf(Form1->IM_step6), 0);
    EXPECT_EQ(iconOf(Form1->IM_step7), -1);
    EXPECT_TRUE(Form1->LBL_step_6->font().bold());
    EXPECT_EQ(receiver.rebootCount(), 1);
    EXPECT_TRUE(shellLines("reloadSettings").isEmpty());
    EXPECT_TRUE(shellLines("xmessage?timeout=10&").isEmpty());
    expectClosed();
}

TEST_F(Flash, ReceiverStillRunningAfterTheRebootRequestIsNotTakenForTheRestartedOne) {
    // The old system goes on answering for seconds after rb's request: settings put back into it
    // would be lost in the restart, which boots the new image with its factory settings.
    scenario.knobs["reboot_delay_ms"] = "4000";
    START_FLASH_RECEIVER_OR_SKIP();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[1].text, endMessage());
    // The program did reach the old system, and let it go.
    EXPECT_THAT(log().toStdString(), HasSubstr("still runs its old system"));
    EXPECT_EQ(receiver.rebootCount(), 1) << "the flash ended before the receiver restarted";
    // Settings that went into the old system would be gone once the restart is through.
    ASSERT_TRUE(receiver.waitForReboots(1, 10000));
    expectUserListsBack();
    EXPECT_EQ(receiver.file(kEnigma + "/services"), e2e::UserSettings().value(kEnigma + "/services"));
    expectSettingsSentAfterTheNewLogin();
    EXPECT_EQ(icons(), std::vector<int>(8, 1));
    expectClosed();
}

TEST_F(Flash, ReceiverThatNeverGoesDownIsTakenAfterAGenerousTime) {
    scenario.knobs["reboot_delay_ms"] = "600000"; // not within this test
    START_FLASH_RECEIVER_OR_SKIP();
    // Shortened for the test. It is how long the program waits to see the receiver go down before
    // it accepts the one that answers.
    Form1->RestartSeenLimitMs = 3000;
    QElapsedTimer t;
    t.start();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, endMessage());
    EXPECT_GE(t.elapsed(), 3000);
    // No restart ever happened, yet there is a second login and the settings are sent: the program
    // went on after the limit instead of waiting for good.
    EXPECT_EQ(receiver.rebootCount(), 0);
    expectSettingsSentAfterTheNewLogin();
    EXPECT_EQ(icons(), std::vector<int>(8, 1));
    expectClosed();
}

TEST_F(Flash, RefusedLoginAfterTheRestartGivesTexts35And36) {
    scenario.knobs["refuse_login_after_reboot"] = "1";
    START_FLASH_RECEIVER_OR_SKIP();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    // Texts 35 and 36, then where the lists are: the copy taken before the flash, kept under a
    // name of its own so the next flash does not empty it.
    const QString kept = keptSettingsFolder();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(ui.boxes[1].text, Form1->GetStr(35) + " 127.0.0.1" + CR + Form1->GetStr(36) + CR +
                                    qb::msg::FlashListsKept(QDir::toNativeSeparators(kept)));
    EXPECT_EQ(e2e::ReadFile(kept + "/services"), e2e::UserSettings().value(kEnigma + "/services"));
    EXPECT_FALSE(QDir(dataPath("settings")).exists());
    EXPECT_EQ(iconOf(Form1->IM_step6), 2);
    EXPECT_EQ(iconOf(Form1->IM_step7), -1);
    EXPECT_EQ(receiver.rebootCount(), 1);
    EXPECT_EQ(Form1->LB_flash->text(), "");
    expectClosed();
}

TEST_F(Flash, FtpLoginRefusedAfterTheRestartGetsTheFlashsOwnMessage) {
    START_FLASH_RECEIVER_OR_SKIP();
    // Once the receiver has gone down, its FTP server refuses every login.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (receiver.rebootCount() >= 1) {
            receiver.knob("ftp_refuse_login", 1);
            watch.stop();
        }
    });
    watch.start();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    const QString kept = keptSettingsFolder();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_TRUE(ui.boxes[1].text.startsWith(QString(qb::msg::FlashFtpLoginFailed) + CR +
                                            qb::msg::FlashListsKept(QDir::toNativeSeparators(kept)) +
                                            "\n\nDetail: "))
        << ui.boxes[1].text.toStdString();
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("530"));
    EXPECT_EQ(iconOf(Form1->IM_step6), 2);
    EXPECT_EQ(receiver.flash(0).left(imageBytes.size()), imageBytes);
    expectClosed();
}

TEST_F(Flash, ConnectionLostWhileEwWritesIsFollowedByTheRestart) {
    START_FLASH_RECEIVER_OR_SKIP();
    // The telnet connection drops right after the line that starts ew: ew goes on without its
    // terminal, writes the image and restarts the receiver.
    // The line is numbered from where the line before it stands, not from how many lines there
    // are when the watch comes round; that it was ew's line is checked after.
    qsizetype dropAt = -1;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qsizetype before = receiver.commandLog().indexOf("rm -rf /var/tmp/init");
        if (before >= 0) {
            dropAt = before + 2;
            receiver.knob("drop_at_line", dropAt);
            watch.stop();
        }
    });
    watch.start();
    dropImage();
    ASSERT_GT(dropAt, 0);
    ASSERT_GE(receiver.commandLog().size(), dropAt);
    ASSERT_EQ(receiver.commandLog()[dropAt - 1], "/tmp/ew") << "the drop came too late for ew's line";
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    // The program did not see the write end: not "written", but what to check.
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Warning);
    EXPECT_TRUE(ui.boxes[1].text.startsWith(qb::msg::FlashLostDuringWriteWarning))
        << ui.boxes[1].text.toStdString();
    EXPECT_FALSE(ui.boxes[1].text.startsWith(endMessage()));
    EXPECT_EQ(receiver.flash(0).left(imageBytes.size()), imageBytes);
    EXPECT_EQ(receiver.rebootCount(), 1);
    expectUserListsBack();
    expectClosed();
}

TEST_F(Flash, SilentLinkWhileEwWritesIsFollowedByTheRestart) {
    START_FLASH_RECEIVER_OR_SKIP();
    // Nothing of what the shell says comes through once ew is started (the link went silent, its
    // connection stays); ew writes the image and restarts the receiver, which goes down only a
    // while after it asked, so the silence is noticed first.
    Form1->EwQuietLimitMs = 2000;
    receiver.knob("reboot_delay_ms", 3000);
    bool muted = false;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!muted && receiver.commandLog().contains("/tmp/ew")) {
            receiver.knob("mute_shell", 1);
            muted = true;
        } else if (muted && !receiver.isUp()) {
            receiver.knob("mute_shell", 0); // the restarted receiver is heard again
            watch.stop();
        }
    });
    watch.start();
    dropImage();
    watch.stop();
    receiver.knob("mute_shell", 0);
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    // Not "half written, write again now": what to check first.
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Warning);
    const QString expected = qb::msg::FlashEndUnseen(QString(qb::msg::EwSilent).arg(2));
    EXPECT_TRUE(ui.boxes[1].text.startsWith(expected)) << ui.boxes[1].text.toStdString();
    EXPECT_THAT(ui.boxes[1].text.toStdString(), Not(HasSubstr("half written")));
    EXPECT_EQ(receiver.flash(0).left(imageBytes.size()), imageBytes);
    EXPECT_EQ(receiver.rebootCount(), 1);
    expectUserListsBack();
    expectClosed();
}

TEST_F(Flash, DamagedImageIsToldAndNotSentUnlessTheUserInsists) {
    START_RECEIVER_OR_SKIP();
    // A cramfs with its CRC (version-2 flag) whose content no longer matches it.
    QByteArray img = MakeImage(65536);
    img[11] = 0x01;
    img.replace(32, 4, QByteArray(4, '\0'));
    const quint32 crc = qb::Crc32(img.constData(), img.size());
    for (int i = 0; i < 4; ++i)
        img[32 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    img[40000] = char(img[40000] ^ 0x04);
    image = home.filePath("images/damaged.img");
    e2e::WriteFile(image, img);
    qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(image); }); // nothing scripted: the default
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(ui.boxes[0].buttons, qb::BoxButtons::YesNoDefaultNo);
    EXPECT_EQ(ui.boxes[0].text, qb::msg::FlashImageDamaged("damaged.img"));
    EXPECT_TRUE(receiver.commandLog().isEmpty());
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
    // Yes goes on to the usual confirmation.
    ui.boxes.clear();
    ui.boxAnswers = {BoxResult::Yes, BoxResult::No};
    qb::RunGuarded([&] { Form1->DragDropPanel1FileDropped(image); });
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Confirmation);
    EXPECT_TRUE(receiver.ftpLog().isEmpty());
    EXPECT_TRUE(Form1->isEnabled());
}

TEST_F(Flash, ShortWriteEndsWithAnErrorAndNoRestart) {
    START_FLASH_RECEIVER_OR_SKIP();
    receiver.setFile("/dev/mtd/0.short-write", "262144\n");
    QElapsedTimer t;
    t.start();
    dropImage();
    // The run has to end by itself when the write falls short, not wait on for a success line that
    // will not come.
    EXPECT_LT(t.elapsed(), 60000);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    // The box carries a line marked with three asterisks and a warning to leave the receiver on,
    // because the flash now holds only part of an image.
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("***"));
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("Do not switch the receiver off"));
    for (const auto& b : ui.boxes)
        EXPECT_NE(b.kind, BoxKind::Information);
    EXPECT_EQ(iconOf(Form1->IM_step4), 1);
    // The failure stays with step 5. Step 6 has no icon, since a restart now would boot an
    // incomplete image.
    EXPECT_EQ(iconOf(Form1->IM_step5), 2);
    EXPECT_EQ(iconOf(Form1->IM_step6), -1);
    EXPECT_EQ(receiver.rebootCount(), 0);
    EXPECT_TRUE(receiver.file("/dev/dbox/fp0.reboots").isEmpty());
    EXPECT_EQ(Form1->LB_flash->text(), "");
    expectClosed();
}

TEST_F(Flash, EraseFailureOfOneBlockIsNamedInTheEndMessage) {
    START_FLASH_RECEIVER_OR_SKIP();
    receiver.setFile("/dev/mtd/3.fail-erase", "60\n"); // a block of the jffs2 part
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Information);
    // Only part of the text is compared because the count and the erase failure are added to the
    // usual end message.
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr(endMessage().toStdString()));
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("1 flash block"));
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("*** MTD ERASE FAILURE!"));
    EXPECT_EQ(receiver.flash(0).left(imageBytes.size()), imageBytes);
    // A failed block outside the image does not stop the run: the image is whole, so the receiver
    // restarts and all eight steps count as done.
    EXPECT_EQ(receiver.rebootCount(), 1);
    EXPECT_EQ(icons(), std::vector<int>(8, 1));
}

TEST_F(Flash, SettingsFileThatCannotBePutBackIsNamedInTheEndMessage) {
    // The copy from the receiver still works; the upload (under its temporary name) fails.
    scenario.knobs["ftp_fail_upload"] = qb::SettingsUploadName("services");
    START_FLASH_RECEIVER_OR_SKIP();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 3u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, "Eroor copying file services");
    EXPECT_EQ(ui.boxes[2].kind, BoxKind::Information);
    EXPECT_THAT(ui.boxes[2].text.toStdString(), HasSubstr(endMessage().toStdString()));
    EXPECT_THAT(ui.boxes[2].text.toStdString(), HasSubstr(Form1->NotSentText({"services"}).toStdString()));
    EXPECT_EQ(iconOf(Form1->IM_step7), 2);
    EXPECT_EQ(receiver.rebootCount(), 1);
    EXPECT_EQ(receiver.file(kEnigma + "/bouquets.tv"), e2e::UserSettings().value(kEnigma + "/bouquets.tv"));
    const QString kept = keptSettingsFolder();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_THAT(ui.boxes[2].text.toStdString(),
                HasSubstr(qb::msg::FlashListsKept(QDir::toNativeSeparators(kept)).toStdString()));
    EXPECT_EQ(e2e::ReadFile(kept + "/services"), e2e::UserSettings().value(kEnigma + "/services"));
    expectClosed();
}

TEST_F(Flash, ImageUploadThatBreaksOffStopsBeforeTheErase) {
    scenario.knobs["ftp_cut_file"] = "img";
    scenario.knobs["ftp_cut_bytes"] = "65536";
    START_FLASH_RECEIVER_OR_SKIP();
    const QByteArray before = receiver.flash(0);
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_EQ(iconOf(Form1->IM_step1), 1);
    EXPECT_EQ(iconOf(Form1->IM_step3), -1);
    EXPECT_TRUE(shellLines("rm -rf /var").isEmpty());
    EXPECT_TRUE(toolRuns("/tmp/ew").isEmpty());
    EXPECT_EQ(receiver.flash(0), before);
    EXPECT_EQ(receiver.rebootCount(), 0);
    EXPECT_EQ(Form1->LB_flash->text(), "");
    EXPECT_FALSE(Form1->FtpProgress);
    expectClosed();
}

TEST_F(Flash, FailedSettingsCopyStopsBeforeAnythingIsErased) {
    scenario.knobs["ftp_refuse_file"] = "services";
    START_FLASH_RECEIVER_OR_SKIP();
    const QByteArray before = receiver.flash(0);
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("nothing on the receiver was changed"));
    EXPECT_EQ(iconOf(Form1->IM_step1), 2);
    EXPECT_EQ(iconOf(Form1->IM_step2), -1);
    EXPECT_TRUE(toolRuns("/tmp/ew").isEmpty());
    EXPECT_TRUE(receiver.ftpLog().filter("STOR tmp/img").isEmpty());
    EXPECT_EQ(receiver.flash(0), before);
    EXPECT_EQ(receiver.rebootCount(), 0);
    EXPECT_EQ(receiver.file(kEnigma + "/services"), "user services\n");
    expectClosed();
}

TEST_F(Flash, UntickedCopyBoxSkipsBothSettingsSteps) {
    START_FLASH_RECEIVER_OR_SKIP();
    Form1->CopiaSettingsCheckBox->setChecked(false);
    // As with the folder button, setChecked alone does not run the click handler.
    Form1->CopiaSettingsCheckBoxClick();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, endMessage());
    // Steps 1 and 7, the copy and the putting back, stay empty; the other six are done.
    EXPECT_EQ(icons(), std::vector<int>({1, -1, 1, 1, 1, 1, 1, -1}));
    EXPECT_EQ(receiver.rebootCount(), 1);
    EXPECT_FALSE(QDir(dataPath("settings")).exists());
    EXPECT_TRUE(shellLines("reloadSettings").isEmpty());
    // The image's own settings stay.
    EXPECT_EQ(receiver.file(kEnigma + "/bouquets"), "factory bouquets\n");
    expectClosed();
}

TEST_F(Flash, ServerWithoutSiteAndWithAnotherLoginFolder) {
    // busybox ftpd refuses every SITE; this server also logs in elsewhere than the root.
    scenario.knobs["ftp_no_site"] = "1";
    scenario.knobs["ftp_home"] = "/var";
    START_FLASH_RECEIVER_OR_SKIP();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, endMessage());
    // ew found the image in /tmp/img and wrote it.
    EXPECT_EQ(receiver.flash(0).left(imageBytes.size()), imageBytes);
    EXPECT_FALSE(receiver.ftpLog().filter("STOR tmp/img => 226").isEmpty());
    EXPECT_FALSE(receiver.exists("/var/tmp/img"));
    EXPECT_EQ(shellCommands("chmod 755"),
              (QStringList{"[ -f '/tmp/ew' ] && [ ! -L '/tmp/ew' ] && chmod 755 '/tmp/ew'",
                           "[ -f '/tmp/rb' ] && [ ! -L '/tmp/rb' ] && chmod 755 '/tmp/rb'"}));
    EXPECT_TRUE(receiver.ftpLog().filter("SITE").isEmpty());
    EXPECT_EQ(receiver.rebootCount(), 1);
    expectUserListsBack();
    EXPECT_EQ(icons(), std::vector<int>(8, 1));
    expectClosed();
}

// Runs the same fixture once for each way of cutting the receiver's output, given as the
// parameter.
class FlashThroughProxy : public Flash, public ::testing::WithParamInterface<const char*> {};

TEST_P(FlashThroughProxy, BothStepsEnd) {
    scenario.proxy = true;
    // A read from the connection need not match a line: it may hold many lines or end inside one.
    // The program has to recognise progress and the end of ew in either form, or a step would
    // never finish.
    scenario.knobs["proxy"] = GetParam();
    START_FLASH_RECEIVER_OR_SKIP();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, endMessage());
    EXPECT_EQ(receiver.flash(0).left(imageBytes.size()), imageBytes);
    EXPECT_EQ(icons(), std::vector<int>(8, 1));
    expectUserListsBack();
}

// "coalesce" hands over many erase and write lines in one piece; "random" cuts them anywhere.
INSTANTIATE_TEST_SUITE_P(Pieces, FlashThroughProxy, ::testing::Values("coalesce", "random"));

// An image upload that arrives short yet is answered 226 is never written: the program's count of
// it catches it (by SIZE, or the shell without SIZE), and where a lying SIZE lets it through, ew
// refuses it by its cramfs length before it erases.
class FlashShortUpload : public Flash {
  protected:
    void SetUp() override {
        Flash::SetUp();
        // The cramfs size field counts (flag bit 0), with the CRC that flag brings (big-endian).
        imageBytes[11] = char(imageBytes[11] | 1);
        imageBytes.replace(32, 4, QByteArray(4, '\0'));
        const quint32 crc = qb::Crc32(imageBytes.constData(), imageBytes.size());
        for (int i = 0; i < 4; ++i)
            imageBytes[32 + i] = char(crc >> (24 - 8 * i));
        scenario.knobs["ftp_short_store"] = "img";
    }
    void dropAndExpectNothingWritten(bool ewStarted) {
        const QByteArray before = receiver.flash(0);
        dropImage();
        ASSERT_EQ(ui.boxes.size(), 2u);
        EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
        EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr(qb::msg::FlashImageNotWhole));
        EXPECT_EQ(toolRuns("/tmp/ew").size(), ewStarted ? 1 : 0);
        EXPECT_EQ(receiver.flash(0), before);
        EXPECT_EQ(receiver.rebootCount(), 0);
        EXPECT_EQ(receiver.file(kEnigma + "/services"), "user services\n");
        expectClosed();
    }
};

TEST_F(FlashShortUpload, CaughtBySize) {
    START_FLASH_RECEIVER_OR_SKIP();
    dropAndExpectNothingWritten(false);
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr(QString("the receiver holds %1 of its %2 bytes")
                                                              .arg(imageBytes.size() / 2)
                                                              .arg(imageBytes.size())
                                                              .toStdString()));
}

TEST_F(FlashShortUpload, CaughtByTheShellWithoutSize) {
    scenario.knobs["ftp_no_size"] = "img";
    START_FLASH_RECEIVER_OR_SKIP();
    dropAndExpectNothingWritten(false);
    EXPECT_EQ(shellLines("wc -c").size(), 1);
}

TEST_F(FlashShortUpload, CaughtByEwWhenSizeLies) {
    scenario.knobs["ftp_size_lie"] = "img";
    scenario.knobs["ftp_size_lie_by"] = QString::number(imageBytes.size() / 2);
    START_FLASH_RECEIVER_OR_SKIP();
    dropAndExpectNothingWritten(true);
    EXPECT_THAT(ui.boxes[1].text.toStdString(), HasSubstr("IMG TOO SHORT!"));
}

// Without SIZE at all, every file's count comes from the shell, and the flash goes through.
TEST_F(Flash, ServerWithoutSizeIsCountedByTheShell) {
    scenario.knobs["ftp_no_size"] = "*";
    START_FLASH_RECEIVER_OR_SKIP();
    dropImage();
    ASSERT_EQ(ui.boxes.size(), 2u) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(ui.boxes[1].text, endMessage());
    EXPECT_EQ(receiver.flash(0).left(imageBytes.size()), imageBytes);
    EXPECT_GE(shellLines("wc -c").size(), 3); // ew, rb, the image and the lists
    expectUserListsBack();
}
