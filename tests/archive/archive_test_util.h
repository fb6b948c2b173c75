/*
 * Feeds the archive reader with inputs whose every byte a test controls, and collects what comes
 * back. A test fills RawEntry records, BuildArchive turns them into one byte buffer, WriteFile
 * puts that into a TempDir, and ExtractTo runs the reader on it with an Events object attached.
 * The sizes, CRC and signature in an entry go into its local header as given, so damaged archives
 * are made simply by setting wrong values. The random generators take a seed, so a failing input
 * can be made again.
 */
#pragma once

// Helpers of the archive tests: a private temporary folder, files, captured events, a bit
// writer for hand-made code streams and a builder of raw backup archives.

#include "archive/ktZip.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qbtest {

using Bytes = std::vector<std::uint8_t>;

// An empty TMPDIR counts as unset; otherwise the folder template would start at the root
// directory.
inline std::string TmpRoot() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? t : "/tmp";
}

// A fresh folder, removed with everything in it when the test ends.
class TempDir {
  public:
    // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated
    // buffer instead of the constant string.
    TempDir() {
        std::string tmpl = TmpRoot() + "/qbarc-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        Path = buf.data();
    }
    // The result of rm is ignored, so a failed removal leaves the folder behind without failing
    // the test.
    ~TempDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return Path + "/" + name; }
    std::string Path;
};

// One check after the write covers a failed open too, because the stream then stays in its failed
// state and the write does nothing.
inline void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}
inline void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty result, just like an empty file; use FileExists to
// tell them apart.
inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
inline bool FileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform. The
// alphabet must be at least 1; with 4 the bytes run from 0 to 3, which makes the data easier to
// pack.
inline Bytes RandomBytes(std::size_t n, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
    return b;
}

