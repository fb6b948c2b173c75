#pragma once

// Writer (TZip) and reader (TUnZip) of the program's backup archives: a 52-byte header
// (marker, label, value) followed by a ZIP archive of the PKZIP 1.x generation. The writer
// stores or shrinks; the reader also unreduces and explodes archives from elsewhere.
// Plain C++, no toolkit: events are callbacks, and a report for which no OnError handler is set
// goes to a process-wide hook that the program connects to its warning box.

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qb {

// Common base of the two components: the Sender of their events.
class ArchiveComponent {
  public:
    explicit ArchiveComponent(ArchiveComponent* owner = nullptr) : Owner(owner) {}
    virtual ~ArchiveComponent() = default;
    ArchiveComponent(const ArchiveComponent&) = delete;
    ArchiveComponent& operator=(const ArchiveComponent&) = delete;
    ArchiveComponent* Owner;
};

using TZipProgress = std::function<void(ArchiveComponent* Sender, std::int16_t AProgress)>;
using TZipError = std::function<void(ArchiveComponent* Sender, const std::string& ErrorMsg)>;

// Receives every report of a component that has no OnError handler. Without a hook the report
// goes to standard error.
using ArchiveErrorHook = std::function<void(const std::string& message)>;
void SetArchiveErrorHook(ArchiveErrorHook hook);

// A read, write, seek or close of the archive or of a file being packed or written failed.
class ArchiveIOError : public std::runtime_error {
  public:
    ArchiveIOError(const std::string& what, int code) : std::runtime_error(what), Code(code) {}
    int Code; // the operating system's error number (0 for a short read or write)
};

std::uint32_t UpdateCrc32(std::uint8_t byte, std::uint32_t reg);
// The register after n bytes, as n single steps would leave it.
std::uint32_t Crc32Block(const std::uint8_t* p, std::size_t n, std::uint32_t reg);
// CRC-32 of a whole buffer as the headers hold it (preset and final complement included).
std::uint32_t Crc32Of(const void* data, std::size_t size);

bool MatchWild(const std::string& a, const std::string& b);
bool SameFileSpec(const std::string& x, const std::string& y);

// Offsets of the backup archive.
constexpr int kArcHeaderSize = 52;
constexpr std::uint32_t kLocalSig = 0x04034B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kEndSig = 0x06054B50;

// ---------------------------------------------------------------------------------------------
// Writer

struct CompressReport {
    bool Whole = false;               // every collected file packed, archive complete under its name
    std::vector<std::string> Entries; // entry names written, in archive order
    std::vector<std::string> Skipped; // files that could not be opened
};

class TZip : public ArchiveComponent {
  public:
    explicit TZip(ArchiveComponent* owner = nullptr);
    ~TZip() override;

    std::string ArcName;            // not used by Compress
    std::vector<std::string> Files; // not used by Compress
    bool Overwrite = false;
    TZipProgress OnProgress;
    // OnProgress comes for every byte; set, only when the value differs from the one it gave
    // last in this call (for a handler that turns repeats away, which then costs nothing).
    bool ProgressChangesOnly = false;
    TZipError OnError;
    std::array<char, 16> ArcMarker{};
    std::int32_t ArcValue = 0;
    std::array<char, 32> ArcLabel{};

    // Packs the files into a new archive; returns whether the archive is whole (also in
    // LastReport). I/O failures leave as ArchiveIOError; the archive of that name is then the
    // one that was there before.
    bool Compress(const std::string& archiveName, const std::vector<std::string>& fileList,
                  const std::string& baseFolder);
    const CompressReport& LastReport() const { return Report; }

    void ReportError(const std::string& message);

#ifdef QB_TEST_HOOKS
    // Runs between the collection of the files and the packing.
    std::function<void()> AfterCollect;
#endif

  private:
    friend class CompressSession;
    std::int16_t PrefixCode = 0;
    CompressReport Report;
};

// ---------------------------------------------------------------------------------------------
// Reader

enum class EntryOutcome {
    Extracted,     // written; see CrcOk
    NotSelected,   // no pattern selects it
    Kept,          // a file of that name exists and Overwrite is False
    Refused,       // the name would leave the extraction folder
    CreateFailed,  // the output file could not be created
    UnknownMethod, // method not understood; an empty file remains
    NoMemory,      // decoder tables could not be obtained
    Damaged,       // its local header and the central directory disagree; not unpacked
};

struct EntryResult {
    std::string Name; // stored name (first 255 characters)
    std::uint16_t Method = 0;
    std::uint16_t Flags = 0;
    std::int32_t PackedSize = 0;
    std::int32_t UnpackedSize = 0;
    std::uint32_t StoredCrc = 0;
    std::uint32_t ComputedCrc = 0;
    std::int64_t BytesWritten = 0;
    std::uint16_t FileTime = 0;
    std::uint16_t FileDate = 0;
    EntryOutcome Outcome = EntryOutcome::NotSelected;
    bool CrcOk = false;
    bool DataEndedEarly = false; // the packed data ran out more than MaxPadding bytes short
    bool Overran = false;        // the data gave more than UnpackedSize bytes: cut there, damaged

    // Came out whole: known method, CRC as stored, as many bytes as the header says.
    bool Good() const {
        return Outcome == EntryOutcome::Extracted && CrcOk && !Overran && BytesWritten == UnpackedSize;
    }
};

struct ExtractReport {
    bool ArchiveFound = false;        // the archive existed and was opened
    bool ReachedEnd = false;          // the walk ended at the central directory
    bool HeaderDamage = false;        // a damaged local header was met, or one the central directory
                                      // does not confirm
    bool CentralFound = false;        // the archive's end record and central directory were read
    std::vector<EntryResult> Entries; // every local header met, in file order

    // Every selected entry came out whole and the archive was read to its central directory.
    bool AllGood() const;
    // The names of the selected entries that did not come out whole.
    std::vector<std::string> BadEntries() const;
};

class TUnZip : public ArchiveComponent {
  public:
    explicit TUnZip(ArchiveComponent* owner = nullptr);
    ~TUnZip() override;

    std::string ArcName;
    const std::string& ExtrPath() const { return ExtrPathValue; }
    void SetExtrPath(const std::string& path);
    std::vector<std::string> Files; // name patterns, empty = all
    bool Overwrite = false;
    TZipProgress OnProgress;
    bool ProgressChangesOnly = false; // as TZip's
    TZipError OnError;

    // Unpacks the entries of ArcName that match Files into ExtrPath. False only when an
    // exception ended the call; LastReport tells which entries came out whole. No entry gives
    // more bytes than its local header claims: its output stops there and it counts as damaged.
    bool Extract();
    // Decodes every selected entry and checks it, writing nothing.
    bool Test();
    // Reads the local headers only (LastReport().Entries, outcome NotSelected, or Damaged where
    // the central directory disagrees).
    bool List();
    const ExtractReport& LastReport() const { return Report; }

    void ReportError(const std::string& message);

    // Once an entry's packed data has run out, at most this many bytes are made up (0xFF) to
    // reach its unpacked size; the entry then ends as damaged. No small archive fills a disk.
    static constexpr std::int64_t MaxPadding = 8192;

#ifdef QB_TEST_HOOKS
    // When set, Extract hands each entry's bytes to it (output path, a block of bytes) instead
    // of writing files: nothing on disk, no folder created.
    std::function<void(const std::string& path, const std::uint8_t* data, std::size_t size)> OutputSink;
#endif

  private:
    friend class ExtractSession;
    bool Run(int mode);
    std::int16_t CurByte = -1;
    std::string ExtrPathValue;
    ExtractReport Report;
};

// The 52 bytes in front of every backup archive.
struct BackupHeader {
    std::array<char, 16> Marker{};
    std::array<char, 32> Label{};
    std::int32_t Value = 0;
};
// Reads the header of an archive; False when the file cannot be read or is shorter than 52 bytes.
bool ReadBackupHeader(const std::string& path, BackupHeader& header);

} // namespace qb
