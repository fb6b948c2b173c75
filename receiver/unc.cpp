// unc: extracts a cramfs file system (either byte order, superblock at byte 0 or 512) into a folder
// that must not exist yet. It reads the image a piece at a time and inflates one 4096-byte block at
// a time, so its memory stays small on a receiver with 32 MB.
//
// Bad input never leaves the folder: names that are empty, ".", "..", or hold "/" or NUL are
// skipped; every file is created with O_EXCL|O_NOFOLLOW and every folder with mkdir, so an entry
// made earlier (a symbolic link above all) is never followed or reused; a broken entry ends with a
// message and the extraction goes on with the next one.
#include "unc.h"

#include "inflate.h"
#include "sys/fmt.h"
#include "sys/sys.h"

namespace qbrx {

namespace {

constexpr uint32_t kMagic = 0x28cd3d45;
constexpr uint32_t kSuperSize = 76;
constexpr uint32_t kBlockSize = 4096;
// The kernel refuses compressed blocks longer than two pages.
constexpr uint32_t kMaxCompressed = 2 * kBlockSize;
// Windows of the file system read ahead, one for each way it is read, so that they do not evict
// each other: compressed blocks (and the checksum pass) in file order, folder entries, and the
// block pointers of a large file, which lie before all of its blocks.
constexpr uint32_t kDataWindow = 16384;
constexpr uint32_t kEntryWindow = 4096; // an entry and its name: 12 + 252 bytes at most
constexpr uint32_t kPointerWindow = 2048;
constexpr uint32_t kPathMax = 4096;
// One level per "x/" at the least.
constexpr uint32_t kMaxDepth = kPathMax / 2 + 1;

constexpr uint32_t kFlagFsidV2 = 0x1;
constexpr uint32_t kFlagSortedDirs = 0x2;
constexpr uint32_t kFlagHoles = 0x100;
constexpr uint32_t kFlagWrongSignature = 0x200;
constexpr uint32_t kFlagShiftedRootOffset = 0x400;
constexpr uint32_t kFlagExtBlockPointers = 0x800;
// What the kernels of the receivers mount: the low byte is for compatible features.
constexpr uint32_t kKnownFlags = 0xFF | kFlagHoles | kFlagWrongSignature | kFlagShiftedRootOffset;

size_t gMapped = 0;
size_t gHighWater = 0;

void* grab(size_t n) {
    void* p = qbsys::mapAnon(n);
    if (p) {
        gMapped += n;
        if (gMapped > gHighWater) gHighWater = gMapped;
    }
    return p;
}

void release(void* p, size_t n) {
    if (!p) return;
    qbsys::unmap(p, n);
    gMapped -= n;
}

void copyBytes(void* d, const void* s, size_t n) {
    uint8_t* a = (uint8_t*)d;
    const uint8_t* b = (const uint8_t*)s;
    while (n--)
        *a++ = *b++;
}

struct Inode {
    unsigned mode;
    unsigned uid;
    uint32_t size;
    unsigned gid;
    uint32_t nameLen; // bytes
    uint32_t offset;  // bytes
};

struct Frame {
    uint32_t next;  // next entry of this folder
    uint32_t end;   // end of its entries
    uint32_t start; // first entry (tells a folder that holds itself)
    uint16_t pathLen;
    uint16_t mode;
    uint16_t uid;
    uint8_t gid;
};

struct Window {
    uint8_t* buf;
    uint32_t size;
    uint32_t off;
    uint32_t len;
};

struct Buffers {
    uint8_t* out;
    char* path;
    char* line;
    Frame* frames;
};

constexpr size_t kLineSize = kPathMax + 512;
// The checksum's tables (eight of 256 words) lie where the folder stack will be.
constexpr size_t kCrcTables = 8 * 256 * sizeof(uint32_t);
static_assert(kMaxDepth * sizeof(Frame) >= kCrcTables, "room for the checksum tables");

size_t sizeOfBuffers() {
    return kDataWindow + kEntryWindow + kPointerWindow + kBlockSize + kPathMax + kLineSize +
           kMaxDepth * sizeof(Frame);
}

class Unc {
  public:
    explicit Unc(int err) : err_(err) {}

