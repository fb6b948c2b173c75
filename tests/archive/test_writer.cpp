// The archive writer: layout byte by byte, collection of the files, the stored fallback, the
// messages, and the temporary name that protects an older archive.

#include "archive/fileio.h"
#include "archive/ktZip.h"
#include "archive_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

using namespace qbtest;

namespace {

// Whole is what Compress returned, Ev what its handlers recorded. The writer itself ends with
// Pack, so all that a test wants to check has to leave in here or be read from the archive.
struct Packed {
    bool Whole = false;
    Events Ev;
};

// Runs one Compress with a fresh writer and a fixed marker. Each use also checks that the returned
// value and the report agree. Tests that need a label, hooks or a handler of their own set up a
// TZip themselves.
Packed Pack(const std::string& archive, const std::vector<std::string>& files, const std::string& base = "",
            bool overwrite = false) {
    Packed p;
    qb::TZip z;
    p.Ev.Attach(z);
    z.Overwrite = overwrite;
    // The marker field is 16 bytes and the text fills it completely, so no terminating NUL is
    // copied.
    std::memcpy(z.ArcMarker.data(), "QUILLBARROW FBKP", 16);
    p.Whole = z.Compress(archive, files, base);
    EXPECT_EQ(p.Whole, z.LastReport().Whole);
    return p;
}

// Holds the fields of one local header with its name and data. Offset is where that header starts,
// which the central record has to repeat.
struct ParsedEntry {
    std::uint32_t Offset;
    unsigned Method, Time, Date, NameLen;
    std::uint32_t Crc, Packed, Unpacked;
    std::string Name;
    Bytes Data;
};

// Reads the archive as the format lays it out and checks every fixed field on the way.
std::vector<ParsedEntry> Parse(const Bytes& a) {
    std::vector<ParsedEntry> entries;
    std::size_t at = 52;
    // The number of entries is not known beforehand. The loop goes from one local header to the
    // next until another signature follows, which should be the start of the central directory.
    while (at + 4 <= a.size() && Le32(a, at) == qb::kLocalSig) {
        ParsedEntry e;
        e.Offset = static_cast<std::uint32_t>(at);
        // The checks in here are EXPECT and not ASSERT because the fatal kind returns without a
        // value and so does not compile in a function that returns the entries.
        EXPECT_EQ(Le16(a, at + 4), 10u);
        EXPECT_EQ(Le16(a, at + 6), 0u);
        e.Method = Le16(a, at + 8);
        e.Time = Le16(a, at + 10);
        e.Date = Le16(a, at + 12);
        e.Crc = Le32(a, at + 14);
        e.Packed = Le32(a, at + 18);
        e.Unpacked = Le32(a, at + 22);
        e.NameLen = Le16(a, at + 26);
        EXPECT_EQ(Le16(a, at + 28), 0u);
        e.Name.assign(a.begin() + static_cast<long>(at + 30),
                      a.begin() + static_cast<long>(at + 30 + e.NameLen));
        // A local header is 30 bytes plus the name, and the data follows directly. The extra field
        // in between has length 0, as checked above; otherwise this offset would be wrong.
        const std::size_t data = at + 30 + e.NameLen;
        e.Data.assign(a.begin() + static_cast<long>(data), a.begin() + static_cast<long>(data + e.Packed));
        at = data + e.Packed;
        entries.push_back(e);
    }
    const std::size_t cd = at;
    std::size_t cdSize = 0;
    for (const auto& e : entries) {
        EXPECT_EQ(Le32(a, at), qb::kCentralSig);
        EXPECT_EQ(Le16(a, at + 4), 10u);
        // 26 bytes, from the version needed to the length of the extra field, have the same order
        // in both headers. They start at offset 4 locally and at 6 in the central record, which
        // has one more version field in front.
        EXPECT_TRUE(std::equal(a.begin() + static_cast<long>(at + 6), a.begin() + static_cast<long>(at + 32),
                               a.begin() + static_cast<long>(e.Offset + 4)))
            << "central record of " << e.Name;
        EXPECT_EQ(Le16(a, at + 32), 0u);
        EXPECT_EQ(Le16(a, at + 34), 0u);
        EXPECT_EQ(Le16(a, at + 36), 0u);
        EXPECT_EQ(Le32(a, at + 38), 0x20u);
        EXPECT_EQ(Le32(a, at + 42), e.Offset);
        EXPECT_EQ(std::string(a.begin() + static_cast<long>(at + 46),
                              a.begin() + static_cast<long>(at + 46 + e.NameLen)),
                  e.Name);
        at += 46 + e.NameLen;
        cdSize += 46 + e.NameLen;
    }
    EXPECT_EQ(Le32(a, at), qb::kEndSig);
    EXPECT_EQ(Le16(a, at + 4), 0u);
    EXPECT_EQ(Le16(a, at + 6), 0u);
    // The entry count is there twice, for this disk and for the whole archive. With a single disk
    // both have to equal the number of local headers found.
    EXPECT_EQ(Le16(a, at + 8), entries.size());
    EXPECT_EQ(Le16(a, at + 10), entries.size());
    // Size and start of the central directory are compared with what the walk measured, not with
    // other fields of the archive.
    EXPECT_EQ(Le32(a, at + 12), cdSize);
    EXPECT_EQ(Le32(a, at + 16), cd);
    EXPECT_EQ(Le16(a, at + 20), 0u);
    EXPECT_EQ(at + 22, a.size()) << "nothing follows the end record";
    return entries;
}

// Lists hidden names too, so a leftover temporary file shows whatever it is called. The result is
// sorted because readdir promises no order; a folder that cannot be opened gives an empty list.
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

} // namespace

