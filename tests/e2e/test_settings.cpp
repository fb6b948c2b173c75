// Channel settings between the receiver and the PC: the selection table, the percentages, the
// reloads, failed uploads, the folder choice and the send and receive buttons.
#include "form_fixture.h"

#include "core/messages.h"
#include "core/settingsset.h"
#include "receivererror.h"

#include <QElapsedTimer>

using e2e::kEnigma;
using qb::BoxKind;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Both ends are included: Range(4, 80) holds 77 values. It is empty when from is greater than to.
std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

} // namespace

// Base of the settings tests. Files and knobs put into scenario take effect with the start, so
// they must be set before it; afterwards changes go through receiver. Tests that call
// BACKUP_SETTINGS or RESTORE_SETTINGS directly open the connection first, while those that use the
// send and receive buttons leave that to the button.
class Settings : public FormTest {
  protected:
    // Opens the receiver connection with the user's channel settings in place.
    void openWithUserSettings() {
        // Has to come before the start, as the receiver is built from scenario. It also overwrites
        // any user file that a test has placed there under the same path.
        addUserSettings();
        if (!startOrSkip()) return;
        // A failing ASSERT leaves only this function, not the test; OPEN_OR_SKIP therefore looks
        // at HasFatalFailure afterwards.
        ASSERT_TRUE(Form1->TempDirAndConnect(0));
    }

    // The keys are full paths on the receiver and the values are the files' bytes. A path already
    // in the scenario is replaced, the others stay.
    void addUserSettings() {
        const auto files = e2e::UserSettings();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            scenario.files[it.key()] = it.value();
    }

    // A settings folder on the PC.
    QString makeFolder(const QString& name, const QMap<QString, QByteArray>& files) {
        // Lies under home and is returned without a closing slash; callers that pass it to
        // BACKUP_SETTINGS or RESTORE_SETTINGS add the slash themselves.
        const QString folder = home.filePath(name);
        // Creates the folders in between as well, which names such as "Receiver/Lists/Astra" rely
        // on.
        QDir().mkpath(folder);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            e2e::WriteFile(folder + "/" + it.key(), it.value());
        return folder;
    }

    // No upload under its temporary name is left in the receiver's folders.
    void expectNoUploadLeft() {
        // Reads the folders behind the simulated receiver directly. Hidden files are included
        // because the temporary names begin with a dot, as in .qbnew.bouquets.tv.
        for (const QString& dir : {QString("/var/etc"), kEnigma})
            for (const QString& name : QDir(receiver.rootPath() + dir).entryList(QDir::Files | QDir::Hidden))
                EXPECT_FALSE(qb::IsSettingsUploadName(name)) << (dir + "/" + name).toStdString();
    }

    // Set when the receiver cannot be started, so that OPEN_OR_SKIP can tell a skip from a failed
    // connection.
    bool skipped = false;
    // Only records the failure to start; GTEST_SKIP here would return from this helper while the
    // test body ran on.
    bool startOrSkip() {
        if (!startReceiver()) {
            skipped = true;
            return false;
        }
        return true;
    }
};

// gtest's skip must come from the test body itself.
#define OPEN_OR_SKIP()                                                                                       \
    do {                                                                                                     \
        openWithUserSettings();                                                                              \
        if (skipped)                                                                                         \
            GTEST_SKIP() << "simulated receiver unavailable: "                                               \
                         << qb::sim::SimReceiver::unavailableReason().toStdString();                         \
        if (HasFatalFailure()) return;                                                                       \
    } while (0)

// --- backup ---

TEST_F(Settings, BackupTakesTheSelectionTableWithAndWithoutTimers) {
    OPEN_OR_SKIP();
    // BACKUP_SETTINGS takes its folder with the closing slash and the names are appended to it
    // directly.
    const QString folder = dataPath("settings") + "/";
    // A stale copy of an earlier run must not survive into this one.
    e2e::WriteFile(folder + "userbouquet.gone.tv", "stale");

    struct Case {
        bool withTimers;
        QStringList expected;
    };
    // The names that are copied whatever the timers choice is. The second case differs from this
    // list by "timers" alone.
    const QStringList always = {"bouquets.tv",    "config",   "playlist.epl",  "registry",
                                "satellites.xml", "services", "timeOffsetMap", "userbouquet.favourites.tv"};
    QStringList withTimers = always;
    withTimers << "timers";
    // The lists are compared element by element, so "timers" has to stand at its sorted place and
    // not at the end.
    withTimers.sort();
    for (const Case& c : {Case{false, always}, Case{true, withTimers}}) {
        SCOPED_TRACE(c.withTimers ? "with timers" : "without timers");
        Form1->BACKUP_SETTINGS(folder, Form1->PBar_percento, Form1->Lab_percento, c.withTimers);
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(e2e::FilesIn(folder), expected);
        for (const QString& name : expected) {
            // The copy on the PC is one flat folder, but its files come from two places:
            // satellites.xml from /var/etc and the rest from the enigma folder.
            const QString remote = name == "satellites.xml" ? "/var/etc/" + name : kEnigma + "/" + name;
            EXPECT_EQ(e2e::ReadFile(folder + name), e2e::UserSettings().value(remote)) << name.toStdString();
        }
        // The backup writes the bare number; the restore writes "100 %" in the same label.
        EXPECT_EQ(Form1->Lab_percento->text(), "100");
    }
}

TEST_F(Settings, BackupPercentagesStepByTwoAndNeverShowAPercentSign) {
    // Forty extra entries are more than the bar has room for: from 36 to 100 there are only 32
    // steps of two. It must stop at 100 and not run past it.
    for (int i = 0; i < 40; ++i)
        scenario.files[kEnigma + QString("/list%1").arg(i, 2, 10, QChar('0'))] = "x";
    START_RECEIVER_OR_SKIP();
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    e2e::BarRecorder bar(Form1->PBar_percento);
    Form1->BACKUP_SETTINGS(dataPath("settings") + "/", Form1->PBar_percento, Form1->Lab_percento, true);
    std::vector<int> expected = {20, 28};
    // The first steps are larger, 20 to 28 to 36; from there on the bar moves by two, which gives
    // 33 values from 36 to 100.
    for (int p = 36; p <= 100; p += 2)
        expected.push_back(p);
    EXPECT_THAT(bar.values, ElementsAreArray(expected));
    EXPECT_EQ(Form1->Lab_percento->text(), "100");
}

