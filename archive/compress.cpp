// TZip.Compress: collects the files, writes the backup header, one local entry per file (shrunk,
// or stored when shrinking does not pay), the central directory and the end record. The archive
// is built under a temporary name in its folder and renamed into place at the end.

#include "archive/fileio.h"
#include "archive/ktStr.h"
#include "archive/ktZip.h"
#include "archive/shrink.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace qb {

namespace {

// Size of InBuf, which the shrink pass and the stored copy share.
constexpr std::size_t kInSize = 10240;

// One collected file. Size is the value at collection time and only fills the first version of the
// local header; the count of bytes really read replaces it.
struct FileEntry {
    std::string Folder; // folder part of the name it was found under, with its final separator
    std::string Name;   // at most 80 characters: the entry name
    std::string Path;   // the full name the file is read through
    std::int64_t Size = 0;
    std::uint16_t Date = 0;
    std::uint16_t Time = 0;
};

// What the central directory needs from a finished entry: its final local header, its name and the
// position where that header starts.
struct WrittenEntry {
    std::uint8_t Header[30];
    std::string Name;
    std::int64_t Offset;
};

// Part of the path up to and including its last separator.
std::string FolderOf(const std::string& path) {
    // "a/b/c.bin" gives "a/b/", and a bare "c.bin" gives an empty string.
    for (auto i = path.size(); i > 0; --i)
        if (IsPathSep(path[i - 1])) return path.substr(0, i);
    return std::string();
}

// Name matching of the platform's file search: "*" and "*.*" take every name, and a mask
// ending in ".*" also takes names without a dot.
bool MaskMatches(const std::string& mask, const std::string& name) {
    if (mask == "*" || mask == "*.*") return true;
    if (MatchWild(mask, name)) return true;
    // "data.*" is tried as "data" here, so it also takes a file named just "data".
    if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos)
        return MatchWild(mask.substr(0, mask.size() - 2), name);
    return false;
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    // An empty name stands for the current folder. A folder that cannot be opened gives an empty
    // list, not an error.
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order. Sorting fixes the order of the scan, and with it which of two
    // files of the same name is kept.
    std::sort(names.begin(), names.end());
    return names;
}

// Low byte first, as the ZIP format lays out its numbers: 0x1234 becomes 34 12. Higher bits are
// cut off.
void Put16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
unsigned Get16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

} // namespace

class CompressSession {
  public:
    CompressSession(TZip& zip, const std::string& archiveName)
        : Zip(zip), ArchiveName(archiveName), Enc(zip.PrefixCode, &CompressSession::SinkThunk, this) {}

    // Also runs when an exception leaves Run: the archive is then still open, and the half-written
    // temporary file is removed. After a normal CloseArchive there is nothing left to do.
    ~CompressSession() {
        Input.Close();
        if (Archive.IsOpen()) {
            Archive.Close();
            if (!TempName.empty()) ::unlink(TempName.c_str());
        }
    }

    bool Run(const std::vector<std::string>& fileList, const std::string& baseFolder) {
        // Collection comes first, so a refusal there leaves nothing on disk.
        if (!CollectFiles(fileList, baseFolder)) return false;
#ifdef QB_TEST_HOOKS
        if (Zip.AfterCollect) Zip.AfterCollect();
#endif
        if (!AllocIOBuffers()) return false;
        if (!Enc.AllocShrinkTables()) {
            Zip.ReportError("Not enough memory to allocate LZW data structures!");
            return false;
        }
        const bool whole = CompressAll();
        InBuf.reset();
        Enc.FreeShrinkTables();
        return whole;
    }

  private:
    static void SinkThunk(void* ctx, const std::uint8_t* data, std::size_t n) {
        auto* session = static_cast<CompressSession*>(ctx);
        session->Archive.WriteAll(data, n);
        session->EntryEmitted += static_cast<std::int64_t>(n);
    }

    bool AllocIOBuffers() {
        // The nothrow form gives null instead of an exception, which Run turns into false.
        InBuf.reset(new (std::nothrow) std::uint8_t[kInSize]);
        return InBuf != nullptr;
    }

    // --- collection -------------------------------------------------------------------------

