// The archive reader: round trips, the walk over the local headers, patterns, overwrite, names
// that would leave the folder, damaged archives, the unshrink decoder's special codes, and the
// report a restore relies on.

#include "archive/ktZip.h"
#include "archive_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

using namespace qbtest;

namespace {

// Packs the given files through a src folder below t and returns the archive's path. Entries come
// out under the bare file name, which is why the tests look for out/name and not out/src/name. A
// failed Compress is only an EXPECT here, since ASSERT needs a function that returns void, so the
// path comes back even then.
std::string PackFiles(const TempDir& t, const std::vector<std::pair<std::string, Bytes>>& files,
                      const std::string& arcName = "arc.qbz") {
    std::vector<std::string> paths;
    const std::string src = t / "src";
    mkdir(src.c_str(), 0755);
    for (const auto& f : files) {
        WriteFile(src + "/" + f.first, f.second);
        paths.push_back(src + "/" + f.first);
    }
    qb::TZip z;
    Events ev;
    ev.Attach(z);
    EXPECT_TRUE(z.Compress(t / arcName, paths, ""));
    return t / arcName;
}

// A method-1 code stream from its codes, following the width commands.
Bytes ShrinkCodes(const std::vector<int>& codes) {
    BitWriter w;
    int width = 9;
    bool control = false;
    for (int c : codes) {
        w.Put(static_cast<std::uint32_t>(c), width);
        // The width grows only after the 1 itself is written, and only when that 1 is the operand
        // of a 256. For {65, 256, 1, 300} the first three codes take 9 bits each and 300 takes 10.
        if (control && c == 1) ++width;
        // The code after a 256 is its operand, so the flag drops again whatever that code is; a
        // 256 in operand place does not open a new command.
        control = !control && c == 256;
    }
    return w.Out;
}

// Builds a method-1 entry straight from codes. The expected text feeds only the CRC and the
// claimed size, never the packed data, so passing a text the codes do not produce is the way to
// get an entry with a wrong CRC.
RawEntry Shrunk(const std::string& name, const std::vector<int>& codes, const std::string& expected) {
    RawEntry e;
    e.Name = name;
    e.Method = 1;
    e.Data = ShrinkCodes(codes);
    e.Crc = qb::Crc32Of(expected.data(), expected.size());
    e.Unpacked = static_cast<std::int32_t>(expected.size());
    return e;
}

std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Sorted because readdir promises no order. A folder that cannot be opened also gives an empty
// list, so an empty result alone does not show that the folder exists.
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Counts this process's open descriptors through /proc. The descriptor opendir holds during the
// listing is counted as well, but equally in each call, so two counts can be compared while a
// single one is one too high.
int OpenFds() {
    return static_cast<int>(FolderNames("/proc/self/fd").size());
}

} // namespace

TEST(Reader, RoundTrips) {
    TempDir t;
    std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}},
        {"b8192", WordText(8192, 1)},
        {"b8193", WordText(8193, 2)},
        {"b10240", Bytes(10240, 'z')},
        {"random", RandomBytes(50000, 3)},
        {"text", WordText(700000, 4)},
        {"bytes", {}},
    };
    // Fills the last entry, so "bytes" must stay at the end of the list. The step 7 is odd, so the
    // values (0, 7, 14, ..., 252, 3, ...) pass through all 256 bytes before they repeat, 40 times
    // over.
    for (int i = 0; i < 256 * 40; ++i)
        files.back().second.push_back(static_cast<std::uint8_t>(i * 7));
    const std::string arc = PackFiles(t, files);
    const auto r = ExtractTo(arc, t / "out");
    EXPECT_TRUE(r.Result);
    EXPECT_TRUE(r.Ev.Errors.empty());
    EXPECT_TRUE(r.Report.AllGood());
    EXPECT_TRUE(r.Report.BadEntries().empty());
    for (const auto& f : files)
        EXPECT_EQ(ReadFile(t / ("out/" + f.first)), f.second) << f.first;
}

TEST(Reader, ProgressPerPackedByte) {
    TempDir t;
    const Bytes r8 = RandomBytes(8, 1), r3 = RandomBytes(3, 2), r200 = RandomBytes(200, 3),
                r199 = RandomBytes(199, 4);
    // Stored entries keep packed and unpacked length equal, so the number of events can be told
    // from the sizes above.
    WriteFile(t / "a.qbz", BuildArchive({Stored("e8", r8), Stored("e3", r3), Stored("e200", r200),
                                         Stored("e199", r199), Stored("e0", {})}));
    const auto r = ExtractTo(t / "a.qbz", t / "out");
    EXPECT_TRUE(r.Report.AllGood());
    const auto& p = r.Ev.Progress;
    // One event for each packed byte, 410 in all; the empty entry e0 adds none, although its file
    // is still created.
    ASSERT_EQ(p.size(), 8u + 3u + 200u + 199u);
    // Each event carries the position before its byte, as a percentage rounded half to even: 1 of
    // 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38. The last byte of 8 therefore reports
    // 88, not 100.
    EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 8), (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88}));
    EXPECT_EQ(std::vector<int>(p.begin() + 8, p.begin() + 11), (std::vector<int>{0, 33, 67}));
    EXPECT_EQ(p[11], 0);
    // The last byte of e200 is at 199 of 200, which is 99.5 and rounds to the even 100. In e199
    // the last byte is at 198 of 199, about 99.497, and gives 99, so a handler cannot wait for 100
    // as the sign that an entry is finished.
    EXPECT_EQ(p[11 + 199], 100);
    // Index 211 is 8 + 3 + 200, the first event of e199: the percentage starts over with each
    // entry.
    EXPECT_EQ(p[211], 0);
    EXPECT_EQ(p.back(), 99);
    EXPECT_TRUE(FileExists(t / "out/e0"));
    EXPECT_TRUE(ReadFile(t / "out/e0").empty());
}