TEST_F(Settings, BackupThatCannotListTheReceiverFails) {
    // The server refuses to list the folder. Without the names the backup cannot know what to
    // copy, so it must throw and not finish with an empty copy.
    scenario.knobs["ftp_fail_list"] = kEnigma;
    START_RECEIVER_OR_SKIP();
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    EXPECT_THROW(
        Form1->BACKUP_SETTINGS(dataPath("settings") + "/", Form1->PBar_percento, Form1->Lab_percento, false),
        std::exception);
}


// A listing without end stops at its bound with the folder named, and the program stays small.
TEST_F(Settings, EndlessListingEndsWithTheFolderNamed) {
    scenario.knobs["ftp_endless_list"] = kEnigma;
    OPEN_OR_SKIP();
    const qint64 before = e2e::ResidentKb();
    // Without a real starting value the growth check at the end would say nothing.
    ASSERT_GT(before, 0);
    // Written as try and catch instead of EXPECT_THROW because the text has to be checked too.
    // ADD_FAILURE does not stop the test, so memory use is still compared afterwards.
    try {
        Form1->BACKUP_SETTINGS(dataPath("settings") + "/", Form1->PBar_percento, Form1->Lab_percento, false);
        ADD_FAILURE() << "the endless listing was taken";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(),
                    HasSubstr("The listing of the receiver's folder " + kEnigma.toStdString() + "/"));
    }
    EXPECT_LT(e2e::ResidentKb() - before, 40 * 1024) << "KB grown";
}

// A download without end (and without SIZE) stops at its kind's bound; the partial file goes.
// A SIZE that lies is caught both ways: too small stops the download at it, too large leaves the
// copy short of it.
TEST_F(Settings, DownloadsStopAtTheirBoundsAndLyingSizesAreCaught) {
    OPEN_OR_SKIP();
    const QString folder = dataPath("settings") + "/";
    // The true size is the base for both lies. The file is "user services\n", 14 bytes, so the
    // cases expect a bound of 11 and then "14 of its 17 bytes arrived".
    const qint64 services = e2e::UserSettings().value(kEnigma + "/services").size();
    // One row: the knobs that spoil the transfer of services, and the piece of the error text that
    // tells which check caught it.
    struct Case {
        const char* name;
        QMap<QString, QString> knobs;
        std::string says;
    };
    // In the first row the server gives no SIZE, so only the fixed ceiling for settings files can
    // end the download. In the other two the size is announced, 3 bytes too small or 3 bytes too
    // large, and that figure is what counts.
    const Case cases[] = {
        {"endless",
         {{"ftp_endless_get", "services"}, {"ftp_no_size", "services"}},
         "passed its bound of " + std::to_string(TForm1::kSettingsFileCeiling) + " bytes"},
        {"size too small",
         {{"ftp_size_lie", "services"}, {"ftp_size_lie_by", "-3"}},
         "passed its bound of " + std::to_string(services - 3) + " bytes"},
        {"size too large",
         {{"ftp_size_lie", "services"}, {"ftp_size_lie_by", "3"}},
         "The download of " + kEnigma.toStdString() + "/services broke: " + std::to_string(services) +
             " of its " + std::to_string(services + 3) + " bytes arrived."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A transfer stopped on its way takes the FTP session with it: each case logs in anew.
        Form1->TempDirAndConnect(1);
        ASSERT_TRUE(Form1->TempDirAndConnect(0));
        // Set only after the login, so they act on the transfers of this row.
        for (auto it = c.knobs.cbegin(); it != c.knobs.cend(); ++it)
            receiver.knob(it.key(), it.value());
        // The time limit catches a download that ends only after a very long wait; half a minute
        // is ample for each row.
        QElapsedTimer clock;
        clock.start();
        try {
            Form1->BACKUP_SETTINGS(folder, Form1->PBar_percento, Form1->Lab_percento, false);
            ADD_FAILURE() << "the download was taken";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says));
        }
        EXPECT_LT(clock.elapsed(), 30000);
        EXPECT_FALSE(QFileInfo::exists(folder + "services")) << "no partial copy stays";
        // Back to neutral, so that one row's lie does not spoil the next. The offset is a number
        // and goes to 0, the others are names and are emptied.
        for (auto it = c.knobs.cbegin(); it != c.knobs.cend(); ++it)
            receiver.knob(it.key(), it.key() == "ftp_size_lie_by" ? "0" : "");
    }
}

// What a real receiver holds goes through the bounds: thousands of names, a 2 MB services file.
TEST_F(Settings, LargeRealListsStillTransfer) {
    // Must come first: it also sets a services file, which the large one below then replaces.
    // OPEN_OR_SKIP cannot be used here for the same reason, as it would put the small file back.
    addUserSettings();
    QByteArray services;
    // Adds whole records until 2 MB are reached, so the file ends slightly above that and never in
    // the middle of a record.
    while (services.size() < 2 * 1024 * 1024)
        services += "0001:00000000:0001:0001:1:0\nChannel with a long name\np:provider\n";
    scenario.files[kEnigma + "/services"] = services;
    // These names are no settings and are not to be copied; they only make the listing long.
    // Padding to five digits keeps them distinct and of equal length.
    for (int i = 0; i < 5000; ++i)
        scenario.files[kEnigma + QString("/picon_%1.png").arg(i, 5, 10, QChar('0'))] = "x";
    // The skip is written out because the receiver is started without the macro, and GTEST_SKIP
    // has to stand in the test body.
    if (!startOrSkip()) GTEST_SKIP() << qb::sim::SimReceiver::unavailableReason().toStdString();
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    const QString folder = dataPath("settings") + "/";
    Form1->BACKUP_SETTINGS(folder, Form1->PBar_percento, Form1->Lab_percento, false);
    EXPECT_EQ(e2e::ReadFile(folder + "services"), services);
    // The listing keeps every name it received, also those that are not copied, and the user's own
    // files come on top of the 5000.
    EXPECT_GE(Form1->RemoteList.size(), 5000);
}

// --- restore ---

