#include "core/ini.h"
#include "platform/secrets.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// The INI file with the real protection of the password line.
TEST(IniProtected, PasswordLineThroughSecrets) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QTemporaryDir data;
    const QString ini = data.filePath(qb::kIniFileName);
    static_assert(sizeof qb::kSecretPrefix == sizeof qb::kProtectedPrefix);
    EXPECT_STREQ(qb::kSecretPrefix, qb::kProtectedPrefix);

    qb::IniSettings s;
    s.password = "my receiver pw";
    ASSERT_TRUE(qb::WriteIni(ini, s, qb::ProtectSecret, nullptr, nullptr));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_FALSE(bytes.contains("my receiver pw"));
    EXPECT_TRUE(bytes.contains("\r\nqbp1:"));

    auto r = qb::ReadIni(ini, 1, qb::UnprotectSecret);
    EXPECT_EQ(r.settings.password, "my receiver pw");
    EXPECT_TRUE(r.warnings.isEmpty());

    // Another user's key: the line does not decrypt, the factory password is used with a warning.
    QTemporaryDir other;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.path()));
    r = qb::ReadIni(ini, 1, qb::UnprotectSecret);
    EXPECT_EQ(r.settings.password, qb::kDefaultPassword);
    ASSERT_EQ(r.warnings.size(), 1);
    EXPECT_TRUE(r.warnings[0].startsWith("WARN: "));
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
