/*
 * Holds the steps that the flash tools share: status lines, process priority, block-wise erase and
 * copy, the wait for the flag file, and the start of the reboot program. Paths are put behind the
 * root from Ctx, so the same code can work inside a directory tree. Copying goes through Endpoint,
 * which hides whether a side is a flash device or a plain descriptor. Failures are reported as a
 * line on c.err, while progress goes to c.out.
 */
#include "tool.h"

#include "sys/sys.h"

namespace qbrx {

namespace {
constexpr int kPrioProcess = 0;
} // namespace

qbsys::Text at(const Ctx& c, const char* path) {
    qbsys::Text t;
    t.add(c.root).add(path);
    return t;
}

void progress(const Ctx& c, const char* tag, long percent) {
    qbsys::Text t;
    t.add("--- ").add(tag).add(" ").addDec(percent, 3).add(" %\n");
    qbsys::put(c.out, t);
}

void phaseEnd(const Ctx& c, const char* tag) {
    qbsys::Text t;
    t.add("--- ").add(tag).add(" END\n");
    qbsys::put(c.out, t);
}

void fail(const Ctx& c, const char* line) {
    qbsys::put(c.err, line);
}

Priority::Priority() {
    long raw = qbsys::getpriority(kPrioProcess, 0);
    // A successful result is 20 - nice and thus at least 1. For example, 20 means nice 0, and
    // raise then asks for -10. If the value is unknown, raise and restore do nothing, since there
    // would be nothing to return to.
    known_ = raw > 0;
    startNice_ = known_ ? 20 - raw : 0;
}

void Priority::raise() const {
    if (known_) qbsys::setpriority(kPrioProcess, 0, (int)(startNice_ - 10));
}

void Priority::restore() const {
    if (known_) qbsys::setpriority(kPrioProcess, 0, (int)startNice_);
}

long Endpoint::read(void* buf, size_t n) const {
    for (;;) {
        long r = dev ? qbhal::read(*dev, buf, n) : qbsys::read(fd, buf, n);
        if (r != -qbsys::kEintr) return r;
    }
}

long Endpoint::write(const void* buf, size_t n) const {
    for (;;) {
        long r = dev ? qbhal::write(*dev, buf, n) : qbsys::write(fd, buf, n);
        if (r != -qbsys::kEintr) return r;
    }
}

void erasePartition(const Ctx& c, qbhal::Device& d, const qbhal::MtdInfoUser& info, const char* tag,
                    const char* eraseFailLine) {
    qbhal::EraseInfoUser e;
    e.length = info.erasesize;
    for (e.start = 0; e.start < info.size; e.start += info.erasesize) {
        // The percentage is that of the block about to be erased: with eight equal blocks the
        // lines show 0, 12, 25 and so on up to 87, never 100.
        progress(c, tag, (long)(uint32_t)(e.start * 100u / info.size));
        if (qbhal::memErase(d, &e) < 0) fail(c, eraseFailLine);
        // With 0x20000-byte blocks, a start of 0xFFFE0000 would wrap to 0 and the loop would erase
        // everything again.
        if (e.start + info.erasesize < e.start) break; // last block at the top of the address space
    }
}

// Copies until the source reports its end. A short read is passed on as a smaller chunk, but a
// short write counts as a failure. The total must not be 0, as it is the divisor for the
// percentage.
bool copyInEraseBlocks(const Ctx& c, const Endpoint& src, const Endpoint& dst, uint32_t blockSize,
                       int32_t total, const CopyLines& lines) {
    void* buf = qbsys::mapAnon(blockSize);
    if (!buf) {
        fail(c, "\n*** OUT OF MEMORY!\n");
        return false;
    }
    bool ok = true;
    int32_t remaining = total;
    for (;;) {
        long r = src.read(buf, blockSize);
        if (r < 0) {
            fail(c, lines.readFail);
            ok = false;
            break;
        }
        if (r == 0) break;
        long w = dst.write(buf, (size_t)r);
        if (w != r) {
            fail(c, lines.writeFail);
            ok = false;
            break;
        }
        remaining -= (int32_t)w;
        // Signed 32-bit arithmetic: the application reads the same numbers.
        int32_t done = (int32_t)((uint32_t)(total - remaining) * 100u);
        progress(c, lines.tag, (long)(done / total));
    }
    qbsys::unmap(buf, blockSize);
    return ok;
}

bool waitForFlagFile(const Ctx& c) {
    qbsys::Text goc = at(c, "/tmp/goc");
    unsigned waited = 0;
    for (;;) {
        long fd = qbsys::open(goc.str(), qbsys::kRdOnly);
        if (fd >= 0) {
            qbsys::close((int)fd);
            return true;
        }
        // When the parent exits, the process gets a new one and the number changes. A starting
        // value of 1 or less tells nothing, so the test is then left out.
        if (c.startPpid > 1 && qbsys::getppid() != c.startPpid) {
            fail(c, "\n*** SESSION GONE!\n");
            return false;
        }
        // Only the requested sleeps are counted. With a poll of 500 and a limit of 2000, the file
        // is tried five times.
        if (waited >= c.flagWaitLimitMs) {
            fail(c, "\n*** GOC WAIT TIMEOUT!\n");
            return false;
        }
        qbsys::sleepMs(c.flagPollMs);
        waited += c.flagPollMs;
    }
}

int rebootStep(const Ctx& c) {
    qbsys::put(c.out, "\n--- REBOOT ---\n\n");
    qbsys::sleepMs(c.rebootPauseMs);
    qbsys::Text rb = at(c, "/tmp/rb");
    char arg0[] = "/tmp/rb";
    char* argv[] = {arg0, nullptr};
    char* noEnv[] = {nullptr};
    long pid = qbsys::fork();
    if (pid == 0) {
        qbsys::execve(rb.str(), argv, c.envp ? c.envp : noEnv);
        // Reached only if execve failed; without it the child would carry on as a second copy of
        // the tool.
        qbsys::exit(127);
    }
    if (pid > 0) {
        int status;
        while (qbsys::waitpid(pid, &status, 0) == -qbsys::kEintr) {
        }
    }
    return 0;
}

long sizeOf(int fd) {
    long end = qbsys::lseek(fd, 0, qbsys::kSeekEnd);
    if (end < 0) return end;
    long r = qbsys::lseek(fd, 0, qbsys::kSeekSet);
    return r < 0 ? r : end;
}

} // namespace qbrx
