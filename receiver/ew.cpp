// ew: writes a flash image. Erases the whole of /dev/mtd/3 (which spans /dev/mtd/0), writes
// /tmp/img into /dev/mtd/0, then the reboot.
#include "sys/sys.h"
#include "tool.h"

namespace qbrx {

// The length its cramfs superblock gives the image's cramfs part (a squashfs part may follow); 0
// when the image does not say. The magic tells the byte order. Leaves the file at offset 0.
static unsigned long cramfsLength(int fd) {
    unsigned char sb[12];
    long got = qbsys::read(fd, sb, sizeof sb);
    qbsys::lseek(fd, 0, 0);
    if (got != (long)sizeof sb) return 0;
    const unsigned long le0 = sb[0] | (sb[1] << 8) | (sb[2] << 16) | ((unsigned long)sb[3] << 24);
    const unsigned long be0 = ((unsigned long)sb[0] << 24) | (sb[1] << 16) | (sb[2] << 8) | sb[3];
    bool little;
    if (le0 == 0x28cd3d45UL)
        little = true;
    else if (be0 == 0x28cd3d45UL)
        little = false;
    else
        return 0;
    auto word = [&](int at) -> unsigned long {
        const unsigned char* b = sb + at;
        return little ? (b[0] | (b[1] << 8) | (b[2] << 16) | ((unsigned long)b[3] << 24))
                      : (((unsigned long)b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
    };
    if ((word(8) & 1UL) == 0) return 0;
    return word(4);
}

int runEw(Ctx& c) {
    // The application disconnects after the last write line: the hang-up must not stop us.
    qbsys::ignoreSignal(qbsys::kSigHup);
    qbsys::ignoreSignal(qbsys::kSigPipe);
    c.startPpid = qbsys::getppid();
    Priority prio;

    long img = qbsys::open(at(c, "/tmp/img").str(), qbsys::kRdOnly);
    if (img < 0) {
        fail(c, "\n*** IMG OPEN ERROR!\n");
        return 1;
    }
    long size = sizeOf((int)img);
    if (size <= 0) {
        fail(c, size == 0 ? "\n*** IMG SIZE=0!\n" : "\n*** IMG READ ERROR!\n");
        qbsys::close((int)img);
        return 1;
    }

    // An image cut short on its way (a transfer broken off yet reported whole) must never reach the
    // flash: its cramfs part says how long it is when flag bit 0 is set.
    if ((unsigned long)size < cramfsLength((int)img)) {
        fail(c, "\n*** IMG TOO SHORT!\n");
        qbsys::close((int)img);
        return 1;
    }

    // Everything that can refuse the image is checked before the erase.
    qbhal::Device dev;
    qbhal::MtdInfoUser info;
    if (qbhal::open(dev, at(c, "/dev/mtd/0").str(), qbsys::kRdWr) < 0) {
        fail(c, "\n*** MTD WRITE OPEN ERROR!\n");
        qbsys::close((int)img);
        return 1;
    }
    long r = qbhal::memGetInfo(dev, &info);
    qbhal::close(dev);
    if (r < 0 || info.erasesize == 0) {
        fail(c, "\n*** MTD GETINFO ERROR!\n");
        qbsys::close((int)img);
        return 1;
    }
    if ((unsigned long)size > info.size) {
        fail(c, "\n*** IMG TOO BIG!\n");
        qbsys::close((int)img);
        return 1;
    }

    qbhal::Device all;
    if (qbhal::open(all, at(c, "/dev/mtd/3").str(), qbsys::kRdWr) < 0) {
        fail(c, "\n*** MTD OPEN ERROR!\n");
        qbsys::close((int)img);
        return 1;
    }
    if (qbhal::memGetInfo(all, &info) < 0 || info.erasesize == 0) {
        fail(c, "\n*** MTD GETINFO ERROR!\n");
        qbhal::close(all);
        qbsys::close((int)img);
        return 1;
    }
    erasePartition(c, all, info, "Ew", "\n*** MTD ERASE FAILURE!\n");
    progress(c, "Ew", 100);
    qbhal::close(all);

    prio.raise();
    if (qbhal::open(dev, at(c, "/dev/mtd/0").str(), qbsys::kRdWr) < 0) {
        fail(c, "\n*** MTD WRITE OPEN ERROR!\n");
        qbsys::close((int)img);
        return 1;
    }
    bool ok = false;
    if (qbhal::memGetInfo(dev, &info) < 0 || info.erasesize == 0) {
        fail(c, "\n*** MTD GETINFO ERROR!\n");
    } else {
        Endpoint from{nullptr, (int)img};
        Endpoint to{&dev, -1};
        if (copyInEraseBlocks(c, from, to, info.erasesize, (int32_t)size,
                              CopyLines{"Wr", "\n*** IMG READ ERROR!\n", "\n*** MTD WRITE ERROR!\n"})) {
            progress(c, "Wr", 100);
            ok = true;
        }
    }
    prio.restore();
    qbhal::close(dev);
    qbsys::close((int)img);
    if (!ok) return 1;
    return rebootStep(c);
}

} // namespace qbrx

#ifdef QB_RECEIVER_TARGET
int qbToolMain(int, char**, char** envp) {
    qbrx::Ctx c;
    c.envp = envp;
    return qbrx::runEw(c);
}
#endif