// The size adds up as 52 for the header, 31 for the local header with a one-letter name, 47 for
// the central record and 22 for the end record, 152 in all.
TEST(Writer, OneEmptyFileGives152Bytes) {
    TempDir t;
    WriteFile(t / "e", {});
    const auto p = Pack(t / "a.qbz", {t / "e"});
    EXPECT_TRUE(p.Whole);
    EXPECT_TRUE(p.Ev.Errors.empty());
    // Progress is reported per input byte, so an empty file reports nothing.
    EXPECT_TRUE(p.Ev.Progress.empty());
    const Bytes a = ReadFile(t / "a.qbz");
    ASSERT_EQ(a.size(), 152u);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 16), "QUILLBARROW FBKP");
    const auto entries = Parse(a);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Method, 0u);
    EXPECT_EQ(entries[0].Crc, 0u);
    EXPECT_EQ(entries[0].Packed, 0u);
    EXPECT_EQ(Le32(a, 130 + 16), 83u); // central directory at 83, end record at 130
}

TEST(Writer, HeaderFieldsAndDosTime) {
    TempDir t;
    const Bytes text = WordText(50000, 3);
    WriteFile(t / "jimg", text);
    // The fields are local time, and -1 for tm_isdst lets mktime work out whether summer time
    // applies. A fixed 0 could move the hour in some time zones.
    struct tm tm {};
    tm.tm_year = 2009 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 17;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    tm.tm_isdst = -1;
    const std::time_t when = mktime(&tm);
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t / "jimg").c_str(), ts, 0), 0);

    qb::TZip z;
    Events ev;
    ev.Attach(z);
    std::memcpy(z.ArcMarker.data(), "QUILLBARROW MBKP", 16);
    // The name is 10 characters long, and the two NULs copied with it end the label in its field.
    std::memcpy(z.ArcLabel.data(), "Image name\0\0", 12);
    // A negative value shows that the 32 bits are written and read back with their sign.
    z.ArcValue = -123456;
    EXPECT_TRUE(z.Compress(t / "m.qbz", {t / "jimg"}, ""));
    const Bytes a = ReadFile(t / "m.qbz");
    EXPECT_EQ(std::string(a.begin(), a.begin() + 16), "QUILLBARROW MBKP");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 16)), "Image name");
    EXPECT_EQ(static_cast<std::int32_t>(Le32(a, 48)), -123456);
    const auto entries = Parse(a);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Method, 1u);
    EXPECT_EQ(entries[0].Unpacked, text.size());
    EXPECT_LT(entries[0].Packed, text.size());
    EXPECT_EQ(entries[0].Crc, qb::Crc32Of(text.data(), text.size()));
    // The year counts from 1980 and the month from 1, while tm_mon counts from 0: 29, 6 and 17
    // pack to 15057.
    EXPECT_EQ(entries[0].Date, ((2009u - 1980u) << 9) | (6u << 5) | 17u);
    // DOS time has only two-second steps, so second 31 is kept as 15 and would read back as 30.
    EXPECT_EQ(entries[0].Time, (13u << 11) | (45u << 5) | 15u);
    EXPECT_EQ(z.LastReport().Entries, std::vector<std::string>{"jimg"});
}

