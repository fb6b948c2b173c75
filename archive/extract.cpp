// TUnZip.Extract: walks the local headers from offset 52 to the central directory, writes each
// selected entry into a file of its own and checks it against its stored CRC-32.

#include "archive/extract.h"

#include "archive/ktStr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace qb {

namespace {

// Uppercase digits without leading zeros: 0x0000AB12 gives "AB12". Eight digits and the
// terminating zero fit the buffer with room to spare.
std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(v));
    return buf;
}

// The unshrink tables as every entry starts them.
struct UnshrinkStart {
    // -1 marks a code as not defined. The literals 0 to 255 hold it too, but the decoder tests the
    // mark on codes from 257 up.
    std::int16_t Prefix[8192];
    std::uint8_t LastByte[8192];
    // One slot for each code from 257 to 8191, which makes 7935. The decoder reads it at NextCode
    // - 257.
    std::uint16_t FreeList[7935];
    UnshrinkStart() {
        for (int c = 0; c < 8192; ++c) {
            Prefix[c] = -1;
            LastByte[c] = static_cast<std::uint8_t>(c < 256 ? c : 0);
        }
        for (int k = 0; k < 7935; ++k)
            FreeList[k] = static_cast<std::uint16_t>(257 + k);
    }
};

// A colon counts like a separator, so a pattern with a drive goes to the full name comparison in
// Selected.
bool HasFolderPart(const std::string& s) {
    for (char c : s)
        if (IsPathSep(c) || c == ':') return true;
    return false;
}

} // namespace

ExtractSession::ExtractSession(TUnZip& reader, int mode)
    : Reader(reader), RunMode(mode), Progress(static_cast<bool>(reader.OnProgress)),
      ChangesOnly(reader.ProgressChangesOnly) {
#ifdef QB_TEST_HOOKS
    ToSink = mode == ModeExtract && static_cast<bool>(reader.OutputSink);
#endif
}

ExtractSession::~ExtractSession() = default;

// Allocated without exceptions, so that a lack of memory becomes a message and a false result. If
// one buffer fails, the other is released as well.
bool ExtractSession::AllocIOBuffers() {
    ArcBuf.reset(new (std::nothrow) std::uint8_t[kBufSize]);
    EntryBuf.reset(new (std::nothrow) std::uint8_t[kBufSize]);
    if (!ArcBuf || !EntryBuf) {
        Reader.ReportError("Not enough memory to allocate LZW data structures!");
        ArcBuf.reset();
        EntryBuf.reset();
        return false;
    }
    return true;
}

// Precondition: BlockEnd holds the archive offset at which this read starts. Afterwards it is the
// offset just behind the buffer. InPos counts from 1, so InPos > InCount means used up. A short
// read does not set AtEnd; a read of zero bytes does.
void ExtractSession::FillInputBuffer() {
    InCount = static_cast<std::int32_t>(ArcFile.Read(ArcBuf.get(), kBufSize));
    BlockEnd += InCount;
    if (InCount == 0) AtEnd = true;
    InPos = 1;
}

void ExtractSession::SkipBytes(std::int64_t n) {
    if (n <= 0) return;
    // Stays in the buffer while at least one unread byte remains after the skip. With InCount 100
    // and InPos 91, a skip of 9 moves InPos to 100, the last byte; a skip of 10 gives 101 and goes
    // through the seek below.
    if (static_cast<std::int64_t>(InPos) + n <= InCount) {
        InPos += static_cast<std::uint32_t>(n);
        return;
    }
    const std::int64_t target = ArcPosition() + n;
    try {
        ArcFile.Seek(target);
    } catch (const ArchiveIOError& e) {
        CheckIOResult(e.Code, false);
        return;
    }
    // Set after the seek has succeeded, because FillInputBuffer adds the count it reads to this
    // value.
    BlockEnd = target;
    FillInputBuffer();
}

// Builds a little-endian number from n bytes, n being 4 at most: 34 12 gives 0x1234. A byte
// missing at the end of the archive counts as 0xFF, so callers look at AtEnd to tell a short
// header from a real one.
std::uint32_t ExtractSession::ReadArcBlock(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int c = ReadArcByte();
        v |= static_cast<std::uint32_t>(c < 0 ? 0xFF : c) << (8 * i);
    }
    return v;
}

