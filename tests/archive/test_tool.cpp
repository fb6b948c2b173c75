// The qbz command-line tool over the library: create, list, test, extract, exit statuses.

#include "archive_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qbtest;

namespace {
// QBZ_PATH is a macro the build has to supply as the path of the tool to run.
const std::string kQbz = QBZ_PATH;
}

TEST(Tool, CreateListTestExtract) {
    TempDir t;
    const Bytes jimg = WordText(40000, 1), cimg = RandomBytes(3000, 2);
    WriteFile(t / "jimg", jimg);
    WriteFile(t / "cimg", cimg);
    // The arguments are the archive, marker, label, value and then the files. jimg is named first
    // so that the listing can show that the entries are sorted.
    auto r = RunCmd(Quote(kQbz) + " create " + Quote(t / "b.qbz") + " 'QUILLBARROW FBKP' 'my label' 1234 " +
                    Quote(t / "jimg") + " " + Quote(t / "cimg"));
    EXPECT_EQ(r.Status, 0) << r.Output;
    const Bytes a = ReadFile(t / "b.qbz");
    ASSERT_GT(a.size(), 52u);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 16), "QUILLBARROW FBKP");
    // Built from a pointer, the string ends at the first zero byte, so this also needs the label
    // to be followed by one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data()) + 16), "my label");
    EXPECT_EQ(Le32(a, 48), 1234u);

    r = RunCmd(Quote(kQbz) + " list " + Quote(t / "b.qbz"));
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("marker: QUILLBARROW FBKP"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("label:  my label"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("value:  1234"), std::string::npos) << r.Output;
    EXPECT_LT(r.Output.find("cimg"), r.Output.find("jimg")) << r.Output;
    // WordText shrinks and random bytes do not, so the two files bring out both methods in one
    // listing.
    EXPECT_NE(r.Output.find("shrunk"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("stored"), std::string::npos) << r.Output;

    r = RunCmd(Quote(kQbz) + " test " + Quote(t / "b.qbz"));
    EXPECT_EQ(r.Status, 0) << r.Output;

    // The target folder is made before the tool is asked to extract into it.
    mkdir((t / "out").c_str(), 0755);
    r = RunCmd(Quote(kQbz) + " extract " + Quote(t / "b.qbz") + " " + Quote(t / "out"));
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(ReadFile(t / "out/jimg"), jimg);
    EXPECT_EQ(ReadFile(t / "out/cimg"), cimg);

    // a second extract keeps the files and says so
    r = RunCmd(Quote(kQbz) + " extract " + Quote(t / "b.qbz") + " " + Quote(t / "out"));
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find("kept (exists)"), std::string::npos) << r.Output;
}

TEST(Tool, FailuresShowInTheStatus) {
    TempDir t;
    WriteText(t / "x", "x");
    auto r = RunCmd(Quote(kQbz) + " create " + Quote(t / "a.qbz") + " M L 0 " + Quote(t / "x"));
    ASSERT_EQ(r.Status, 0) << r.Output;
    // The same command again: now the archive exists, so creation is refused with status 1.
    r = RunCmd(Quote(kQbz) + " create " + Quote(t / "a.qbz") + " M L 0 " + Quote(t / "x"));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Output.find("No overwite rights for file"), std::string::npos) << r.Output;

    Bytes bad = ReadFile(t / "a.qbz");
    // 52 bytes of archive header, 30 of local header and the one-letter name "x" put the data at
    // offset 83. A single byte is stored, since one 9-bit code would take two bytes, so flipping
    // it upsets only the CRC.
    bad[52 + 30 + 1] ^= 0xFF; // the stored byte
    WriteFile(t / "bad.qbz", bad);
    r = RunCmd(Quote(kQbz) + " test " + Quote(t / "bad.qbz"));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Output.find("has bad CRC"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("BAD"), std::string::npos) << r.Output;

    r = RunCmd(Quote(kQbz) + " test " + Quote(t / "missing.qbz"));
    EXPECT_EQ(r.Status, 1);
    // An unknown command and a value that is not a number give 2, which sets wrong usage apart
    // from work that failed with 1.
    r = RunCmd(Quote(kQbz) + " frobnicate x");
    EXPECT_EQ(r.Status, 2);
    r = RunCmd(Quote(kQbz) + " create " + Quote(t / "c.qbz") + " M L notanumber " + Quote(t / "x"));
    EXPECT_EQ(r.Status, 2);
}