TEST_F(Settings, RestoreDeletesOnlyWhatTheFolderReplaces) {
    OPEN_OR_SKIP();
    // No satellites.xml and no services in the folder; a config that only the install would send.
    const QString folder = makeFolder("lists", {{"bouquets.tv", "new bouquets"},
                                                {"userbouquet.sport.tv", "new sport"},
                                                {"userbouquet.sport.tv.bak", "never"},
                                                {"config", "not sent"},
                                                {"timers", "new timers"}});
    // Of the three flags at the end, the first asks for the timers and the second suppresses the
    // reloads. Here the timers stay out although the folder has a timers file.
    Form1->RESTORE_SETTINGS(folder + "/", "/", Form1->PBar_percento, Form1->Lab_percento, Form1->HelpLabel,
                            false, true, false);
    // The folder has no satellites.xml, and the user is told so while the restore goes on with
    // what is there.
    EXPECT_TRUE(boxShown(BoxKind::Warning, Form1->GetStr(162)));
    // Kept: nothing in the folder replaces them.
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), e2e::UserSettings().value("/var/etc/satellites.xml"));
    // A kind of list is cleared on the receiver only if the folder brings a replacement for it;
    // without a services file in the folder the receiver's own stays.
    EXPECT_EQ(receiver.file(kEnigma + "/services"), "user services\n");
    EXPECT_EQ(receiver.file(kEnigma + "/config"), "user config\n");
    EXPECT_EQ(receiver.file(kEnigma + "/timers"), "user timers\n"); // timers not asked for
    // Replaced: the bouquet lists.
    EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.favourites.tv"));
    EXPECT_EQ(receiver.file(kEnigma + "/bouquets.tv"), "new bouquets");
    EXPECT_EQ(receiver.file(kEnigma + "/userbouquet.sport.tv"), "new sport");
    // The name starts like a bouquet but ends in .bak, so it is not sent.
    EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.sport.tv.bak"));
    // The new bouquets were moved in as one kind, then the old ones they do not replace removed by
    // name; nothing of the other kinds was touched.
    const QStringList moves = shellLines("mv -f");
    // Both new bouquets travel in a single mv line, which keeps the time in which old and new are
    // mixed as short as possible.
    ASSERT_EQ(moves.size(), 1);
    EXPECT_TRUE(moves[0].contains("'/var/tuxbox/config/enigma/.qbnew.bouquets.tv' "
                                  "'/var/tuxbox/config/enigma/bouquets.tv'"))
        << moves[0].toStdString();
    // Only the bouquet that has no successor is removed. bouquets.tv needs no removal, because the
    // move already replaced it.
    const QStringList removals = shellLines("rm -rf");
    ASSERT_EQ(removals.size(), 1);
    EXPECT_TRUE(removals[0].contains("'/var/tuxbox/config/enigma/userbouquet.favourites.tv'"));
    EXPECT_FALSE(removals[0].contains("services"));
    EXPECT_FALSE(removals[0].contains("satellites"));
    // The moves used up the temporary names, so none may remain beside the real ones.
    expectNoUploadLeft();
}

TEST_F(Settings, RestoreOfACompleteFolderReplacesEverything) {
    OPEN_OR_SKIP();
    const QString folder = makeFolder("complete", {{"satellites.xml", "<satellites owner=\"folder\"/>"},
                                                   {"bouquets.tv", "folder bouquets"},
                                                   {"services", "folder services"},
                                                   {"timers", "folder timers"}});
    // The first flag is true here, so the timers file of the folder goes over as the fourth kind.
    Form1->RESTORE_SETTINGS(folder + "/", "/", Form1->PBar_percento, Form1->Lab_percento, Form1->HelpLabel,
                            true, true, false);
    // With satellites.xml in the folder there is nothing to warn about.
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), "<satellites owner=\"folder\"/>");
    EXPECT_EQ(receiver.file(kEnigma + "/services"), "folder services");
    EXPECT_EQ(receiver.file(kEnigma + "/timers"), "folder timers");
    EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.favourites.tv"));
    EXPECT_FALSE(receiver.exists(kEnigma + "/services.org")); // matched by the services pattern
    // The folder holds no config, and the restore has no reason to touch the receiver's.
    EXPECT_EQ(receiver.file(kEnigma + "/config"), "user config\n");
    // One move a kind: satellites.xml, the bouquets, the services, the timers.
    EXPECT_EQ(shellLines("mv -f").size(), 4);
    // The satellites go first, each file from its temporary name to the real one within the same
    // folder.
    EXPECT_EQ(shellCommands("mv -f").first(),
              "mv -f '/var/etc/.qbnew.satellites.xml' '/var/etc/satellites.xml'");
    expectNoUploadLeft();
}

TEST_F(Settings, RestoreOfAHundredEntriesStopsAtEightyAndNoReloadSendsNoWget) {
    // One satellites.xml and 99 bouquets make the hundred files of the name.
    QMap<QString, QByteArray> files{{"satellites.xml", "sat"}};
    for (int i = 0; i < 99; ++i)
        files[QString("userbouquet.%1.tv").arg(i, 2, 10, QChar('0'))] = "b";
    const QString folder = makeFolder("hundred", files);
    OPEN_OR_SKIP();
    e2e::BarRecorder bar(Form1->PBar_percento);
    Form1->RESTORE_SETTINGS(folder + "/", "/", Form1->PBar_percento, Form1->Lab_percento, Form1->HelpLabel,
                            false, true, false);
    // The bar gains a point for each entry, and "." and ".." count as entries. From 3 it reaches
    // 80 after 77 of them, that is after 75 files, then stands still until the end sets 100.
    std::vector<int> expected = {1, 3};
    for (int p : Range(4, 80))
        expected.push_back(p);
    expected.push_back(100);
    EXPECT_THAT(bar.values, ElementsAreArray(expected));
    EXPECT_EQ(Form1->Lab_percento->text(), "100 %");
    EXPECT_EQ(Form1->HelpLabel->text(), "");
    EXPECT_TRUE(shellLines("wget").isEmpty());
    // The last bouquet arrived, so the bar stopping at 80 does not stop the sending.
    EXPECT_EQ(receiver.file(kEnigma + "/userbouquet.98.tv"), "b");
}