// Text of words drawn from a large vocabulary: the shrink table fills again and again.
inline Bytes WordText(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        const int len = 2 + static_cast<int>(rng() % 9);
        for (int k = 0; k < len; ++k)
            w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    Bytes out;
    // The loop may run past n by part of a word, and the resize below cuts the text to exactly n
    // bytes.
    while (out.size() < n) {
        const std::string& w = words[rng() % words.size()];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back((rng() % 12) == 0 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

// The caller must make sure that four bytes exist at the offset. The top byte is made unsigned
// before its shift, since a value of 0x80 or more would otherwise reach the sign bit of an int.
// Bytes 78 56 34 12 give 0x12345678.
inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline unsigned Le16(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}

// Events of one component, as they came.
struct Events {
    std::vector<std::string> Errors;
    std::vector<int> Progress;
    // The callbacks keep a pointer to this object, so it must stay in place for as long as the
    // component can still raise events.
    template <class C> void Attach(C& c) {
        c.OnError = [this](qb::ArchiveComponent*, const std::string& m) { Errors.push_back(m); };
        c.OnProgress = [this](qb::ArchiveComponent*, std::int16_t p) { Progress.push_back(p); };
    }
};

// Bits in the order the archive's bit reader takes them: least significant first.
class BitWriter {
  public:
    // A new byte is opened only when a bit needs it, and its unused high bits stay 0. Put(1, 1)
    // and then Put(2, 2) leave a single byte, binary 101.
    void Put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            if (Count == 0) Out.push_back(0);
            if ((value >> i) & 1) Out.back() |= static_cast<std::uint8_t>(1u << Count);
            Count = (Count + 1) % 8;
        }
    }
    // A code whose most significant bit the reader takes first (the explode trees).
    void PutMsbFirst(std::uint32_t code, int bits) {
        // Code 6 in three bits goes out as 1, 1, 0, while Put(6, 3) would send 0, 1, 1.
        for (int i = bits - 1; i >= 0; --i)
            Put((code >> i) & 1, 1);
    }
    Bytes Out;
    // Bits used in the last byte; 0 means that the stream ends on a byte boundary.
    int Count = 0;
};

struct RawEntry {
    std::string Name;
    Bytes Data;
    std::uint16_t Method = 0;
    std::uint16_t Flags = 0;
    std::uint32_t Crc = 0;
    std::int32_t Unpacked = 0;
    // Touches the local header only; the central directory still gives the real data size.
    bool OverridePacked = false; // write PackedOverride as the packed size instead of the data's
    std::int32_t PackedOverride = 0;
    std::uint32_t Signature = qb::kLocalSig;
    std::uint16_t Time = 0x6000;
    std::uint16_t Date = 0x5A21;
};

// A backup archive written byte by byte, local headers then (optionally) a central directory.
inline Bytes BuildArchive(const std::vector<RawEntry>& entries, bool centralDir = true) {
    // The first 16 bytes hold the marker and the other 36 stay zero, so the first local header
    // starts at offset 52.
    Bytes out(52, 0);
    const char marker[] = "QUILLBARROW FBKP";
    std::copy(marker, marker + 16, out.begin());
    auto put16 = [&out](unsigned v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    std::vector<std::uint32_t> offsets;
    for (const auto& e : entries) {
        // Taken before the signature is written, as the central directory must point at the start
        // of the header. A header is 30 bytes plus the name: after an entry "x" with 5 data bytes,
        // the next offset is 52 + 30 + 1 + 5 = 88.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        put32(e.Signature);
        put16(10);
        put16(e.Flags);
        put16(e.Method);
        put16(e.Time);
        put16(e.Date);
        put32(e.Crc);
        put32(e.OverridePacked ? static_cast<std::uint32_t>(e.PackedOverride)
                               : static_cast<std::uint32_t>(e.Data.size()));
        put32(static_cast<std::uint32_t>(e.Unpacked));
        put16(static_cast<unsigned>(e.Name.size()));
        put16(0);
        out.insert(out.end(), e.Name.begin(), e.Name.end());
        out.insert(out.end(), e.Data.begin(), e.Data.end());
    }
    if (centralDir) {
        const auto start = static_cast<std::uint32_t>(out.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            put32(qb::kCentralSig);
            put16(10);
            put16(10);
            put16(e.Flags);
            put16(e.Method);
            put16(e.Time);
            put16(e.Date);
            put32(e.Crc);
            put32(static_cast<std::uint32_t>(e.Data.size()));
            put32(static_cast<std::uint32_t>(e.Unpacked));
            put16(static_cast<unsigned>(e.Name.size()));
            put16(0);
            put16(0);
            put16(0);
            put16(0);
            put32(0x20);
            put32(offsets[i]);
            out.insert(out.end(), e.Name.begin(), e.Name.end());
        }
        // Measured before the end record is added, so it covers the central records alone.
        const auto size = static_cast<std::uint32_t>(out.size()) - start;
        put32(qb::kEndSig);
        put16(0);
        put16(0);
        put16(static_cast<unsigned>(entries.size()));
        put16(static_cast<unsigned>(entries.size()));
        put32(size);
        put32(start);
        put16(0);
    }
    return out;
}

// A stored entry of the given bytes, its CRC and size filled in.
inline RawEntry Stored(const std::string& name, const Bytes& data) {
    // Method keeps its default 0, so the data goes in as it is and the packed and unpacked sizes
    // agree.
    RawEntry e;
    e.Name = name;
    e.Data = data;
    e.Crc = qb::Crc32Of(data.data(), data.size());
    e.Unpacked = static_cast<std::int32_t>(data.size());
    return e;
}

// Runs a shell command; its exit status and what it printed (both streams).
struct CommandResult {
    int Status = -1;
    std::string Output;
};
inline CommandResult RunCmd(const std::string& cmd) {
    CommandResult r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.Output.append(buf, n);
    const int st = pclose(p);
    // Only a normal exit has an exit code; a command ended by a signal gives -1, the same as one
    // that could not be started.
    r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline bool HaveCommand(const std::string& name) {
    return RunCmd("command -v " + name).Status == 0;
}

// A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote added
// and the string opened again: it's becomes 'it'\''s'.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Unpacks an archive with the reader; the events and the report stay for the checks.
struct ExtractRun {
    bool Result = false;
    Events Ev;
    qb::ExtractReport Report;
};
inline ExtractRun ExtractTo(const std::string& archive, const std::string& dir, bool overwrite = true,
                            std::vector<std::string> patterns = {}) {
    ExtractRun r;
    qb::TUnZip u;
    // Attached before Extract so that no event is missed. The reader is destroyed on return, so
    // its callbacks never outlive the Events they point to.
    r.Ev.Attach(u);
    u.ArcName = archive;
    u.SetExtrPath(dir);
    u.Overwrite = overwrite;
    u.Files = std::move(patterns);
    r.Result = u.Extract();
    r.Report = u.LastReport();
    return r;
}

} // namespace qbtest