TEST(Reader, MissingArchiveAndFolders) {
    TempDir t;
    auto r = ExtractTo(t / "missing.qbz", t / "never/made");
    // A missing archive is no failure of the call and raises no error event. Only ArchiveFound and
    // AllGood in the report tell it apart from a successful run.
    EXPECT_TRUE(r.Result);
    EXPECT_TRUE(r.Ev.Errors.empty());
    EXPECT_FALSE(r.Report.ArchiveFound);
    EXPECT_FALSE(r.Report.AllGood());
    // The archive is looked for before any folder is made, so a failed lookup leaves no trace on
    // disk.
    EXPECT_FALSE(FileExists(t / "never"));

    WriteFile(t / "a.qbz", BuildArchive({Stored("x", {1, 2, 3})}));
    // Missing parent folders of the extraction folder are created at all levels, unlike folders
    // named inside an entry, which must already exist.
    r = ExtractTo(t / "a.qbz", t / "new/parents/here");
    EXPECT_TRUE(r.Result);
    EXPECT_EQ(ReadFile(t / "new/parents/here/x"), (Bytes{1, 2, 3}));

    qb::TUnZip u;
    u.ArcName = t / "a.qbz";
    EXPECT_FALSE(u.Extract()) << "an empty extraction folder";
}

TEST(Reader, ArchiveWithoutEntries) {
    TempDir t;
    WriteFile(t / "none.qbz", BuildArchive({}));
    const auto r = ExtractTo(t / "none.qbz", t / "out");
    EXPECT_TRUE(r.Result);
    EXPECT_TRUE(r.Ev.Errors.empty());
    EXPECT_TRUE(r.Ev.Progress.empty());
    EXPECT_TRUE(r.Report.Entries.empty());
    // With no entries there is nothing bad to find, so the report is good as long as the archive
    // itself was found; compare the missing archive, where the same empty list counts as not good.
    EXPECT_TRUE(r.Report.AllGood());
    EXPECT_TRUE(FolderNames(t / "out").empty());
}

TEST(Reader, OverwriteProperty) {
    TempDir t;
    WriteFile(t / "a.qbz", BuildArchive({Stored("cimg", {1}), Stored("jimg", {2})}));
    mkdir((t / "out").c_str(), 0755);
    WriteFile(t / "out/cimg", {9, 9});
    auto r = ExtractTo(t / "a.qbz", t / "out", false);
    EXPECT_EQ(ReadFile(t / "out/cimg"), (Bytes{9, 9}));
    EXPECT_EQ(ReadFile(t / "out/jimg"), Bytes{2});
    // A file left alone because Overwrite is off counts as a bad entry. The folder does not hold
    // the archive's version of it, and a restore has to learn that although no error is raised.
    EXPECT_EQ(r.Report.Entries[0].Outcome, qb::EntryOutcome::Kept);
    EXPECT_FALSE(r.Report.AllGood());
    EXPECT_EQ(r.Report.BadEntries(), std::vector<std::string>{"cimg"});
    r = ExtractTo(t / "a.qbz", t / "out", true);
    EXPECT_EQ(ReadFile(t / "out/cimg"), Bytes{1});
    EXPECT_TRUE(r.Report.AllGood());
}

TEST(Reader, Patterns) {
    TempDir t;
    WriteFile(t / "a.qbz", BuildArchive({Stored("cimg", {1}), Stored("jimg", {2}), Stored("notes.txt", {3}),
                                         Stored("zz", {4})}));
    // The pattern *.* also takes names without a dot. The entry jimg fits both patterns, and as
    // each entry holds one packed byte, the event count equals the number of entries unpacked: 4,
    // not 5.
    auto r = ExtractTo(t / "a.qbz", t / "o1", true, {"*.*", "jimg"});
    EXPECT_EQ(FolderNames(t / "o1"), (std::vector<std::string>{"cimg", "jimg", "notes.txt", "zz"}));
    EXPECT_EQ(r.Ev.Progress.size(), 4u) << "each entry once";
    // Matching ignores case, while the file on disk gets the spelling stored in the archive.
    r = ExtractTo(t / "a.qbz", t / "o2", true, {"JIMG"});
    EXPECT_EQ(FolderNames(t / "o2"), std::vector<std::string>{"jimg"});
    EXPECT_EQ(r.Ev.Progress.size(), 1u) << "skipped entries fire no event";
    EXPECT_TRUE(r.Report.AllGood()) << "entries left out on purpose are no fault";
    r = ExtractTo(t / "a.qbz", t / "o3", true, {"*.txt", "z?"});
    EXPECT_EQ(FolderNames(t / "o3"), (std::vector<std::string>{"notes.txt", "zz"}));
    r = ExtractTo(t / "a.qbz", t / "o4", true, {"/some/other/folder/*.*"});
    EXPECT_TRUE(FolderNames(t / "o4").empty()) << "a pattern of another folder selects nothing";
}

