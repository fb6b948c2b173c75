// The qbz command-line tool over the library: create, list, test, extract, exit statuses.

#include "archive_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qbtest;

namespace {
// QBZ_PATH has to be defined by the build as a string literal. The path goes through Quote each
// time because the commands below are built as one string.
const std::string kQbz = QBZ_PATH;
}

TEST(Tool, CreateListTestExtract) {
    TempDir t;
    const Bytes jimg = WordText(40000, 1), cimg = RandomBytes(3000, 2);
    WriteFile(t / "jimg", jimg);
    WriteFile(t / "cimg", cimg);
    // The arguments after the archive are the marker, the label, the value and then the input
    // files. Marker and label contain spaces, so each is put in single quotes to stay one
    // argument.
    auto r = RunCmd(Quote(kQbz) + " create " + Quote(t / "b.qbz") + " 'QUILLBARROW FBKP' 'my label' 1234 " +
                    Quote(t / "jimg") + " " + Quote(t / "cimg"));
    EXPECT_EQ(r.Status, 0) << r.Output;
    const Bytes a = ReadFile(t / "b.qbz");
    // The header takes 52 bytes: 16 for the marker, 32 for the label and 4 for the value at offset
    // 48. Stopping here keeps the fixed offsets below inside the buffer.
    ASSERT_GT(a.size(), 52u);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 16), "QUILLBARROW FBKP");
    // Built from a plain char pointer, the string ends at the first NUL, so this also needs the
    // label to be NUL-terminated inside its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data()) + 16), "my label");
    EXPECT_EQ(Le32(a, 48), 1234u);

    r = RunCmd(Quote(kQbz) + " list " + Quote(t / "b.qbz"));
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("marker: QUILLBARROW FBKP"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("label:  my label"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("value:  1234"), std::string::npos) << r.Output;
    // jimg was given first, but entries are listed by name, so cimg has to come earlier in the
    // output.
    EXPECT_LT(r.Output.find("cimg"), r.Output.find("jimg")) << r.Output;
    // The two inputs were picked to give one entry of each kind: the word text shrinks, the random
    // bytes do not and are stored.
    EXPECT_NE(r.Output.find("shrunk"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("stored"), std::string::npos) << r.Output;

    r = RunCmd(Quote(kQbz) + " test " + Quote(t / "b.qbz"));
    EXPECT_EQ(r.Status, 0) << r.Output;

    mkdir((t / "out").c_str(), 0755);
    r = RunCmd(Quote(kQbz) + " extract " + Quote(t / "b.qbz") + " " + Quote(t / "out"));
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(ReadFile(t / "out/jimg"), jimg);
    EXPECT_EQ(ReadFile(t / "out/cimg"), cimg);

    // a second extract keeps the files and says so
    r = RunCmd(Quote(kQbz) + " extract " + Quote(t / "b.qbz") + " " + Quote(t / "out"));
    // An entry that was not written because its file exists counts as a failure for the exit
    // status, even though nothing was damaged.
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find("kept (exists)"), std::string::npos) << r.Output;
}

TEST(Tool, FailuresShowInTheStatus) {
    TempDir t;
    WriteText(t / "x", "x");
    auto r = RunCmd(Quote(kQbz) + " create " + Quote(t / "a.qbz") + " M L 0 " + Quote(t / "x"));
    ASSERT_EQ(r.Status, 0) << r.Output;
    // The same command a second time now meets an existing archive. The tool does not overwrite it
    // and ends with status 1.
    r = RunCmd(Quote(kQbz) + " create " + Quote(t / "a.qbz") + " M L 0 " + Quote(t / "x"));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Output.find("No overwite rights for file"), std::string::npos) << r.Output;

    Bytes bad = ReadFile(t / "a.qbz");
    // 52 bytes of header, 30 of local header and 1 for the name "x" put the only data byte at
    // offset 83. Flipping its bits leaves every length right, so only the CRC can tell.
    bad[52 + 30 + 1] ^= 0xFF; // the stored byte
    WriteFile(t / "bad.qbz", bad);
    r = RunCmd(Quote(kQbz) + " test " + Quote(t / "bad.qbz"));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Output.find("has bad CRC"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("BAD"), std::string::npos) << r.Output;

    r = RunCmd(Quote(kQbz) + " test " + Quote(t / "missing.qbz"));
    EXPECT_EQ(r.Status, 1);
    r = RunCmd(Quote(kQbz) + " frobnicate x");
    // Status 2 stands for a command line that makes no sense, such as an unknown command or a
    // value that is not a number. Status 1 stands for work that was tried and failed.
    EXPECT_EQ(r.Status, 2);
    r = RunCmd(Quote(kQbz) + " create " + Quote(t / "c.qbz") + " M L notanumber " + Quote(t / "x"));
    EXPECT_EQ(r.Status, 2);
}

