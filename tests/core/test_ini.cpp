/*
 * Writes and reads the settings file in a temporary folder and checks its fixed line layout, the
 * fallbacks for bad or missing values and the protection of the password. The fixture either lays
 * down raw bytes for ReadIni or lets WriteIni produce the file, then compares settings, warnings
 * or bytes. Since values are found by line number alone, one line too many or too few would shift
 * everything after it. Protection is passed in as a function, so the tests can swap in a
 * reversible one or one that fails.
 */
#include "core/ini.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A reversible stand-in for the platform's protection (the real one is tested with the platform).
std::optional<QString> FakeProtect(const QString& clear) {
    return QString(qb::kProtectedPrefix) + QString::fromLatin1(clear.toUtf8().toHex());
}
// Expects the stored form with its five-character prefix, which mid(5) cuts off. The digits are
// checked first because fromHex skips characters that are not hex instead of failing, so a damaged
// value would otherwise decode to some other password.
std::optional<QString> FakeUnprotect(const QString& stored) {
    const QByteArray hex = stored.mid(5).toLatin1();
    for (char c : hex)
        if (!isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return QString::fromUtf8(QByteArray::fromHex(hex));
}

// Each test gets its own fixture object and so its own empty folder, which QTemporaryDir removes
// at the end.
class IniTest : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    QString path() const { return tmp.filePath("quillbarrow.ini"); }
    // Replaces the whole file. The QFile closes when it goes out of scope, so the bytes are on
    // disk before a test reads them.
    void writeRaw(const QByteArray& bytes) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty bytes, so a comparison with expected contents
    // then fails.
    QByteArray readRaw() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Lines 1 to 4 of a current file, then the given lines.
    void writeLines(const QStringList& after) {
        QByteArray b = "# THIS FILE IS GENERATED AUTOMATICALLY\r\n# PLEASE DON'T EDIT IT!!!\r\n\r\nv2.0\r\n";
        for (const QString& l : after)
            b += l.toUtf8() + "\r\n";
        writeRaw(b);
    }
    // With the default of 3 languages the valid indexes are 0 to 2.
    qb::IniReadResult read(int languages = 3) { return qb::ReadIni(path(), languages, FakeUnprotect); }
    // Creates the folder as well as naming it, because the reader forgets folders that do not
    // exist.
    QString folder(const QString& name) {
        QDir(tmp.path()).mkpath(name);
        return tmp.filePath(name);
    }
};

// The version is left out, because a file of another version keeps its version text while
// everything else stays at the default.
void ExpectDefaults(const qb::IniSettings& s) {
    EXPECT_EQ(s.languageIndex, 0);
    EXPECT_EQ(s.login, "root");
    EXPECT_EQ(s.password, qb::kDefaultPassword);
    EXPECT_EQ(s.ip, "192.168.0.24");
    EXPECT_EQ(s.settingsFolder, "");
    EXPECT_EQ(s.imageFolder, "");
    EXPECT_EQ(s.backupFolder, "");
    EXPECT_EQ(s.settingsDialogFolder, "");
    EXPECT_EQ(s.pluginFolder, "");
    EXPECT_FALSE(s.settingsFolderMode());
    EXPECT_TRUE(s.timerLists);
    EXPECT_TRUE(s.recentOldestFirst.isEmpty());
}

// A missing file is the normal first start: found is false, and there is no warning.
TEST_F(IniTest, NoFileGivesDefaults) {
    const auto r = read();
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.settings.version, "");
    ExpectDefaults(r.settings);
    EXPECT_TRUE(r.warnings.isEmpty());
}

// The lines after the version hold valid values that differ from the defaults, so reading on would
// show up as "admin" or index 2.
TEST_F(IniTest, AnotherVersionReadsNothingMore) {
    writeRaw("# c\r\n# c\r\n\r\nv1.9\r\n2\r\nadmin\r\nsecret\r\n10.0.0.1\r\n");
    const auto r = read();
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.settings.version, "v1.9");
    ExpectDefaults(r.settings);
    // With no fourth line the version stays empty.
    writeRaw("# only\r\n");
    EXPECT_EQ(read().settings.version, "");
}