    bool CollectFiles(const std::vector<std::string>& fileList, const std::string& baseFolder) {
        // An existing archive is refused before any file is looked at, unless Overwrite is set.
        if (fio::IsRegularFile(ArchiveName) && !Zip.Overwrite) {
            Zip.ReportError("No overwite rights for file " + ArchiveName + "!");
            return false;
        }
        std::vector<std::string> found;
        const std::string base = WithTrailingSep(baseFolder);
        // With a base folder, an empty list means everything below it. Without one, the list has
        // to name the files, and masks are not expanded.
        if (!base.empty() && fio::IsFolder(base)) {
            if (fileList.empty()) {
                ScanFolder(base + "*.*", found);
            } else {
                for (const auto& entry : fileList) {
                    if (entry.find('*') != std::string::npos) {
                        if (FolderOf(entry).empty() && entry.find(':') == std::string::npos)
                            ScanFolder(base + entry, found);
                    } else if (fio::IsRegularFile(entry)) {
                        found.push_back(entry);
                    }
                }
            }
        } else {
            if (fileList.empty()) {
                Zip.ReportError("No files for compress !");
                return false;
            }
            for (const auto& entry : fileList)
                if (fio::IsRegularFile(entry)) found.push_back(entry);
        }
        AddFoundFiles(found);
        return true;
    }

