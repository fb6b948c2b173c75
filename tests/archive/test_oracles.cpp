// The writer's archives read by independent readers, header in place: Info-ZIP unzip and 7-Zip
// test them without a complaint and extract the same bytes; our reader does too.

#include "archive/ktZip.h"
#include "archive_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

using namespace qbtest;

namespace {

// Name serves both as the file name on disk and as the entry name expected in the archive, so it
// holds no folder part.
struct Input {
    std::string Name;
    Bytes Data;
};

// The suite writes the result of one call and the tests compare with the results of later calls,
// so the generators must return the same bytes for the same arguments.
std::vector<Input> Inputs() {
    std::vector<Input> in;
    in.push_back({"empty", {}});
    in.push_back({"one", {0x41}});
    in.push_back({"aa", {0x61, 0x61}});
    in.push_back({"abab", {0x61, 0x62, 0x61, 0x62}});
    in.push_back({"random.bin", RandomBytes(200000, 21)});
    in.push_back({"text.txt", WordText(1500000, 22)}); // many partial clears
    // One repeated byte makes the strings in the code table grow a byte at a time, which gives the
    // decoders long chains to follow.
    in.push_back({"run", Bytes(8u * 1024u * 1024u, 0xFF)});
    in.push_back({std::string(80, 'L'), WordText(5000, 23)});
    in.push_back({"alphabet", RandomBytes(300000, 24, 4)});
    return in;
}

// The archive is built once and then only read. Each extracting test uses a folder of its own
// below Dir, so the tests can run in any order or alone.
class Oracles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = new TempDir;
        std::vector<std::string> files;
        for (const auto& i : Inputs()) {
            WriteFile(*Dir / i.Name, i.Data);
            files.push_back(*Dir / i.Name);
        }
        qb::TZip z;
        Events ev;
        ev.Attach(z);
        // Exactly 16 characters, copied without the terminating zero. It has to be set before
        // Compress writes the header.
        std::memcpy(z.ArcMarker.data(), "QUILLBARROW FBKP", 16);
        // The result and the messages are kept in statics, and WriterIsWhole checks them as a test
        // of its own.
        Whole = z.Compress(*Dir / "arc.qbz", files, "");
        Errors = ev.Errors;
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static TempDir* Dir;
    static bool Whole;
    static std::vector<std::string> Errors;
};
TempDir* Oracles::Dir = nullptr;
bool Oracles::Whole = false;
std::vector<std::string> Oracles::Errors;

} // namespace

TEST_F(Oracles, WriterIsWhole) {
    EXPECT_TRUE(Whole);
    EXPECT_TRUE(Errors.empty());
}

// Partial clears in the code stream of one entry: control pairs 256, 2, followed through the
// width commands.
int PartialClears(const Bytes& arc, const std::string& name) {
    // Starts behind the backup header and hops from one local header to the next. The first other
    // signature, normally the central directory, ends the walk.
    std::size_t at = 52;
    while (Le32(arc, at) == qb::kLocalSig) {
        // In a local header the packed size stands at offset 18 and the name length at 26. The
        // name follows the 30 fixed bytes; the extra field is not counted, so the entries must
        // have none.
        const std::size_t n = Le16(arc, at + 26), packed = Le32(arc, at + 18);
        const std::string entry(arc.begin() + static_cast<long>(at + 30),
                                arc.begin() + static_cast<long>(at + 30 + n));
        const std::size_t data = at + 30 + n;
        if (entry == name) {
            int width = 9, clears = 0;
            bool control = false;
            // Stops when less than a whole code is left. The padding of the last byte, at most 7
            // bits, is thus never taken for a code of 9 or more.
            for (std::size_t bit = 0; bit + static_cast<std::size_t>(width) <= packed * 8;) {
                int c = 0;
                // Codes are packed from the lowest bit up and cross byte borders: 256 in 9 bits is
                // a zero byte followed by a 1 in the lowest bit of the next.
                for (int i = 0; i < width; ++i, ++bit)
                    c |= ((arc[data + bit / 8] >> (bit % 8)) & 1) << i;
                if (control && c == 1) ++width;
                clears += control && c == 2;
                // The code after 256 is a command and cannot open another pair. For 65, 256, 2, 66
                // the flag goes false, true, false, false and one clear is counted.
                control = !control && c == 256;
            }
            return clears;
        }
        at = data + packed;
    }
    // A missing entry gives -1, so a caller that asks for at least 10 fails.
    return -1;
}

