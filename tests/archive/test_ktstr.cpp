// String and path helpers, wildcard comparison, same-file test and the CRC-32.

#include "archive/ktStr.h"
#include "archive/ktZip.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace qb;

// Works on single bytes of a national code page, not on UTF-8. The pairs here lie 0x20 apart, but
// subtracting that blindly would turn 0xDF into 0xBF and '{' into '[', so characters outside the
// table must come back unchanged.
TEST(KtStr, NationalUpCase) {
    EXPECT_EQ(NationalUpCase('\xF8'), '\xD8'); // r with caron
    EXPECT_EQ(NationalUpCase('q'), 'Q');
    EXPECT_EQ(NationalUpCase('\xFC'), '\xDC');
    EXPECT_EQ(NationalUpCase('\xE0'), '\xC0'); // the last pair of the table
    EXPECT_EQ(NationalUpCase('\xB9'), '\xB9'); // a with ogonek is not in the table
    EXPECT_EQ(NationalUpCase('\xB3'), '\xB3'); // l with stroke
    EXPECT_EQ(NationalUpCase('\xDF'), '\xDF'); // sharp s
    EXPECT_EQ(NationalUpCase('7'), '7');
    EXPECT_EQ(NationalUpCase('Q'), 'Q');
    EXPECT_EQ(NationalUpCase('{'), '{');
}

// A negative count has to give an empty string; converted to an unsigned length it would become
// huge.
TEST(KtStr, ReplicateSpacesReverseWord) {
    EXPECT_EQ(ReplicateChar('x', 3), "xxx");
    EXPECT_EQ(ReplicateChar('x', 0), "");
    EXPECT_EQ(ReplicateChar('x', -4), "");
    EXPECT_EQ(Spaces(2), "  ");
    EXPECT_EQ(ReverseStr("abc"), "cba");
    EXPECT_EQ(ReverseStr(""), "");
    EXPECT_EQ(WordToStr(0), "0");
    EXPECT_EQ(WordToStr(65535), "65535");
}

// The extension starts at the last dot and keeps at most three characters, while the base name
// ends at the first dot: img.tar.gz gives "gz" and "img". A colon also separates, so "C:file" has
// the directory "C", and a dot inside a directory name starts no extension.
TEST(KtStr, PathPartsWithEitherSeparator) {
    struct Case {
        std::string path, ext, name, dir, base;
    } cases[] = {
        {"C:\\dir\\img.tar.gz", "gz", "img.tar.gz", "C:\\dir", "img"},
        {"/tmp/dir/img.tar.gz", "gz", "img.tar.gz", "/tmp/dir", "img"},
        {"x.abcd", "abc", "x.abcd", "", "x"},
        {"C:\\my.dir\\file", "", "file", "C:\\my.dir", "file"},
        {"/my.dir/file", "", "file", "/my.dir", "file"},
        {"C:file", "", "file", "C", "file"},
        {"noext", "", "noext", "", "noext"},
        {"a/b\\c.txt", "txt", "c.txt", "a/b", "c"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtPart(c.path), c.ext) << c.path;
        EXPECT_EQ(NamePart(c.path), c.name) << c.path;
        EXPECT_EQ(DirPart(c.path), c.dir) << c.path;
        EXPECT_EQ(BaseNamePart(c.path), c.base) << c.path;
    }
}

TEST(KtStr, FindExtDotPositionAndLimit) {
    // The odd start value shows that the position is written on failure too. It counts from 1, is
    // 0 when there is no dot, and still names the dot when a later separator rules it out.
    std::uint16_t pos = 99;
    EXPECT_TRUE(FindExtDot("ab.c", pos));
    EXPECT_EQ(pos, 3);
    EXPECT_FALSE(FindExtDot("abc", pos));
    EXPECT_EQ(pos, 0);
    EXPECT_FALSE(FindExtDot("a.b/c", pos));
    EXPECT_EQ(pos, 2);
    // a separator more than 64 characters behind the dot does not count
    EXPECT_TRUE(FindExtDot("a." + std::string(64, 'x') + "/y", pos));
    // With 63 characters between them the separator is 64 behind the dot and still counts; with 64
    // it is 65 behind and no longer does.
    EXPECT_FALSE(FindExtDot("a." + std::string(63, 'x') + "/y", pos));
}

TEST(KtStr, DirPartKeepsLast255Characters) {
    const std::string dir = "/" + std::string(300, 'd');
    // The directory has 301 characters, so the leading slash and 45 letters are lost from the
    // front.
    EXPECT_EQ(DirPart(dir + "/f"), dir.substr(dir.size() - 255));
}

