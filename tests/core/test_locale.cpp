/*
 * Checks how language files are listed, decoded and numbered, and that a load either replaces the
 * whole table or leaves it untouched. The tests write small files into the fixture's temporary
 * folder and read them back through LocaleTable. Texts are numbered from 0, the language name
 * being number 0, and lines starting with # are not counted. Load failures come from a missing
 * file, from a file that opens but cannot be read, and from a device that breaks off midway.
 */
#include "core/locale.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

namespace {

// ASSERT_TRUE leaves only this helper, so after a failed open the calling test runs on with the
// failure recorded.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class LocaleTest : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    QString file(const QString& name) const { return tmp.filePath(name); }
    qb::LocaleTable loaded(const QByteArray& content) {
        WriteFile(file("x.locale.txt"), content);
        qb::LocaleTable t;
        // EXPECT and not ASSERT, because ASSERT ends in a bare return, which does not compile in a
        // function that returns a table.
        EXPECT_TRUE(t.load(file("x.locale.txt")));
        return t;
    }
};

TEST_F(LocaleTest, ListingSortedByFileNameWithNameBeforeFirstDot) {
    for (const char* name : {"italiano.locale.txt", "english.uk.locale.txt", "deutsch.locale.txt",
                             "notes.txt", "readme.locale.txt.bak", "English.locale.TXT"})
        WriteFile(file(name), "x\n");
    QDir().mkdir(file("folder.locale.txt"));
    // "english" comes from english.uk.locale.txt, cut at its first dot. English.locale.TXT is left
    // out because the case of the suffix counts, and folder.locale.txt because it is a folder.
    EXPECT_EQ(qb::ListLanguages(tmp.path()), (QStringList{"deutsch", "english", "italiano"}));
    // The path is put together from the name alone; no file english.locale.txt exists at this
    // point.
    EXPECT_EQ(qb::LocaleFilePath(tmp.path(), "english"), file("english.locale.txt"));
}

TEST_F(LocaleTest, MissingOrEmptyFolderListsNothing) {
    EXPECT_TRUE(qb::ListLanguages(file("Locale")).isEmpty());
    EXPECT_TRUE(qb::ListLanguages(tmp.path()).isEmpty());
    EXPECT_TRUE(qb::ListLanguages(QString()).isEmpty());
}

TEST_F(LocaleTest, NameWithTwoDotsLoadsTheShorterFileName) {
    WriteFile(file("english.uk.locale.txt"), "english\n");
    const QStringList langs = qb::ListLanguages(tmp.path());
    ASSERT_EQ(langs, QStringList{"english"});
    qb::LocaleTable t;
    // The listing dropped ".uk", so the path built from "english" names a file that is not there
    // and the load fails. It succeeds below once a file of the shorter name exists.
    EXPECT_FALSE(t.load(qb::LocaleFilePath(tmp.path(), langs[0])));
    WriteFile(file("english.locale.txt"), "english\nshort\n");
    EXPECT_TRUE(t.load(qb::LocaleFilePath(tmp.path(), langs[0])));
    EXPECT_EQ(t.text(1), "short");
}

TEST_F(LocaleTest, CommentsTakeNoNumberAndEmptyLinesDo) {
    const auto t = loaded("# header\nenglish\n#two\n\nthird\r\n# x\nfourth\r\nfif\rth");
    EXPECT_EQ(t.languageName(), "english");
    EXPECT_EQ(t.text(0), "english");
    EXPECT_EQ(t.text(1), "");
    EXPECT_EQ(t.text(2), "third");
    EXPECT_EQ(t.text(3), "fourth");
    EXPECT_EQ(t.text(4), "fifth"); // any CR is dropped; the last line needs no LF
    EXPECT_EQ(t.text(5), "");
}

TEST_F(LocaleTest, FewerTextsLeaveTheRestEmpty) {
    QByteArray content;
    for (int i = 0; i < 10; ++i) {
        content += "T" + QByteArray::number(i) + "\n";
        // A comment after each odd text would shift the later numbers if comments were counted: T2
        // would then be found at 3.
        if (i % 2) content += "# comment\n";
    }
    auto t = loaded(content);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(t.text(i), QString("T%1").arg(i));
    for (int i = 10; i < 260; ++i)
        EXPECT_EQ(t.text(i), "") << i;
}

TEST_F(LocaleTest, OnlyTheFirst260TextsAreRead) {
    QByteArray content;
    for (int i = 0; i < 300; ++i)
        content += "T" + QByteArray::number(i) + "\n";
    auto t = loaded(content);
    // 259 is the last valid number. Anything above it, up to the largest 16-bit value, must give
    // an empty text and not read past the table.
    EXPECT_EQ(t.text(259), "T259");
    EXPECT_EQ(t.text(260), "");
    EXPECT_EQ(t.text(1024), "");
    EXPECT_EQ(t.text(65535), "");
}