// Shows that the inputs really drive the writer through partial clears. Otherwise the other
// readers could agree without meeting one.
TEST_F(Oracles, TextCaseReachesPartialClears) {
    const Bytes arc = ReadFile(*Dir / "arc.qbz");
    EXPECT_GE(PartialClears(arc, "text.txt"), 10);
    EXPECT_GE(PartialClears(arc, "alphabet"), 10);
}

TEST_F(Oracles, InfoZipTestsAndExtracts) {
    if (!HaveCommand("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
    const auto t = RunCmd("unzip -t " + Quote(*Dir / "arc.qbz"));
    EXPECT_EQ(t.Status, 0) << t.Output;
    // unzip warns about extra bytes in front when the stored offsets do not count them, so this
    // also checks that the writer's offsets include the header.
    EXPECT_EQ(t.Output.find("warning"), std::string::npos) << t.Output;
    EXPECT_NE(t.Output.find("No errors detected"), std::string::npos) << t.Output;
    const std::string out = *Dir / "unzip-out";
    mkdir(out.c_str(), 0755);
    // With -o unzip overwrites without asking; a question would wait for input.
    const auto x = RunCmd("unzip -qq -o " + Quote(*Dir / "arc.qbz") + " -d " + Quote(out));
    EXPECT_EQ(x.Status, 0) << x.Output;
    for (const auto& i : Inputs())
        EXPECT_EQ(ReadFile(out + "/" + i.Name), i.Data) << i.Name;
}

TEST_F(Oracles, SevenZipTestsAndExtracts) {
    if (!HaveCommand("7z")) GTEST_SKIP() << "7-Zip is not installed";
    const auto t = RunCmd("7z t " + Quote(*Dir / "arc.qbz"));
    EXPECT_EQ(t.Status, 0) << t.Output;
    EXPECT_NE(t.Output.find("Everything is Ok"), std::string::npos) << t.Output;
    const std::string out = *Dir / "7z-out";
    // 7z wants the folder joined to -o without a space, and -y answers its questions.
    const auto x = RunCmd("7z x -y -o" + Quote(out) + " " + Quote(*Dir / "arc.qbz"));
    EXPECT_EQ(x.Status, 0) << x.Output;
    for (const auto& i : Inputs())
        EXPECT_EQ(ReadFile(out + "/" + i.Name), i.Data) << i.Name;
}

TEST_F(Oracles, OwnReaderRoundTrip) {
    const std::string out = *Dir / "own-out";
    const auto r = ExtractTo(*Dir / "arc.qbz", out);
    EXPECT_TRUE(r.Result);
    EXPECT_TRUE(r.Ev.Errors.empty());
    EXPECT_TRUE(r.Report.AllGood());
    // An entry too many would not show in the comparison by name below.
    EXPECT_EQ(r.Report.Entries.size(), Inputs().size());
    for (const auto& i : Inputs())
        EXPECT_EQ(ReadFile(out + "/" + i.Name), i.Data) << i.Name;
}

TEST_F(Oracles, InfoZipAgreesOnMethods) {
    if (!HaveCommand("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
    const auto v = RunCmd("unzip -v " + Quote(*Dir / "arc.qbz"));
    ASSERT_EQ(v.Status, 0) << v.Output;
    // shrunk where it paid, stored where it did not
    auto lineOf = [&v](const std::string& name) {
        // The name must fill the end of a line, so "one" is not found inside a longer name. If it
        // is absent, what follows the last line break comes back, and the check fails.
        const auto at = v.Output.find(" " + name + "\n");
        const auto start = v.Output.rfind('\n', at);
        return v.Output.substr(start + 1, at - start);
    };
    EXPECT_NE(lineOf("text.txt").find("Shrunk"), std::string::npos) << v.Output;
    EXPECT_NE(lineOf("run").find("Shrunk"), std::string::npos) << v.Output;
    EXPECT_NE(lineOf("random.bin").find("Stored"), std::string::npos) << v.Output;
    // A single byte takes one 9-bit code, which fills two bytes, so shrinking would make it
    // larger.
    EXPECT_NE(lineOf("one").find("Stored"), std::string::npos) << v.Output;
}
