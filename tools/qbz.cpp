// qbz: lists, tests, extracts and creates the program's backup archives.
//   qbz list FILE
//   qbz test FILE
//   qbz extract FILE [DIR]            (existing files are kept)
//   qbz create FILE MARKER LABEL VALUE FILES...

#include "archive/ktZip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns 2, so callers can return its result directly. A wrong command line thus differs from a
// failed operation, which exits with 1.
int Usage() {
    std::fprintf(stderr, "usage: qbz list FILE\n"
                         "       qbz test FILE\n"
                         "       qbz extract FILE [DIR]\n"
                         "       qbz create FILE MARKER LABEL VALUE FILES...\n");
    return 2;
}

// A stored name or a message holding one, safe for a terminal: control characters (C0, DEL and
// C1) and NUL come out as \xNN, so no escape sequence of an archive reaches the terminal.
std::string Escaped(const std::string& text) {
    std::string s;
    // The loop variable is unsigned because a signed char would turn bytes from 0x80 up into
    // negative numbers, and the test for c < 32 would escape them all. An ESC byte (27) comes out
    // as the four characters \x1B.
    for (unsigned char c : text) {
        if (c < 32 || (c >= 0x7F && c < 0xA0)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

// Why an extracted entry did not come out whole.
std::string BadReason(const qb::EntryResult& e) {
    std::string why;
    // Joins the reasons with "; " and copies each one, so buf can be used again for the next. An
    // entry of 1000 bytes that stops early at 700 gives "packed data ends early; 700 of 1000
    // bytes", followed by the CRC part if that differs too.
    auto add = [&why](const std::string& part) { why += (why.empty() ? "" : "; ") + part; };
    char buf[96];
    if (e.DataEndedEarly) add("packed data ends early");
    // An overrun is reported alone of the size and CRC reasons: the output was cut on purpose, so
    // neither its byte count nor its checksum would tell more.
    if (e.Overran) {
        std::snprintf(buf, sizeof buf, "data runs past its size of %d bytes, cut there", e.UnpackedSize);
        add(buf);
    } else if (e.BytesWritten != e.UnpackedSize) {
        std::snprintf(buf, sizeof buf, "%lld of %d bytes", static_cast<long long>(e.BytesWritten),
                      e.UnpackedSize);
        add(buf);
    }
    if (!e.CrcOk && !e.Overran) {
        std::snprintf(buf, sizeof buf, "CRC %08X, computed %08X", e.StoredCrc, e.ComputedCrc);
        add(buf);
    }
    return why;
}

// For the fixed-width header fields, which may fill all n bytes without a closing NUL. Reading
// stops at the first NUL or after n bytes, and control characters below 32 become dots.
std::string Printable(const char* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && p[i] != '\0'; ++i)
        s += (static_cast<unsigned char>(p[i]) < 32) ? '.' : p[i];
    return s;
}

const char* MethodName(unsigned m) {
    switch (m) {
    case 0:
        return "stored";
    case 1:
        return "shrunk";
    // Methods 2 to 5 are the same algorithm with four compression factors, so they share a name.
    case 2:
    case 3:
    case 4:
    case 5:
        return "reduced";
    case 6:
        return "imploded";
    default:
        return "unknown";
    }
}

// Extracted means only that the entry was unpacked. RunReader checks Good() first and prints BAD
// for a faulty one, so "ok" is left for entries that came out whole.
const char* OutcomeName(qb::EntryOutcome o) {
    switch (o) {
    case qb::EntryOutcome::Extracted:
        return "ok";
    case qb::EntryOutcome::NotSelected:
        return "not selected";
    case qb::EntryOutcome::Kept:
        return "kept (exists)";
    case qb::EntryOutcome::Refused:
        return "refused name";
    case qb::EntryOutcome::CreateFailed:
        return "cannot create";
    case qb::EntryOutcome::UnknownMethod:
        return "unknown method";
    case qb::EntryOutcome::NoMemory:
        return "no memory";
    case qb::EntryOutcome::Damaged:
        return "damaged header";
    }
    return "?";
}

// Progress as the program takes it: a window is touched only when the percentage changes.
struct ProgressTracker {
    // No percentage is -1, so the first report counts as a change even when it is 0.
    std::int16_t Last = -1;
    long Changes = 0;
};

// Handles list, test and extract in stages: open the file once as a probe, read the backup header,
// run the operation, then print from its report. Each stage that fails returns 1 with its own
// message, so later stages can rely on the earlier ones. The folder in dir matters for extract
// only.
int RunReader(const std::string& cmd, const std::string& file, const std::string& dir) {
    // The reader takes a missing archive silently: say why here.
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        std::fprintf(stderr, "qbz: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    qb::TUnZip unzip;
    unzip.ArcName = file;
    unzip.ProgressChangesOnly = true; // the tracker counts changes only
    ProgressTracker progress;
    unzip.OnProgress = [&progress](qb::ArchiveComponent*, std::int16_t p) {
        if (p != progress.Last) {
            progress.Last = p;
            ++progress.Changes;
        }
    };
    unzip.OnError = [](qb::ArchiveComponent*, const std::string& msg) {
        std::fprintf(stderr, "%s\n", Escaped(msg).c_str());
    };
    qb::BackupHeader h;
    // The header is needed for all three commands, though only list prints it. A file too short to
    // hold it ends here, before the reader starts.
    if (!qb::ReadBackupHeader(file, h)) {
        std::fprintf(stderr, "qbz: %s is shorter than the %d-byte backup header\n", file.c_str(),
                     qb::kArcHeaderSize);
        return 1;
    }
    bool ok;
    if (cmd == "list") {
        std::printf("marker: %s\nlabel:  %s\nvalue:  %d\n", Printable(h.Marker.data(), 16).c_str(),
                    Printable(h.Label.data(), 32).c_str(), h.Value);
        ok = unzip.List();
    } else if (cmd == "test") {
        ok = unzip.Test();
    } else {
        unzip.SetExtrPath(dir);
        ok = unzip.Extract();
    }
    // The report describes the operation just run, so it is fetched after it. A false ok stands
    // for a read or write error, while ArchiveFound tells whether the work could begin at all.
    const qb::ExtractReport& rep = unzip.LastReport();
    if (!ok) {
        std::fprintf(stderr, "qbz: reading %s%s%s failed (a read or write error)\n", file.c_str(),
                     cmd == "extract" ? " into " : "", cmd == "extract" ? dir.c_str() : "");
        return 1;
    }
    if (!rep.ArchiveFound) {
        // The archive could be opened at the top, so for extract the cause is put down to the
        // target folder.
        if (cmd == "extract")
            std::fprintf(stderr, "qbz: cannot create the folder %s\n", dir.c_str());
        else
            std::fprintf(stderr, "qbz: cannot read %s\n", file.c_str());
        return 1;
    }
    for (const auto& e : rep.Entries) {
        const std::string name = Escaped(e.Name);
        if (cmd == "list") {
            // Date and time are packed in the DOS format: years since 1980 from bit 9, month from
            // bit 5, day in the low five bits; hours from bit 11, minutes from bit 5. Date 0x5821
            // gives 44, 1 and 1, so 2024-01-01, and time 0x6B40 gives 13:26. Seconds are not
            // shown.
            std::printf("%-9s %10d %10d %08X %04d-%02d-%02d %02d:%02d  %s\n", MethodName(e.Method),
                        e.PackedSize, e.UnpackedSize, e.StoredCrc, 1980 + (e.FileDate >> 9),
                        (e.FileDate >> 5) & 15, e.FileDate & 31, e.FileTime >> 11, (e.FileTime >> 5) & 63,
                        name.c_str());
        } else if (e.Outcome == qb::EntryOutcome::Extracted && !e.Good()) {
            std::printf("%-14s %s (%s)\n", "BAD", name.c_str(), BadReason(e).c_str());
        } else {
            std::printf("%-14s %s\n", OutcomeName(e.Outcome), name.c_str());
        }
    }
    // A missing end hides the header message, so at most one of the two structural messages
    // appears.
    if (!rep.ReachedEnd)
        std::fprintf(stderr, "qbz: %s ends before its central directory%s\n", file.c_str(),
                     rep.Entries.empty() ? " (no entry behind the backup header)" : ": damaged or cut off");
    else if (rep.HeaderDamage)
        std::fprintf(stderr,
                     "qbz: %s has a damaged local header, or one its central directory does not confirm\n",
                     file.c_str());
    // Listing is judged by the archive's structure alone. Test and extract also need every entry
    // to be good.
    if (cmd == "list") return rep.ReachedEnd && !rep.HeaderDamage ? 0 : 1;
    if (rep.AllGood()) return 0;
    // The count of bad entries is printed only when no structural message has already explained
    // the failure.
    if (rep.ReachedEnd && !rep.HeaderDamage)
        std::fprintf(stderr, "qbz: %zu entr%s did not come out whole\n", rep.BadEntries().size(),
                     rep.BadEntries().size() == 1 ? "y" : "ies");
    return 1;
}

int RunCreate(int argc, char** argv) {
    // Seven arguments are the program, the command, FILE, MARKER, LABEL, VALUE and at least one
    // file to pack.
    if (argc < 7) return Usage();
    qb::TZip zip;
    const std::string marker = argv[3], label = argv[4];
    // The header fields have fixed sizes, 16 bytes for the marker and 32 for the label. Longer
    // text is cut to fit, and shorter text leaves the rest of the field as it was.
    std::memcpy(zip.ArcMarker.data(), marker.data(), std::min<std::size_t>(marker.size(), 16));
    std::memcpy(zip.ArcLabel.data(), label.data(), std::min<std::size_t>(label.size(), 32));
    char* end = nullptr;
    // Base 0 lets the prefix choose the number system: 16, 0x10 and 020 all give 16. Text left
    // over behind the number, as in 12abc, leads to the usage message.
    const long value = std::strtol(argv[5], &end, 0);
    if (!end || *end != '\0') return Usage();
    zip.ArcValue = static_cast<std::int32_t>(value);
    ProgressTracker progress;
    zip.ProgressChangesOnly = true;
    zip.OnProgress = [&progress](qb::ArchiveComponent*, std::int16_t p) {
        if (p != progress.Last) {
            progress.Last = p;
            ++progress.Changes;
        }
    };
    zip.OnError = [](qb::ArchiveComponent*, const std::string& msg) {
        std::fprintf(stderr, "%s\n", msg.c_str());
    };
    std::vector<std::string> files(argv + 6, argv + argc);
    // An exception from packing becomes a message and exit code 1 instead of ending the program
    // abnormally.
    try {
        return zip.Compress(argv[2], files, "") ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qbz: %s\n", e.what());
        return 1;
    }
}

} // namespace

// Checks the number of arguments for each command before any file is opened, so the functions
// called can index argv freely. The result is the exit code: 0 for success, 1 for a failed
// operation, 2 for a wrong command line.
int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string cmd = argv[1];
    if (cmd == "create") return RunCreate(argc, argv);
    if (cmd == "list" || cmd == "test") {
        if (argc != 3) return Usage();
        return RunReader(cmd, argv[2], "");
    }
    if (cmd == "extract") {
        if (argc != 3 && argc != 4) return Usage();
        // An empty folder argument, such as an unset shell variable in quotes, is turned away
        // rather than treated like a missing one, which means the current folder.
        if (argc == 4 && argv[3][0] == '\0') {
            std::fprintf(stderr,
                         "qbz: the extraction folder is empty; give a folder or leave it out for \".\"\n");
            return 2;
        }
        return RunReader(cmd, argv[2], argc == 4 ? argv[3] : ".");
    }
    return Usage();
}
