/*
 * Offers one set of calls for flash that is either a real character device or an ordinary file
 * imitating one. open tells them apart by file type, and the other calls then go to the kernel or
 * to the emulation. The emulation reads its geometry and planned failures from side files next to
 * the node each time they are needed, so they can change between calls. As on NOR flash, an erase
 * sets bytes to 0xFF and a write can just clear bits. Failures come back as negative error
 * numbers.
 */
#include "mtd.h"

#include "../sys/fmt.h"
#include "../sys/sys.h"

using qbsys::Text;

namespace qbhal {
namespace {

constexpr int kMaxSpans = 4;

// Reads a small text file into buf (NUL-terminated); false when it cannot be read.
bool readSmall(const char* path, char* buf, size_t cap) {
    long fd = qbsys::open(path, qbsys::kRdOnly);
    if (fd < 0) return false;
    size_t n = 0;
    // One byte is kept for the closing NUL, and text beyond cap - 1 bytes is left out. A read
    // error ends the loop like the end of the file, keeping what came before.
    while (n < cap - 1) {
        long r = qbsys::read((int)fd, buf + n, cap - 1 - n);
        if (r == -qbsys::kEintr) continue;
        if (r <= 0) break;
        n += (size_t)r;
    }
    qbsys::close((int)fd);
    buf[n] = 0;
    return true;
}

// For the node /dev/mtd/0 and .info this gives /dev/mtd/0.info.
Text sidePath(const Device& d, const char* suffix) {
    Text t;
    t.add(d.path).add(suffix);
    return t;
}

// The path of partition number n beside the node d.
Text siblingPath(const Device& d, uint32_t n) {
    size_t len = qbsys::strLen(d.path);
    size_t slash = 0;
    for (size_t i = 0; i < len; ++i)
        if (d.path[i] == '/') slash = i + 1;
    // slash counts the characters up to and including the last slash: for /dev/mtd/3 and n = 0,
    // the first 9 are kept and 0 is added, giving /dev/mtd/0.
    Text t;
    t.add(d.path, slash).addDec((long)n);
    return t;
}

// Finds "key=" at the start of a line; returns the text behind it.
const char* findKey(const char* text, const char* key) {
    const char* line = text;
    while (*line) {
        // Compared at line starts alone, so a key that appears inside another line's text is not
        // taken. The result points into the caller's buffer.
        if (qbsys::strStarts(line, key)) return line + qbsys::strLen(key);
        while (*line && *line != '\n')
            ++line;
        if (*line) ++line;
    }
    return nullptr;
}

struct Layout {
    uint32_t erasesize = 0;
    int spanCount = 0; // 0: the node is a partition file itself
    uint32_t spans[kMaxSpans];
};

// Fails when the file or a nonzero erasesize is missing, so callers may divide by it; spans is
// optional. The lines erasesize=65536 and spans=0,1 give two spans, 0 and 1.
bool readLayout(const Device& d, Layout* l) {
    char buf[256];
    if (!readSmall(sidePath(d, ".info").str(), buf, sizeof buf)) return false;
    const char* v = findKey(buf, "erasesize=");
    if (!v || !qbsys::parseUnsigned(v, &l->erasesize, nullptr) || l->erasesize == 0) return false;
    const char* s = findKey(buf, "spans=");
    if (s) {
        for (;;) {
            uint32_t n;
            // The count is tested first, so a number too many fails the layout instead of being
            // written past the array.
            if (l->spanCount == kMaxSpans || !qbsys::parseUnsigned(s, &n, &s)) return false;
            l->spans[l->spanCount++] = n;
            if (*s != ',') break;
            ++s;
        }
    }
    return true;
}

// Puts the file position back, because emulated writes continue from it.
long fileSize(int fd) {
    long pos = qbsys::lseek(fd, 0, qbsys::kSeekCur);
    if (pos < 0) return pos;
    long end = qbsys::lseek(fd, 0, qbsys::kSeekEnd);
    qbsys::lseek(fd, pos, qbsys::kSeekSet);
    return end;
}

long pathSize(const char* path) {
    long fd = qbsys::open(path, qbsys::kRdOnly);
    if (fd < 0) return fd;
    long size = fileSize((int)fd);
    qbsys::close((int)fd);
    return size;
}

// Size of the emulated node: its own file, or the sum of the partitions it spans.
long emulatedSize(const Device& d, const Layout& l) {
    if (l.spanCount == 0) return fileSize(d.fd);
    long total = 0;
    for (int i = 0; i < l.spanCount; ++i) {
        long s = pathSize(siblingPath(d, l.spans[i]).str());
        if (s < 0) return s;
        total += s;
    }
    return total;
}

// Takes numbers with any separators between them: a file holding 3, 17 matches 3 and 17. Without
// the file nothing is listed, so no erase fails on purpose.
bool listed(const Device& d, const char* suffix, uint32_t value) {
    char buf[512];
    if (!readSmall(sidePath(d, suffix).str(), buf, sizeof buf)) return false;
    const char* p = buf;
    while (*p) {
        uint32_t n;
        const char* end;
        if (qbsys::parseUnsigned(p, &n, &end)) {
            if (n == value) return true;
            p = end;
        } else {
            ++p;
        }
    }
    return false;
}

// The number is the byte offset at which a write that reaches it is cut short.
bool shortWriteOffset(const Device& d, uint32_t* offset) {
    char buf[64];
    if (!readSmall(sidePath(d, ".short-write").str(), buf, sizeof buf)) return false;
    const char* p = buf;
    while (*p == ' ' || *p == '\t' || *p == '\n')
        ++p;
    return qbsys::parseUnsigned(p, offset, nullptr);
}

// Writes in pieces of at most 4096 bytes, so 10000 go out as 4096, 4096 and 1808. It moves the
// file position; callers restore it or close the descriptor.
long fillFF(int fd, long from, long n) {
    unsigned char ff[4096];
    for (size_t i = 0; i < sizeof ff; ++i)
        ff[i] = 0xFF;
    if (qbsys::lseek(fd, from, qbsys::kSeekSet) < 0) return -qbsys::kEio;
    while (n > 0) {
        long chunk = n < (long)sizeof ff ? n : (long)sizeof ff;
        long r = qbsys::write(fd, ff, (size_t)chunk);
        if (r == -qbsys::kEintr) continue;
        if (r <= 0) return -qbsys::kEio;
        n -= r;
    }
    return 0;
}

long emulatedErase(Device& d, const EraseInfoUser* e) {
    Layout l;
    if (!readLayout(d, &l)) return -qbsys::kEinval;
    long size = emulatedSize(d, l);
    if (size < 0) return -qbsys::kEio;
    uint32_t start = e->start;
    if (start % l.erasesize != 0 || start >= (uint32_t)size || e->length == 0) return -qbsys::kEinval;
    // A last partial block is erased whole: clip to the end of the partition.
    uint32_t end = start + e->length;
    // The first test catches a sum that wrapped past 32 bits. With a size of 100000, an erase of
    // 65536 bytes at 65536 would end at 131072 and is clipped to 100000.
    if (end < start || end > (uint32_t)size) end = (uint32_t)size;
    // Checked over the whole range before a byte is changed, so a planned failure leaves the other
    // blocks untouched too.
    for (uint32_t b = start / l.erasesize; b * l.erasesize < end; ++b)
        if (listed(d, ".fail-erase", b)) return -qbsys::kEio;

    if (l.spanCount == 0) {
        long pos = qbsys::lseek(d.fd, 0, qbsys::kSeekCur);
        long r = fillFF(d.fd, (long)start, (long)(end - start));
        qbsys::lseek(d.fd, pos, qbsys::kSeekSet);
        return r;
    }
    // Offset in the spanning node at which the current partition begins. With partitions of 131072
    // and 65536 bytes, erasing from 65536 to 196608 fills the second half of the first and then,
    // with base at 131072, the whole second one from its own offset 0.
    uint32_t base = 0;
    for (int i = 0; i < l.spanCount; ++i) {
        Text p = siblingPath(d, l.spans[i]);
        long s = pathSize(p.str());
        if (s < 0) return -qbsys::kEio;
        uint32_t lo = start > base ? start : base;
        uint32_t hi = end < base + (uint32_t)s ? end : base + (uint32_t)s;
        if (lo < hi) {
            long fd = qbsys::open(p.str(), qbsys::kRdWr);
            if (fd < 0) return -qbsys::kEio;
            long r = fillFF((int)fd, (long)(lo - base), (long)(hi - lo));
            qbsys::close((int)fd);
            if (r < 0) return r;
        }
        base += (uint32_t)s;
    }
    return 0;
}

long emulatedWrite(Device& d, const void* buf, size_t n) {
    // A node that spans others is an empty file: it takes no data.
    long pos = qbsys::lseek(d.fd, 0, qbsys::kSeekCur);
    long size = fileSize(d.fd);
    if (pos < 0 || size < 0) return -qbsys::kEio;
    if (pos >= size) return n ? -qbsys::kEnospc : 0;
    size_t todo = n;
    if ((long)todo > size - pos) todo = (size_t)(size - pos);
    uint32_t cut;
    // At position 100 with 50 bytes to write, a cut at 120 leaves 20. A cut right at the position
    // leaves none, and the call returns 0 rather than an error.
    if (shortWriteOffset(d, &cut) && (uint32_t)pos <= cut && cut < (uint32_t)pos + todo)
        todo = cut - (uint32_t)pos;

    const unsigned char* src = (const unsigned char*)buf;
    size_t done = 0;
    unsigned char old[4096];
    while (done < todo) {
        size_t chunk = todo - done < sizeof old ? todo - done : sizeof old;
        long at = pos + (long)done;
        if (qbsys::lseek(d.fd, at, qbsys::kSeekSet) < 0) break;
        // The old bytes are read first because the new ones are ANDed into them: 0xF0 written over
        // 0x0F gives 0x00, so data written without an erase comes out wrong, as on the real chip.
        long r = qbsys::read(d.fd, old, chunk);
        if (r == -qbsys::kEintr) continue;
        if (r <= 0) break;
        chunk = (size_t)r;
        for (size_t i = 0; i < chunk; ++i)
            old[i] &= src[done + i];
        if (qbsys::lseek(d.fd, at, qbsys::kSeekSet) < 0) break;
        long w = qbsys::write(d.fd, old, chunk);
        if (w <= 0) break;
        done += (size_t)w;
        if ((size_t)w < chunk) break;
    }
    // Leaves the position just behind the bytes written, where the next write goes on. A failure
    // after some progress is returned as a short count, not as an error.
    qbsys::lseek(d.fd, pos + (long)done, qbsys::kSeekSet);
    if (done == 0 && todo != 0) return -qbsys::kEio;
    return (long)done;
}

} // namespace

// Keeps the path because the side files are named after it; one that does not fit is refused.
// Close a Device before opening it again, or its old descriptor is lost.
long open(Device& d, const char* path, int flags) {
    size_t n = qbsys::strLen(path);
    if (n > sizeof d.path - 1) return -qbsys::kEinval;
    for (size_t i = 0; i < n; ++i)
        d.path[i] = path[i];
    d.path[n] = 0;
    long fd = qbsys::open(path, flags);
    if (fd < 0) return fd;
    long mode = qbsys::fstatMode((int)fd);
    if (mode < 0) {
        qbsys::close((int)fd);
        return mode;
    }
    d.fd = (int)fd;
    // Anything but a character device is treated as an emulated node.
    d.emulated = ((unsigned long)mode & qbsys::kModeTypeMask) != qbsys::kModeChar;
    return fd;
}

long close(Device& d) {
    if (d.fd < 0) return 0;
    long r = qbsys::close(d.fd);
    // Makes a second close do nothing, instead of closing a number that may by then belong to
    // another file.
    d.fd = -1;
    return r;
}

long read(Device& d, void* buf, size_t n) {
    return qbsys::read(d.fd, buf, n);
}

long write(Device& d, const void* buf, size_t n) {
    return d.emulated ? emulatedWrite(d, buf, n) : qbsys::write(d.fd, buf, n);
}

long rewind(Device& d) {
    return qbsys::lseek(d.fd, 0, qbsys::kSeekSet);
}

long memGetInfo(Device& d, MtdInfoUser* info) {
    if (!d.emulated) return qbsys::ioctl(d.fd, kMemGetInfo, info);
    Layout l;
    if (!readLayout(d, &l)) return -qbsys::kEinval;
    long size = emulatedSize(d, l);
    if (size < 0) return -qbsys::kEio;
    *info = MtdInfoUser{};
    info->type = kMtdNorFlash;
    info->flags = kMtdCapNorFlash;
    info->size = (uint32_t)size;
    info->erasesize = l.erasesize;
    // Matches emulatedWrite, which takes any length at any offset.
    info->writesize = 1;
    return 0;
}

long memErase(Device& d, const EraseInfoUser* erase) {
    if (!d.emulated) return qbsys::ioctl(d.fd, kMemErase, const_cast<EraseInfoUser*>(erase));
    return emulatedErase(d, erase);
}

long fpReboot(Device& d) {
    if (!d.emulated) return qbsys::ioctl(d.fd, kFpIoctlReboot, nullptr);
    // The simulator's supervisor watches this record: one line per request.
    long fd =
        qbsys::open(sidePath(d, ".reboots").str(), qbsys::kWrOnly | qbsys::kCreat | qbsys::kAppend, 0644);
    if (fd < 0) return fd;
    static const char kLine[] = "reboot\n";
    long r = qbsys::write((int)fd, kLine, sizeof kLine - 1);
    qbsys::close((int)fd);
    // A record written in part counts as a failed request.
    return r == (long)(sizeof kLine - 1) ? 0 : -qbsys::kEio;
}

} // namespace qbhal