    void ScanFolder(const std::string& pattern, std::vector<std::string>& list) {
        const std::string mask = NamePart(pattern);
        const std::string folder = FolderOf(pattern);
        const auto names = ListFolder(folder);
        // Files of this folder come before those of its subfolders, both in name order, and the
        // mask goes down unchanged.
        for (const auto& n : names)
            if (fio::IsRegularFile(folder + n) && MaskMatches(mask, n)) list.push_back(folder + n);
        for (const auto& n : names) {
            if (n[0] == '.') continue; // hidden folders are not searched
            struct stat st {};
            // lstat does not follow links, so a link to a folder is not entered and one pointing
            // back up cannot make the search endless.
            if (::lstat((folder + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                ScanFolder(folder + n + PathSep + mask, list);
        }
    }

    void AddFoundFiles(const std::vector<std::string>& list) {
        EntryList.clear();
        const std::string arcFull = ExpandFileName(ArchiveName);
        for (const auto& name : list) {
            struct stat st {};
            // The file may have vanished since it was found; it is then dropped without a message.
            if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const std::string folder = FolderOf(name);
            const std::string hit = NamePart(name);
            if (SameFileSpec(ExpandFileName(folder + hit), arcFull)) continue; // the archive itself
            FileEntry e;
            e.Folder = folder;
            // Two long names that agree in their first 80 bytes count as the same entry.
            e.Name = hit.substr(0, 80);
            e.Path = name;
            e.Size = st.st_size;
            fio::ToDosDateTime(st.st_mtime, e.Date, e.Time);
            InsertFileNode(std::move(e));
        }
    }

    void InsertFileNode(FileEntry&& e) {
        try {
            // The search keeps the list sorted with each name once. Only the bare name is
            // compared: a/x.bin followed by b/x.bin leaves one x.bin, read from b.
            auto it = std::lower_bound(EntryList.begin(), EntryList.end(), e.Name,
                                       [](const FileEntry& a, const std::string& n) { return a.Name < n; });
            if (it != EntryList.end() && it->Name == e.Name) {
                // the file collected later replaces the earlier one of that name
                it->Folder = std::move(e.Folder);
                it->Path = std::move(e.Path);
                it->Size = e.Size;
                it->Date = e.Date;
                it->Time = e.Time;
            } else {
                EntryList.insert(it, std::move(e));
            }
        } catch (const std::bad_alloc&) {
            Zip.ReportError("Not enough memory to process all filenames!");
        }
    }

    // --- writing ----------------------------------------------------------------------------

    bool CompressAll() {
        // Checked before WriteArcHeader, so an empty list creates no temporary file.
        if (EntryList.empty()) {
            Zip.ReportError("Nejsou žádné soubory k smrsknutí !");
            return false;
        }
        if (!WriteArcHeader()) {
            Zip.ReportError("Assignfile fallito!");
            return false;
        }
        for (const auto& entry : EntryList) {
            if (!Input.OpenRead(entry.Path)) {
                Zip.ReportError("Nejde otevřít " + entry.Name + ".  Překračuji ...");
                // The run goes on without this file, but a skipped file makes CloseArchive return
                // false in the end.
                Zip.Report.Skipped.push_back(entry.Path);
                continue;
            }
            InitProgress(Input.Size());
            // Every entry is unpacked on its own, so no codes may carry over from the file before.
            Enc.InitShrinkTable();
            WriteLocalHeader(entry);
            ShrinkFile();
            FinishEntry(entry);
            Input.Close();
        }
        WriteCentralDir();
        return CloseArchive();
    }

    bool WriteArcHeader() {
        if (fio::IsFolder(ArchiveName)) return false;
        const std::string dir = FolderOf(ArchiveName);
        const std::string base = NamePart(ArchiveName);
        for (int attempt = 0; attempt < 100; ++attempt) {
            char tag[48];
            std::snprintf(tag, sizeof tag, ".%ld.%d.tmp", static_cast<long>(::getpid()), attempt);
            // The same folder keeps the later rename within one file system. For b.zip in process
            // 42 the first name is ".b.zip.42.0.tmp".
            const std::string name = dir + "." + base + tag;
            // O_EXCL refuses a name that exists, so no other file is overwritten. A taken name
            // leads to the next attempt number, any other error ends the search.
            const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                TempName = name;
                Archive.AdoptFd(fd, name);
                break;
            }
            if (errno != EEXIST) return false;
        }
        if (!Archive.IsOpen()) return false;
        std::uint8_t h[kArcHeaderSize];
        // The marker fills bytes 0 to 15, the label 16 to 47 and the value 48 to 51. ZIP entries
        // follow, and their offsets count from the start of the file, this header included.
        std::memcpy(h, Zip.ArcMarker.data(), 16);
        std::memcpy(h + 16, Zip.ArcLabel.data(), 32);
        Put32(h + 48, static_cast<std::uint32_t>(Zip.ArcValue));
        Archive.WriteAll(h, sizeof h);
        return true;
    }

    void WriteLocalHeader(const FileEntry& entry) {
        HeaderPos = Archive.Tell();
        CheckOffset(HeaderPos);
        std::memset(LocalHeader, 0, sizeof LocalHeader);
        Put32(LocalHeader, kLocalSig);
        Put16(LocalHeader + 4, 10);
        Put16(LocalHeader + 6, 0);
        // Method 1 is Shrink; FinishEntry changes it to 0 when the file is stored. The checksum at
        // 14 and the packed size at 18 stay 0 until then.
        Put16(LocalHeader + 8, 1);
        Put16(LocalHeader + 10, entry.Time);
        Put16(LocalHeader + 12, entry.Date);
        // Held at INT32_MAX so that the cast cannot wrap; ShrinkFile refuses a file that is really
        // larger.
        Put32(LocalHeader + 22, static_cast<std::uint32_t>(std::min<std::int64_t>(entry.Size, INT32_MAX)));
        Put16(LocalHeader + 26, static_cast<unsigned>(entry.Name.size()));
        PutHeaderAndName(entry.Name);
    }

    void PutHeaderAndName(const std::string& name) {
        for (auto b : LocalHeader)
            Enc.PutByte(b);
        for (char c : name)
            Enc.PutByte(static_cast<std::uint8_t>(c));
        // The bytes wait in the encoder's buffer, and without the flush a following Tell or Seek
        // on the archive would work on a wrong position.
        Enc.FlushOutput();
    }

    void InitProgress(std::int64_t size) {
        ProgressSize = size > 0 ? size : 1;
        ProgressCount = 1;
        ProgressChangeAt = 0; // worked out at the first byte
    }

    // The percentage at count k: k / size * 100 rounded, halves to the even neighbour.
    static std::int64_t ProgressAt(std::int64_t k, std::int64_t size) {
        const std::int64_t q = 100 * k / size;
        const std::int64_t twice = 2 * (100 * k % size);
        return q + ((twice > size || (twice == size && (q & 1))) ? 1 : 0);
    }
    // The first count whose percentage is v + 1 or more: 100 k / size above v + 1/2, or on it
    // when v + 1 is the even neighbour.
    static std::int64_t ProgressRisesAt(std::int64_t v, std::int64_t size) {
        const std::int64_t twice = (2 * v + 1) * size; // 200 k against it
        const bool tieRises = (v + 1) % 2 == 0;
        return twice / 200 + ((twice % 200 == 0 && tieRises) ? 0 : 1);
    }
    void RaiseProgress(std::int16_t value) {
        if (Zip.ProgressChangesOnly) {
            if (value == LastRaised) return;
            LastRaised = value;
        }
        Zip.OnProgress(&Zip, value);
    }
    // The next byte's percentage. It changes about a hundred times a file, so it is worked out
    // only where it does; in between each byte costs a comparison.
    std::int16_t NextProgress() {
        if (++ProgressCount >= ProgressChangeAt) {
            const std::int64_t v = ProgressAt(ProgressCount, ProgressSize);
            ProgressValue = static_cast<std::int16_t>(std::min<std::int64_t>(v, INT16_MAX));
            ProgressChangeAt = ProgressRisesAt(v, ProgressSize);
        }
        return ProgressValue;
    }

    void ReadInputBlock() {
        BytesRead = static_cast<std::int32_t>(Input.Read(InBuf.get(), kInSize));
        InEof = BytesRead == 0;
        InIndex = 1;
    }

    void ShrinkFile() {
        const std::int64_t size = Input.Size();
        ReadInputBlock();
        Enc.BeginEntry();
        Crc = 0xFFFFFFFFu;
        BytesTotal = 0;
        EntryEmitted = 0;
        StoreCertain = false;
        const bool progress = static_cast<bool>(Zip.OnProgress);
        while (!InEof) {
            const std::size_t n = static_cast<std::size_t>(BytesRead - InIndex + 1);
            if (n == 0) {
                ReadInputBlock();
                continue;
            }
            const std::uint8_t* p = InBuf.get() + (InIndex - 1);
            InIndex += static_cast<std::uint16_t>(n);
            BytesTotal += static_cast<std::int64_t>(n);
            if (BytesTotal > INT32_MAX)
                throw ArchiveIOError("File too large for the archive: " + Input.Path(), EFBIG);
            // per byte: count, report, checksum, encode; the checksum of the chunk is taken at
            // once, which nothing between the steps can see
            Crc = Crc32Block(p, n, Crc);
            if (StoreCertain) {
                if (progress)
                    for (std::size_t i = 0; i < n; ++i)
                        RaiseProgress(NextProgress());
            } else if (progress) {
                for (std::size_t i = 0; i < n; ++i) {
                    RaiseProgress(NextProgress());
                    Enc.ShrinkByte(p[i]);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    Enc.ShrinkByte(p[i]);
            }
            // A code stream as long as the file already can only end longer: the entry will be
            // stored, so the rest of the file is read for its checksum and its progress only
            // (a third of the work on data that does not shrink).
            if (!StoreCertain && EntryEmitted + static_cast<std::int64_t>(Enc.BufferedBytes()) >= size)
                StoreCertain = true;
        }
        Crc = ~Crc;
        Enc.ShrinkByte(-1);
    }

    void FinishEntry(const FileEntry& entry) {
        const std::int64_t end = Archive.Tell();
        const std::int64_t nameLen = static_cast<std::int64_t>(entry.Name.size());
        std::int64_t packed = end - HeaderPos - 30 - nameLen;
        const std::int64_t unpacked = BytesTotal;
        Put32(LocalHeader + 14, Crc);
        Put32(LocalHeader + 22, static_cast<std::uint32_t>(unpacked));
        // Also stored when the file grew after the encoding stopped: the copy checks its bytes.
        const bool stored = StoreCertain || packed >= unpacked;
        if (stored) {
            Put16(LocalHeader + 8, 0);
            packed = unpacked;
        }
        Put32(LocalHeader + 18, static_cast<std::uint32_t>(packed));
        Archive.Seek(HeaderPos);
        PutHeaderAndName(entry.Name);
        if (stored)
            CopyStored(unpacked);
        else
            Archive.Seek(end);
        const std::int64_t after = Archive.Tell();
        CheckOffset(after);
        WrittenEntry w;
        std::memcpy(w.Header, LocalHeader, 30);
        w.Name = entry.Name;
        w.Offset = HeaderPos;
        Written.push_back(std::move(w));
        Zip.Report.Entries.push_back(entry.Name);
    }

    // The raw bytes overwrite the code stream right behind the name. They are the bytes the
    // shrink pass read: a file that changed in between cannot give a stored entry whose CRC
    // does not fit.
    void CopyStored(std::int64_t size) {
        // The shrink pass left the file at its end.
        Input.Seek(0);
        std::uint32_t crc = 0xFFFFFFFFu;
        std::int64_t left = size;
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kInSize));
            const std::size_t got = Input.Read(InBuf.get(), want);
            // The file has become shorter; left stays above 0 and the test below throws.
            if (got == 0) break;
            crc = Crc32Block(InBuf.get(), got, crc);
            Archive.WriteAll(InBuf.get(), got);
            left -= static_cast<std::int64_t>(got);
        }
        // Crc was already inverted by ShrinkFile, so the running value is inverted before the
        // comparison.
        if (left != 0 || ~crc != Crc)
            throw ArchiveIOError("File changed while it was packed: " + Input.Path(), 0);
        // The raw bytes are never longer than the code stream they replace. What is left of that
        // stream is cut off, or it would stand between this entry and the next.
        Archive.Truncate(Archive.Tell());
    }