// n bytes, of which the first 255 are kept; bytes past the end of the archive read as 0xFF.
// Taken a buffer at a time: a damaged length reads no byte twice and stops at the end.
std::string ExtractSession::ReadArcString(int n) {
    const std::size_t keep = n < 255 ? static_cast<std::size_t>(n) : 255u;
    std::string s;
    s.reserve(keep);
    int left = n;
    while (left > 0) {
        // The buffer is used up. AtEnd is tested on both sides of the refill: before it to avoid
        // reading again at the end, after it because the refill may have found nothing.
        if (InPos > static_cast<std::uint32_t>(InCount)) {
            if (AtEnd) break;
            FillInputBuffer();
            if (AtEnd) break;
        }
        // The 1 is there because InPos is 1-based: InCount 100 and InPos 91 leave 10 bytes.
        const std::uint32_t avail = static_cast<std::uint32_t>(InCount) - InPos + 1;
        const std::uint32_t take =
            avail < static_cast<std::uint32_t>(left) ? avail : static_cast<std::uint32_t>(left);
        // Bytes beyond the kept 255 are still consumed below, so the position ends up behind the
        // whole field and the next field is read from its right place.
        if (s.size() < keep) {
            const std::size_t k = std::min<std::size_t>(take, keep - s.size());
            s.append(reinterpret_cast<const char*>(ArcBuf.get()) + (InPos - 1), k);
        }
        InPos += take;
        left -= static_cast<int>(take);
    }
    s.resize(keep, static_cast<char>(0xFF));
    return s;
}

// Empties the output buffer. BytesWritten already includes the bytes waiting here, so the count
// that left earlier is BytesWritten minus n. The checksum has to be settled before OutPos and
// CrcDone are set back, since these two describe the buffer's contents.
void ExtractSession::FlushEntryBuf() {
    if (OutPos <= 1) return;
    SettleCrc();
    std::size_t n = OutPos - 1;
    OutPos = 1;
    CrcDone = 0;
    // Nothing past the claimed size leaves the buffer, whatever the packed data expands to.
    const std::int64_t flushed = BytesWritten - static_cast<std::int64_t>(n);
    bool over = false;
    if (BytesWritten > Claim()) {
        over = true;
        // With a claim of 100, BytesWritten 130 and 50 bytes in the buffer, 80 have left before,
        // so 20 of the 50 still go out.
        n = flushed >= Claim() ? 0 : static_cast<std::size_t>(Claim() - flushed);
    }
    if (n == 0) {
    } else if (ToDisk()) {
        OutFile.WriteAll(EntryBuf.get(), n);
    } else if (ToSink) {
#ifdef QB_TEST_HOOKS
        Reader.OutputSink(OutPath, EntryBuf.get(), n);
#endif
    }
    if (over) {
        Overran = true;
        // The exception stops a decoder in the middle of its work. The last flush, made by
        // CloseOutput after decoding, just sets Overran, so nothing is thrown where no handler for
        // it stands.
        if (Decoding) throw EntryOverrun{};
    }
}

void ExtractSession::PaddingCut() {
    if (Current) Current->DataEndedEarly = true;
    Reader.ReportError("Packed data of " + EntryName + " ended early: " + std::to_string(BytesWritten) +
                       " of " + std::to_string(UnpackedSize) + " bytes written, the rest is missing !");
}

// Reports a failed operation as one message and returns true for code 0 alone. It throws nothing
// itself; the callers here go on by their own rules after it.
bool ExtractSession::CheckIOResult(int err, bool creating) {
    const int code = fio::ErrorCode(err, creating);
    switch (code) {
    case 0:
        return true;
    case 2:
        Reader.ReportError("Soubor nebyl nalezen");
        break;
    case 3:
        Reader.ReportError("Cesta není platná/nebyla nalezana");
        break;
    case 5:
        Reader.ReportError("Chyba souboru/cesty/syntaxe");
        break;
    case 101:
        Reader.ReportError("Disk je plný");
        break;
    default:
        Reader.ReportError("Vstupně/výstupní chyba " + WordToStr(static_cast<std::uint16_t>(code)));
        break;
    }
    return false;
}