TEST_F(Settings, MissingFolderDeletesNothingAndEndsWithoutReload) {
    OPEN_OR_SKIP();
    // The flag that suppresses the reloads is false here. That no wget is sent therefore comes
    // from the folder having nothing to send.
    Form1->RESTORE_SETTINGS(home.filePath("no-such-folder") + "/", "/", Form1->PBar_percento,
                            Form1->Lab_percento, Form1->HelpLabel, true, false, false);
    // A folder that cannot be read must not be taken for a reason to empty the receiver; neither a
    // removal nor a reload follows.
    EXPECT_TRUE(shellLines("rm -rf").isEmpty());
    EXPECT_TRUE(shellLines("wget").isEmpty());
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), e2e::UserSettings().value("/var/etc/satellites.xml"));
    EXPECT_THAT(log().toStdString(), ::testing::HasSubstr("vuota!"));
}

TEST_F(Settings, SlowReloadMovesTheBarOnePointPerTenSeconds) {
    // 25 seconds span two full waits of ten seconds but not a third, so exactly two extra points
    // are expected while the first reload is under way.
    scenario.knobs["web_reload_delay_ms"] = "25000";
    const QString folder =
        makeFolder("slow", {{"satellites.xml", "sat"}, {"bouquets.tv", "b"}, {"services", "s"}});
    OPEN_OR_SKIP();
    e2e::BarRecorder bar(Form1->PBar_percento);
    QElapsedTimer t;
    t.start();
    Form1->RESTORE_SETTINGS(folder + "/", "/", Form1->PBar_percento, Form1->Lab_percento, Form1->HelpLabel,
                            true, false, false);
    // The restore may not end before the slow reload has answered, or the later calls would meet a
    // receiver still busy with it.
    EXPECT_GE(t.elapsed(), 25000);
    // ".", "..", three files: 5 to 9; two failed ten-second waits: 10, 11; the bouquets: 21.
    EXPECT_THAT(bar.values, ElementsAreArray({1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 100}));
    const QString u = "wget -O /dev/null http://127.0.0.1/cgi-bin/";
    // The order is part of the check: settings first, then bouquets, then timers. The timer reload
    // is sent because the timers were asked for, even though this folder holds no timers file.
    EXPECT_EQ(shellLines("wget"),
              QStringList({u + "reloadSettings", u + "reloadUserBouquets", u + "reloadTimerList"}));
    // The lines typed in the shell are not enough; this shows that the calls reached the
    // receiver's web server, in the same order.
    EXPECT_EQ(receiver.webCalls(), QStringList({"reloadSettings", "reloadUserBouquets", "reloadTimerList"}));
}

TEST_F(Settings, FailedUploadKeepsTheOldListsOfItsKindAndTheRestGoesOn) {
    const QString folder = makeFolder("one-bad", {{"satellites.xml", "sat"},
                                                  {"userbouquet.a.tv", "a"},
                                                  {"userbouquet.b.tv", "b"},
                                                  {"userbouquet.c.tv", "c"}});
    OPEN_OR_SKIP();
    // Refused, or cut short and answered as complete: either way it did not go over.
    for (const char* knob : {"ftp_refuse_file", "ftp_short_store"}) {
        SCOPED_TRACE(knob);
        ui.boxes.clear();
        // The first knob is cleared before either is set, so the second round meets only the
        // shortened upload and not a refusal as well.
        receiver.knob("ftp_refuse_file", "");
        // The server sees the temporary name during the upload, so a knob with the plain name
        // would match nothing.
        receiver.knob(knob, qb::SettingsUploadName("userbouquet.b.tv")); // as it travels
        Form1->RESTORE_SETTINGS(folder + "/", "/", Form1->PBar_percento, Form1->Lab_percento,
                                Form1->HelpLabel, false, true, false);
        // One box for the file that failed. The bouquets held back because of it get no box of
        // their own.
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
        EXPECT_EQ(ui.boxes[0].text, "Eroor copying file userbouquet.b.tv");
        // The bouquets go over only all together: the receiver keeps its own.
        EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.a.tv"));
        EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.b.tv"));
        EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.c.tv"));
        // The old bouquets are removed only after the new ones have been moved in, so a failed
        // upload leaves them all where they were.
        EXPECT_EQ(receiver.file(kEnigma + "/userbouquet.favourites.tv"), "user favourites\n");
        EXPECT_EQ(receiver.file(kEnigma + "/bouquets.tv"), "user bouquets tv\n");
        // The other kinds went on.
        EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), "sat");
        EXPECT_EQ(Form1->Lab_percento->text(), "100 %");
        // The bouquets that did arrive were lying there under temporary names; they have to be
        // cleared away after the failure.
        expectNoUploadLeft();
    }
}

TEST_F(Settings, LostConnectionStopsAtOnceAndEveryListKeepsItsOldBytes) {
    // Transfer 1 lists the receiver's folder, 2 sends satellites.xml, 3 the first enigma file: cut,
    // both connections closed, the receiver restarting.
    scenario.knobs["ftp_cut_at_transfer"] = "3";
    // bouquets.tv is made 100000 bytes long so that the cut falls inside its transfer.
    const QString folder = makeFolder("cut", {{"satellites.xml", "<new/>"},
                                              {"bouquets.tv", QByteArray(100000, 'b')},
                                              {"userbouquet.favourites.tv", "new favourites"},
                                              {"services", "new services"}});
    OPEN_OR_SKIP();
    receiver.clearFtpLog();
    // The expected end state: every user file with its old bytes.
    const auto before = e2e::UserSettings();
    try {
        Form1->RESTORE_SETTINGS(folder + "/", "/", Form1->PBar_percento, Form1->Lab_percento,
                                Form1->HelpLabel, true, false, false);
        ADD_FAILURE() << "a lost connection is no success";
    } catch (const SettingsNotBack& e) {
        // satellites.xml is named although its upload was complete. It still lay under its
        // temporary name when the connection went, so it had not taken effect.
        EXPECT_EQ(e.NotSent,
                  QStringList({"satellites.xml", "bouquets.tv", "userbouquet.favourites.tv", "services"}));
        // The exception carries the folder as the user's system writes it, ready to be shown.
        EXPECT_EQ(e.Folder, QDir::toNativeSeparators(folder + "/"));
        const QString text = QString::fromStdString(e.what());
        // The text begins with the message built from the same list and folder, and the technical
        // detail follows after it.
        EXPECT_TRUE(text.startsWith(qb::msg::SettingsLost(e.NotSent, e.Folder))) << e.what();
        EXPECT_TRUE(text.contains("\n\nDetail: ")) << "the detail last, on its own line";
    }
    EXPECT_TRUE(ui.boxes.empty()) << "no box for each file that did not go";
    // No move was sent, which is why the old lists can still be whole after the restart.
    EXPECT_TRUE(shellLines("mv -f").isEmpty());
    EXPECT_TRUE(shellLines("wget").isEmpty());
    // The files are compared only after the receiver has come back, since the lists must have
    // survived the restart too. The wait ends after 15 seconds at the latest.
    ASSERT_TRUE(receiver.waitForReboots(1, 15000));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(receiver.file(it.key()), it.value()) << it.key().toStdString();
}