    void CheckOffset(std::int64_t pos) {
        // Positions are written into 32-bit fields, and the limit used is the signed maximum,
        // 2147483647.
        if (pos > INT32_MAX) throw ArchiveIOError("Archive too large: " + ArchiveName, EFBIG);
    }

    void WriteCentralDir() {
        // Taken before the records enter the encoder's buffer, since the end record has to name
        // this position.
        const std::int64_t start = Archive.Tell();
        std::uint32_t size = 0;
        for (const auto& w : Written) {
            std::uint8_t rec[46] = {};
            Put32(rec, kCentralSig);
            Put16(rec + 4, Get16(w.Header + 4) & 0xFF);
            // Bytes 4 to 29 of the local header, from the needed version to the extra field
            // length, stand in the same order in the central record, two bytes further on.
            std::memcpy(rec + 6, w.Header + 4, 26);
            // The DOS archive attribute, in the external attributes field.
            Put32(rec + 38, 0x20);
            Put32(rec + 42, static_cast<std::uint32_t>(w.Offset));
            for (auto b : rec)
                Enc.PutByte(b);
            for (char c : w.Name)
                Enc.PutByte(static_cast<std::uint8_t>(c));
            // The fixed part and the name: a name of 5 adds 51.
            size += 46 + static_cast<std::uint32_t>(w.Name.size());
        }
        std::uint8_t end[22] = {};
        Put32(end, kEndSig);
        // Entries on this disk and in total; both are the same because the archive is a single
        // file.
        Put16(end + 8, static_cast<unsigned>(Written.size()));
        Put16(end + 10, static_cast<unsigned>(Written.size()));
        Put32(end + 12, size);
        Put32(end + 16, static_cast<std::uint32_t>(start));
        for (auto b : end)
            Enc.PutByte(b);
        Enc.FlushOutput();
        // Comes before CloseArchive, so an archive that grew too large is never put in place.
        CheckOffset(Archive.Tell());
    }