// The result does not say whether files were extracted: a missing archive, a target folder that
// cannot be made and a lack of buffers all return true. An empty target path returns false.
// Callers learn the rest from the report, where ArchiveFound is set once the buffers exist.
bool ExtractSession::DoExtract() {
    ExtractReport& rep = Reader.Report;
    ArcName = Reader.ArcName;
    if (!fio::IsRegularFile(ArcName)) return true;
    if (RunMode == ModeExtract) {
        const std::string path = Reader.ExtrPath();
        if (path.empty()) return false;
        if (!ToSink && !fio::IsFolder(path) && !fio::ForceDirectories(path)) return true;
        TargetFolder = WithTrailingSep(path);
    }
    Patterns = Reader.Files;
    // An empty list becomes a bare pattern, so Selected compares it by base name and extension and
    // ignores folders.
    if (Patterns.empty()) Patterns.push_back("*.*");
    if (!AllocIOBuffers()) return true;
    rep.ArchiveFound = true;
    ExtractAll();
    return true;
}

void ExtractSession::ExtractAll() {
    // Closes the archive however the walk ends, by an exception as well. A failed close is
    // reported and does not change the result.
    struct Closer {
        ExtractSession& s;
        ~Closer() {
            if (s.ArcFile.IsOpen() && !s.ArcFile.Close()) s.CheckIOResult(s.ArcFile.Error(), false);
        }
    } closer{*this};
    OpenArchive();
    while (ReadLocalHeader()) {
        // An entry is recorded for every header accepted by ReadLocalHeader, before it is known
        // whether it is selected. That keeps the index of the last record equal to the position in
        // the central directory. Current points into the vector and would dangle after the next
        // emplace_back, so it is renewed on each pass.
        Reader.Report.Entries.emplace_back();
        Current = &Reader.Report.Entries.back();
        Current->Name = EntryName;
        Current->Method = Method;
        Current->Flags = Flags;
        Current->PackedSize = PackedSize;
        Current->UnpackedSize = UnpackedSize;
        Current->StoredCrc = StoredCrc;
        Current->FileTime = FileTime;
        Current->FileDate = FileDate;
        // An entry that disagrees with the directory is not decoded. Its own packed size still
        // serves to reach the next header.
        if (!CentralAgrees(Reader.Report.Entries.size() - 1)) {
            HeaderDamaged();
            Current->Outcome = EntryOutcome::Damaged;
            SkipBytes(PackedSize);
        } else if (RunMode != ModeList && Selected())
            ExtractEntry(Reader.Overwrite);
        else
            SkipBytes(PackedSize);
        Current = nullptr;
    }
}

void ExtractSession::OpenArchive() {
    if (!ArcFile.OpenRead(ArcName)) {
        const int err = ArcFile.Error();
        CheckIOResult(err, false);
        Reader.Report.ArchiveFound = false;
        // Leaves the walk at once; TUnZip::Run turns the exception into a false result.
        fio::ThrowIO("Cannot open", ArcName, err);
    }
    AtEnd = false;
    ArcSize = ArcFile.Size();
    ReadCentralDirectory();
    // Reading the central directory has moved the file position, so the walk's start must be set
    // after it. BlockEnd gets the same offset because FillInputBuffer counts on from there.
    ArcFile.Seek(kArcHeaderSize);
    BlockEnd = kArcHeaderSize;
    FillInputBuffer();
}