TEST(Reader, UnknownMethodThenNextEntry) {
    TempDir t;
    RawEntry deflated = Stored("deflated", RandomBytes(100, 5));
    // Only the method number changes; the 100 data bytes remain, and the reader has to step over
    // them by the packed size to find the next header.
    deflated.Method = 8;
    WriteFile(t / "a.qbz", BuildArchive({deflated, Stored("after", {7, 7})}));
    const auto r = ExtractTo(t / "a.qbz", t / "out");
    EXPECT_EQ(r.Ev.Errors,
              std::vector<std::string>{"Unknown compress method (8) use on deflated ! Skip next..."});
    // The output file is created before the method turns out to be unknown, so an empty file
    // remains. Its presence proves nothing; the outcome in the report does.
    EXPECT_TRUE(FileExists(t / "out/deflated"));
    EXPECT_TRUE(ReadFile(t / "out/deflated").empty());
    EXPECT_EQ(ReadFile(t / "out/after"), (Bytes{7, 7}));
    EXPECT_EQ(r.Report.Entries[0].Outcome, qb::EntryOutcome::UnknownMethod);
    EXPECT_EQ(r.Report.BadEntries(), std::vector<std::string>{"deflated"});
}

TEST(Reader, BadCrcMessage) {
    TempDir t;
    RawEntry e = Stored("img", {1, 2, 3, 4});
    // The leading zero digit is deliberate test data: the message prints CRCs with %X and no
    // padding, so 0x0ABCDEF1 must appear as the seven digits ABCDEF1.
    e.Crc = 0x0ABCDEF1;
    WriteFile(t / "a.qbz", BuildArchive({e}));
    const auto r = ExtractTo(t / "a.qbz", t / "out");
    const std::string computed = [] {
        char b[16];
        const Bytes d{1, 2, 3, 4};
        std::snprintf(b, sizeof b, "%X", qb::Crc32Of(d.data(), d.size()));
        return std::string(b);
    }();
    EXPECT_EQ(r.Ev.Errors, std::vector<std::string>{
                               "File " + (t / "out/") +
                               "img has bad CRC ! Stored CRC is ABCDEF1, computed CRC is " + computed + "."});
    EXPECT_EQ(ReadFile(t / "out/img"), (Bytes{1, 2, 3, 4})) << "the file stays";
    EXPECT_FALSE(r.Report.AllGood());
    EXPECT_FALSE(r.Report.Entries[0].CrcOk);
}

TEST(Reader, LongNameKeeps255Characters) {
    TempDir t;
    WriteFile(t / "a.qbz", BuildArchive({Stored(std::string(300, 'n'), {1}), Stored("next", {2})}));
    const auto r = ExtractTo(t / "a.qbz", t / "out");
    // The name is cut to its first 255 characters and reported, but the entry is still unpacked.
    // The next entry comes out too, so the walk steps over all 300 name bytes in the file and not
    // just the 255 it keeps.
    EXPECT_EQ(r.Ev.Errors, std::vector<std::string>{"Jméno je chybné !"});
    EXPECT_EQ(ReadFile(t / ("out/" + std::string(255, 'n'))), Bytes{1});
    EXPECT_EQ(ReadFile(t / "out/next"), Bytes{2});
}

TEST(Reader, FileTimeFromHeader) {
    TempDir t;
    RawEntry e = Stored("dated", {1});
    // DOS date: years since 1980 from bit 9 up, month in bits 5 to 8, day in the low 5 bits. Here
    // that is 31 * 512 + 3 * 32 + 27 = 15995.
    e.Date = ((2011 - 1980) << 9) | (3 << 5) | 27;
    // DOS time holds seconds in units of two, so an odd second could not survive; 44 is stored as
    // 22 and comes back exactly.
    e.Time = (9 << 11) | (8 << 5) | (44 / 2);
    WriteFile(t / "a.qbz", BuildArchive({e}));
    ExtractTo(t / "a.qbz", t / "out");
    struct stat st {};
    ASSERT_EQ(stat((t / "out/dated").c_str(), &st), 0);
    struct tm tm {};
    // The header holds wall-clock time without a zone, so the comparison has to use local time;
    // gmtime_r would make the test depend on the machine's zone.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2011);
    EXPECT_EQ(tm.tm_mon + 1, 3);
    EXPECT_EQ(tm.tm_mday, 27);
    EXPECT_EQ(tm.tm_hour, 9);
    EXPECT_EQ(tm.tm_min, 8);
    EXPECT_EQ(tm.tm_sec, 44);
}

TEST(Reader, NamesThatWouldLeaveTheFolderAreRefused) {
    // The length 3 is needed for the name with a zero byte inside; built from the bare literal,
    // the string would end after "a".
    const std::vector<std::string> names = {"/abs",      "\\abs", "C:x",      "a:b", "../x",
                                            "a/../../x", "..\\x", "a\\..\\x", "..",  std::string("a\0b", 3),
                                            "dir/",      "a//b",  ""};
    for (const auto& name : names) {
        TempDir t;
        mkdir((t / "out").c_str(), 0755);
        // The folder a must exist, or names such as "a/../../x" and "a//b" could fail merely
        // because the folder is missing, and the test would pass without a name check.
        mkdir((t / "out/a").c_str(), 0755);
        WriteFile(t / "a.qbz", BuildArchive({Stored(name, {0x66, 0x6F}), Stored("ok", {1})}));
        const auto r = ExtractTo(t / "a.qbz", t / "out");
        EXPECT_TRUE(r.Result);
        // A refused name raises no error event, so a caller that watches only OnError misses it;
        // the outcome and AllGood carry the news.
        EXPECT_TRUE(r.Ev.Errors.empty()) << name;
        ASSERT_EQ(r.Report.Entries.size(), 2u) << name;
        EXPECT_EQ(r.Report.Entries[0].Outcome, qb::EntryOutcome::Refused) << name;
        EXPECT_FALSE(r.Report.AllGood()) << name;
        // Listing the parent of the extraction folder catches names such as "../x" that would land
        // one level up.
        EXPECT_EQ(FolderNames(t.Path), (std::vector<std::string>{"a.qbz", "out"})) << name;
        EXPECT_EQ(FolderNames(t / "out"), (std::vector<std::string>{"a", "ok"})) << name;
        EXPECT_TRUE(FolderNames(t / "out/a").empty()) << name;
        EXPECT_FALSE(FileExists("/abs")) << name;
    }
}

