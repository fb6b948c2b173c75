/*
 * Checks that ProtectSecret and UnprotectSecret undo each other, and how they treat the key file
 * they depend on. The fixture points XDG_CONFIG_HOME at a new temporary folder for each test, so a
 * test starts without a key and the user's own is left alone.
 */
#include "platform/secrets.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class SecretsTest : public ::testing::Test {
  protected:
    QTemporaryDir config;
    void SetUp() override { qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path())); }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
    mode_t mode(const QString& p) {
        struct stat st;
        EXPECT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0) << p.toStdString();
        // The mask drops the file type and keeps the permission bits.
        return st.st_mode & 07777;
    }
};

TEST_F(SecretsTest, RoundTripNotInTheClear) {
    for (const QString& clear :
         {QString("tolvaksu"), QString(""), QString::fromUtf8("p\u00E4ss w\u00F6rd"), QString(300, 'x')}) {
        const auto stored = qb::ProtectSecret(clear);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->startsWith("qbp1:"));
        // Every string contains the empty one, so this check would fail for it.
        if (!clear.isEmpty()) EXPECT_FALSE(stored->contains(clear));
        EXPECT_EQ(qb::UnprotectSecret(*stored), clear);
        // A fresh nonce each time.
        EXPECT_NE(qb::ProtectSecret(clear), stored);
    }
}

TEST_F(SecretsTest, KeyFileCreatedPrivate) {
    ASSERT_TRUE(qb::ProtectSecret("x"));
    EXPECT_EQ(qb::SecretKeyPath(), config.filePath("quillbarrow/key"));
    EXPECT_EQ(mode(config.filePath("quillbarrow")), 0700u);
    EXPECT_EQ(mode(qb::SecretKeyPath()), 0600u);
    QFile key(qb::SecretKeyPath());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.size(), 32);
}

TEST_F(SecretsTest, ShortSecretsHideTheirLength) {
    // One character and twenty give stored lines of equal length.
    EXPECT_EQ(qb::ProtectSecret("a")->size(), qb::ProtectSecret("abcdefghijklmnopqrst")->size());
}

TEST_F(SecretsTest, DamagedOrForeignLinesDoNotDecrypt) {
    const QString stored = *qb::ProtectSecret("secret");
    QString flipped = stored;
    const int at = flipped.size() - 8;
    // Picks whichever letter differs from the present one, so the line is sure to change.
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    for (const QString& bad : {QString("secret"), QString("qbp1:"), QString("qbp1:!!!not base64"),
                               QString("qbp1:AAAA"), flipped, stored.left(stored.size() - 4)})
        EXPECT_FALSE(qb::UnprotectSecret(bad)) << bad.toStdString();

    // Under another user's key (another config folder) the line does not decrypt.
    QTemporaryDir other;
    // UnprotectSecret must look the folder up again at each call for this to take effect.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.path()));
    EXPECT_FALSE(qb::UnprotectSecret(stored));
    EXPECT_FALSE(QFile::exists(other.filePath("quillbarrow/key"))); // reading never creates a key
}

TEST_F(SecretsTest, BrokenKeyIsNeverReplaced) {
    ASSERT_TRUE(QDir().mkpath(config.filePath("quillbarrow")));
    QFile key(config.filePath("quillbarrow/key"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("short");
    key.close();
    // With a key of 5 bytes instead of 32 the call gives no result. A new key in its place would
    // make lines stored under the old one unreadable.
    EXPECT_FALSE(qb::ProtectSecret("x"));
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), "short");
}

} // namespace