TEST_F(IniTest, WrittenLayoutLineByLine) {
    qb::IniSettings s;
    s.languageIndex = 1;
    s.login = "admin";
    s.password = "pw";
    s.ip = "10.1.2.3";
    s.imageFolder = "/home/u/images";
    s.settingsMode = 1;
    s.timerLists = false;
    s.recentOldestFirst = {"/a/old.img", "/b/new.img"};
    QString error;
    ASSERT_TRUE(qb::WriteIni(path(), s, FakeProtect, &error, nullptr)) << error.toStdString();
    const QByteArray expected = "# THIS FILE IS GENERATED AUTOMATICALLY\r\n"
                                "# PLEASE DON'T EDIT IT!!!\r\n"
                                "\r\n"
                                "v2.0\r\n"
                                "1\r\n"
                                "admin\r\n"
                                "qbp1:7077\r\n"
                                "10.1.2.3\r\n"
                                "\r\n"
                                "/home/u/images\r\n"
                                "\r\n"
                                "\r\n"
                                "\r\n"
                                "1\r\n"
                                "0\r\n"
                                "2\r\n"
                                "/a/old.img\r\n"
                                "/b/new.img\r\n"
                                "\r\n"
                                "## EOF\r\n";
    EXPECT_EQ(readRaw(), expected);
}

// The folders have to exist to survive the reading, while the recent files such as "/1.img" do not
// exist and come back all the same. The password has a letter outside ASCII to show that it passes
// through UTF-8 unharmed.
TEST_F(IniTest, RoundTrip) {
    qb::IniSettings s;
    s.languageIndex = 2;
    s.login = "user";
    s.password = QString::fromUtf8("p\u00E4ss word");
    s.ip = "receiver.lan";
    s.settingsFolder = folder("settings dir");
    s.imageFolder = folder("img");
    s.backupFolder = folder("bak");
    s.settingsDialogFolder = folder("sd");
    s.pluginFolder = folder("plug");
    s.settingsMode = 2;
    s.timerLists = false;
    s.recentOldestFirst = {"/1.img", "/2.img", "/3.img"};
    ASSERT_TRUE(qb::WriteIni(path(), s, FakeProtect, nullptr, nullptr));
    const auto r = read();
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join('|').toStdString();
    EXPECT_EQ(r.settings.version, "v2.0");
    EXPECT_EQ(r.settings.languageIndex, 2);
    EXPECT_EQ(r.settings.login, "user");
    EXPECT_EQ(r.settings.password, s.password);
    EXPECT_EQ(r.settings.ip, "receiver.lan");
    EXPECT_EQ(r.settings.settingsFolder, s.settingsFolder);
    EXPECT_EQ(r.settings.imageFolder, s.imageFolder);
    EXPECT_EQ(r.settings.backupFolder, s.backupFolder);
    EXPECT_EQ(r.settings.settingsDialogFolder, s.settingsDialogFolder);
    EXPECT_EQ(r.settings.pluginFolder, s.pluginFolder);
    EXPECT_TRUE(r.settings.settingsFolderMode());
    EXPECT_FALSE(r.settings.timerLists);
    EXPECT_EQ(r.settings.recentOldestFirst, s.recentOldestFirst);
    // C3 A4 is the UTF-8 form of the second letter, so this looks for the clear password in the
    // raw bytes.
    EXPECT_FALSE(readRaw().contains("p\xC3\xA4ss"));
}

TEST_F(IniTest, SettingsFolderModeNeedsLine14AndAnExistingFolder) {
    const QString there = folder("settings");
    struct Case {
        QString line9;
        QString line14;
        bool mode;
        QString kept;
    } cases[] = {{there, "2", true, there},
                 {tmp.filePath("vanished"), "2", false, ""},
                 {there, "1", false, ""},
                 {"", "2", false, ""}};
    for (const auto& c : cases) {
        writeLines({"0", "root", "pw", "1.2.3.4", c.line9, "", "", "", "", c.line14, "1", "0"});
        const auto r = read();
        EXPECT_EQ(r.settings.settingsFolderMode(), c.mode)
            << c.line9.toStdString() << " " << c.line14.toStdString();
        EXPECT_EQ(r.settings.settingsFolder, c.kept);
        EXPECT_EQ(r.settings.settingsMode, c.line14.toInt());
        EXPECT_TRUE(r.warnings.isEmpty());
    }
}