// The files are handed over as jimg, cimg. The archive has them sorted by name, not in the order
// of the list.
TEST(Writer, EntriesFollowNameOrder) {
    TempDir t;
    WriteText(t / "jimg", "jjjj");
    WriteText(t / "cimg", "cccc");
    EXPECT_TRUE(Pack(t / "f.qbz", {t / "jimg", t / "cimg"}).Whole);
    const auto entries = Parse(ReadFile(t / "f.qbz"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "cimg");
    EXPECT_EQ(entries[1].Name, "jimg");
}

TEST(Writer, IncompressibleAndTinyFilesAreStored) {
    TempDir t;
    // Random bytes have nothing to compress, and for a single byte the code stream is no shorter
    // than the byte itself. Both end as method 0 with their data unchanged.
    const Bytes rnd = RandomBytes(30000, 4);
    WriteFile(t / "r", rnd);
    WriteFile(t / "one", {0x41});
    EXPECT_TRUE(Pack(t / "s.qbz", {t / "r", t / "one"}).Whole);
    const auto entries = Parse(ReadFile(t / "s.qbz")); // also: the archive is cut right behind the data
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "one");
    EXPECT_EQ(entries[0].Method, 0u);
    EXPECT_EQ(entries[0].Data, Bytes{0x41});
    EXPECT_EQ(entries[1].Method, 0u);
    EXPECT_EQ(entries[1].Packed, entries[1].Unpacked);
    EXPECT_EQ(entries[1].Data, rnd);
}

TEST(Writer, ProgressPerByte) {
    TempDir t;
    WriteFile(t / "one", {7});
    auto p = Pack(t / "a.qbz", {t / "one"});
    // Byte i reports (i + 2) / size * 100, so the only byte of this file gives 2 / 1 * 100. A
    // handler therefore has to cope with values above 100.
    EXPECT_EQ(p.Ev.Progress, std::vector<int>{200});

    WriteFile(t / "f400", Bytes(400, 'x'));
    p = Pack(t / "b.qbz", {t / "f400"});
    // One call for each byte, and the fixed indexes below rely on it. With 400 bytes a step is a
    // quarter of a percent, so halves and quarters both occur.
    ASSERT_EQ(p.Ev.Progress.size(), 400u);
    EXPECT_EQ(p.Ev.Progress[0], 0); // 0.5 goes to the even neighbour
    EXPECT_EQ(p.Ev.Progress[1], 1); // 0.75
    EXPECT_EQ(p.Ev.Progress[2], 1);
    EXPECT_EQ(p.Ev.Progress[6], 2); // 2.0
    EXPECT_EQ(p.Ev.Progress[8], 2); // 2.5 to the even neighbour
    EXPECT_EQ(p.Ev.Progress[9], 3); // 2.75
    // The last byte gives 401 / 400 * 100 = 100.25, rounded to 100.
    EXPECT_EQ(p.Ev.Progress[399], 100);
}

// The percentage of every byte against the plain rule (byte i reports (i + 2) / size * 100
// rounded, halves to the even neighbour), for sizes where the halves fall on bytes and where they
// do not, and for data that shrinks and data whose entry is stored.
TEST(Writer, ProgressOfEveryByteFollowsTheRule) {
    TempDir t;
    // The flag chooses random data, which ends up stored. A tie needs twice the remainder to equal
    // the size, so odd sizes cannot have one, while 200 and 1000 do.
    const std::pair<std::size_t, bool> cases[] = {
        {2, false}, {3, false}, {7, false}, {199, false}, {200, false}, {1000, false}, {4097, true}, {65536, true},
        {100003, false}};
    for (const auto& [size, random] : cases) {
        const std::string name = "f" + std::to_string(size);
        WriteFile(t / name, random ? RandomBytes(size, 9) : WordText(size, 3));
        const auto p = Pack(t / (name + ".qbz"), {t / name});
        ASSERT_TRUE(p.Whole);
        // The number of calls is checked first because the loop below indexes the list by byte.
        ASSERT_EQ(p.Ev.Progress.size(), size) << name;
        for (std::size_t i = 0; i < size; ++i) {
            // The rule in whole numbers, free of floating-point error. For size 200 and i = 1, num
            // is 300, q is 1 and twice is 200, a tie with odd q, so 2 is wanted. For i = 3, 500 /
            // 200 is a tie with q = 2, which stays 2.
            const std::uint64_t num = 100 * (i + 2), q = num / size, twice = 2 * (num % size);
            const std::uint64_t want = q + ((twice > size || (twice == size && q % 2 == 1)) ? 1 : 0);
            ASSERT_EQ(p.Ev.Progress[i], static_cast<int>(want)) << name << " byte " << i;
        }
    }
}