TEST(KtStr, ExpandFileName) {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    const std::string cwd = buf;
    // In the root directory the separator is already there, and adding the whole path would expect
    // "//x".
    EXPECT_EQ(ExpandFileName("x"), (cwd == "/" ? "" : cwd) + "/x");
    EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
    EXPECT_EQ(ExpandFileName("/a//b/"), "/a/b/");
    EXPECT_EQ(ExpandFileName("/.."), "/");
}

// Wildcards count on both sides: "*a" and "b*" match because "ba" fits both. A question mark needs
// exactly one character, so "a?c" fails on "ac", yet a star on the other side can supply it. Case
// is ignored, national letters included.
TEST(KtZip, MatchWildTable) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    } cases[] = {
        {"a*", "a", true},      {"a**", "a", true},     {"*", "", true},          {"?", "*", true},
        {"DATA", "data", true}, {"ab?d", "ABCD", true}, {"*a", "b*", true},       {"", "*x", false},
        {"a*b", "a", false},    {"ab", "abc", false},   {"", "", true},           {"*", "anything", true},
        {"j*g", "jimg", true},  {"j*g", "jimx", false}, {"*.qbz", "b.QBZ", true}, {"\xF8", "\xD8", true},
        {"a?c", "ac", false},   {"*x*", "abc", false},  {"", "*", true},          {"x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWild(c.a, c.b), c.match) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(KtZip, MatchWildManyStarsStaysQuick) {
    // every split point after a star is tried; the answer must still come at once
    const std::string stars(255, '*');
    EXPECT_TRUE(MatchWild("jimg", stars));
    // The last letters differ, so no split can succeed and the search has to rule out all of them.
    // Plain backtracking would grow explosively here; no time is checked, so a slow version shows
    // up as a hanging test.
    EXPECT_FALSE(MatchWild(std::string(200, 'a') + "b", std::string(100, '*') + std::string(150, 'a') + "c"));
}

// Directories must agree in case, names need not. Names compare by the base up to the first dot
// and three extension characters, so img.tar.gz equals IMG.gz, and "*.*" also accepts a name
// without an extension.
TEST(KtZip, SameFileSpec) {
    EXPECT_TRUE(SameFileSpec("C:\\dir\\img.tar.gz", "C:\\dir\\IMG.gz"));
    EXPECT_FALSE(SameFileSpec("C:\\A\\x.txt", "C:\\a\\x.txt"));
    EXPECT_TRUE(SameFileSpec("C:\\dir\\*.*", "C:\\dir\\noext"));
    EXPECT_TRUE(SameFileSpec("/tmp/q/back.qbz", "/tmp/q/BACK.QBZ"));
    EXPECT_TRUE(SameFileSpec("/tmp/q/back.qbz", "/tmp/q/back.qbzz")); // three extension characters count
    EXPECT_FALSE(SameFileSpec("/tmp/q/back.qbz", "/tmp/r/back.qbz"));
    EXPECT_FALSE(SameFileSpec("/tmp/q/cimg", "/tmp/q/jimg"));
}

TEST(KtZip, Crc32) {
    const std::string check = "123456789";
    // The published check value of the common CRC-32 for these nine digits.
    EXPECT_EQ(Crc32Of(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32Of("", 0), 0u);
    // UpdateCrc32 works on the raw register, so the caller starts it with all ones and inverts it
    // at the end. For empty input the two steps cancel out, which gives the 0 above.
    std::uint32_t reg = 0xFFFFFFFFu;
    for (char c : check)
        reg = UpdateCrc32(static_cast<std::uint8_t>(c), reg);
    EXPECT_EQ(~reg, 0xCBF43926u);
}

TEST(KtZip, ExtrPathGetsOneSeparator) {
    TUnZip u;
    // An empty path must stay empty, since a separator added to it would name the root directory.
    u.SetExtrPath("");
    EXPECT_EQ(u.ExtrPath(), "");
    u.SetExtrPath("/tmp/x");
    EXPECT_EQ(u.ExtrPath(), std::string("/tmp/x") + PathSep);
    u.SetExtrPath("/tmp/x/");
    EXPECT_EQ(u.ExtrPath(), "/tmp/x/");
    u.SetExtrPath("C:\\x\\");
    EXPECT_EQ(u.ExtrPath(), "C:\\x\\");
}

TEST(KtZip, ComponentsStartEmpty) {
    TZip z;
    // ExtractTo sets this flag to true unless told otherwise, so tests built on that helper do not
    // see this default.
    EXPECT_FALSE(z.Overwrite);
    EXPECT_TRUE(z.Files.empty());
    EXPECT_TRUE(z.ArcName.empty());
    EXPECT_EQ(z.ArcValue, 0);
    for (char c : z.ArcMarker)
        EXPECT_EQ(c, 0);
    TUnZip u;
    EXPECT_FALSE(u.Overwrite);
    EXPECT_TRUE(u.ExtrPath().empty());
}