TEST(Reader, NamesWithFoldersInsideTheTarget) {
    TempDir t;
    mkdir((t / "out").c_str(), 0755);
    mkdir((t / "out/sub").c_str(), 0755);
    mkdir((t / "elsewhere").c_str(), 0755);
    // The link sits inside the target folder but leads out of it, so the name "link/w" looks
    // harmless as text and only a check on disk can stop it.
    symlink((t / "elsewhere").c_str(), (t / "out/link").c_str());
    WriteFile(t / "a.qbz", BuildArchive({Stored("sub/x", {1}), Stored("sub\\y", {2}), Stored("nosub/z", {3}),
                                         Stored("link/w", {4})}));
    const auto r = ExtractTo(t / "a.qbz", t / "out");
    EXPECT_EQ(ReadFile(t / "out/sub/x"), Bytes{1});
    EXPECT_EQ(ReadFile(t / "out/sub/y"), Bytes{2}) << "a backslash separates folders too";
    // Two entries fail but only one message appears: nosub/z fails at creating its file and is
    // reported, while link/w is refused silently.
    EXPECT_EQ(r.Ev.Errors, std::vector<std::string>{"Cesta není platná/nebyla nalezana"})
        << "no folder is created";
    EXPECT_EQ(r.Report.Entries[2].Outcome, qb::EntryOutcome::CreateFailed);
    EXPECT_EQ(r.Report.Entries[3].Outcome, qb::EntryOutcome::Refused);
    EXPECT_TRUE(FolderNames(t / "elsewhere").empty()) << "nothing written through a link";
}

TEST(Reader, ExistingLinkIsNotFollowed) {
    TempDir t;
    mkdir((t / "out").c_str(), 0755);
    WriteFile(t / "victim", {5, 5, 5});
    symlink((t / "victim").c_str(), (t / "out/cimg").c_str());
    WriteFile(t / "a.qbz", BuildArchive({Stored("cimg", {1})}));
    // Overwrite is on, so cimg is not simply kept; the reader tries to write it, and the link
    // makes the open fail instead of emptying the victim.
    const auto r = ExtractTo(t / "a.qbz", t / "out", true);
    EXPECT_EQ(ReadFile(t / "victim"), (Bytes{5, 5, 5}));
    EXPECT_EQ(r.Ev.Errors, std::vector<std::string>{"Chyba souboru/cesty/syntaxe"});
    EXPECT_FALSE(r.Report.AllGood());
}

TEST(Reader, DamagedArchives) {
    TempDir t;
    const Bytes text = WordText(30000, 9), rnd = RandomBytes(5000, 10);
    // The archive's entry order is what the offsets below rely on, and the prefixes a_, b_ and c_
    // keep it the same whether entries stand as given or sorted by name.
    const std::string arc = PackFiles(t, {{"a_shrunk", text}, {"b_stored", rnd}, {"c_last", {1, 2, 3}}});
    const Bytes good = ReadFile(arc);
    // The first local header begins at byte 52. A local header has 30 fixed bytes and then the
    // name, 8 characters here, and the packed size sits at offset 18 as 32 bits, low byte first.
    const std::size_t second = 52 + 30 + 8 + Le32(good, 52 + 18);
    // The random data is stored, not shrunk, so its packed length is rnd.size() and needs no
    // lookup in the header.
    const std::size_t third = second + 30 + 8 + rnd.size();
    const std::string header = "Hlava chybí nebo je poškozena u ";
    struct Case {
        const char* what;
        Bytes data;
        std::vector<std::string> messages;
        std::size_t goodEntries;
    };
    std::vector<Case> cases;
    cases.push_back({"cut in the second header",
                     Bytes(good.begin(), good.begin() + static_cast<long>(second + 12)),
                     {},
                     1});
    cases.push_back({"cut in shrunk data", Bytes(good.begin(), good.begin() + 52 + 30 + 8 + 100), {}, 0});
    cases.push_back({"cut in stored data",
                     Bytes(good.begin(), good.begin() + static_cast<long>(second + 30 + 8 + 2000)),
                     {},
                     1});
    // The cut falls right behind the last entry's data (30 header bytes, the 6 of "c_last", 3 of
    // data). All three entries are good, yet the missing directory still keeps the report from
    // being good.
    cases.push_back({"no central directory",
                     Bytes(good.begin(), good.begin() + static_cast<long>(third + 30 + 6 + 3)),
                     {},
                     3});
    Bytes badSig = good;
    // Changes the fourth signature byte of the second header. The damage is reported once, but
    // costs no entry: all three are still expected to come out good.
    badSig[second + 3] = 0x05;
    cases.push_back({"bad signature", badSig, {}, 3});
    Bytes negative = good;
    // This is the top byte of the packed size; 0x80 sets the sign bit, and a signed 32-bit reading
    // turns negative. The reader must reject it before using it as a length or a step forward.
    negative[third + 18 + 3] = 0x80;
    cases.push_back({"negative packed size", negative, {}, 2});
    Bytes huge = good;
    // Setting the third byte turns the size 3 into 0x100003, or 1048579, far more than the whole
    // archive holds.
    huge[third + 18 + 2] = 0x10;
    cases.push_back({"packed size past the end", huge, {}, 2});
    for (auto& c : cases) {
        WriteFile(t / "d.qbz", c.data);
        const auto r = ExtractTo(t / "d.qbz", t / "out");
        // Damage does not make Extract return false; callers have to look at the report or the
        // error events.
        EXPECT_TRUE(r.Result) << c.what;
        ASSERT_FALSE(r.Ev.Errors.empty()) << c.what;
        EXPECT_EQ(r.Ev.Errors.back(), header + (t / "d.qbz")) << c.what;
        EXPECT_EQ(r.Ev.Errors.size(), 1u) << c.what;
        EXPECT_FALSE(r.Report.AllGood()) << c.what;
        std::size_t goodCount = 0;
        for (const auto& e : r.Report.Entries)
            goodCount += e.Good();
        EXPECT_EQ(goodCount, c.goodEntries) << c.what;
    }
}

