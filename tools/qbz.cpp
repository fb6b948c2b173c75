// qbz: lists, tests, extracts and creates the program's backup archives.
//   qbz list FILE
//   qbz test FILE
//   qbz extract FILE [DIR]            (existing files are kept)
//   qbz create FILE MARKER LABEL VALUE FILES...

#include "archive/ktZip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns 2, so a wrong command line can be told from a failed archive operation, which gives 1.
// Callers pass the value straight on as the exit code.
int Usage() {
    std::fprintf(stderr, "usage: qbz list FILE\n"
                         "       qbz test FILE\n"
                         "       qbz extract FILE [DIR]\n"
                         "       qbz create FILE MARKER LABEL VALUE FILES...\n");
    return 2;
}

// Reads a fixed-width field that may fill its whole width without a zero byte, so both the length
// and the zero end the loop. Control characters become dots: A, 1, B, 0 gives "A.B". The cast
// matters where char is signed, as bytes from 128 up would otherwise count as less than 32.
std::string Printable(const char* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && p[i] != '\0'; ++i)
        s += (static_cast<unsigned char>(p[i]) < 32) ? '.' : p[i];
    return s;
}

// Takes the method number stored in a ZIP entry. The four reduced variants share one name, and a
// number without a case, such as 8, gives "unknown".
const char* MethodName(unsigned m) {
    switch (m) {
    case 0:
        return "stored";
    case 1:
        return "shrunk";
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

// There is no default case, so compilers can warn when a new outcome is not handled. "ok" only
// means that the entry was extracted; RunReader looks at Good() before using it.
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
    }
    return "?";
}

// Progress as the program takes it: a window is touched only when the percentage changes.
struct ProgressTracker {
    // Starts outside the percentage range, so a first report of 0 counts as a change. Reports of
    // 0, 0, 1, 1, 2 give three changes.
    std::int16_t Last = -1;
    long Changes = 0;
};

// Runs list, test or extract and returns the exit code. The folder is used by extract only. The
// callbacks just count and print, while the verdict comes from the report read afterwards.
int RunReader(const std::string& cmd, const std::string& file, const std::string& dir) {
    qb::TUnZip unzip;
    unzip.ArcName = file;
    ProgressTracker progress;
    unzip.OnProgress = [&progress](qb::ArchiveComponent*, std::int16_t p) {
        if (p != progress.Last) {
            progress.Last = p;
            ++progress.Changes;
        }
    };
    unzip.OnError = [](qb::ArchiveComponent*, const std::string& msg) {
        std::fprintf(stderr, "%s\n", msg.c_str());
    };
    bool ok;
    if (cmd == "list") {
        qb::BackupHeader h;
        // The backup header is read separately before the entries, and list stops here if that
        // fails.
        if (!qb::ReadBackupHeader(file, h)) {
            std::fprintf(stderr, "qbz: cannot read %s\n", file.c_str());
            return 1;
        }
        std::printf("marker: %s\nlabel:  %s\nvalue:  %d\n", Printable(h.Marker.data(), 16).c_str(),
                    Printable(h.Label.data(), 32).c_str(), h.Value);
        ok = unzip.List();
    } else if (cmd == "test") {
        ok = unzip.Test();
    } else {
        unzip.SetExtrPath(dir);
        ok = unzip.Extract();
    }
    const qb::ExtractReport& rep = unzip.LastReport();
    // Tested before the general result, so that an archive that cannot be opened gets its own
    // message.
    if (!rep.ArchiveFound) {
        std::fprintf(stderr, "qbz: cannot open %s\n", file.c_str());
        return 1;
    }
    for (const auto& e : rep.Entries) {
        // Dates and times are packed in the DOS way: seven bits of years since 1980, four of
        // month, five of day. A date of 10273 is 20, 1, 1 and prints as 2000-01-01; a time of
        // 27584 prints as 13:30. In the other branch, an entry that was extracted but is not good
        // shows as BAD instead of ok.
        if (cmd == "list")
            std::printf("%-9s %10d %10d %08X %04d-%02d-%02d %02d:%02d  %s\n", MethodName(e.Method),
                        e.PackedSize, e.UnpackedSize, e.StoredCrc, 1980 + (e.FileDate >> 9),
                        (e.FileDate >> 5) & 15, e.FileDate & 31, e.FileTime >> 11, (e.FileTime >> 5) & 63,
                        e.Name.c_str());
        else
            std::printf("%-14s %s\n",
                        e.Outcome == qb::EntryOutcome::Extracted && !e.Good() ? "BAD"
                                                                              : OutcomeName(e.Outcome),
                        e.Name.c_str());
    }
    if (!ok) return 1;
    // Listing is judged by the archive's structure alone: the end was reached and no header was
    // damaged. Test and extract need every entry to be good.
    if (cmd == "list") return rep.ReachedEnd && !rep.HeaderDamage ? 0 : 1;
    return rep.AllGood() ? 0 : 1;
}

int RunCreate(int argc, char** argv) {
    // Seven counts the program name, the command, FILE, MARKER, LABEL, VALUE and at least one file
    // to pack.
    if (argc < 7) return Usage();
    qb::TZip zip;
    const std::string marker = argv[3], label = argv[4];
    // The fields are 16 and 32 bytes wide. Longer text is cut and no zero byte is added, so a full
    // field has no terminator.
    std::memcpy(zip.ArcMarker.data(), marker.data(), std::min<std::size_t>(marker.size(), 16));
    std::memcpy(zip.ArcLabel.data(), label.data(), std::min<std::size_t>(label.size(), 32));
    char* end = nullptr;
    // Base 0 lets the prefix decide: 16, 0x10 and 020 are the same value. Text left over, as in
    // "12x", leads to the usage message.
    const long value = std::strtol(argv[5], &end, 0);
    if (!end || *end != '\0') return Usage();
    zip.ArcValue = static_cast<std::int32_t>(value);
    ProgressTracker progress;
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
    // Exceptions from packing end here as a message and exit code 1.
    try {
        return zip.Compress(argv[2], files, "") ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qbz: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string cmd = argv[1];
    if (cmd == "create") return RunCreate(argc, argv);
    if (cmd == "list" || cmd == "test") {
        // The count must match exactly, so extra arguments are reported instead of being ignored.
        if (argc != 3) return Usage();
        return RunReader(cmd, argv[2], "");
    }
    if (cmd == "extract") {
        if (argc != 3 && argc != 4) return Usage();
        // Without a DIR the files go to the current folder.
        return RunReader(cmd, argv[2], argc == 4 ? argv[3] : ".");
    }
    return Usage();
}