// The end record within the last 64 KiB + 22 bytes, and the central directory in front of it.
// Its offsets are not trusted: the directory is the cdSize bytes just before the end record.
void ExtractSession::ReadCentralDirectory() {
    // The record has 22 fixed bytes and a comment of up to 65535. The lower bound keeps the search
    // out of the archive's own header.
    const std::int64_t tailStart = std::max<std::int64_t>(kArcHeaderSize, ArcSize - (65535 + 22));
    // No room for an end record. CentralFound stays unset, and entries are then accepted without a
    // comparison.
    if (ArcSize - tailStart < 22) return;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(ArcSize - tailStart));
    ArcFile.Seek(tailStart);
    if (ArcFile.Read(tail.data(), tail.size()) != tail.size()) return;
    auto le16 = [](const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); };
    auto le32 = [](const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    std::int64_t end = -1;
    // Searched from the back, so the last fitting record wins. Its comment length must stay inside
    // the file, which rules out many chance matches of the signature; bytes behind the comment are
    // tolerated.
    for (std::int64_t i = static_cast<std::int64_t>(tail.size()) - 22; i >= 0; --i) {
        const std::uint8_t* p = tail.data() + i;
        if (le32(p) == kEndSig && i + 22 + le16(p + 20) <= static_cast<std::int64_t>(tail.size())) {
            end = i;
            break;
        }
    }
    if (end < 0) return;
    const std::uint8_t* rec = tail.data() + end;
    const std::uint32_t count = le16(rec + 10), size = le32(rec + 12);
    const std::int64_t endPos = tailStart + end;
    // Set before the directory is parsed: from here on a damaged directory counts as a
    // disagreement and not as an absent one.
    CentralFound = true;
    Reader.Report.CentralFound = true;
    // The directory has to fit between the archive header and the end record. With the header's 52
    // bytes and an end record at offset 1000, a size above 948 is impossible.
    if (size > endPos - kArcHeaderSize) {
        Central.clear();
        Central.resize(static_cast<std::size_t>(count) + 1); // cannot agree with anything
        Central.back().Method = 0xFFFF;
        return;
    }
    std::vector<std::uint8_t> dir(size);
    ArcFile.Seek(endPos - size);
    if (ArcFile.Read(dir.data(), dir.size()) != dir.size()) fio::ThrowIO("Cannot read", ArcName, 0);
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        // Tests that the 46 fixed bytes are there before the fields are read. Leaving the loop
        // early is noticed below, where the count and the bytes used must both come out exactly.
        if (at + 46 > dir.size() || le32(dir.data() + at) != kCentralSig) break;
        const std::uint8_t* p = dir.data() + at;
        CentralRecord r;
        r.Method = static_cast<std::uint16_t>(le16(p + 10));
        r.Crc = le32(p + 16);
        r.Packed = le32(p + 20);
        r.Unpacked = le32(p + 24);
        const std::size_t nameLen = le16(p + 28), extra = le16(p + 30), comment = le16(p + 32);
        if (at + 46 + nameLen + extra + comment > dir.size()) break;
        // Cut to 255 bytes just as ReadArcString cuts the local name, otherwise a longer name
        // could never compare equal.
        r.Name.assign(reinterpret_cast<const char*>(p + 46), std::min<std::size_t>(nameLen, 255));
        Central.push_back(std::move(r));
        at += 46 + nameLen + extra + comment;
    }
    if (Central.size() != count || at != dir.size()) {
        // a directory that does not parse confirms no entry
        Central.assign(static_cast<std::size_t>(count) + 1, CentralRecord{});
        Central.back().Method = 0xFFFF;
    }
}

// Without a central directory there is nothing to compare with (the walk's other checks hold).
bool ExtractSession::CentralAgrees(std::size_t index) const {
    if (!CentralFound) return true;
    // Entries are matched by position, not looked up by name, so a header beyond the directory's
    // count has no partner and is refused.
    if (index >= Central.size()) return false;
    const CentralRecord& r = Central[index];
    return r.Name == EntryName && r.Method == Method && r.Crc == StoredCrc &&
           r.Packed == static_cast<std::uint32_t>(PackedSize) &&
           r.Unpacked == static_cast<std::uint32_t>(UnpackedSize);
}

// May be called several times for one header: the message appears once, until ReadLocalHeader
// clears HeaderReported for the next one.
void ExtractSession::HeaderDamaged() {
    Reader.Report.HeaderDamage = true;
    if (!HeaderReported) Reader.ReportError("Hlava chybí nebo je poškozena u " + ArcName);
    HeaderReported = true;
}