    // Closes the archive and puts it in place: over an old archive only when it is whole, so a
    // failed backup never destroys the previous one.
    bool CloseArchive() {
        // A write error may show up only on closing, so the result is tested before the old
        // archive is replaced.
        if (!Archive.Close()) {
            const int err = Archive.Error();
            ::unlink(TempName.c_str());
            fio::ThrowIO("Cannot close", TempName, err);
        }
        const bool whole = Zip.Report.Skipped.empty();
        // With skipped files the new archive is kept only where none exists yet, and the result is
        // false either way.
        if (whole || !fio::Exists(ArchiveName)) {
            if (::rename(TempName.c_str(), ArchiveName.c_str()) != 0) {
                // Saved first, because unlink may overwrite errno.
                const int err = errno;
                ::unlink(TempName.c_str());
                fio::ThrowIO("Cannot rename the archive to", ArchiveName, err);
            }
        } else {
            ::unlink(TempName.c_str());
        }
        TempName.clear();
        return whole;
    }

    TZip& Zip;
    std::string ArchiveName;
    std::string TempName;
    fio::File Archive;
    fio::File Input;
    // Declared after Archive, so it is destroyed while its output file still exists.
    ShrinkEncoder Enc;
    // Sorted by Name, without duplicates; InsertFileNode relies on that order.
    std::vector<FileEntry> EntryList;
    std::vector<WrittenEntry> Written;
    // Filled by WriteLocalHeader, completed by FinishEntry and copied from there for the central
    // directory.
    std::uint8_t LocalHeader[30] = {};
    std::int64_t HeaderPos = 0;

    std::unique_ptr<std::uint8_t[]> InBuf;
    std::int32_t BytesRead = 0;
    std::uint32_t InIndex = 1;
    bool InEof = false;
    std::uint32_t Crc = 0;
    std::int64_t BytesTotal = 0;
    std::int64_t ProgressCount = 0;
    std::int64_t ProgressSize = 1;
    std::int64_t ProgressChangeAt = 0;
    std::int16_t ProgressValue = 0;
    std::int64_t EntryEmitted = 0; // code stream bytes of the current entry handed to the archive
    bool StoreCertain = false;      // the current entry's stream has reached its file's size
    int LastRaised = -1;            // the progress value given last (ProgressChangesOnly)
};

bool TZip::Compress(const std::string& archiveName, const std::vector<std::string>& fileList,
                    const std::string& baseFolder) {
    // Cleared first, because the session adds to its lists and CloseArchive judges by Skipped;
    // names from an earlier run would make this one count as incomplete.
    Report = CompressReport();
    CompressSession session(*this, archiveName);
    Report.Whole = session.Run(fileList, baseFolder);
    return Report.Whole;
}

} // namespace qb