TEST(Reader, EveryFlippedByteEndsCleanly) {
    TempDir t;
    const Bytes text = WordText(6000, 11);
    const std::string arc = PackFiles(t, {{"jimg", text}, {"tail", {9, 8, 7}}});
    const Bytes good = ReadFile(arc);
    int reported = 0;
    for (std::size_t at = 52; at < good.size(); at += 3) {
        Bytes bad = good;
        // XOR with a value other than zero changes the byte whatever it was, so no round runs on
        // an undamaged archive.
        bad[at] ^= 0x5A;
        WriteFile(t / "f.qbz", bad);
        const auto r = ExtractTo(t / "f.qbz", t / "out");
        EXPECT_TRUE(r.Result) << at;
        // The packed data of jimg starts 34 bytes behind the header's start, 30 fixed and 4 for
        // the name. Outside this range only the clean return is checked, because a flip in some
        // header fields may leave the contents intact.
        const bool inData = at >= 52 + 34 && at < 52 + 34 + Le32(good, 52 + 18);
        if (inData) {
            // the damage always shows: a decoder message or the CRC message
            EXPECT_FALSE(r.Report.AllGood()) << at;
            EXPECT_FALSE(r.Ev.Errors.empty()) << at;
            reported += !r.Ev.Errors.empty();
        }
    }
    // Guards against a loop that checks nothing: if the data range were empty or tiny, the checks
    // inside it would hardly run and the test would still pass.
    EXPECT_GT(reported, 100);
}

TEST(Reader, UnshrinkSpecialCodes) {
    // In these traces, new strings get the lowest free code from 257 on, each being the previous
    // string plus the first character of the current one. So {65, 66, 67, 68, 257} defines 257 as
    // AB and ends in AB. A partial clear (256, 2) frees codes no other string builds on: after 65,
    // 66, 67 both 257 and 258 go, 68 defines 257 anew as CD, and the last 257 gives CD.
    struct Case {
        const char* what;
        std::vector<int> codes;
        std::string output;
        std::vector<std::string> messages;
    } cases[] = {
        {"undefined code repeats the previous string", {97, 257}, "aaa", {}},
        {"widen, then an undefined code", {65, 256, 1, 300, 66}, "AAAB", {}},
        {"bad control code", {65, 256, 3, 66}, "AB", {"Kód špatně navazuje ! Pokračujem..."}},
        {"without a clear", {65, 66, 67, 68, 257}, "ABCDAB", {}},
        {"partial clear", {65, 66, 67, 256, 2, 68, 257}, "ABCDCD", {}},
        {"code above 8191",
         {65, 256, 1, 256, 1, 256, 1, 256, 1, 256, 1, 9000, 66},
         "A",
         {"Kód se jeví chybný !"}},
        {"width past 16",
         {65, 256, 1, 256, 1, 256, 1, 256, 1, 256, 1, 256, 1, 256, 1, 256, 1, 66},
         "A",
         {"Kód se jeví chybný !"}},
        {"endless chain", {65, 258, 65, 258}, "AAAA", {"Promiňte, přetekl mi zásobník (8192)!"}},
    };
    // Codes above 8191 need 14 bits, hence five widenings before 9000; eight widenings take the
    // width from 9 to 17. In the endless chain the undefined 258 becomes the previous code, and
    // the following 65 then defines 258 as 258 plus A. It is its own parent, so the last 258 fills
    // the 8192-entry stack.
    for (const auto& c : cases) {
        TempDir t;
        WriteFile(t / "a.qbz", BuildArchive({Shrunk("x", c.codes, c.output), Stored("next", {1})}));
        const auto r = ExtractTo(t / "a.qbz", t / "out");
        // Only the leading part is compared here; for the cases without messages, the empty error
        // list adds that the CRC over the whole output matched too.
        EXPECT_EQ(Text(ReadFile(t / "out/x")).substr(0, c.output.size()), c.output) << c.what;
        EXPECT_EQ(r.Ev.Errors, c.messages) << c.what;
        // Whatever stopped the decoder, the next header is found by the packed size and not by
        // where decoding ended.
        EXPECT_EQ(ReadFile(t / "out/next"), Bytes{1}) << c.what;
    }
}

TEST(Reader, UnshrinkWidenAndFreeCodeChain) {
    // after 256, 1 codes are 10 bits: 300 is then written and read as one code (undefined: the
    // previous string again), 66 follows
    TempDir t;
    // The codes 65 and 66 define 257 as AB, so the last code repeats both letters, read at 10 bits
    // after the widening.
    WriteFile(t / "a.qbz", BuildArchive({Shrunk("w", {65, 256, 1, 66, 257}, "ABAB")}));
    auto r = ExtractTo(t / "a.qbz", t / "out");
    EXPECT_EQ(Text(ReadFile(t / "out/w")), "ABAB");
    EXPECT_TRUE(r.Report.AllGood());
    // a chain that reaches a free code ends the entry; the CRC check reports it
    WriteFile(t / "b.qbz", BuildArchive({Shrunk("f", {300, 257}, ",,,")}));
    r = ExtractTo(t / "b.qbz", t / "out");
    EXPECT_EQ(Text(ReadFile(t / "out/f")), ",");
    ASSERT_EQ(r.Ev.Errors.size(), 1u);
    EXPECT_EQ(r.Ev.Errors[0].find("File "), 0u);
    EXPECT_NE(r.Ev.Errors[0].find("has bad CRC"), std::string::npos);
}