    int run(const char* dir, const char* image) {
        dir_ = dir;
        image_ = image;
        size_t total = sizeOfBuffers();
        uint8_t* mem = (uint8_t*)grab(total);
        if (!mem) {
            say(image_, nullptr, "out of memory");
            return 1;
        }
        data_ = Window{mem, kDataWindow, 0, 0};
        entries_ = Window{data_.buf + kDataWindow, kEntryWindow, 0, 0};
        pointers_ = Window{entries_.buf + kEntryWindow, kPointerWindow, 0, 0};
        b_.out = pointers_.buf + kPointerWindow;
        b_.path = (char*)(b_.out + kBlockSize);
        b_.line = b_.path + kPathMax;
        b_.frames = (Frame*)(b_.line + kLineSize);
        int status = extract();
        if (fd_ >= 0) qbsys::close(fd_);
        release(mem, total);
        return status;
    }

  private:
    // --- messages: "unc: WHERE[/PATH]: TEXT" on standard error ---
    void say(const char* where, const char* path, const char* text, const char* more = nullptr) {
        size_t n = 0;
        auto add = [&](const char* s) {
            while (s && *s && n < kLineSize - 2)
                b_.line[n++] = *s++;
        };
        // A name from the image, safe for the terminal and the program reading it: control bytes
        // (C0, DEL, C1) and the ">" of "QB>" come out as \xNN, so no name passes for the prompt or
        // splits the line.
        auto addName = [&](const char* s) {
            static const char hex[] = "0123456789ABCDEF";
            for (; s && *s && n < kLineSize - 6; ++s) {
                const unsigned char c = (unsigned char)*s;
                const bool prompt = c == '>' && n >= 2 && b_.line[n - 1] == 'B' && b_.line[n - 2] == 'Q';
                if (c < 32 || (c >= 0x7F && c < 0xA0) || prompt) {
                    b_.line[n++] = '\\';
                    b_.line[n++] = 'x';
                    b_.line[n++] = hex[c >> 4];
                    b_.line[n++] = hex[c & 15];
                } else {
                    b_.line[n++] = (char)c;
                }
            }
        };
        add("unc: ");
        addName(where);
        if (path && *path) {
            add("/");
            addName(path);
        }
        add(": ");
        add(text);
        add(more);
        b_.line[n++] = '\n';
        qbsys::put(err_, b_.line, n);
    }
    void entryFailed(const char* text, const char* more = nullptr) {
        say(dir_, b_.path, text, more);
        failed_ = true;
    }

    // --- the image ---
    uint32_t u32(const uint8_t* p) const {
        return big_ ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
                    : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    }

    static const uint8_t* inside(const Window& w, uint32_t off, uint32_t n) {
        return w.len && off >= w.off && off - w.off <= w.len && n <= w.len - (off - w.off)
                   ? w.buf + (off - w.off)
                   : nullptr;
    }

    // Bytes [off, off + n) of the file system (n at most the window's size): from the window, or
    // from the data window when they are there already, else read into the window.
    const uint8_t* at(Window& w, uint32_t off, uint32_t n) {
        if (off > limit_ || n > limit_ - off || n > w.size) return nullptr;
        if (const uint8_t* p = inside(w, off, n)) return p;
        if (&w != &data_)
            if (const uint8_t* p = inside(data_, off, n)) return p;
        uint32_t len = limit_ - off < w.size ? limit_ - off : w.size;
        w.len = 0;
        if (filePos_ != off) {
            filePos_ = ~0u;
            if (qbsys::lseek(fd_, (long)off, qbsys::kSeekSet) != (long)off) return nullptr;
        }
        uint32_t got = 0;
        while (got < len) {
            long r = qbsys::read(fd_, w.buf + got, len - got);
            if (r == -qbsys::kEintr) continue;
            if (r <= 0) break;
            got += (uint32_t)r;
        }
        filePos_ = got == len ? off + got : ~0u;
        w.off = off;
        w.len = got;
        return got >= n ? w.buf : nullptr;
    }

