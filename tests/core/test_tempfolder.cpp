/*
 * Follows the program's private temporary folder from its name through creation and emptying to
 * removal, with the stress on symbolic links, which are neither accepted in its place nor
 * followed. The fixture points TMPDIR at a fresh folder for each test, so the path under test
 * cannot meet a real one. The link tests keep a second folder outside and check afterwards that
 * its files are still there.
 */
#include "core/tempfolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray N(const QString& p) {
    return QFile::encodeName(p);
}

void Touch(const QString& p) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

mode_t Mode(const QString& p) {
    struct stat st;
    // lstat describes the entry itself, so a link in the folder's place would not pass with the
    // mode of its target.
    EXPECT_EQ(::lstat(N(p).constData(), &st), 0);
    // Keeps the permission bits and the setuid, setgid and sticky bits, and drops the file type.
    return st.st_mode & 07777;
}

class TempFolderTest : public ::testing::Test {
  protected:
    QTemporaryDir sys;
    // Read while the fixture is constructed, before SetUp overwrites the variable. A null value
    // means it was not set at all, and TearDown then unsets it instead of leaving it empty.
    QByteArray oldTmp = qgetenv("TMPDIR");
    void SetUp() override { qputenv("TMPDIR", N(sys.path())); }
    void TearDown() override {
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
    // Works the path out anew at each call, so a test that changes TMPDIR sees the effect at once.
    QString folder() const { return qb::LocalTempFolderPath(); }
};

TEST_F(TempFolderTest, NameUnderTmpdir) {
    // The effective user id in the name keeps the folders of different users apart in a shared
    // temporary folder.
    EXPECT_EQ(folder(), QDir::cleanPath(sys.path()) + "/qbtmp-" + QString::number(::geteuid()));
    qputenv("TMPDIR", N(sys.filePath("nowhere")));
    // A TMPDIR that does not exist gives an empty path and no fallback to another folder.
    EXPECT_EQ(folder(), "");
}

TEST_F(TempFolderTest, CreatedPrivateAndTightened) {
    const QString f = folder();
    bool made = false;
    ASSERT_TRUE(qb::CreateLocalTempFolder(f, nullptr, &made));
    EXPECT_TRUE(made);
    EXPECT_EQ(Mode(f), 0700u);
    // Opens the folder to everybody, so the next call has something to tighten back to 0700.
    ASSERT_EQ(::chmod(N(f).constData(), 0777), 0);
    Touch(f + "/earlier");
    // An earlier run's folder is taken, made private again, and told apart from a new one: its
    // files are still there for the caller to empty.
    ASSERT_TRUE(qb::CreateLocalTempFolder(f, nullptr, &made));
    EXPECT_FALSE(made);
    EXPECT_EQ(Mode(f), 0700u);
    EXPECT_TRUE(QFile::exists(f + "/earlier"));
}

TEST_F(TempFolderTest, RemovedEmptyOrWithItsFiles) {
    const QString f = folder();
    for (const bool withFiles : {false, true}) {
        SCOPED_TRACE(withFiles ? "with files" : "empty");
        ASSERT_TRUE(qb::CreateLocalTempFolder(f));
        if (withFiles) {
            Touch(f + "/img");
            Touch(f + "/rs");
        }
        EXPECT_TRUE(qb::RemoveLocalTempFolder(f));
        EXPECT_FALSE(QFileInfo::exists(f));
    }
}

TEST_F(TempFolderTest, LinkOrFileInItsPlaceRefused) {
    const QString f = folder();
    QTemporaryDir elsewhere;
    // The link leads to a real folder, so a check that followed links would see a directory and
    // accept it.
    ASSERT_EQ(::symlink(N(elsewhere.path()).constData(), N(f).constData()), 0);
    QString error;
    EXPECT_FALSE(qb::CreateLocalTempFolder(f, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(qb::EmptyLocalTempFolder(f));
    // Removing takes the link away, never what it points at.
    Touch(elsewhere.filePath("precious"));
    EXPECT_TRUE(qb::RemoveLocalTempFolder(f, true));
    EXPECT_TRUE(QFile::exists(elsewhere.filePath("precious")));
    EXPECT_FALSE(QFileInfo::exists(f));

    // The link has just been removed, so this makes a plain file at the path itself, the other
    // thing that must be refused.
    Touch(f);
    EXPECT_FALSE(qb::CreateLocalTempFolder(f));
}

TEST_F(TempFolderTest, EmptyingNeverFollowsLinks) {
    const QString f = folder();
    ASSERT_TRUE(qb::CreateLocalTempFolder(f));
    QTemporaryDir outside;
    Touch(outside.filePath("keep"));
    Touch(f + "/file");
    ASSERT_EQ(::symlink(N(outside.path()).constData(), N(f + "/dirlink").constData()), 0);
    ASSERT_EQ(::symlink(N(outside.filePath("keep")).constData(), N(f + "/filelink").constData()), 0);
    ASSERT_TRUE(QDir().mkpath(f + "/sub/deeper"));
    Touch(f + "/sub/deeper/inner");
    ASSERT_EQ(::symlink(N(outside.path()).constData(), N(f + "/sub/link").constData()), 0);

    // Files only: the sub-folder stays, so the folder does too.
    EXPECT_TRUE(qb::EmptyLocalTempFolder(f));
    // Both links and the file are gone. QDir::System lists broken links too, so one left behind
    // would show up here.
    EXPECT_EQ(QDir(f).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList{"sub"});
    // Without the second argument a sub-folder makes the removal fail and the folder stays; with
    // true, as below, sub-folders go too, and the link inside sub is deleted without touching its
    // target.
    EXPECT_FALSE(qb::RemoveLocalTempFolder(f));
    EXPECT_TRUE(QFileInfo(f).isDir());

    EXPECT_TRUE(qb::RemoveLocalTempFolder(f, true));
    EXPECT_FALSE(QFileInfo::exists(f));
    EXPECT_TRUE(QFile::exists(outside.filePath("keep")));
}

TEST_F(TempFolderTest, MissingFolderIsFine) {
    // A folder that was never made counts as success for both calls, so a clean-up need not know
    // whether creation took place.
    EXPECT_TRUE(qb::EmptyLocalTempFolder(folder()));
    EXPECT_TRUE(qb::RemoveLocalTempFolder(folder()));
}

} // namespace