// Data that does not shrink is stored as soon as its code stream is as long as the file; a file
// that grows after that point still gives a whole entry of all it held, and one that is changed in
// place fails the archive (the I/O error of the library), with the older archive kept.
TEST(Writer, FileChangedAfterTheEncoderStopped) {
    TempDir t;
    const Bytes start = RandomBytes(200000, 5), tail = RandomBytes(5000, 6);
    {
        WriteFile(t / "grows", start);
        qb::TZip z;
        std::memcpy(z.ArcMarker.data(), "QUILLBARROW FBKP", 16);
        std::size_t calls = 0;
        // The handler runs inside Compress, which makes it the place to change the file at a
        // chosen point of the packing.
        z.OnProgress = [&](qb::ArchiveComponent*, std::int16_t) {
            if (++calls == 190000) { // past the stop, before the last block is read
                FILE* f = std::fopen((t / "grows").c_str(), "ab");
                // ASSERT works here because the lambda returns void. It leaves only the lambda,
                // and Compress goes on.
                ASSERT_NE(f, nullptr);
                std::fwrite(tail.data(), 1, tail.size(), f);
                std::fclose(f);
            }
        };
        ASSERT_TRUE(z.Compress(t / "g.qbz", {t / "grows"}, ""));
        const auto entries = Parse(ReadFile(t / "g.qbz"));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].Method, 0u);
        // The entry has to hold all 205000 bytes, with CRC and data taken over the same content,
        // although the encoder had given up long before the tail was added.
        Bytes whole = start;
        whole.insert(whole.end(), tail.begin(), tail.end());
        EXPECT_EQ(entries[0].Data, whole);
        EXPECT_EQ(entries[0].Crc, qb::Crc32Of(whole.data(), whole.size()));
    }
    {
        WriteFile(t / "changes", start);
        WriteText(t / "c.qbz", "previous");
        qb::TZip z;
        z.Overwrite = true;
        bool changed = false;
        z.OnProgress = [&](qb::ArchiveComponent*, std::int16_t p) {
            // 99 is first reported about 3000 bytes before the end and then for some 2000 bytes in
            // a row, so the flag keeps the file from being rewritten each time.
            if (p == 99 && !changed) {
                changed = true;
                Bytes other = start;
                // The length stays the same, so a comparison of sizes would not notice the change;
                // it has to be found in the content.
                other[10] ^= 0xFF; // a byte the encoder has read already
                WriteFile(t / "changes", other);
            }
        };
        std::string error;
        // Caught by hand to look at the message. If nothing is thrown, error stays empty and the
        // search below fails.
        try {
            z.Compress(t / "c.qbz", {t / "changes"}, "");
        } catch (const qb::ArchiveIOError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find("changed while it was packed"), std::string::npos) << error;
        // The report is valid after an exception too and must not still say that the archive is
        // whole.
        EXPECT_FALSE(z.LastReport().Whole);
        EXPECT_EQ(ReadFile(t / "c.qbz"), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    }
}