    Inode inode(const uint8_t* p) const {
        uint32_t w0 = u32(p), w1 = u32(p + 4), w2 = u32(p + 8);
        Inode i;
        if (big_) {
            i.mode = w0 >> 16;
            i.uid = w0 & 0xFFFF;
            i.size = w1 >> 8;
            i.gid = w1 & 0xFF;
            i.nameLen = (w2 >> 26) * 4;
            i.offset = (w2 & 0x3FFFFFF) * 4;
        } else {
            i.mode = w0 & 0xFFFF;
            i.uid = w0 >> 16;
            i.size = w1 & 0xFFFFFF;
            i.gid = w1 >> 24;
            i.nameLen = (w2 & 0x3F) * 4;
            i.offset = (w2 >> 6) * 4;
        }
        return i;
    }

    long readAll(void* dst, uint32_t n) {
        uint32_t got = 0;
        while (got < n) {
            long r = qbsys::read(fd_, (uint8_t*)dst + got, n - got);
            if (r == -qbsys::kEintr) continue;
            if (r <= 0) break;
            got += (uint32_t)r;
        }
        return got;
    }

    // Finds and checks the superblock; false (with a message) when the image is refused.
    bool superblock() {
        fd_ = (int)qbsys::open(image_, qbsys::kRdOnly);
        filePos_ = ~0u;
        if (fd_ < 0) {
            fd_ = -1;
            say(image_, nullptr, "cannot open the image");
            return false;
        }
        long fileSize = qbsys::lseek(fd_, 0, qbsys::kSeekEnd);
        if (fileSize < 0) {
            say(image_, nullptr, "cannot read the image");
            return false;
        }
        uint8_t sb[kSuperSize];
        static const char kSignature[] = "Compressed ROMFS";
        static const uint32_t kPlaces[2] = {0, 512};
        for (uint32_t where : kPlaces) {
            if (qbsys::lseek(fd_, (long)where, qbsys::kSeekSet) != (long)where) break;
            if (readAll(sb, kSuperSize) != (long)kSuperSize) break;
            bool be = sb[0] == 0x28 && sb[1] == 0xcd && sb[2] == 0x3d && sb[3] == 0x45;
            bool le = sb[0] == 0x45 && sb[1] == 0x3d && sb[2] == 0xcd && sb[3] == 0x28;
            bool signature = true;
            for (int i = 0; i < 16; ++i)
                signature = signature && sb[16 + i] == (uint8_t)kSignature[i];
            if ((be || le) && signature) {
                big_ = be;
                sbOffset_ = where;
                break;
            }
            sbOffset_ = ~0u;
        }
        if (sbOffset_ == ~0u) {
            say(image_, nullptr,
                "no cramfs file system at byte 0 or 512 (magic 0x28cd3d45, \"Compressed ROMFS\")");
            return false;
        }
        uint32_t flags = u32(sb + 8);
        uint32_t unknown = flags & ~kKnownFlags;
        if (unknown) {
            for (uint32_t bit = 1; bit; bit <<= 1) {
                if (!(unknown & bit)) continue;
                qbsys::Text t;
                t.add("unsupported file system flag 0x");
                static const char kHex[] = "0123456789abcdef";
                bool lead = true;
                for (int shift = 28; shift >= 0; shift -= 4) {
                    unsigned d = (bit >> shift) & 15;
                    if (d || !lead || shift == 0) {
                        t.add(&kHex[d], 1);
                        lead = false;
                    }
                }
                if (bit == kFlagExtBlockPointers)
                    t.add(" (extended block pointers: uncompressed blocks, direct pointers)");
                say(image_, nullptr, t.str());
            }
            return false;
        }
        uint32_t fileLimit = fileSize > 0x7FFFFFFF ? 0x7FFFFFFFu : (uint32_t)fileSize;
        limit_ = fileLimit;
        if (flags & kFlagFsidV2) {
            uint32_t size = u32(sb + 4);
            if (size < sbOffset_ + kSuperSize) {
                say(image_, nullptr, "the superblock gives a file system size smaller than itself");
                return false;
            }
            if (size > fileLimit) {
                qbsys::Text t;
                t.add("the image is shorter than its file system (").addDec((long)fileLimit).add(" of ");
                t.addDec((long)size).add(" bytes); extracting what is there");
                say(image_, nullptr, t.str());
                failed_ = true;
            } else {
                limit_ = size;
                checkCrc(u32(sb + 32));
            }
        }
        root_ = inode(sb + 64);
        if ((root_.mode & qbsys::kModeTypeMask) != qbsys::kModeDir) {
            say(image_, nullptr, "the root of the file system is not a folder");
            return false;
        }
        return true;
    }