// Each folder is judged on its own: the existing one stays although the two after it are gone.
TEST_F(IniTest, VanishedFoldersForgotten) {
    const QString img = folder("img");
    writeLines(
        {"0", "root", "pw", "1.2.3.4", "", img, tmp.filePath("nope"), "/no/such/dir", "", "1", "1", "0"});
    const auto r = read();
    EXPECT_EQ(r.settings.imageFolder, img);
    EXPECT_EQ(r.settings.backupFolder, "");
    EXPECT_EQ(r.settings.settingsDialogFolder, "");
}

// Four lines hold no number: language, mode, timer flag and recent count. Each gives one warning
// and its default, and the lines between them are still read. Without a usable count "/a.img" is
// not taken as a recent file.
TEST_F(IniTest, BadNumbersFallBackWithWarnings) {
    writeLines({"x", "root", "pw", "1.2.3.4", "", "", "", "", "", "two", "yes", "many", "/a.img"});
    const auto r = read();
    EXPECT_EQ(r.settings.languageIndex, 0);
    EXPECT_EQ(r.settings.settingsMode, 1);
    EXPECT_TRUE(r.settings.timerLists);
    EXPECT_TRUE(r.settings.recentOldestFirst.isEmpty());
    EXPECT_EQ(r.settings.password, "pw");
    ASSERT_EQ(r.warnings.size(), 4) << r.warnings.join('|').toStdString();
    for (const QString& w : r.warnings)
        EXPECT_TRUE(w.startsWith("WARN: ")) << w.toStdString();
}

// The three values are one past the end, negative and too large for an int. All fall back to 0
// with a single warning.
TEST_F(IniTest, LanguageIndexOutsideTheList) {
    for (const char* index : {"3", "-1", "99999999999"}) {
        writeLines({index, "root", "pw", "1.2.3.4", "", "", "", "", "", "1", "1", "0"});
        const auto r = read(3);
        EXPECT_EQ(r.settings.languageIndex, 0) << index;
        ASSERT_EQ(r.warnings.size(), 1) << index;
        EXPECT_TRUE(r.warnings[0].startsWith("WARN: "));
    }
    writeLines({"2", "root", "pw", "1.2.3.4", "", "", "", "", "", "1", "1", "0"});
    EXPECT_EQ(read(3).settings.languageIndex, 2);
}

TEST_F(IniTest, TimerLineZeroClearsOtherValuesKeep) {
    for (const auto& [text, ticked] : {std::pair{"0", false}, {"1", true}, {"7", true}}) {
        writeLines({"0", "root", "pw", "1.2.3.4", "", "", "", "", "", "1", text, "0"});
        EXPECT_EQ(read().settings.timerLists, ticked) << text;
    }
}

TEST_F(IniTest, FileEndingEarlyKeepsDefaults) {
    writeLines({"1", "admin"});
    const auto r = read();
    EXPECT_EQ(r.settings.languageIndex, 1);
    EXPECT_EQ(r.settings.login, "admin");
    EXPECT_EQ(r.settings.password, qb::kDefaultPassword);
    EXPECT_EQ(r.settings.ip, "192.168.0.24");
    EXPECT_TRUE(r.settings.timerLists);
    ASSERT_EQ(r.warnings.size(), 1);
    EXPECT_TRUE(r.warnings[0].startsWith("WARN: "));
}

// The count says 4 but only three lines follow, one of them empty. The count is an upper limit,
// and the empty line gives no entry.
TEST_F(IniTest, RecentCountBeyondTheFileAndEmptyLines) {
    writeLines({"0", "root", "pw", "1.2.3.4", "", "", "", "", "", "1", "1", "4", "/a.img", "", "/b.img"});
    const auto r = read();
    EXPECT_EQ(r.settings.recentOldestFirst, (QStringList{"/a.img", "/b.img"}));
}

// A line without the prefix is taken as the password itself, with no warning. A line with the
// prefix must decode. If it does not, the default password is used and a warning given, so the
// damaged text never becomes the password.
TEST_F(IniTest, PasswordLine) {
    struct Case {
        QString line;
        QString password;
        int warnings;
    } cases[] = {{"plain secret", "plain secret", 0},
                 {"", "", 0},
                 {"qbp1:7077", "pw", 0},
                 {"qbp1:zz-damaged", qb::kDefaultPassword, 1},
                 {"qbp1:", "", 0}};
    for (const auto& c : cases) {
        writeLines({"0", "root", c.line, "1.2.3.4", "", "", "", "", "", "1", "1", "0"});
        const auto r = read();
        EXPECT_EQ(r.settings.password, c.password) << c.line.toStdString();
        EXPECT_EQ(r.warnings.size(), c.warnings) << c.line.toStdString();
    }
}