TEST_F(Settings, FullSettingsFolderKeepsTheOldListsAndTheSendSaysWhich) {
    // Leaves 24 KB in the enigma folder. The bouquet of 60000 bytes needs about 59 KB and cannot
    // fit, while the small files can.
    scenario.knobs["fs_free_kb"] = kEnigma + "=24";
    const QString folder = makeFolder(
        "big", {{"satellites.xml", "<big/>"},
                {"userbouquet.big.tv", QByteArray(60000, 'b')}, // sent whole before the server refuses
                {"bouquets.tv", "new bouquets"},
                {"services", "new services"}});
    addUserSettings();
    START_RECEIVER_OR_SKIP();
    // Sets the folder directly, as a choice in the dialog would, so that no dialog is needed.
    Form1->SettingsFolder = folder;
    Form1->SB_inviaSettingsClick();
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_TRUE(boxShown(BoxKind::Error, "Eroor copying file userbouquet.big.tv"));
    // Both bouquets are named though only the big one was refused, because bouquets go over
    // together or not at all.
    EXPECT_EQ(ui.boxes.back().text, qb::msg::SettingsSendIncomplete({"bouquets.tv", "userbouquet.big.tv"},
                                                                    QDir::toNativeSeparators(folder)));
    // The bouquets stay the receiver's own, whole; what fitted went over.
    EXPECT_EQ(receiver.file(kEnigma + "/bouquets.tv"), "user bouquets tv\n");
    EXPECT_EQ(receiver.file(kEnigma + "/userbouquet.favourites.tv"), "user favourites\n");
    EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.big.tv"));
    // A kind that fails does not hold back the ones after it: services still fits and is replaced.
    EXPECT_EQ(receiver.file(kEnigma + "/services"), "new services");
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), "<big/>");
    expectNoUploadLeft();
    EXPECT_TRUE(Form1->isEnabled());
}

// --- the settings mode and the folder choice ---

TEST_F(Settings, FolderChoiceCancelledRefusedAndAccepted) {
    // A usable folder that lacks satellites.xml, so that it is accepted but brings a warning.
    const QString good = makeFolder("Receiver/Lists/Astra", {{"userbouquet.a.tv", "a"}, {"services", "s"}});
    // Holds an XML file but no list, so it must be refused.
    const QString bad = makeFolder("Receiver/Photos", {{"holiday.xml", "x"}});

    // One row: the file picked, and the folder, boxes and beeps that should follow. The user picks
    // a file, and the folder around it is what is taken.
    struct Case {
        const char* what;
        QString answer; // the file picked in the dialog; empty: cancelled
        QString folder; // SettingsFolder afterwards
        std::vector<std::pair<BoxKind, QString>> boxes;
        std::vector<int> beeps;
    };
    // "cancelled" has to come first: it leaves the dialog's answers untouched and so relies on no
    // earlier row having laid one ready.
    const std::vector<Case> cases = {
        {"cancelled", "", "", {}, {}},
        {"refused", bad + "/holiday.xml", "", {{BoxKind::Error, texts({100, 101})}}, {16}},
        {"accepted without satellites.xml",
         good + "/services",
         good,
         {{BoxKind::Warning, Form1->GetStr(102)}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.boxes.clear();
        ui.beeps.clear();
        ui.dialogs.clear();
        // setChecked does not run the click handler. A real click would have checked the button
        // before the handler ran, so the state is set by hand first.
        Form1->SB_SETTINGS2->setChecked(true);
        Form1->SettingsFolder.clear();
        if (!c.answer.isEmpty()) ui.dialogAnswers = {c.answer};
        Form1->SB_SETTINGS2Click();
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].title, Form1->GetStr(118));
        EXPECT_EQ(Form1->SettingsFolder, c.folder);
        // An ASSERT, because the loop below indexes ui.boxes by the length of the expected list.
        ASSERT_EQ(ui.boxes.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(ui.boxes[i].kind, c.boxes[i].first);
            EXPECT_EQ(ui.boxes[i].text, c.boxes[i].second);
        }
        EXPECT_EQ(ui.beeps, c.beeps);
        // Without a folder the choice falls back to receiver mode: the first button is checked
        // again, the source is the program's own settings folder and the panel stays hidden.
        if (c.folder.isEmpty()) {
            EXPECT_TRUE(Form1->SB_SETTINGS1->isChecked());
            EXPECT_TRUE(Form1->SettingsFromReceiver);
            EXPECT_EQ(Form1->SettingsSource, dataPath("settings") + "/");
            EXPECT_TRUE(Form1->settingpanel->isHidden());
        } else {
            EXPECT_FALSE(Form1->SettingsFromReceiver);
            // SettingsSource ends in a slash because file names are appended to it, while
            // SettingsFolder is kept without one.
            EXPECT_EQ(Form1->SettingsSource, c.folder + "/");
            EXPECT_EQ(Form1->SettingsDialogFolder, c.folder + "/");
            EXPECT_FALSE(Form1->settingpanel->isHidden());
            // The label has room for the shortened form only, so the whole path goes into its
            // hint.
            EXPECT_EQ(Form1->LBL_settingspath->text(), qb::ShortFolderLabel(c.folder));
            EXPECT_EQ(Form1->LBL_settingspath->toolTip(), c.folder);
            EXPECT_EQ(Form1->LBL_step_7->text(), Form1->GetStr(23));
            EXPECT_EQ(Form1->LBL_step_7B->text(), "\"" + qb::ShortFolderLabel(c.folder) + "\"");
            EXPECT_EQ(Form1->LBL_step_1->text(), Form1->GetStr(25));
        }
    }
}