// Every failure says why, on its own line.
TEST(Tool, EveryFailureSaysWhy) {
    TempDir t;
    WriteText(t / "short.qbz", "QUILLBARROW FBKP");
    // Exactly 52 bytes pass the length check that short.qbz fails with its 16, so the next check,
    // for something behind the header, has to speak.
    WriteFile(t / "header-only.qbz", Bytes(52, 0));
    RawEntry shortStored = Stored("cut", {1, 2, 3});
    shortStored.Unpacked = 5; // the CRC is right for the 3 bytes there are
    WriteFile(t / "size.qbz", BuildArchive({shortStored}));
    RawEntry badCrc = Stored("crc", {1, 2, 3});
    // One flipped bit in the recorded CRC, with data and sizes left right, makes the checksum the
    // only reason to fail.
    badCrc.Crc ^= 1;
    WriteFile(t / "crc.qbz", BuildArchive({badCrc}));
    WriteFile(t / "good.qbz", BuildArchive({Stored("x", {7})}));
    // Args is what follows the program name, already quoted for the shell. Says needs to be only a
    // part of the output, so one run can be checked for several messages, as crc.qbz is.
    struct Case {
        std::string Args;
        int Status;
        std::string Says;
    };
    // The empty extraction folder is tried with the good archive, so the status 2 can come only
    // from the argument and not from the file.
    const Case cases[] = {
        {"test " + Quote(t / "short.qbz"), 1, "is shorter than the 52-byte backup header"},
        {"extract " + Quote(t / "short.qbz") + " " + Quote(t / "o1"), 1,
         "is shorter than the 52-byte backup header"},
        {"test " + Quote(t / "header-only.qbz"), 1,
         "ends before its central directory (no entry behind the backup header)"},
        {"list " + Quote(t / "header-only.qbz"), 1, "ends before its central directory"},
        {"test " + Quote(t / "missing.qbz"), 1,
         "cannot open " + t / "missing.qbz" + ": No such file or directory"},
        {"extract " + Quote(t / "good.qbz") + " ''", 2, "the extraction folder is empty"},
        {"test " + Quote(t / "size.qbz"), 1, "BAD            cut (3 of 5 bytes)"},
        {"test " + Quote(t / "crc.qbz"), 1, "BAD            crc (CRC "},
        {"test " + Quote(t / "crc.qbz"), 1, "1 entry did not come out whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        const auto r = RunCmd(Quote(kQbz) + " " + c.Args);
        EXPECT_EQ(r.Status, c.Status) << r.Output;
        EXPECT_NE(r.Output.find(c.Says), std::string::npos) << r.Output;
    }
    // The counterpart to the failures: the good archive extracts with status 0, into a folder o2
    // that the test has not made beforehand.
    EXPECT_EQ(RunCmd(Quote(kQbz) + " extract " + Quote(t / "good.qbz") + " " + Quote(t / "o2")).Status, 0);
    EXPECT_EQ(ReadFile(t / "o2/x"), Bytes{7});
}

// Names come from the archive: their control characters reach no terminal, and a NUL does not
// cut them short, in the listing, the results and the reader's messages alike.
TEST(Tool, NamesAreShownWithControlCharactersEscaped) {
    TempDir t;
    // The length 12 covers a, ESC, "]0;owned", BEL and z. The NUL is added as a separate string
    // because a literal without a length would end there, and "\x9b" stands apart from "2J"
    // because the 2 would otherwise be read as a third hex digit.
    const std::string name = std::string("a\x1b]0;owned\x07z", 12) + std::string(1, '\0') +
                             "\x9b"
                             "2J";
    RawEntry e = Stored(name, {1});
    RawEntry unknown = Stored("b\x1b[31mred", {2}); // a NUL would be refused before decoding
    // The other entries in these tests use method 0 or 1. With 8 the reader has to name the entry
    // in a message of its own, which is a different path to the output than the listing.
    unknown.Method = 8;
    WriteFile(t / "n.qbz", BuildArchive({e, unknown}));
    // Each control byte becomes \x and two upper-case hex digits, the high byte 9B included, while
    // the printable characters between them stay as they are.
    const std::string shown = "a\\x1B]0;owned\\x07z\\x00\\x9B2J";
    for (const char* cmd : {"list", "test"}) {
        SCOPED_TRACE(cmd);
        const auto r = RunCmd(Quote(kQbz) + " " + cmd + " " + Quote(t / "n.qbz"));
        EXPECT_NE(r.Output.find(shown), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find('\x1b'), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find('\x07'), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find('\x9b'), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find('\0'), std::string::npos);
    }
    const auto r = RunCmd(Quote(kQbz) + " test " + Quote(t / "n.qbz"));
    EXPECT_NE(r.Output.find("Unknown compress method (8) use on b\\x1B[31mred"), std::string::npos)
        << r.Output;
}

// qbz extract and test stop an entry at the size its header claims: a 64 MB run of zeros,
// shrunk to a few dozen KB, whose headers claim 1000 bytes leaves a file of 1000 bytes.
TEST(Tool, ExtractStopsAtTheClaimedSize) {
    TempDir t;
    WriteFile(t / "cimg", Bytes(64 << 20, 0));
    auto r = RunCmd(Quote(kQbz) + " create " + Quote(t / "b.qbz") + " 'QUILLBARROW FBKP' L 0 " +
                    Quote(t / "cimg"));
    ASSERT_EQ(r.Status, 0) << r.Output;
    Bytes a = ReadFile(t / "b.qbz");
    // Makes sure the zeros really shrank. Were the entry stored, the test would not show that
    // expanding stops early.
    ASSERT_LT(a.size(), 1u << 20);
    // Writes the value low byte first, as the format holds it: 1000 is 0x3E8 and gives E8 03 00
    // 00.
    auto put32 = [&a](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            a[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // The unpacked size is at offset 22 of the local header and at offset 24 of the central
    // record. Both are changed so that the two headers still agree.
    put32(52 + 22, 1000);
    // The search runs backwards because the central directory lies behind the data. With one entry
    // the first hit is its record, and compressed bytes that happen to look like the signature are
    // not reached.
    for (std::size_t at = a.size() - 4; at > 52; --at)
        if (Le32(a, at) == qb::kCentralSig) {
            put32(at + 24, 1000);
            break;
        }
    WriteFile(t / "b.qbz", a);
    mkdir((t / "out").c_str(), 0755);
    r = RunCmd(Quote(kQbz) + " extract " + Quote(t / "b.qbz") + " " + Quote(t / "out"));
    // The cut file stays on disk with its 1000 bytes, but the run still counts as failed.
    EXPECT_EQ(r.Status, 1) << r.Output;
    EXPECT_NE(r.Output.find("data runs past its size of 1000 bytes, cut there"), std::string::npos)
        << r.Output;
    struct stat st {};
    ASSERT_EQ(stat((t / "out/cimg").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);
    r = RunCmd(Quote(kQbz) + " test " + Quote(t / "b.qbz"));
    EXPECT_EQ(r.Status, 1) << r.Output;
}