// When protection fails the file is still written, so the other settings are not lost. The
// password is given up, and the caller learns of it through the warning.
TEST_F(IniTest, PasswordNeverWrittenInTheClear) {
    qb::IniSettings s;
    s.password = "hunter2";
    QStringList warnings;
    auto failing = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    ASSERT_TRUE(qb::WriteIni(path(), s, failing, nullptr, &warnings));
    EXPECT_FALSE(readRaw().contains("hunter2"));
    EXPECT_EQ(warnings.size(), 1);
    // The bare prefix never decrypts under the real protection.
    auto refusing = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    // Reading that file back gives the default password and another warning. One language is
    // enough here because the written index is 0.
    const auto r = qb::ReadIni(path(), 1, refusing);
    EXPECT_EQ(r.settings.password, qb::kDefaultPassword);
    EXPECT_EQ(r.warnings.size(), 1);
}

TEST_F(IniTest, LineBreakInAValueDoesNotShiftLines) {
    qb::IniSettings s;
    s.imageFolder = "/bad\nfolder";
    s.timerLists = false;
    s.recentOldestFirst = {"/x\r\n.img", "/ok.img"};
    QStringList warnings;
    ASSERT_TRUE(qb::WriteIni(path(), s, FakeProtect, nullptr, &warnings));
    // One warning for the folder and one for the recent file. The values with line breaks are
    // dropped when written, so the reading has nothing to warn about.
    EXPECT_EQ(warnings.size(), 2);
    const auto r = read();
    EXPECT_FALSE(r.settings.timerLists);
    EXPECT_EQ(r.settings.recentOldestFirst, QStringList{"/ok.img"});
    EXPECT_TRUE(r.warnings.isEmpty());
}

// Fails the write in four ways and checks after the later ones that the old file and the folder
// are unchanged. The steps share one folder, so each has to undo its own changes before the next.
TEST_F(IniTest, FailedWriteLeavesTheOldFile) {
    writeRaw("old contents\r\n");
    // A folder in place of the temporary file's folder: the write cannot even start.
    QString error;
    EXPECT_FALSE(qb::WriteIni(tmp.filePath("missing/quillbarrow.ini"), {}, FakeProtect, &error, nullptr));
    EXPECT_FALSE(error.isEmpty());
    // The file's own folder refuses new files: no temporary file, so the old file stays whole.
    if (::geteuid() != 0) {
        // Without write permission no file can be created in the folder. Root is not held back by
        // the mode, hence the check of the user id. The mode is put back afterwards so that the
        // later steps and the removal of the folder work.
        ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0500), 0);
        EXPECT_FALSE(qb::WriteIni(path(), {}, FakeProtect, &error, nullptr));
        ::chmod(QFile::encodeName(tmp.path()).constData(), 0700);
        EXPECT_EQ(readRaw(), "old contents\r\n");
    }
    // The disk fills up in the middle of the write (a file size limit works for root too): the old
    // file stays whole and no temporary file is left.
    {
        qb::IniSettings big;
        // The long name makes the settings far larger than the 64 bytes allowed below. SIGXFSZ has
        // to be ignored because by default it ends the process. Ignored, the write simply returns
        // an error.
        big.imageFolder = folder(QString(200, 'f'));
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays, so a process without privileges
        // can raise the soft one again.
        small.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked later, so that the limit, which holds for the whole
        // process, is lifted again before anything else writes.
        const bool ok = qb::WriteIni(path(), big, FakeProtect, &error, nullptr);
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(ok);
        EXPECT_EQ(readRaw(), "old contents\r\n");
        // Removed so that the final listing holds just the two expected names.
        QDir(tmp.path()).rmdir(big.imageFolder);
    }
    // A folder where the file should be: refused, and nothing is left behind.
    QDir().mkpath(tmp.filePath("dir.ini"));
    EXPECT_FALSE(qb::WriteIni(tmp.filePath("dir.ini"), {}, FakeProtect, &error, nullptr));
    // Hidden entries are listed too, so a leftover temporary file would show up even if its name
    // began with a dot.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"dir.ini", "quillbarrow.ini"}));
}

} // namespace