TEST(Writer, ExistingArchiveWithoutOverwrite) {
    TempDir t;
    WriteText(t / "x", "data");
    WriteText(t / "a.qbz", "old archive");
    // Pack leaves Overwrite off here, so the writer has to refuse before it touches the existing
    // file.
    const auto p = Pack(t / "a.qbz", {t / "x"});
    EXPECT_FALSE(p.Whole);
    EXPECT_EQ(p.Ev.Errors, std::vector<std::string>{"No overwite rights for file " + (t / "a.qbz") + "!"});
    EXPECT_EQ(ReadFile(t / "a.qbz"), Bytes({'o', 'l', 'd', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'}));
}

TEST(Writer, OverwriteReplacesOnlyAWholeArchive) {
    TempDir t;
    WriteText(t / "a", "first file");
    WriteText(t / "b", "second file");
    WriteText(t / "arc.qbz", "previous backup");
    // the second file disappears before it is packed
    qb::TZip z;
    Events ev;
    ev.Attach(z);
    z.Overwrite = true;
    // AfterCollect runs when the list of files is complete and before they are packed. A file
    // deleted here has passed the check for existence, so it is the opening that fails.
    z.AfterCollect = [&] { unlink((t / "b").c_str()); };
    EXPECT_FALSE(z.Compress(t / "arc.qbz", {t / "a", t / "b"}, ""));
    // The message gives the entry name, while Skipped holds the full path.
    EXPECT_EQ(ev.Errors, std::vector<std::string>{"Nejde otevřít b.  Překračuji ..."});
    EXPECT_EQ(z.LastReport().Skipped, std::vector<std::string>{t / "b"});
    EXPECT_EQ(ReadFile(t / "arc.qbz"),
              Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', ' ', 'b', 'a', 'c', 'k', 'u', 'p'}));
    // b is gone because the hook deleted it. A temporary file would appear as a third name.
    EXPECT_EQ(FolderNames(t.Path), (std::vector<std::string>{"a", "arc.qbz"})) << "no temporary file left";

    // The same writer is used again with the file restored and the hook removed, so nothing from
    // the failed run may keep the second from being whole.
    WriteText(t / "b", "second file");
    z.AfterCollect = nullptr;
    EXPECT_TRUE(z.Compress(t / "arc.qbz", {t / "a", t / "b"}, ""));
    EXPECT_EQ(Parse(ReadFile(t / "arc.qbz")).size(), 2u);
    EXPECT_EQ(FolderNames(t.Path), (std::vector<std::string>{"a", "arc.qbz", "b"}));
}

TEST(Writer, EveryInputFailsGivesEmptyArchive) {
    TempDir t;
    WriteText(t / "jimg", "j");
    WriteText(t / "cimg", "c");
    qb::TZip z;
    Events ev;
    ev.Attach(z);
    z.AfterCollect = [&] {
        unlink((t / "jimg").c_str());
        unlink((t / "cimg").c_str());
    };
    // Unlike the overwrite case there is no older archive to keep here, so the incomplete one is
    // left in place although the result is false.
    EXPECT_FALSE(z.Compress(t / "e.qbz", {t / "jimg", t / "cimg"}, ""));
    EXPECT_EQ(ev.Errors, (std::vector<std::string>{"Nejde otevřít cimg.  Překračuji ...",
                                                   "Nejde otevřít jimg.  Překračuji ..."}));
    const Bytes a = ReadFile(t / "e.qbz");
    // Header and end record alone: 52 + 22.
    ASSERT_EQ(a.size(), 74u);
    EXPECT_TRUE(Parse(a).empty());
}

TEST(Writer, ExceptionFromHandlerLeavesOldArchive) {
    TempDir t;
    WriteFile(t / "big", WordText(100000, 2));
    WriteText(t / "arc.qbz", "previous");
    qb::TZip z;
    z.Overwrite = true;
    z.OnProgress = [](qb::ArchiveComponent*, std::int16_t p) {
        // Throws about halfway, when part of the new archive has been produced. The exception has
        // to reach the caller with its own type, and the temporary file has to be gone afterwards.
        if (p >= 50) throw std::runtime_error("stop");
    };
    EXPECT_THROW(z.Compress(t / "arc.qbz", {t / "big"}, ""), std::runtime_error);
    EXPECT_FALSE(z.LastReport().Whole);
    EXPECT_EQ(ReadFile(t / "arc.qbz"), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(FolderNames(t.Path), (std::vector<std::string>{"arc.qbz", "big"}));
}

TEST(Writer, CollectionMessages) {
    TempDir t;
    // Neither files nor a base folder is a different case from a list whose files are all missing.
    // Each has its own message.
    auto p = Pack(t / "a.qbz", {}, "");
    EXPECT_EQ(p.Ev.Errors, std::vector<std::string>{"No files for compress !"});
    p = Pack(t / "a.qbz", {t / "missing1", t / "missing2"});
    EXPECT_EQ(p.Ev.Errors, std::vector<std::string>{"Nejsou žádné soubory k smrsknutí !"});
    // With nothing to pack, not even an empty archive is created.
    EXPECT_FALSE(FileExists(t / "a.qbz"));
    WriteText(t / "x", "x");
    p = Pack(t / "no-such-folder/a.qbz", {t / "x"});
    EXPECT_EQ(p.Ev.Errors, std::vector<std::string>{"Assignfile fallito!"});
    EXPECT_FALSE(p.Whole);
    mkdir((t / "dir.qbz").c_str(), 0755);
    // Overwrite is on so that the existing name is not refused for that reason. What fails is that
    // the target is a folder.
    p = Pack(t / "dir.qbz", {t / "x"}, "", true);
    EXPECT_EQ(p.Ev.Errors, std::vector<std::string>{"Assignfile fallito!"});
}

TEST(Writer, BaseFolderScan) {
    TempDir t;
    const std::string base = t / "tree";
    mkdir(base.c_str(), 0755);
    mkdir((base + "/sub").c_str(), 0755);
    mkdir((base + "/sub/deeper").c_str(), 0755);
    // A hidden folder is not entered, but a hidden file in a searched folder is packed like the
    // others.
    mkdir((base + "/.hidden").c_str(), 0755);
    WriteText(base + "/top.txt", "top");
    WriteText(base + "/noext", "noext");
    WriteText(base + "/.dotfile", "dot");
    WriteText(base + "/sub/inner.bin", "inner");
    WriteText(base + "/sub/deeper/deep.txt", "deep");
    WriteText(base + "/.hidden/secret.txt", "not searched");
    WriteText(t / "outside", "outside");

    auto names = [](const std::string& arc) {
        std::vector<std::string> n;
        for (const auto& e : Parse(ReadFile(arc)))
            n.push_back(e.Name);
        return n;
    };
    // An empty list together with a base folder means every file of the tree. The entries lose
    // their folders and are sorted by name alone.
    EXPECT_TRUE(Pack(t / "all.qbz", {}, base).Whole);
    EXPECT_EQ(names(t / "all.qbz"),
              (std::vector<std::string>{".dotfile", "deep.txt", "inner.bin", "noext", "top.txt"}));

    // "*.*" also matches noext, which has no dot, and a slash at the end of the base changes
    // nothing.
    EXPECT_TRUE(Pack(t / "star.qbz", {"*.*"}, base + "/").Whole);
    EXPECT_EQ(names(t / "star.qbz"), names(t / "all.qbz"));

    EXPECT_TRUE(Pack(t / "txt.qbz", {"*.txt"}, base).Whole);
    EXPECT_EQ(names(t / "txt.qbz"), (std::vector<std::string>{"deep.txt", "top.txt"}));

    // a pattern with a folder adds nothing; a plain name is taken as it stands, not joined with base
    EXPECT_TRUE(Pack(t / "mixed.qbz", {"sub/*.bin", t / "outside", "top.txt"}, base).Whole);
    EXPECT_EQ(names(t / "mixed.qbz"), std::vector<std::string>{"outside"});
}

// Entries are keyed by the name without its folder, so a/img and b/img collide. The one later in
// the list replaces the earlier, and no message is checked for here.
TEST(Writer, LaterFileOfSameNameWins) {
    TempDir t;
    mkdir((t / "a").c_str(), 0755);
    mkdir((t / "b").c_str(), 0755);
    WriteText(t / "a/img", "from a");
    WriteText(t / "b/img", "from b, longer");
    EXPECT_TRUE(Pack(t / "x.qbz", {t / "a/img", t / "b/img"}).Whole);
    const auto entries = Parse(ReadFile(t / "x.qbz"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Data, Bytes({'f', 'r', 'o', 'm', ' ', 'b', ',', ' ', 'l', 'o', 'n', 'g', 'e', 'r'}));
}

TEST(Writer, ArchiveItselfIsLeftOut) {
    TempDir t;
    WriteText(t / "back.qbz", "an older archive");
    WriteText(t / "BACK.QBZ", "same name but case");
    WriteText(t / "data", "data");
    // The target is compared without regard to case, so BACK.QBZ is left out as well, even where
    // it is a file of its own. Overwrite is needed because back.qbz exists.
    EXPECT_TRUE(Pack(t / "back.qbz", {t / "back.qbz", t / "BACK.QBZ", t / "data"}, "", true).Whole);
    const auto entries = Parse(ReadFile(t / "back.qbz"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "data");
}

TEST(Writer, LongNameIsCutButReadThroughFullPath) {
    TempDir t;
    // 120 characters are more than the 80 an entry name keeps. The full path must still be used
    // for opening; with the cut name the file would not be found.
    const std::string name(120, 'n');
    const Bytes content = WordText(3000, 8);
    WriteFile(t / name, content);
    const auto p = Pack(t / "l.qbz", {t / name});
    EXPECT_TRUE(p.Whole);
    EXPECT_TRUE(p.Ev.Errors.empty());
    const auto entries = Parse(ReadFile(t / "l.qbz"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, std::string(80, 'n'));
    // Size and CRC of the real content show that the right file was read under the shortened name.
    EXPECT_EQ(entries[0].Unpacked, content.size());
    EXPECT_EQ(entries[0].Crc, qb::Crc32Of(content.data(), content.size()));
}
