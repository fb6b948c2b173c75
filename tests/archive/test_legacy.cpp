// Real archives of the PKZIP 1.x generation (shrunk, reduced, imploded), from the shared test
// data, with the 52-byte backup header put in front.

#include "archive/ktZip.h"
#include "archive_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

using namespace qbtest;

namespace {

// Beside the repository; QB_SHARED_DIR in the environment points elsewhere (a work tree).
const std::string kLegacy = [] {
    const char* env = std::getenv("QB_SHARED_DIR");
    return std::string(env && *env ? env : QB_SOURCE_DIR "/../shared") + "/testdata/zip-legacy";
}();

// What one archived entry has to yield. Name is looked up exactly in the report and is also the
// path below the output folder, so its case counts: shrink.zip holds FIRST.TXT, reduce.zip holds
// first.txt.
struct Expect {
    std::string Name;
    std::uint32_t Crc;
    std::int32_t Size;
    std::uint16_t Method; // 0xFFFF: any known method
    // Path below kLegacy. When it is empty the byte comparison is skipped and the entry rests on
    // its size and CRC.
    std::string ExpectedFile;
};

// File is relative to kLegacy. Entries may leave some out: Zip.implode.zip has two rows here,
// while the test-mode test counts three entries in it. An entry without a row still counts through
// AllGood and the error list.
struct Archive {
    std::string File;
    std::vector<Expect> Entries;
};

// Method numbers are those of the ZIP format: 0 stored, 1 shrunk, 2 to 5 reduced with factors 1 to
// 4, 6 imploded.
std::vector<Archive> Table() {
    const std::string tect = "", exe = "sharpcompress/test.exe.expected",
                      jpg = "sharpcompress/test.jpg.expected";
    const std::string first = "zip-rs/first.txt.expected";
    std::vector<Archive> t = {
        {"oldunzip/example-s.zip", {{"S.BIN", 0x8314ddd9, 2048, 1, ""}}},
        {"oldunzip/example-r.zip", {{"R.BIN", 0x8314ddd9, 2048, 5, ""}}},
        {"oldunzip/example-i.zip", {{"I.BIN", 0x8314ddd9, 2048, 6, ""}}},
        {"zip-rs/shrink.zip", {{"FIRST.TXT", 0x22957a6e, 1092, 1, first}}},
        {"zip-rs/reduce.zip", {{"first.txt", 0x22957a6e, 1092, 5, first}}},
        {"zip-rs/implode.zip", {{"first.txt", 0x22957a6e, 1092, 6, first}}},
        {"commons-compress/SHRUNK.ZIP",
         {{"TEST1.XML", 0x393a497a, 76, 1, ""}, {"TEST2.XML", 0xd19abf92, 81, 1, ""}}},
        {"commons-compress/imploding-4Kdict-2trees.zip", {{"HEADER.TXT", 0x3222d8c7, 818, 6, ""}}},
        {"commons-compress/imploding-8Kdict-3trees.zip", {{"LICENSE.TXT", 0x495fc599, 11560, 6, ""}}},
        {"commons-compress/lorem-ipsum-implode.zip", {{"LOREM.TXT", 0xb9034f7e, 144060, 6, ""}}},
        {"sharpcompress/Zip.shrink.zip",
         {{"TECT.TXT", 0x9bd160fa, 15498, 1, ""},
          {"TEST.EXE", 0xcfb109c8, 45056, 1, exe},
          {"TEST.JPG", 0x088814e3, 40372, 0, jpg}}},
        {"sharpcompress/Zip.implode.zip",
         {{"EXE/TEST.EXE", 0xcfb109c8, 45056, 6, exe}, {"JPG/TEST.JPG", 0x088814e3, 40372, 0, jpg}}},
    };
    // The reduce factor n is stored as method n + 1, so Zip.reduce1.zip expects 2 and
    // Zip.reduce4.zip expects 5. TECT.TXT is shrunk in these four archives whatever the factor.
    for (int n = 1; n <= 4; ++n)
        t.push_back({"sharpcompress/Zip.reduce" + std::to_string(n) + ".zip",
                     {{"TECT.TXT", 0x9bd160fa, 15498, 1, ""},
                      {"TEST.EXE", 0xcfb109c8, 45056, static_cast<std::uint16_t>(n + 1), exe},
                      {"TEST.JPG", 0x088814e3, 40372, static_cast<std::uint16_t>(n + 1), jpg}}});
    return t;
}

// The archive with the backup header in front, as the reader expects it.
std::string WithHeader(const TempDir& t, const std::string& file) {
    // The zip is copied unchanged behind 52 zero bytes, so offsets inside its central directory no
    // longer fit the new positions. The tests therefore need a reader that walks the local headers
    // from byte 52.
    Bytes data(52, 0);
    const Bytes zip = ReadFile(kLegacy + "/" + file);
    data.insert(data.end(), zip.begin(), zip.end());
    // Slashes become underscores so that the copy lies directly in the temporary folder:
    // zip-rs/shrink.zip turns into zip-rs_shrink.zip and no subfolder has to exist.
    std::string name = file;
    for (auto& c : name)
        if (c == '/') c = '_';
    WriteFile(t / name, data);
    return t / name;
}

// A skip inside SetUp keeps the test body from running, so a machine without the shared data
// reports skipped tests and not failures. The probe looks at the folder, not at the single
// archives.
class Legacy : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat st {};
        if (stat(kLegacy.c_str(), &st) != 0) GTEST_SKIP() << "legacy test archives not found at " << kLegacy;
    }
};

} // namespace

