#include "core/locale.h"

#include <gtest/gtest.h>

#include <QFile>

#include <set>

namespace {

const QString kShipped = QStringLiteral(QB_SOURCE_DIR "/app/Locale/English.locale.txt");

// Numbers that no message or caption of the program shows.
const std::set<int> kUnused = {45, 46, 106, 108, 171};

TEST(EnglishLocale, Exactly260TextsAndTheHelpFolder) {
    QFile f(kShipped);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast(); // the file's final line end
    int texts = 0;
    for (const QByteArray& l : lines)
        if (!l.startsWith('#')) ++texts;
    EXPECT_EQ(texts, qb::kLocaleTextCount);

    EXPECT_EQ(qb::ListLanguages(QB_SOURCE_DIR "/app/Locale"), QStringList{"English"});
    qb::LocaleTable t;
    ASSERT_TRUE(t.load(kShipped));
    EXPECT_EQ(t.languageName(), "english");
}

TEST(EnglishLocale, EveryShownTextIsThere) {
    qb::LocaleTable t;
    ASSERT_TRUE(t.load(kShipped));
    for (int n = 1; n < qb::kLocaleTextCount; ++n) {
        const QString s = t.text(n);
        if (!kUnused.count(n)) EXPECT_FALSE(s.trimmed().isEmpty()) << "text " << n;
        EXPECT_FALSE(s.contains("QB>")) << "text " << n;
        for (QChar c : s)
            EXPECT_TRUE(c.unicode() >= 32 && c.unicode() < 127) << "text " << n << " is not plain ASCII";
    }
}

// The TV notices put these texts into a URL inside a quoted shell word as they stand.
TEST(EnglishLocale, NoticeTextsHoldNoUrlOrShellCharacters) {
    qb::LocaleTable t;
    ASSERT_TRUE(t.load(kShipped));
    for (int n : {47, 48, 49, 50, 51})
        for (QChar c : t.text(n))
            EXPECT_FALSE(QStringLiteral("&#%+?\"'$`\\!").contains(c)) << "text " << n;
}

} // namespace