TEST(Reader, ExceptionFromHandlerEndsWithFalse) {
    TempDir t;
    const std::string arc = PackFiles(t, {{"big", WordText(50000, 12)}});
    const int before = OpenFds();
    qb::TUnZip u;
    u.ArcName = arc;
    u.SetExtrPath(t / "out");
    int calls = 0;
    u.OnProgress = [&calls](qb::ArchiveComponent*, std::int16_t) {
        // The throw comes in the middle of the entry, while archive and output file are both open.
        // Extract must catch it and return false; an exception leaving it would fail the test.
        if (++calls == 100) throw std::runtime_error("stop");
    };
    EXPECT_FALSE(u.Extract());
    EXPECT_EQ(OpenFds(), before) << "archive and output closed";
}

TEST(Reader, ReportsWithoutHandlerGoToTheHook) {
    TempDir t;
    RawEntry e = Stored("m", {1});
    e.Method = 9;
    WriteFile(t / "a.qbz", BuildArchive({e}));
    std::vector<std::string> seen;
    qb::SetArchiveErrorHook([&seen](const std::string& m) { seen.push_back(m); });
    qb::TUnZip u;
    u.ArcName = t / "a.qbz";
    u.SetExtrPath(t / "out");
    EXPECT_TRUE(u.Extract());
    qb::TZip z;
    z.Compress(t / "b.qbz", {}, "");
    // The hook is global and its lambda refers to the local vector seen, so it has to be removed
    // before the test ends, or a later report would write through a dead reference.
    qb::SetArchiveErrorHook(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"Unknown compress method (9) use on m ! Skip next...",
                                              "No files for compress !"}));
}