TEST_F(Settings, ShortenedFolderLabels) {
    struct Case {
        QString folder, label;
    };
    // The label is the first 12 characters, "..." and the last folder with its separator.
    // "/home/user/R" is 12 characters long, giving "/home/user/R.../Astra". A shorter path is kept
    // whole and its last part repeated, so "/set" becomes "/set.../set".
    for (const Case& c :
         {Case{"D:\\Receiver\\Lists\\Astra", "D:\\Receiver\\...\\Astra"}, Case{"C:\\set", "C:\\set...\\set"},
          Case{"/home/user/Receiver/Lists/Astra", "/home/user/R.../Astra"}, Case{"/set", "/set.../set"}}) {
        EXPECT_EQ(qb::ShortFolderLabel(c.folder), c.label) << c.folder.toStdString();
    }
    // The configuration page shows it, the whole folder in the hint.
    const QString folder = makeFolder("Receiver/Lists/Astra", {{"bouquets.tv", "b"}});
    ui.dialogAnswers = {folder + "/bouquets.tv"};
    // Chooses the folder on the configuration page. It sets the folder to be sent but does not
    // switch the mode used for flashing.
    Form1->SB_ScegliSettingsClick();
    EXPECT_EQ(Form1->PageControl1->currentIndex(), 2);
    EXPECT_EQ(Form1->LB_cartellaSettings->text(), folder.left(12) + ".../Astra");
    EXPECT_EQ(Form1->LB_cartellaSettings->toolTip(), folder);
    // Sending becomes possible only now that a folder is known.
    EXPECT_TRUE(Form1->SB_inviaSettings->isEnabled());
    // Chosen on the configuration page in receiver mode: the flash keeps its own folder.
    EXPECT_TRUE(Form1->SettingsFromReceiver);
    // If this choice changed the source, the next flash would take its lists from a folder picked
    // for sending only.
    EXPECT_EQ(Form1->SettingsSource, dataPath("settings") + "/");
}

TEST_F(Settings, CopyBoxGreysTheSettingsSteps) {
    Form1->SB_SETTINGS1->setChecked(true);
    // The handler is called by hand after setChecked, as only a click by the user would run it.
    Form1->SB_SETTINGS1Click();
    EXPECT_EQ(Form1->PageControl1->currentIndex(), 0);
    EXPECT_EQ(Form1->LBL_step_1->text(), Form1->GetStr(24));
    EXPECT_EQ(Form1->LBL_step_7->text(), Form1->GetStr(21));
    EXPECT_FALSE(Form1->LBL_step_1->font().italic());

    Form1->CopiaSettingsCheckBox->setChecked(false);
    // With the copy switched off, both mode buttons and the timers box are disabled, and the two
    // step labels change to other texts in grey italics.
    Form1->CopiaSettingsCheckBoxClick();
    EXPECT_FALSE(Form1->SB_SETTINGS1->isEnabled());
    EXPECT_FALSE(Form1->SB_SETTINGS2->isEnabled());
    EXPECT_FALSE(Form1->TimerLbox->isEnabled());
    EXPECT_EQ(Form1->LBL_step_1->text(), Form1->GetStr(25));
    EXPECT_EQ(Form1->LBL_step_7->text(), Form1->GetStr(22));
    // Both labels belong to the settings copy, so both have to show that their steps are left out.
    for (QLabel* l : {Form1->LBL_step_1, Form1->LBL_step_7}) {
        EXPECT_TRUE(l->font().italic());
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    }

    Form1->CopiaSettingsCheckBox->setChecked(true);
    Form1->CopiaSettingsCheckBoxClick();
    EXPECT_TRUE(Form1->SB_SETTINGS1->isEnabled());
    // Switching the copy on again brings back the texts of receiver mode, which shows that the
    // mode itself was not lost.
    EXPECT_EQ(Form1->LBL_step_1->text(), Form1->GetStr(24));
    EXPECT_EQ(Form1->LBL_step_7->text(), Form1->GetStr(21));
    EXPECT_FALSE(Form1->LBL_step_7->font().italic());
}

// --- send and receive ---

TEST_F(Settings, SendPutsTheChosenFolderOnTheReceiver) {
    const QString folder =
        makeFolder("to-send", {{"satellites.xml", "<sent/>"}, {"userbouquet.s.tv", "sent"}});
    // The connection is not opened here: the send button opens and closes it itself, which the
    // checks at the end rely on.
    addUserSettings();
    START_RECEIVER_OR_SKIP();
    Form1->SettingsFolder = folder;
    // Without the timers the timer reload must not be sent either.
    Form1->CB_Tlist1->setChecked(false);
    // Notes, at each box, whether the wait window is visible at that moment; afterwards it could
    // no longer be told.
    e2e::ShownAtBoxes waitShown(ui, WAITform);
    Form1->SB_inviaSettingsClick();
    ASSERT_EQ(ui.boxes.size(), 1u) << ui.boxes[0].text.toStdString();
    // The wait window must be gone before the box opens, or it would stand beside a message saying
    // that the work is done.
    EXPECT_EQ(waitShown.visible, std::vector<bool>{false});
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(122));
    EXPECT_EQ(ui.beeps, std::vector<int>{0});
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), "<sent/>");
    EXPECT_EQ(receiver.file(kEnigma + "/userbouquet.s.tv"), "sent");
    // The bouquet that the folder does not hold is gone, so the receiver ends up with the folder's
    // bouquets and not a mixture.
    EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.favourites.tv"));
    EXPECT_TRUE(shellLines("reloadTimerList").isEmpty());
    EXPECT_EQ(shellLines("reloadUserBouquets").size(), 1);
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
    EXPECT_TRUE(WAITform->isHidden());
}

TEST_F(Settings, SendWorksWithAServerWithoutSiteThatLogsInElsewhere) {
    // The server knows no SITE command and its session begins in /var/tuxbox instead of the root.
    // The send must neither depend on SITE nor on where the login lands.
    scenario.knobs["ftp_no_site"] = "1";
    scenario.knobs["ftp_home"] = "/var/tuxbox";
    const QString folder =
        makeFolder("to-send", {{"satellites.xml", "<sent/>"}, {"userbouquet.s.tv", "sent"}});
    addUserSettings();
    START_RECEIVER_OR_SKIP();
    Form1->SettingsFolder = folder;
    Form1->SB_inviaSettingsClick();
    ASSERT_EQ(ui.boxes.size(), 1u) << ui.boxes[0].text.toStdString();
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(122));
    // Found at the full path, so the upload was not placed relative to the login folder.
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), "<sent/>");
    EXPECT_EQ(receiver.file(kEnigma + "/userbouquet.s.tv"), "sent");
    EXPECT_EQ(shellLines("reloadUserBouquets").size(), 1);
}