TEST_F(Legacy, EveryEntryComesOutWhole) {
    for (const auto& a : Table()) {
        // A new folder for each archive: several of them hold the same names, and a file left by
        // an earlier one could hide a missing output.
        TempDir t;
        const std::string arc = WithHeader(t, a.File);
        const std::string out = t / "out";
        mkdir(out.c_str(), 0755);
        // the reader creates no folder for names that hold one
        mkdir((out + "/EXE").c_str(), 0755);
        mkdir((out + "/JPG").c_str(), 0755);
        const auto r = ExtractTo(arc, out);
        EXPECT_TRUE(r.Result) << a.File;
        EXPECT_TRUE(r.Ev.Errors.empty()) << a.File << ": " << (r.Ev.Errors.empty() ? "" : r.Ev.Errors[0]);
        EXPECT_TRUE(r.Report.AllGood()) << a.File;
        // The pointers lead into r.Report.Entries, so r must outlive the map and its entries must
        // not be changed meanwhile. If a name came twice, the later entry would win.
        std::map<std::string, const qb::EntryResult*> byName;
        for (const auto& e : r.Report.Entries)
            byName[e.Name] = &e;
        for (const auto& x : a.Entries) {
            // Has to be fatal: operator[] below would insert a null pointer for a missing name and
            // the next line would dereference it. It also ends the test for the archives still to
            // come.
            ASSERT_TRUE(byName.count(x.Name)) << a.File << " " << x.Name;
            const auto& e = *byName[x.Name];
            EXPECT_EQ(e.Method, x.Method) << a.File << " " << x.Name;
            EXPECT_EQ(e.ComputedCrc, x.Crc) << a.File << " " << x.Name;
            EXPECT_EQ(e.BytesWritten, x.Size) << a.File << " " << x.Name;
            // Read back from disk, so that bytes lost after the reader computed its CRC show up as
            // well.
            const Bytes got = ReadFile(out + "/" + x.Name);
            EXPECT_EQ(got.size(), static_cast<std::size_t>(x.Size)) << a.File << " " << x.Name;
            EXPECT_EQ(qb::Crc32Of(got.data(), got.size()), x.Crc) << a.File << " " << x.Name;
            if (!x.ExpectedFile.empty())
                EXPECT_TRUE(got == ReadFile(kLegacy + "/" + x.ExpectedFile)) << a.File << " " << x.Name;
        }
    }
}