TEST(Reader, TestAndListWriteNothing) {
    TempDir t;
    const Bytes text = WordText(20000, 13);
    const std::string arc = PackFiles(t, {{"jimg", text}, {"cimg", {1, 2}}});
    qb::TUnZip u;
    Events ev;
    ev.Attach(u);
    u.ArcName = arc;
    // Neither Test nor List needs an extraction folder; none is set here, whereas Extract returns
    // false without one.
    EXPECT_TRUE(u.Test());
    EXPECT_TRUE(u.LastReport().AllGood());
    EXPECT_TRUE(ev.Errors.empty());
    EXPECT_TRUE(u.List());
    // Two entries and not four: each call starts a new report, so the results of Test are gone
    // once List has run.
    ASSERT_EQ(u.LastReport().Entries.size(), 2u);
    // The files were handed over as jimg, cimg, but the archive lists cimg first. Tests must not
    // take the order given to PackFiles as the entry order.
    EXPECT_EQ(u.LastReport().Entries[0].Name, "cimg");
    EXPECT_EQ(u.LastReport().Entries[1].Method, 1u);
    EXPECT_EQ(u.LastReport().Entries[1].UnpackedSize, static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(FolderNames(t.Path), (std::vector<std::string>{"arc.qbz", "src"}));

    Bytes bad = ReadFile(arc);
    bad[bad.size() - 200] ^= 1; // inside the shrunk data of jimg
    WriteFile(t / "bad.qbz", bad);
    u.ArcName = t / "bad.qbz";
    EXPECT_TRUE(u.Test());
    EXPECT_FALSE(u.LastReport().AllGood());
    EXPECT_EQ(u.LastReport().BadEntries(), std::vector<std::string>{"jimg"});
}

namespace {

// Sets the unpacked size of the entry named name in its local header and central record.
void ClaimSize(Bytes& arc, const std::string& name, std::uint32_t claim) {
    auto put32 = [&arc](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            arc[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    int found = 0;
    // Looks for signatures byte by byte instead of walking the records, so four bytes in packed
    // data could match by chance. The name comparison filters such hits, and the count of two at
    // the end confirms one local header and one central record.
    for (std::size_t at = 52; at + 46 < arc.size(); ++at) {
        const std::uint32_t sig = Le32(arc, at);
        const bool local = sig == qb::kLocalSig, central = sig == qb::kCentralSig;
        if (!local && !central) continue;
        const std::size_t nameAt = at + (local ? 30 : 46);
        const unsigned len = Le16(arc, at + (local ? 26 : 28));
        if (std::string(arc.begin() + nameAt, arc.begin() + nameAt + len) != name) continue;
        // Both copies have to get the same value. With only one changed, the reader would see the
        // two headers disagree and call the entry damaged, and the overrun would never be reached.
        put32(at + (local ? 22 : 24), claim);
        ++found;
    }
    // In gtest a failed ASSERT leaves only this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(found, 2) << name;
}

// Returns -1 for a missing file, so a missing output cannot pass for the empty one that a claim of
// 0 must leave.
long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

} // namespace

// An entry never gives more bytes than its local header claims, whatever its packed data expands
// to: stored data longer than the claim, and a shrunk stream of 16 MB of zeros claiming 1000.
TEST(Reader, EntryStopsAtItsClaimedSize) {
    struct Case {
        const char* name;
        Bytes data;
        std::uint32_t claim;
    } cases[] = {
        {"stored", RandomBytes(300000, 9), 1000},
        {"bomb", Bytes(16 << 20, 0), 1000}, // about 31 KB packed
        {"bomb-small-claim", Bytes(16 << 20, 0), 9000},
        {"claim-zero", Bytes(20000, 'x'), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string arcPath = PackFiles(t, {{"cimg", c.data}});
        Bytes arc = ReadFile(arcPath);
        // The cases are meant to cover both decoding paths; if the packer chose another method for
        // the data, the test would no longer check what its case name says.
        if (std::string(c.name) != "stored")
            ASSERT_EQ(Le16(arc, 52 + 8), 1u); // shrunk
        else
            ASSERT_EQ(Le16(arc, 52 + 8), 0u);
        const std::uint32_t packed = Le32(arc, 52 + 18);
        ClaimSize(arc, "cimg", c.claim);
        WriteFile(arcPath, arc);

        const auto r = ExtractTo(arcPath, t / "out");
        ASSERT_EQ(r.Report.Entries.size(), 1u);
        const auto& e = r.Report.Entries[0];
        EXPECT_EQ(FileSize(t / "out/cimg"), c.claim) << "packed " << packed;
        EXPECT_TRUE(e.Overran);
        EXPECT_FALSE(e.Good());
        EXPECT_FALSE(r.Report.AllGood());
        EXPECT_EQ(r.Report.BadEntries(), std::vector<std::string>{"cimg"});
        // Exactly one message: the overrun takes the place of a CRC report, though the cut output
        // cannot match the stored CRC either.
        EXPECT_EQ(r.Ev.Errors,
                  std::vector<std::string>{"Data of cimg run past its size of " + std::to_string(c.claim) +
                                           " bytes: the entry is damaged, the rest is not written !"});

        // Test mode decodes no further either, and the sink sees no more than the claim.
        qb::TUnZip u;
        u.ArcName = arcPath;
        EXPECT_TRUE(u.Test());
        EXPECT_TRUE(u.LastReport().Entries[0].Overran);
        long long sunk = 0;
        qb::TUnZip s;
        s.SetExtrPath(t / "sink");
        s.ArcName = arcPath;
        // An empty handler swallows the expected report, which would otherwise go to the global
        // hook.
        s.OnError = [](qb::ArchiveComponent*, const std::string&) {};
        s.OutputSink = [&sunk](const std::string&, const std::uint8_t*, std::size_t n) { sunk += n; };
        EXPECT_TRUE(s.Extract());
        // Adds up what the sink received over all calls, so the limit must hold for the entry as a
        // whole and not just for each block.
        EXPECT_EQ(sunk, c.claim);
    }
}

// A shrunk entry whose output overruns is cut without decoding the rest: the next entry is
// still found behind its packed data and comes out whole.
TEST(Reader, EntryAfterAnOverrunComesOutWhole) {
    TempDir t;
    const Bytes after = WordText(50000, 7);
    const std::string arcPath = PackFiles(t, {{"bomb", Bytes(4 << 20, 0)}, {"zz", after}});
    Bytes arc = ReadFile(arcPath);
    ClaimSize(arc, "bomb", 1000);
    WriteFile(arcPath, arc);
    const auto r = ExtractTo(arcPath, t / "out");
    ASSERT_EQ(r.Report.Entries.size(), 2u);
    ASSERT_EQ(r.Report.Entries[0].Name, "bomb");
    EXPECT_TRUE(r.Report.Entries[0].Overran);
    EXPECT_TRUE(r.Report.Entries[1].Good());
    EXPECT_EQ(ReadFile(t / "out/zz"), after);
    // An overrun is the fault of one entry: the headers agree with each other, so the walk reaches
    // the end and HeaderDamage stays false.
    EXPECT_TRUE(r.Report.ReachedEnd);
    EXPECT_FALSE(r.Report.HeaderDamage);
}

// A local header that the central directory does not confirm is damage: the entry is not
// unpacked (nor listed as good), whichever field differs.
TEST(Reader, LocalHeaderAndCentralDirectoryMustAgree) {
    struct Case {
        const char* name;
        std::size_t localOffset; // byte of the local header to change
        std::uint8_t value;
    } cases[] = {
        {"unpacked size", 22, 0x10}, {"packed size", 18, 0x01}, {"crc", 14, 0x55},
        {"method", 8, 0x01},         {"name", 30, 'k'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string arcPath = PackFiles(t, {{"jimg", WordText(40000, 5)}});
        Bytes arc = ReadFile(arcPath);
        ASSERT_EQ(Le16(arc, 52 + 8), 1u);
        // The offsets count from the start of the local header, and only that copy is changed; the
        // central record keeps the original value. For the method, 1 XOR 1 gives 0, so a shrunk
        // entry poses as a stored one.
        arc[52 + c.localOffset] ^= c.value;
        WriteFile(arcPath, arc);
        const auto r = ExtractTo(arcPath, t / "out");
        // At least one and not exactly one, because a changed packed size can move the place where
        // the next header is looked for.
        ASSERT_GE(r.Report.Entries.size(), 1u);
        EXPECT_EQ(r.Report.Entries[0].Outcome, qb::EntryOutcome::Damaged);
        EXPECT_TRUE(r.Report.HeaderDamage);
        EXPECT_TRUE(r.Report.CentralFound);
        EXPECT_FALSE(r.Report.AllGood());
        EXPECT_FALSE(FileExists(t / "out/jimg"));
        EXPECT_FALSE(FileExists(t / "out/kimg"));
        ASSERT_FALSE(r.Ev.Errors.empty());
        EXPECT_EQ(r.Ev.Errors.front(), "Hlava chybí nebo je poškozena u " + arcPath);

        qb::TUnZip l;
        l.ArcName = arcPath;
        l.OnError = [](qb::ArchiveComponent*, const std::string&) {};
        EXPECT_TRUE(l.List());
        EXPECT_EQ(l.LastReport().Entries[0].Outcome, qb::EntryOutcome::Damaged);
    }
    // The untouched archive agrees with itself.
    TempDir t;
    const std::string arcPath = PackFiles(t, {{"jimg", WordText(40000, 5)}, {"cimg", Bytes(10, 1)}});
    const auto r = ExtractTo(arcPath, t / "out");
    EXPECT_TRUE(r.Report.AllGood());
    EXPECT_TRUE(r.Report.CentralFound);
}

// More local headers than the central directory names, or a directory that does not parse.
TEST(Reader, EntriesTheCentralDirectoryDoesNotHoldAreDamaged) {
    TempDir t;
    Bytes extra = BuildArchive({Stored("a", Bytes(10, 'a'))}, false);
    const Bytes withDir = BuildArchive({Stored("b", Bytes(10, 'b'))});
    // a's local header, then b's archive (its header, its one-record directory)
    Bytes arc(extra);
    // Skips the 52 bytes before the first local header of b's archive, so that b's header directly
    // follows a's data. The walk then meets two entries, while the directory holds one record.
    arc.insert(arc.end(), withDir.begin() + 52, withDir.end());
    WriteFile(t / "x.qbz", arc);
    const auto r = ExtractTo(t / "x.qbz", t / "out");
    ASSERT_EQ(r.Report.Entries.size(), 2u);
    // Entries are matched with directory records by position, not by name: b does have a record,
    // but it is record 0, and b is the second entry, so it counts as damaged as well.
    EXPECT_EQ(r.Report.Entries[0].Outcome, qb::EntryOutcome::Damaged); // a is not record 0
    EXPECT_EQ(r.Report.Entries[1].Outcome, qb::EntryOutcome::Damaged); // no record 1
    EXPECT_FALSE(FileExists(t / "out/a"));

    Bytes cut = BuildArchive({Stored("c", Bytes(10, 'c'))});
    // The end record takes the last 22 bytes, and its field at offset 12 is the size of the
    // directory. The single record needs 46 + 1 = 47 bytes; a low byte of 0xFF makes it 255, more
    // than this small archive holds.
    const std::size_t endAt = cut.size() - 22;
    cut[endAt + 12] = 0xFF; // directory size beyond the file
    WriteFile(t / "y.qbz", cut);
    const auto s = ExtractTo(t / "y.qbz", t / "out2");
    ASSERT_EQ(s.Report.Entries.size(), 1u);
    EXPECT_EQ(s.Report.Entries[0].Outcome, qb::EntryOutcome::Damaged);
}

namespace {
// Drops only repeats that follow each other: {0, 0, 50, 0} becomes {0, 50, 0}. A value that
// returns in a later entry is kept, as a handler remembering just the last value would also act on
// it.
std::vector<int> Distinct(const std::vector<int>& all) {
    std::vector<int> out;
    for (int v : all)
        if (out.empty() || out.back() != v) out.push_back(v);
    return out;
}
} // namespace

// With ProgressChangesOnly both components give exactly the values a handler that turns repeats
// away would act on: each new value once, in order, across entries, over stored entries (the
// writer stops shrinking those part way), shrunk ones and empty ones.
TEST(Reader, ProgressChangesOnlyGivesTheDistinctValues) {
    TempDir t;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a", RandomBytes(70000, 11)}, {"b", WordText(50000, 12)}, {"c", {}}, {"d", RandomBytes(3, 13)},
        {"e", WordText(999, 14)}};
    std::vector<std::string> paths;
    mkdir((t / "src").c_str(), 0755);
    for (const auto& [name, data] : files) {
        WriteFile(t / ("src/" + name), data);
        paths.push_back(t / ("src/" + name));
    }
    std::vector<int> packAll, packChanges;
    for (const bool changesOnly : {false, true}) {
        qb::TZip z;
        z.Overwrite = true;
        z.ProgressChangesOnly = changesOnly;
        auto& seen = changesOnly ? packChanges : packAll;
        z.OnProgress = [&seen](qb::ArchiveComponent*, std::int16_t p) { seen.push_back(p); };
        ASSERT_TRUE(z.Compress(t / (changesOnly ? "c.qbz" : "a.qbz"), paths, ""));
    }
    EXPECT_EQ(ReadFile(t / "a.qbz"), ReadFile(t / "c.qbz")) << "the flag changes no byte of the archive";
    // Packing fires one event per input byte, and the empty file adds none. This fixes the full
    // list's length, so the comparison below cannot pass on two lists that are both too short.
    EXPECT_EQ(packAll.size(), 70000u + 50000u + 3u + 999u);
    EXPECT_EQ(packChanges, Distinct(packAll));

    std::vector<int> readAll, readChanges;
    for (const bool changesOnly : {false, true}) {
        qb::TUnZip u;
        u.Overwrite = true;
        u.ProgressChangesOnly = changesOnly;
        auto& seen = changesOnly ? readChanges : readAll;
        u.OnProgress = [&seen](qb::ArchiveComponent*, std::int16_t p) { seen.push_back(p); };
        // Both rounds read the same archive, so a difference between the lists can come only from
        // the flag.
        u.ArcName = t / "a.qbz";
        u.SetExtrPath(t / (changesOnly ? "out-c" : "out-a"));
        ASSERT_TRUE(u.Extract());
        ASSERT_TRUE(u.LastReport().AllGood());
    }
    // Reading counts packed bytes, and their number depends on how well the text shrinks, so only
    // a lower bound is checked here.
    EXPECT_GT(readAll.size(), 1000u);
    EXPECT_EQ(readChanges, Distinct(readAll));
    for (const auto& [name, data] : files)
        EXPECT_EQ(ReadFile(t / ("out-c/" + name)), data) << name;
}
