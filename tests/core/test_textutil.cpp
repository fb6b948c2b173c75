/*
 * Runs the text helpers over tables of inputs and expected outputs: cleaning and cutting image
 * names, the Latin-1 check, percent encoding and shell quoting. The rows use EXPECT, so one
 * failing row is reported with its input and the rest still run. Quoting is tested from two sides,
 * first against exact strings and then by letting a real sh read the words back, so the last test
 * needs popen and a shell on the machine that runs it.
 */
#include "core/textutil.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Comma, slash, colon, backslash and underscore each become one blank. The third row shows that a
// tab and a line feed do too, so the length stays the same.
TEST(ImageName, CheckStringReplacesTheFiveCharacters) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a,b/c:d\\e_f", "a b c d e f"},
                 {"Image.v1 (x)", "Image.v1 (x)"},
                 {"tab\there\n", "tab here "},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(qb::CheckString(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The path goes first and the cut comes after it: "my_long,image_name.img" has 22 characters, and
// its first 16 give "my long image na".
TEST(ImageName, ProposalCutTo16WithPathRemoved) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"/home/u/my_long,image_name.img", "my long image na"},
                 {"/x/short.img", "short.img"},
                 {"/x/a.b.c.d.e.f.g.h.i", "a.b.c.d.e.f.g.h."},
                 {"noslash_1234567890", "noslash 12345678"}};
    for (const auto& c : cases)
        EXPECT_EQ(qb::ProposedImageName(c.in), c.out) << c.in;
    // A character outside the basic plane is never cut in half.
    const QString emoji = QString(15, 'a') + QString::fromUtf8("\U0001F600");
    // The emoji takes two UTF-16 units, so the name has 17. A plain cut at 16 would leave half a
    // pair; the whole character is dropped and 15 remain.
    EXPECT_EQ(qb::ProposedImageName(emoji), QString(15, 'a'));
    // The receiver reads Latin-1: what lies outside it is a blank, not a "?" on the receiver.
    EXPECT_EQ(qb::ProposedImageName(QString::fromUtf8("/x/Ne\u20acw \u0141od\u017a.img")),
              QString::fromUtf8("Ne w  od .img"));
    // One blank replaces the whole surrogate pair, not one per unit.
    EXPECT_EQ(qb::ProposedImageName(QString::fromUtf8("/x/M\u00fcnchen\U0001F600x")),
              QString::fromUtf8("M\u00fcnchen x"));
}

TEST(Latin1, OnlyTheFirst256CharactersAre) {
    struct Case {
        const char* utf8;
        bool latin1;
    } cases[] = {{"", true},
                 {"root", true},
                 {"p\xc3\xa4ssw\xc3\xb6rd \xc3\x9f\xc3\xbf", true},
                 {"\x01\x7f", true},
                 {"euro \xe2\x82\xac", false},
                 {"\xc5\x81\xc3\xb3d\xc5\xba", false},
                 {"\xf0\x9f\x98\x80", false}};
    for (const auto& c : cases)
        EXPECT_EQ(qb::IsLatin1(QString::fromUtf8(c.utf8)), c.latin1) << c.utf8;
}

TEST(PercentEncode, UnreservedStayEverythingElseEncoded) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"my image.img", "my%20image.img"},
                 {"AZaz09-._~", "AZaz09-._~"},
                 {"$(rm -rf /)`x`\"'", "%24%28rm%20-rf%20%2F%29%60x%60%22%27"},
                 {"a&b=c?d#e%f+g", "a%26b%3Dc%3Fd%23e%25f%2Bg"},
                 {"\xC3\xA9", "%C3%A9"}};
    for (const auto& c : cases)
        EXPECT_EQ(qb::PercentEncode(QString::fromUtf8(c.in)), c.out) << c.in;
    // The length is given because the first byte is zero and would otherwise end the string.
    EXPECT_EQ(qb::PercentEncodeBytes(QByteArray("\x00\xFF\n", 3)), "%00%FF%0A");
}

// A single quote closes the word, adds an escaped quote and reopens it. "QB>" is split into two
// quoted parts that the shell joins again, so the typed line does not contain the prompt text.
TEST(ShellQuote, WordsStayLiteral) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"plain", "'plain'"},   {"", "''"},
                 {"it's", "'it'\\''s'"}, {"$HOME `id` \"x\" \\ ; & | *", "'$HOME `id` \"x\" \\ ; & | *'"},
                 {"QB>", "'Q''B>'"},     {"aQB>QB>b", "'aQ''B>Q''B>b'"},
                 {"QB QB", "'QB QB'"},   {"Q'B>", "'Q'\\''B>'"}};
    for (const auto& c : cases) {
        const QString q = qb::ShellQuote(QString::fromUtf8(c.in));
        EXPECT_EQ(q, QString::fromUtf8(c.out)) << c.in;
        EXPECT_FALSE(q.contains("QB>")) << c.in;
    }
}

TEST(ShellQuote, ControlCharactersRefused) {
    for (const char* bad : {"a\rb", "a\nb", "\x03", "x\x7F"})
        EXPECT_THROW(qb::ShellQuote(QString::fromLatin1(bad)), std::invalid_argument) << bad;
}

// What the shell makes of the quoted words: run them through sh and compare with the input.
TEST(ShellQuote, ShellReadsBackTheSameWord) {
    const char* words[] = {"it's", "QB>", "$(echo hi)", "a  b", "\\n", "x'QB>'y", "*"};
    for (const char* w : words) {
        // printf adds no line end, so the output must equal the word byte for byte.
        const QString cmd = "printf '%s' " + qb::ShellQuote(QString::fromUtf8(w));
        FILE* p = ::popen(cmd.toUtf8().constData(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        const size_t n = fread(buf, 1, sizeof buf - 1, p);
        ::pclose(p);
        EXPECT_EQ(std::string(buf, n), w) << cmd.toStdString();
    }
}

} // namespace