// Reads one header and leaves the position at the first packed byte. False ends the walk.
// ReachedEnd is set when a directory or end signature was met, and stays unset when the archive
// broke off.
bool ExtractSession::ReadLocalHeader() {
    if (AtEnd) return false;
    HeaderReported = false;
    const std::uint32_t sig = ReadArcBlock(4);
    // An archive without entries has no central directory record: its end record comes first.
    if (sig == kCentralSig || sig == kEndSig) {
        AtEnd = true;
        Reader.Report.ReachedEnd = true;
        return false;
    }
    // A wrong signature is reported, but the fields are read all the same. Whether the entry is
    // used is then decided by the size check below and by CentralAgrees.
    if (sig != kLocalSig) HeaderDamaged();
    VersionNeeded = static_cast<std::uint16_t>(ReadArcBlock(2));
    Flags = static_cast<std::uint16_t>(ReadArcBlock(2));
    Method = static_cast<std::uint16_t>(ReadArcBlock(2));
    FileTime = static_cast<std::uint16_t>(ReadArcBlock(2));
    FileDate = static_cast<std::uint16_t>(ReadArcBlock(2));
    StoredCrc = ReadArcBlock(4);
    // Kept as signed numbers: a stored size of 0x80000000 or more turns negative, and for the
    // packed size this ends the walk below.
    PackedSize = static_cast<std::int32_t>(ReadArcBlock(4));
    UnpackedSize = static_cast<std::int32_t>(ReadArcBlock(4));
    NameLength = static_cast<std::uint16_t>(ReadArcBlock(2));
    ExtraLength = static_cast<std::uint16_t>(ReadArcBlock(2));
    if (AtEnd) {
        // the archive ends inside the header
        HeaderDamaged();
        return false;
    }
    // Only a message: the name is cut to 255 bytes, its whole length is consumed, and the walk
    // goes on.
    if (NameLength > 255) Reader.ReportError("Jméno je chybné !");
    EntryName = ReadArcString(NameLength);
    if (ExtraLength > 255) Reader.ReportError("Jméno je chybné !");
    ExtraField = ReadArcString(ExtraLength);
    // The archive ended inside the header, or its data cannot be there: nothing behind it can
    // be read with any sense, so the walk ends.
    if (AtEnd || PackedSize < 0 || PackedSize > ArcSize - ArcPosition()) {
        HeaderDamaged();
        AtEnd = true;
        return false;
    }
    return true;
}

bool ExtractSession::Selected() const {
    for (const auto& p : Patterns) {
        // A bare pattern ignores the entry's folders, so "a.txt" also selects "docs/a.txt". A
        // pattern with a folder part is compared with the whole expanded name.
        if (!HasFolderPart(p)) {
            // a bare pattern selects by name and extension alone
            if (MatchWild(BaseNamePart(p), BaseNamePart(EntryName)) &&
                MatchWild(ExtPart(p), ExtPart(EntryName)))
                return true;
        } else if (SameFileSpec(ExpandFileName(p), ExpandFileName(EntryName))) {
            return true;
        }
    }
    return false;
}