TEST_F(Settings, SendWithAFailedUploadIsNotReportedAsSent) {
    scenario.knobs["ftp_fail_upload"] = qb::SettingsUploadName("userbouquet.b.tv");
    const QString folder = makeFolder(
        "part-bad", {{"satellites.xml", "<sent/>"}, {"userbouquet.a.tv", "a"}, {"userbouquet.b.tv", "b"}});
    addUserSettings();
    START_RECEIVER_OR_SKIP();
    Form1->SettingsFolder = folder;
    Form1->SB_inviaSettingsClick();
    // First the box for the file, then the closing one that sums up what did not go over.
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Eroor copying file userbouquet.b.tv");
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::Error);
    // userbouquet.a.tv is listed too: it was uploaded well but held back together with the other.
    EXPECT_EQ(ui.boxes[1].text, qb::msg::SettingsSendIncomplete({"userbouquet.a.tv", "userbouquet.b.tv"},
                                                                QDir::toNativeSeparators(folder)));
    // The text of a complete send may not appear in either box.
    for (const auto& b : ui.boxes)
        EXPECT_NE(b.text, Form1->GetStr(122));
    EXPECT_EQ(ui.beeps, std::vector<int>{16});
    // The rest went on, the reloads included; the bouquets stay the receiver's own.
    EXPECT_EQ(receiver.file("/var/etc/satellites.xml"), "<sent/>");
    EXPECT_EQ(receiver.file(kEnigma + "/userbouquet.favourites.tv"), "user favourites\n");
    EXPECT_FALSE(receiver.exists(kEnigma + "/userbouquet.a.tv"));
    EXPECT_EQ(shellLines("reloadUserBouquets").size(), 1);
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_TRUE(WAITform->isHidden());
}

TEST_F(Settings, ReceiveFillsMyLastSettingsAndAFailureKeepsTheOldCopy) {
    addUserSettings();
    START_RECEIVER_OR_SKIP();
    const QString last = dataPath("My Last Settings");
    e2e::WriteFile(last + "/userbouquet.old.tv", "old copy");
    // Every message comes after the closing steps.
    std::vector<bool> closedAtBox;
    // Runs while a box is being shown and records whether the wait window is hidden, the form
    // enabled and the connection closed. The collected values are checked at the end for both
    // receives.
    ui.onBox = [&](const qb::ShownBox&) {
        closedAtBox.push_back(WAITform->isHidden() && Form1->isEnabled() && !Form1->IdTelnet1.Connected());
    };

    Form1->CB_Tlist2->setChecked(false);
    Form1->SB_riceviSettingsClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(259));
    EXPECT_EQ(e2e::ReadFile(last + "/userbouquet.favourites.tv"), "user favourites\n");
    // The folder is replaced, not added to: a list that the receiver does not have must not remain
    // from the earlier copy.
    EXPECT_FALSE(QFile::exists(last + "/userbouquet.old.tv"));
    EXPECT_FALSE(QFile::exists(last + "/timers"));
    EXPECT_TRUE(Form1->isEnabled());
    // The replaced copy goes too, a moment later.
    QElapsedTimer clock;
    clock.start();
    // The replaced copy is removed after the handler has returned, so the test polls for it for up
    // to 10 seconds instead of checking at once.
    while (QFileInfo::exists(last + ".old") && clock.elapsed() < 10000)
        qb::SleepMs(10);
    EXPECT_FALSE(QFileInfo::exists(last + ".old"));

    // A download that fails: the copy just taken stays as it was.
    ui.boxes.clear();
    ui.beeps.clear();
    receiver.knob("ftp_refuse_file", "services");
    // Timers are asked for this time, so a timers file in the folder would betray a copy that was
    // only partly taken over.
    Form1->CB_Tlist2->setChecked(true);
    Form1->SB_riceviSettingsClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(ui.beeps, std::vector<int>{16});
    EXPECT_EQ(e2e::ReadFile(last + "/userbouquet.favourites.tv"), "user favourites\n");
    EXPECT_FALSE(QFile::exists(last + "/timers"));
    // The copy is gathered in a .new folder first and takes the real name only when complete;
    // after a failure that folder has to go.
    EXPECT_FALSE(QDir(dataPath("My Last Settings.new")).exists());
    EXPECT_TRUE(Form1->isEnabled());
    EXPECT_FALSE(Form1->IdTelnet1.Connected());
    // One entry for the success and one for the failure, both recorded after everything was
    // closed.
    EXPECT_EQ(closedAtBox, std::vector<bool>({true, true}));
}

TEST_F(Settings, ReceiveKeepsTheFoldersTheUserKeepsInMyLastSettings) {
    addUserSettings();
    START_RECEIVER_OR_SKIP();
    const QString last = dataPath("My Last Settings");
    e2e::WriteFile(last + "/userbouquet.old.tv", "old copy");
    // A folder inside the copy, with another folder below it, is the user's own; a receive
    // replaces the lists beside it but must carry these over at any depth.
    e2e::WriteFile(last + "/summer/userbouquet.summer.tv", "the user's own");
    e2e::WriteFile(last + "/summer/older/services", "older");
    Form1->SB_riceviSettingsClick();
    ASSERT_EQ(ui.boxes.size(), 1u) << ui.boxes[0].text.toStdString();
    EXPECT_EQ(ui.boxes[0].text, Form1->GetStr(259));
    EXPECT_EQ(e2e::ReadFile(last + "/userbouquet.favourites.tv"), "user favourites\n");
    // The loose list of the old copy goes, although the folders next to it stay.
    EXPECT_FALSE(QFile::exists(last + "/userbouquet.old.tv"));
    EXPECT_EQ(e2e::ReadFile(last + "/summer/userbouquet.summer.tv"), "the user's own");
    EXPECT_EQ(e2e::ReadFile(last + "/summer/older/services"), "older");
    EXPECT_FALSE(QFileInfo::exists(dataPath("My Last Settings.new")));

    // A failed copy leaves them as well.
    ui.boxes.clear();
    // The failure must strike before anything of the existing copy is moved, so both the folders
    // and the lists are checked again afterwards.
    receiver.knob("ftp_refuse_file", "services");
    Form1->SB_riceviSettingsClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(e2e::ReadFile(last + "/summer/older/services"), "older");
    EXPECT_EQ(e2e::ReadFile(last + "/userbouquet.favourites.tv"), "user favourites\n");
}