    void checkCrc(uint32_t want) {
        // Eight bytes a step: table k gives the effect of a byte followed by k more.
        uint32_t* const t = (uint32_t*)b_.frames;
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        for (uint32_t n = 0; n < 7 * 256; ++n)
            t[n + 256] = (t[n] >> 8) ^ t[t[n] & 0xFF];
        uint32_t crc = 0xFFFFFFFFu;
        auto word = [](const uint8_t* q) {
            return (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16 | (uint32_t)q[3] << 24;
        };
        auto update = [&](const uint8_t* q, uint32_t len) {
            for (; len >= 8; len -= 8, q += 8) {
                uint32_t a = crc ^ word(q), b = word(q + 4);
                crc = t[7 * 256 + (a & 0xFF)] ^ t[6 * 256 + (a >> 8 & 0xFF)] ^ t[5 * 256 + (a >> 16 & 0xFF)] ^
                      t[4 * 256 + (a >> 24)] ^ t[3 * 256 + (b & 0xFF)] ^ t[2 * 256 + (b >> 8 & 0xFF)] ^
                      t[256 + (b >> 16 & 0xFF)] ^ t[b >> 24];
            }
            while (len--)
                crc = t[(crc ^ *q++) & 0xFF] ^ (crc >> 8);
        };
        // The checksum covers the file system from its superblock, with the checksum field
        // (bytes 32 to 35 of the superblock, inside the first piece) taken as zero.
        static const uint8_t kZero[4] = {0, 0, 0, 0};
        for (uint32_t off = sbOffset_; off < limit_;) {
            uint32_t n = limit_ - off < kDataWindow ? limit_ - off : kDataWindow;
            const uint8_t* p = at(data_, off, n);
            if (!p) {
                say(image_, nullptr, "cannot read the image");
                failed_ = true;
                return;
            }
            if (off == sbOffset_) {
                update(p, 32);
                update(kZero, 4);
                update(p + 36, n - 36);
            } else {
                update(p, n);
            }
            off += n;
        }
        if ((crc ^ 0xFFFFFFFFu) != want) {
            say(image_, nullptr,
                "the file system's checksum does not match (damaged image); extracting what is there");
            failed_ = true;
        }
    }

    // --- the tree ---
    int extract() {
        if (!superblock()) return 1;
        if (qbsys::mkdir(dir_, 0700) < 0) {
            say(dir_, nullptr, "cannot create the folder (it must not exist yet)");
            return 1;
        }
        long dfd = qbsys::open(dir_, qbsys::kRdOnly | qbsys::kDirectory | qbsys::kNoFollow);
        if (dfd < 0 || qbsys::fchdir((int)dfd) < 0) {
            if (dfd >= 0) qbsys::close((int)dfd);
            say(dir_, nullptr, "cannot enter the folder");
            return 1;
        }
        qbsys::close((int)dfd);
        asRoot_ = qbsys::geteuid() == 0;
        // Each entry takes at least 16 bytes of the file system: more means folders are shared.
        budget_ = limit_ / 16 + 1;

        b_.path[0] = 0;
        depth_ = 0;
        if (!enter(root_, 0)) {
            b_.path[0] = 0;
            finishFolder(root_.mode, root_.uid, root_.gid);
        }
        while (depth_) {
            Frame& f = b_.frames[depth_ - 1];
            if (f.next >= f.end) {
                b_.path[f.pathLen] = 0;
                finishFolder(f.mode, f.uid, f.gid);
                --depth_;
                if (depth_) b_.path[b_.frames[depth_ - 1].pathLen] = 0;
                continue;
            }
            entry(f);
        }
        return failed_ ? 1 : 0;
    }

    // Pushes a folder whose entries are to be read; false when it has none to read.
    bool enter(const Inode& d, uint16_t pathLen) {
        if (d.size == 0) return false;
        if (d.offset == 0 || d.offset > limit_ || d.size > limit_ - d.offset) {
            entryFailed("folder entries outside the file system");
            return false;
        }
        for (uint32_t i = 0; i < depth_; ++i)
            if (b_.frames[i].start == d.offset) {
                entryFailed("folder contains itself");
                return false;
            }
        if (depth_ >= kMaxDepth) {
            entryFailed("folders nested too deep");
            return false;
        }
        Frame& f = b_.frames[depth_++];
        f.next = d.offset;
        f.end = d.offset + d.size;
        f.start = d.offset;
        f.pathLen = pathLen;
        f.mode = (uint16_t)d.mode;
        f.uid = (uint16_t)d.uid;
        f.gid = (uint8_t)d.gid;
        return true;
    }

    void stopAll() {
        for (uint32_t i = 0; i < depth_; ++i)
            b_.frames[i].next = b_.frames[i].end;
    }

    // Reads the next entry of folder f and extracts it.
    void entry(Frame& f) {
        b_.path[f.pathLen] = 0;
        if (budget_-- == 0) {
            entryFailed("more entries than the file system can hold (folders shared or looped); stopping");
            stopAll();
            return;
        }
        const uint8_t* p = f.end - f.next >= 12 ? at(entries_, f.next, 12) : nullptr;
        if (!p) {
            entryFailed("folder entries outside the file system or its folder");
            f.next = f.end;
            return;
        }
        Inode i = inode(p);
        uint32_t nameAt = f.next + 12;
        if (i.nameLen > f.end - nameAt) {
            entryFailed("entry runs past the end of its folder");
            f.next = f.end;
            return;
        }
        f.next = nameAt + i.nameLen;
        const uint8_t* name = at(entries_, nameAt, i.nameLen);
        if (!name && i.nameLen) {
            entryFailed("entry name outside the file system");
            return;
        }
        uint32_t len = 0;
        while (len < i.nameLen && name[len])
            ++len;
        const char* why = nullptr;
        if (len == 0)
            why = "entry with an empty name skipped";
        else if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.'))
            why = "entry named \".\" or \"..\" skipped";
        for (uint32_t k = 0; !why && k < len; ++k)
            if (name[k] == '/') why = "entry name holding \"/\" skipped";
        for (uint32_t k = len; !why && k < i.nameLen; ++k)
            if (name[k]) why = "entry name holding NUL skipped";
        uint32_t base = f.pathLen ? f.pathLen + 1u : 0u;
        if (!why && base + len >= kPathMax) why = "path too long, entry skipped";
        if (why) {
            entryFailed(why);
            return;
        }
        if (f.pathLen) b_.path[f.pathLen] = '/';
        copyBytes(b_.path + base, name, len);
        b_.path[base + len] = 0;
        uint16_t pathLen = (uint16_t)(base + len);

        switch (i.mode & qbsys::kModeTypeMask) {
        case qbsys::kModeDir:
            if (qbsys::mkdir(b_.path, 0700) < 0) {
                entryFailed(
                    "cannot create the folder (a second entry of that name?); its entries are skipped");
                return;
            }
            if (!enter(i, pathLen)) finishFolder(i.mode, i.uid, i.gid);
            return;
        case qbsys::kModeRegular:
            regular(i);
            return;
        case qbsys::kModeLink:
            link(i);
            return;
        case qbsys::kModeChar:
        case qbsys::kModeBlock:
        case qbsys::kModeFifo:
        case qbsys::kModeSocket:
            node(i);
            return;
        default:
            entryFailed("entry of an unknown kind skipped");
        }
    }

    void setOwner(const Inode& i) {
        if (asRoot_ && qbsys::lchown(b_.path, i.uid, i.gid) < 0) entryFailed("cannot set the owner");
    }
    void setMode(unsigned mode) {
        if (qbsys::chmod(b_.path, mode & 07777) < 0) entryFailed("cannot set the mode");
    }
    // Owner first: changing it clears the setuid and setgid bits.
    void finishFolder(unsigned mode, unsigned uid, unsigned gid) {
        if (!b_.path[0]) {
            b_.path[0] = '.';
            b_.path[1] = 0;
        }
        Inode i{mode, uid, 0, gid, 0, 0};
        setOwner(i);
        setMode(mode);
        if (b_.path[0] == '.' && !b_.path[1]) b_.path[0] = 0;
    }

    // Inflates block n of a file whose block pointers start at ptrs into b_.out; want is the size
    // the block must have. *prev is where the block starts and becomes where the next one starts.
    bool block(uint32_t ptrs, uint32_t n, uint32_t* prev, uint32_t want) {
        const uint8_t* p = at(pointers_, ptrs + 4 * n, 4);
        if (!p) {
            entryFailed("block pointer outside the file system");
            return false;
        }
        uint32_t end = u32(p);
        if (end < *prev) {
            entryFailed("block pointer going backwards");
            return false;
        }
        if (end > limit_) {
            entryFailed("block outside the file system");
            return false;
        }
        uint32_t len = end - *prev;
        if (len == 0) {
            // A hole.
            for (uint32_t k = 0; k < want; ++k)
                b_.out[k] = 0;
            return true;
        }
        if (len > kMaxCompressed) {
            entryFailed("compressed block too long");
            return false;
        }
        const uint8_t* src = at(data_, *prev, len);
        if (!src) {
            entryFailed("block outside the file system");
            return false;
        }
        long r = inflateZlib(src, len, b_.out, kBlockSize);
        if (r < 0) {
            entryFailed("damaged block: ", inflateErrorText(r));
            return false;
        }
        if ((uint32_t)r != want) {
            entryFailed("damaged block: it holds a different number of bytes than the file needs");
            return false;
        }
        *prev = end;
        return true;
    }

    void regular(const Inode& i) {
        long fd =
            qbsys::open(b_.path, qbsys::kWrOnly | qbsys::kCreat | qbsys::kExcl | qbsys::kNoFollow, 0600);
        if (fd < 0) {
            entryFailed("cannot create the file (a second entry of that name?)");
            return;
        }
        uint32_t blocks = (i.size + kBlockSize - 1) / kBlockSize;
        bool ok = true;
        if (blocks && (i.offset == 0 || i.offset > limit_ || blocks * 4 > limit_ - i.offset)) {
            entryFailed("block pointers outside the file system");
            ok = false;
        }
        uint32_t prev = i.offset + blocks * 4;
        for (uint32_t n = 0; ok && n < blocks; ++n) {
            uint32_t want = i.size - n * kBlockSize < kBlockSize ? i.size - n * kBlockSize : kBlockSize;
            ok = block(i.offset, n, &prev, want);
            if (!ok) break;
            const uint8_t* d = b_.out;
            uint32_t left = want;
            while (left) {
                long r = qbsys::write((int)fd, d, left);
                if (r == -qbsys::kEintr) continue;
                if (r <= 0) {
                    entryFailed("cannot write the file (device full?)");
                    ok = false;
                    break;
                }
                d += r;
                left -= (uint32_t)r;
            }
        }
        qbsys::close((int)fd);
        // A file cut short keeps mode 0600 and its extractor's owner: it is not what the image holds.
        if (!ok) return;
        setOwner(i);
        setMode(i.mode);
    }

    void link(const Inode& i) {
        if (i.size == 0 || i.size >= kBlockSize) {
            entryFailed("symbolic link with an impossible target length");
            return;
        }
        uint32_t prev = i.offset + 4;
        if (i.offset == 0 || i.offset > limit_ - 4 || !block(i.offset, 0, &prev, i.size)) {
            if (i.offset == 0 || i.offset > limit_ - 4)
                entryFailed("symbolic link target outside the file system");
            return;
        }
        for (uint32_t k = 0; k < i.size; ++k)
            if (!b_.out[k]) {
                entryFailed("symbolic link target holding NUL");
                return;
            }
        b_.out[i.size] = 0;
        if (qbsys::symlink((const char*)b_.out, b_.path) < 0) {
            entryFailed("cannot create the symbolic link (a second entry of that name?)");
            return;
        }
        setOwner(i);
    }

    void node(const Inode& i) {
        unsigned type = i.mode & qbsys::kModeTypeMask;
        bool device = type == qbsys::kModeChar || type == qbsys::kModeBlock;
        if (qbsys::mknod(b_.path, type | 0600, device ? i.size : 0) < 0) {
            entryFailed("cannot create the node (a second entry of that name, or not root?)");
            return;
        }
        setOwner(i);
        setMode(i.mode);
    }

    int err_;
    const char* dir_ = "";
    const char* image_ = "";
    Buffers b_{};
    int fd_ = -1;
    bool big_ = false;
    uint32_t sbOffset_ = ~0u;
    uint32_t limit_ = 0;
    Window data_{};
    Window entries_{};
    Window pointers_{};
    uint32_t filePos_ = ~0u; // the image's file offset, when known
    Inode root_{};
    bool failed_ = false;
    bool asRoot_ = false;
    uint32_t budget_ = 0;
    uint32_t depth_ = 0;
};

// A tool started with descriptor 0, 1 or 2 closed would get it from its first open(): its
// messages would land in the image or in an extracted file.
void keepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (qbsys::fstatMode(fd) < 0) {
            long r = qbsys::open("/dev/null", qbsys::kRdWr);
            if (r >= 0 && r > 2) qbsys::close((int)r);
        }
}

} // namespace

int runUnc(int argc, char** argv, int out, int err) {
    keepStandardDescriptors();
    static const char kUsage[] = "usage: unc DIR IMAGE (extracts the cramfs file system of IMAGE into DIR, "
                                 "which must not exist)\n";
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] == 'h' && !argv[1][2]) {
        qbsys::put(out, kUsage);
        return 1;
    }
    if (argc != 3 || !argv[1][0] || !argv[2][0] || argv[1][0] == '-' || argv[2][0] == '-') {
        qbsys::put(err, kUsage);
        return 1;
    }
    Unc u(err);
    return u.run(argv[1], argv[2]);
}

size_t uncMemoryHighWater() {
    return gHighWater;
}

} // namespace qbrx

#ifdef QB_RECEIVER_TARGET
int qbToolMain(int argc, char** argv, char**) {
    return qbrx::runUnc(argc, argv, 1, 2);
}
#endif