// A stored name never places a file outside the target folder: absolute names, drive colons,
// ".." components, NUL bytes, empty names or components, and folders that are links are refused.
// The name's separators, "/" and "\" alike, become the platform's.
bool ExtractSession::SafeName(std::string& outPath) const {
    const std::string& name = EntryName;
    if (name.empty() || IsPathSep(name[0])) return false;
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        // A separator is imagined behind the last character so that the last component is closed
        // by the same code. In "a/b" it closes "b". In "dir/" it finds an empty component, so a
        // name ending in a separator is refused.
        const char c = i < name.size() ? name[i] : '/';
        if (c == '\0' || c == ':') return false;
        if (IsPathSep(c)) {
            if (part.empty() || part == "..") return false;
            // A "." component is dropped: "./a" becomes "a". A name made of nothing else leaves no
            // parts and is refused below.
            if (part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (parts.empty()) return false;
    std::string path = TargetFolder;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        path += parts[i];
        if (i + 1 < parts.size()) {
            // Tested for each folder on the way, before the separator is added, because the next
            // component would be placed behind the link.
            if (ToDisk() && fio::IsLink(path)) return false;
            path += PathSep;
        }
    }
    outPath = path;
    return true;
}

// Every way out must leave the archive position behind this entry's packed data, or the next
// header would be read from the middle of it. The early returns skip PackedSize; the normal path
// skips what the decoder left.
void ExtractSession::ExtractEntry(bool overwrite) {
    if (!SafeName(OutPath)) {
        Current->Outcome = EntryOutcome::Refused;
        SkipBytes(PackedSize);
        return;
    }
    if (ToDisk()) {
        // Tested before the file is created, since creating it would already cost the old
        // contents.
        if (fio::Exists(OutPath) && !overwrite) {
            Current->Outcome = EntryOutcome::Kept;
            SkipBytes(PackedSize);
            return;
        }
        if (!CreateOutputFile()) {
            Current->Outcome = EntryOutcome::CreateFailed;
            SkipBytes(PackedSize);
            return;
        }
    } else {
        // CreateOutputFile does this on the other path. Without it the entry would start behind
        // the bytes of the one before.
        OutPos = 1;
    }
    // Set before decoding because a decoder may replace it, with UnknownMethod or NoMemory.
    Current->Outcome = EntryOutcome::Extracted;
    try {
        DecompressEntry();
    } catch (...) {
        // Closes the half-written file before the error goes on to TUnZip::Run, which ends the
        // whole extraction.
        OutFile.Close();
        throw;
    }
    CloseOutput();
    // Follows CloseOutput, whose flush cuts the bytes still in the buffer to the claimed size; the
    // count reported here relies on that.
    if (Overran) EntryOverran();
    // A decoder that ended early leaves packed bytes unread: the next header lies behind them.
    SkipBytes(Remaining);
}

bool ExtractSession::CreateOutputFile() {
    if (!OutFile.CreateWrite(OutPath, true)) {
        CheckIOResult(OutFile.Error(), true);
        return false;
    }
    OutPos = 1;
    return true;
}

// The order matters: the rest of the buffer is written first, because a later write would change
// the file's time again, and the time is set while the file is still open.
void ExtractSession::CloseOutput() {
    FlushEntryBuf();
    if (!ToDisk()) return;
    OutFile.SetTimes(fio::FromDosDateTime(FileDate, FileTime));
    if (!OutFile.Close()) CheckIOResult(OutFile.Error(), false);
}

void ExtractSession::EntryOverran() {
    Current->Overran = true;
    Current->CrcOk = false;
    // BytesWritten also counts the surplus that was cut off. With 130 bytes decoded and a claim of
    // 100, the report says 100.
    Current->BytesWritten = std::min<std::int64_t>(BytesWritten, Claim());
    Reader.ReportError("Data of " + EntryName + " run past its size of " + std::to_string(Claim()) +
                       " bytes: the entry is damaged, the rest is not written !");
}

// Decodes one entry and judges its checksum. OutPos must have been set by the caller. The
// per-entry state is reset here because the session object serves all entries in turn.
void ExtractSession::DecompressEntry() {
    EntryCrc = 0xFFFFFFFFu;
    Remaining = PackedSize;
    NeedFirstByte = true;
    BytesWritten = 0;
    Overran = false;
    CrcDone = OutPos - 1;
    // Clears the flag when EntryOverrun is thrown as well, so that the flush in CloseOutput does
    // not throw again.
    struct DecodingScope {
        bool& flag;
        explicit DecodingScope(bool& f) : flag(f) { flag = true; }
        ~DecodingScope() { flag = false; }
    };
    try {
        DecodingScope scope(Decoding);
        DecodeByMethod();
    } catch (const EntryOverrun&) {
        // the decoder's packed bytes left are skipped by the caller
    }
    SettleCrc();
    // An overrun can also sit wholly in the buffer: 120 bytes decoded for a claim of 100 may never
    // have caused a flush, so the count is compared here too.
    if (Overran || BytesWritten > Claim()) {
        Overran = true;
        Current->BytesWritten = BytesWritten;
        return; // the caller reports it once the rest of the buffer is cut
    }
    // CRC-32 starts with all bits set and is inverted at the end. A decoder that skipped its entry
    // left the inverted stored value, which becomes the stored value here and raises no CRC
    // message; Outcome tells such an entry apart.
    EntryCrc = ~EntryCrc;
    Current->ComputedCrc = EntryCrc;
    Current->BytesWritten = BytesWritten;
    Current->CrcOk = StoredCrc == EntryCrc;
    if (!Current->CrcOk)
        Reader.ReportError("File " + TargetFolder + EntryName + " has bad CRC ! Stored CRC is " +
                           Hex(StoredCrc) + ", computed CRC is " + Hex(EntryCrc) + ".");
}

void ExtractSession::DecodeByMethod() {
    switch (Method) {
    case 0:
        CopyStored();
        break;
    case 1:
        UnshrinkEntry();
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        UnreduceEntry();
        break;
    case 6:
        ExplodeEntry();
        break;
    default:
        Reader.ReportError("Unknown compress method (" + std::to_string(Method) + ") use on " + EntryName +
                           " ! Skip next...");
        Current->Outcome = EntryOutcome::UnknownMethod;
        // Remaining is cleared after the skip, because ExtractEntry skips that many bytes once
        // more at its end.
        SkipBytes(Remaining);
        Remaining = 0;
        EntryCrc = ~StoredCrc;
        break;
    }
}

// Exactly PackedSize bytes, each with its progress event; a byte missing at the end of the
// archive is written as 0xFF. Whole runs of the input buffer are copied at once.
void ExtractSession::CopyStored() {
    BitSource in(*this);
    while (in.Left() > 0) {
        const std::uint8_t* from = nullptr;
        // Asks for no more than the free room. OutPos is 1-based and the buffer is flushed as soon
        // as it is full, so there is room for at least one byte on every pass.
        const std::uint32_t n = in.TakeRun(kBufSize - (OutPos - 1), from);
        if (n == 0) break;
        std::memcpy(EntryBuf.get() + (OutPos - 1), from, n);
        OutPos += n;
        BytesWritten += n;
        if (OutPos > kBufSize) FlushEntryBuf();
    }
    // Takes over when no run could be had although packed bytes are still owed.
    while (in.Left() > 0)
        WriteOutByte(static_cast<std::uint8_t>(in.ReadDataByte()));
}

// --- method 1 ------------------------------------------------------------------------------

void ExtractSession::UnshrinkEntry() {
    Prefix.reset(new (std::nothrow) std::int16_t[8192]);
    LastByte.reset(new (std::nothrow) std::uint8_t[8192]);
    Children.reset(new (std::nothrow) std::uint16_t[8192]);
    FreeList.reset(new (std::nothrow) std::uint16_t[7935]);
    Stack.reset(new (std::nothrow) std::uint16_t[8192]);
    // Releases the tables on a normal return and when EntryOverrun passes through.
    struct Free {
        ExtractSession& s;
        ~Free() {
            s.Prefix.reset();
            s.LastByte.reset();
            s.Children.reset();
            s.FreeList.reset();
            s.Stack.reset();
        }
    } release{*this};
    if (!Prefix || !LastByte || !Children || !FreeList || !Stack) {
        Reader.ReportError("Není dost paměti k rozmrsknutí ! Překračuji ...");
        Current->Outcome = EntryOutcome::NoMemory;
        SkipBytes(Remaining);
        // The same settlement as for an unknown method: nothing left to skip, and a checksum that
        // matches after the inversion.
        Remaining = 0;
        EntryCrc = ~StoredCrc;
        return;
    }
    // Copied from tables made once: this runs for every shrunk entry.
    static const UnshrinkStart start;
    std::memcpy(Prefix.get(), start.Prefix, sizeof start.Prefix);
    std::memcpy(LastByte.get(), start.LastByte, sizeof start.LastByte);
    std::memset(Children.get(), 0, 8192 * sizeof(std::uint16_t));
    std::memcpy(FreeList.get(), start.FreeList, sizeof start.FreeList);
    // The first code to hand out. Code 256 is never defined, as it introduces a command in the
    // code stream.
    NextCode = 257;
    Unshrink();
}

void ExtractSession::PartialClearUnshrink() {
    // The stack is empty between two codes: it holds the list of codes without children.
    std::int16_t* const prefix = Prefix.get();
    std::uint16_t* const children = Children.get();
    std::uint16_t* const freeList = FreeList.get();
    std::uint16_t* const freed = Stack.get();
    int count = 0;
    // Each code is written to the list, but the count moves on only for a code without children,
    // so the next one overwrites a code that is in use. Codes that are already free have no
    // children and are listed again.
    for (int c = 257; c <= 8191; ++c) {
        freed[count] = static_cast<std::uint16_t>(c);
        count += children[c] == 0;
    }
    int next = 8192;
    // Runs after the list is complete, so a parent losing its last child here stays defined until
    // the next clearing. The free list is filled from its end: codes 300 and 400 land in the last
    // two slots, NextCode becomes 8190, and 300 is handed out first.
    for (int k = count - 1; k >= 0; --k) {
        const int c = freed[k];
        const int p = prefix[c];
        // A code that was free already has no parent to count down.
        if (p != -1 && children[p] > 0) --children[p];
        prefix[c] = -1;
        freeList[--next - 257] = static_cast<std::uint16_t>(c);
    }
    // the last byte of a free code is never read; it is cleared with the next definition
    NextCode = static_cast<std::uint16_t>(next);
}

void ExtractSession::Unshrink() {
    BitSource in(*this);
    std::int16_t* const prefix = Prefix.get();
    std::uint8_t* const lastByte = LastByte.get();
    std::uint16_t* const children = Children.get();
    std::uint16_t* const freeList = FreeList.get();
    std::uint16_t* const stack = Stack.get();
    std::uint8_t* const buf = EntryBuf.get();
    int width = 9;
    int oldCode = in.ReadBits(9);
    // -1 means that the packed data is used up; it is the decoder's normal end here and in the
    // loop.
    if (oldCode == -1) return;
    std::uint8_t firstChar = static_cast<std::uint8_t>(oldCode);
    WriteOutByte(firstChar);
    for (;;) {
        int code = in.ReadBits(width);
        if (code == -1) return;
        // A command of two codes: 256 and 1 widen the codes by one bit, 256 and 2 free the codes
        // without children. Neither writes output or touches oldCode, so the next code still
        // continues the string before the command.
        if (code == 256) {
            const int sub = in.ReadBits(width);
            if (sub == 1) {
                if (width >= 16) {
                    // the bit reader serves 16 bits at most; only damaged data asks for more
                    Reader.ReportError("Kód se jeví chybný !");
                    return;
                }
                ++width;
            } else if (sub == 2) {
                PartialClearUnshrink();
            } else {
                Reader.ReportError("Kód špatně navazuje ! Pokračujem...");
            }
            continue;
        }
        if (code > 8191) {
            Reader.ReportError("Kód se jeví chybný !");
            return;
        }
        const int inCode = code;
        int stackCount = 0;
        // Happens when a code is used right after the step that should define it. Take "A" (65) as
        // the first code and 257 as the second: the stack gets "A", the walk goes on from 65, "AA"
        // is written, and 257 is then defined as 65 plus "A".
        if (code >= 257 && prefix[code] == -1) {
            // not defined yet: the previous string followed by its own first byte
            stack[stackCount++] = firstChar;
            code = oldCode;
        }
        // Follows the prefixes from the string's last byte to its first, so the stack holds the
        // bytes in reverse and is emptied from the top.
        while (code >= 257) {
            if (prefix[code] == -1) {
                // the chain reaches a free code: damaged data; the CRC check reports the file
                FlushEntryBuf();
                return;
            }
            // Keeps the index within the 8192 slots. Prefixes of damaged data can form a ring, and
            // this also ends such a walk.
            if (stackCount > 8191) {
                FlushEntryBuf();
                Reader.ReportError("Promiňte, přetekl mi zásobník (" +
                                   WordToStr(static_cast<std::uint16_t>(stackCount)) + ")!");
                return;
            }
            stack[stackCount++] = lastByte[code];
            code = prefix[code];
        }
        firstChar = lastByte[code];
        const std::uint32_t pos = OutPos - 1;
        if (pos + static_cast<std::uint32_t>(stackCount) + 1 <= kBufSize) {
            // the whole string fits the buffer: written without the per-byte checks
            std::uint8_t* out = buf + pos;
            *out++ = firstChar;
            for (int k = stackCount; k > 0;)
                *out++ = static_cast<std::uint8_t>(stack[--k]);
            OutPos += static_cast<std::uint32_t>(stackCount) + 1;
            // Counted before the flush, which works out from this number how many bytes left
            // earlier.
            BytesWritten += stackCount + 1;
            if (OutPos > kBufSize) FlushEntryBuf();
        } else {
            WriteOutByte(firstChar);
            while (stackCount > 0)
                WriteOutByte(static_cast<std::uint8_t>(stack[--stackCount]));
        }
        // AddUnshrinkEntry(oldCode, firstChar)
        if (NextCode <= 8191) {
            const int c = freeList[NextCode - 257];
            ++NextCode;
            prefix[c] = static_cast<std::int16_t>(oldCode);
            lastByte[c] = firstChar;
            // Keeps the parent from being freed by PartialClearUnshrink while this code refers to
            // it.
            ++children[oldCode];
        }
        // The code as it was read: the variable code has been walked down to a literal by now.
        oldCode = inCode;
    }
}

// --- the component's entry points ----------------------------------------------------------

bool TUnZip::Run(int mode) {
    // A fresh report, so no result of an earlier run remains. If an exception ends the run, the
    // entries recorded until then stay in it while the result is false.
    Report = ExtractReport();
    CurByte = -1;
    try {
        ExtractSession session(*this, mode);
        return session.DoExtract();
    } catch (...) {
        return false;
    }
}

bool TUnZip::Extract() {
    return Run(ExtractSession::ModeExtract);
}
// Needs no target folder: DoExtract sets one up for ModeExtract alone.
bool TUnZip::Test() {
    return Run(ExtractSession::ModeTest);
}
// Reads headers and skips the packed data. The file patterns are not applied, so the report names
// entries that Extract would pass over.
bool TUnZip::List() {
    return Run(ExtractSession::ModeList);
}

} // namespace qb