// A folder of the data folder that is a link (to a folder of the user's) is never followed to
// empty or replace what it points at: the receive is refused and the user's files stay. The
// flash's and the install's copy into a linked "settings" folder is refused as well.
TEST_F(Settings, LinkedSettingsFoldersAreRefusedAndTheirTargetsKept) {
    addUserSettings();
    START_RECEIVER_OR_SKIP();
    // Stands for a folder of the user's that has nothing to do with the program. Two of its files
    // bear the names of lists, so a receive that followed the link would overwrite them.
    const QString mine = home.filePath("my documents");
    const QMap<QString, QByteArray> files = {
        {"letter.txt", "dear"}, {"services", "mine"}, {"userbouquet.favourites.tv", "my own"}};
    makeFolder("my documents", files);
    // The receive works with three folder names: the copy itself, the one being gathered and the
    // one being replaced. A link under any of them could lead a deletion or a move into the user's
    // folder.
    for (const QString& name :
         {QString("My Last Settings"), QString("My Last Settings.new"), QString("My Last Settings.old")}) {
        SCOPED_TRACE(name.toStdString());
        const QString link = dataPath(name);
        // Removes only a file or link of that name, never what a link points at. The name has to
        // be free, as QFile::link does not replace an existing one.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(mine, link));
        ui.boxes.clear();
        Form1->SB_riceviSettingsClick();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
        EXPECT_EQ(ui.boxes[0].text, QDir::toNativeSeparators(link) +
                                        " is a link or not a folder: the program neither empties nor "
                                        "replaces it, and nothing was copied.");
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            EXPECT_EQ(e2e::ReadFile(mine + "/" + it.key()), it.value()) << it.key().toStdString();
        // The contents alone would not show a file that was added, so the number of files is
        // compared as well.
        EXPECT_EQ(QDir(mine).entryList(QDir::Files).size(), files.size());
        // The link itself must also be left alone, not replaced by a real folder.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(Form1->isEnabled());
        // Taken away before the next round, so that each name is tried by itself.
        QFile::remove(link);
    }

    // A file in place of the folder is refused too, and stays.
    e2e::WriteFile(dataPath("My Last Settings"), "a file");
    ui.boxes.clear();
    Form1->SB_riceviSettingsClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(e2e::ReadFile(dataPath("My Last Settings")), "a file");
    QFile::remove(dataPath("My Last Settings"));

    // The copy taken before a flash goes into the settings folder: a link there is refused.
    const QString settings = dataPath("settings");
    // The folder may already exist, and the link can take its name only once it is gone.
    QDir(settings).removeRecursively();
    ASSERT_TRUE(QFile::link(mine, settings));
    ASSERT_TRUE(Form1->TempDirAndConnect(0));
    // Called directly, since this is the step that a flash runs for its copy; it reports the link
    // by throwing and shows no box here.
    EXPECT_THROW(Form1->BACKUP_SETTINGS(settings + "/", Form1->PBar_percento, Form1->Lab_percento, false),
                 std::exception);
    Form1->TempDirAndConnect(1);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_EQ(e2e::ReadFile(mine + "/" + it.key()), it.value()) << it.key().toStdString();
}

// Entries of the receiver's settings folder that the copy cannot carry (a name holding a CR or
// a LF, a folder named like a list) are passed over with a warning and named in the end
// message; every other list is copied.
TEST_F(Settings, ReceivePassesOverNamesItCannotCarry) {
    addUserSettings();
    // A CR or LF within a name ends a line of the listing early. The program sees only
    // "userbouquet.cr" or "userbouquet.lf", and no file of that name exists on the receiver.
    scenario.files[kEnigma + "/userbouquet.cr\r.tv"] = "cr";
    scenario.files[kEnigma + "/userbouquet.lf\nsecond.tv"] = "lf";
    // Placing a file below it makes userbouquet.folder.tv a folder, although its name would pass
    // for a bouquet.
    scenario.files[kEnigma + "/userbouquet.folder.tv/inside"] = "in a folder";
    scenario.files[kEnigma + "/services.d/x"] = "folder";
    START_RECEIVER_OR_SKIP();
    const QString last = dataPath("My Last Settings");
    Form1->SB_riceviSettingsClick();
    ASSERT_EQ(ui.boxes.size(), 1u);
    // Still the success box: entries that cannot be carried do not make the receive fail, but they
    // are listed under its text.
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Information);
    const QString text = ui.boxes[0].text;
    EXPECT_TRUE(text.startsWith(Form1->GetStr(259) + "\n\nDetail: not copied")) << text.toStdString();
    // the listing cuts a name at its CR or LF: the piece that looks like a list is named
    for (const char* shown : {"userbouquet.cr", "userbouquet.lf", "userbouquet.folder.tv", "services.d"})
        EXPECT_TRUE(text.contains(shown)) << shown << " in " << text.toStdString();
    EXPECT_EQ(e2e::ReadFile(last + "/userbouquet.favourites.tv"), "user favourites\n");
    const auto user = e2e::UserSettings();
    // Every user file of the enigma folder that the backup's own rule accepts must be there.
    // satellites.xml lies in /var/etc and is passed by in this loop.
    for (auto it = user.cbegin(); it != user.cend(); ++it) {
        // The part after the last slash, which is the file's name in the flat copy on the PC.
        const QString name = it.key().section('/', -1);
        if (it.key().startsWith(kEnigma + "/") && qb::SettingsBackupTakes(name, true))
            EXPECT_EQ(e2e::ReadFile(last + "/" + name), it.value()) << name.toStdString();
    }
    // The folder may not turn up as an empty file or folder in the copy either.
    EXPECT_FALSE(QFileInfo::exists(last + "/userbouquet.folder.tv"));
    EXPECT_TRUE(log().contains("WARN: " + kEnigma + "/userbouquet.folder.tv not copied: not a file"))
        << log().right(3000).toStdString();
    // The log gives the shortened names too, as the listing delivered them, so the box and the log
    // agree.
    EXPECT_TRUE(log().contains("WARN: " + kEnigma + "/userbouquet.cr not copied: not a file"));
    EXPECT_TRUE(log().contains("WARN: " + kEnigma + "/userbouquet.lf not copied: not a file"));
}