TEST_F(LocaleTest, LongLineCutAt512) {
    const QByteArray longLine(600, 'a');
    // The line has 511 a's, then "bcd", then 86 a's: 600 bytes. Byte 512 is the b, so the cut text
    // ends in it, and the remaining 88 bytes must be thrown away or they would become text 2.
    auto t = loaded("zero\n" + longLine.left(511) + "bcd" + longLine.mid(514) + "\nnext\n");
    EXPECT_EQ(t.text(1).size(), 512);
    EXPECT_EQ(t.text(1), QString(511, 'a') + "b");
    EXPECT_EQ(t.text(2), "next");
}

TEST_F(LocaleTest, ReadAsWindows1252) {
    auto t = loaded("caf\xE9 \x80 \x93quoted\x94\n");
    // Bytes 0x80, 0x93 and 0x94 tell Windows-1252 from Latin-1, where they are control characters
    // and not the euro sign and curly quotes.
    EXPECT_EQ(t.text(0), QString::fromUtf8("caf\u00E9 \u20AC \u201Cquoted\u201D"));
    EXPECT_EQ(qb::DecodeWindows1252("\x8A\x9F\xFF"), QString::fromUtf8("\u0160\u0178\u00FF"));
}

TEST_F(LocaleTest, SecondLoadReplacesAndFailedOpenKeepsTexts) {
    qb::LocaleTable t;
    WriteFile(file("a.locale.txt"), "alpha\none\ntwo\n");
    // One text fewer than the first file, so that a leftover at number 2 would be noticed.
    WriteFile(file("b.locale.txt"), "beta\nuno\n");
    ASSERT_TRUE(t.load(file("a.locale.txt")));
    ASSERT_TRUE(t.load(file("b.locale.txt")));
    EXPECT_EQ(t.languageName(), "beta");
    EXPECT_EQ(t.text(1), "uno");
    EXPECT_EQ(t.text(2), ""); // not left over from the first language
    EXPECT_FALSE(t.load(file("gone.locale.txt")));
    EXPECT_EQ(t.languageName(), "beta");
    EXPECT_EQ(t.text(1), "uno");
}

TEST_F(LocaleTest, ReadErrorFails) {
    qb::LocaleTable t;
    t.setText(3, "kept");
    // Opening succeeds but reading fails at once.
    EXPECT_FALSE(t.load("/proc/self/mem"));
    EXPECT_EQ(t.text(3), "kept");
}

// Gives its bytes, then fails every further read, as a file whose disk fails in the middle.
class FailingDevice : public QIODevice {
  public:
    explicit FailingDevice(QByteArray bytes) : bytes_(std::move(bytes)) { open(QIODevice::ReadOnly); }
    // A sequential device has no size to ask for beforehand, so the reader must notice the failure
    // from the read itself.
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char* data, qint64 max) override {
        // A negative result is a failed read for QIODevice. The bytes given before it were a
        // normal, successful read.
        if (given_ >= bytes_.size()) return -1;
        const qint64 n = std::min<qint64>(max, bytes_.size() - given_);
        memcpy(data, bytes_.constData() + given_, size_t(n));
        given_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QByteArray bytes_;
    // Bytes handed out so far; it never exceeds bytes_.size(), so the difference in readData is
    // positive once its check has passed.
    qint64 given_ = 0;
};

TEST_F(LocaleTest, ReadErrorInTheMiddleKeepsTheOldLanguageWhole) {
    qb::LocaleTable t;
    WriteFile(file("old.locale.txt"), "oldname\nold one\nold two\nold three\n");
    ASSERT_TRUE(t.load(file("old.locale.txt")));
    // Holds a full name and one full text before the break, so a loader that filled the table
    // while reading would already have replaced "oldname".
    FailingDevice broken("newname\nnew one\n# a comment\nnew tw");
    EXPECT_FALSE(t.load(broken));
    EXPECT_EQ(t.languageName(), "oldname");
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(t.text(uint16_t(n)), QStringList({"oldname", "old one", "old two", "old three"})[n]) << n;
    // The same bytes with a proper end load.
    QBuffer whole;
    // QBuffer ends these bytes without an error, which shows that the failure above came from the
    // device and not from the unfinished last line.
    whole.setData("newname\nnew one\n# a comment\nnew tw");
    whole.open(QIODevice::ReadOnly);
    EXPECT_TRUE(t.load(whole));
    EXPECT_EQ(t.languageName(), "newname");
    EXPECT_EQ(t.text(2), "new tw");
    EXPECT_EQ(t.text(3), "");
}

} // namespace
