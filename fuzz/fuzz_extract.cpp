// libFuzzer target: the reader on arbitrary archives (backup header included): extracted into
// memory (the reader's sink, so no file or folder is made) and listed. Any read or write
// outside a table, any endless loop, any undefined behaviour is a finding, and so is an entry
// that comes out larger than its packed data can decode to plus the padding bound.

#include "archive/ktZip.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The archive lives in memory too; the reader opens it by name like any file.
int MemoryFile() {
    const int fd = memfd_create("qbfuzz-in.qbz", 0);
    if (fd < 0) std::abort();
    return fd;
}

// The most that packed data of a method can decode to, by the fewest bits a step can take.
std::int64_t MaxDecoded(const qb::EntryResult& e) {
    const std::int64_t packed = e.PackedSize < 0 ? 0 : e.PackedSize;
    const std::int64_t bits = 8 * packed;
    switch (e.Method) {
    case 0:
        return packed;
    case 1:
        // a code has 9 bits at least and stands for at most the stack (8192) and its first byte
        return (bits / 9 + 1) * 8193;
    case 2:
    case 3:
    case 4:
    case 5:
        // a byte takes 2 bits at least; a match of at most 385 bytes takes 3 of them
        return (bits / 6 + 1) * 385;
    case 6:
        // a literal takes 2 bits at least, a match of at most 65 bytes 9, of at most 321 bytes 17
        return (bits / 9 + 1) * 321;
    default:
        return 0;
    }
}

void CheckBounds(const qb::TUnZip& u) {
    for (const auto& e : u.LastReport().Entries) {
        if (e.Outcome != qb::EntryOutcome::Extracted) continue;
        // one step in flight when the padding bound is reached: a match of at most 385 bytes
        if (e.BytesWritten > MaxDecoded(e) + qb::TUnZip::MaxPadding + 385) {
            std::fprintf(stderr, "entry %s: %lld bytes from %d packed bytes (method %u)\n", e.Name.c_str(),
                         static_cast<long long>(e.BytesWritten), e.PackedSize, e.Method);
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = MemoryFile();
    static const std::string arc = "/proc/self/fd/" + std::to_string(fd);
    if (pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        ftruncate(fd, static_cast<off_t>(size)) != 0)
        std::abort();
    qb::TUnZip u;
    long events = 0;
    u.OnError = [&events](qb::ArchiveComponent*, const std::string& m) {
        events += static_cast<long>(m.size());
    };
    u.OnProgress = [&events](qb::ArchiveComponent*, std::int16_t p) {
        if (p < 0 || p > 100) std::abort(); // the reader's percentage stays within 0..100
        ++events;
    };
    std::uint32_t sum = 0;
    u.OutputSink = [&sum](const std::string& path, const std::uint8_t* bytes, std::size_t n) {
        if (path.empty() || n == 0) std::abort();
        sum += bytes[0] + bytes[n - 1];
    };
    // Extracting into the sink runs the decoders as a test does, and the name checks besides.
    u.ArcName = arc;
    u.Files = {"*.*"};
    u.Overwrite = true;
    u.SetExtrPath("qbfuzz-out"); // never made: the sink takes the bytes
    u.Extract();
    CheckBounds(u);
    u.List();
    return static_cast<int>(sum & 0) + static_cast<int>(events & 0);
}