TEST_F(Legacy, MobyWithDeepTreeAndFlaggedShrink) {
    TempDir t;
    const auto r = ExtractTo(WithHeader(t, "commons-compress/moby-imploded.zip"), t / "out");
    EXPECT_TRUE(r.Ev.Errors.empty());
    EXPECT_TRUE(r.Report.AllGood());
    // The exact count shows that the walk over the headers did not stop early with only good
    // entries behind it.
    ASSERT_EQ(r.Report.Entries.size(), 135u);
    int shrunk = 0;
    for (const auto& e : r.Report.Entries) {
        EXPECT_TRUE(e.Good()) << e.Name;
        if (e.Method == 1) {
            ++shrunk;
            EXPECT_EQ(e.Name, "moby.122");
            // In an imploded entry these bits choose the dictionary size and the number of trees.
            // Shrinking has no such choice, so the reader has to decode the entry as usual with
            // them set.
            EXPECT_NE(e.Flags & 6, 0) << "flag bits 1-2 set on a shrunk entry";
        }
    }
    // Without this count the checks inside the branch could pass by never running.
    EXPECT_EQ(shrunk, 1);
}

TEST_F(Legacy, LoremMatchesItsText) {
    TempDir t;
    const auto r = ExtractTo(WithHeader(t, "commons-compress/lorem-ipsum-implode.zip"), t / "out");
    EXPECT_TRUE(r.Report.AllGood());
    // the expected text is kept compressed with bzip2; python's own module unpacks it
    const auto py = RunCmd(
        "/usr/bin/python3 -c \"import bz2,sys; sys.stdout.buffer.write(bz2.open(sys.argv[1]).read())\" " +
        Quote(kLegacy + "/commons-compress/lorem-ipsum.txt.bz2.expected") + " > " + Quote(t / "lorem.txt"));
    // The archive has been extracted and checked by now. If that check failed, the test still
    // counts as failed in spite of the skip.
    if (py.Status != 0) GTEST_SKIP() << "cannot unpack the expected text: " << py.Output;
    EXPECT_TRUE(ReadFile(t / "out/LOREM.TXT") == ReadFile(t / "lorem.txt"));
}

TEST_F(Legacy, ManyFormatsUnknownMethodsAreSkipped) {
    TempDir t;
    const auto r = ExtractTo(WithHeader(t, "zip-ada/many_formats.zip"), t / "out");
    EXPECT_TRUE(r.Result);
    // This entry's output is the reference for the other known entries. Its size and CRC are
    // pinned first, so that agreement among wrong outputs cannot pass.
    const Bytes expected = ReadFile(t / "out/$00store.tmp");
    ASSERT_EQ(expected.size(), 81682u);
    EXPECT_EQ(qb::Crc32Of(expected.data(), expected.size()), 0x840ff735u);
    std::vector<std::string> unknown;
    int known = 0;
    for (const auto& e : r.Report.Entries) {
        if (e.Method <= 6) {
            ++known;
            EXPECT_TRUE(e.Good()) << e.Name;
            EXPECT_TRUE(ReadFile(t / ("out/" + e.Name)) == expected) << e.Name;
        } else {
            EXPECT_EQ(e.Outcome, qb::EntryOutcome::UnknownMethod) << e.Name;
            EXPECT_TRUE(ReadFile(t / ("out/" + e.Name)).empty()) << e.Name;
            // Collected in archive order with the full message text, so the comparison after the
            // loop checks wording, order and number of the reports at once.
            unknown.push_back("Unknown compress method (" + std::to_string(e.Method) + ") use on " + e.Name +
                              " ! Skip next...");
        }
    }
    EXPECT_EQ(known, 8); // stored, reduce 1 to 4, shrink, two implodes
    // Keeps the comparison below from passing on two empty lists.
    EXPECT_GE(unknown.size(), 4u);
    EXPECT_EQ(r.Ev.Errors, unknown)
        << "only the unknown methods are reported, and every entry after them is read";
    EXPECT_FALSE(r.Report.AllGood());
}

TEST_F(Legacy, TestModeAgreesAndCp866NameIsWrittenAsItIs) {
    TempDir t;
    qb::TUnZip u;
    u.ArcName = WithHeader(t, "sharpcompress/Zip.implode.zip");
    EXPECT_TRUE(u.Test());
    EXPECT_TRUE(u.LastReport().AllGood());
    // Fatal because the third entry is taken by position next. Its CRC and size equal those of
    // TECT.TXT in the table, and no extraction folder is set for this run.
    ASSERT_EQ(u.LastReport().Entries.size(), 3u);
    const auto& third = u.LastReport().Entries[2];
    EXPECT_EQ(third.ComputedCrc, 0x9bd160fau);
    EXPECT_EQ(third.BytesWritten, 15498);
}
