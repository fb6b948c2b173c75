// Flash partitions (MTD character devices) and the front-processor device.
// A character device gets the real requests; a regular file (the simulator's device file) gets
// an emulation: partitions are files, /dev/mtd/N.info gives the erase size (and for a node that
// spans others, "spans=a,b"), N.fail-erase lists block numbers whose erase fails, N.short-write
// holds a byte offset at which a write comes up short. Erase fills with 0xFF; a write can only
// clear bits (new = old AND data), as on NOR flash.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qbhal {

// Linux MTD user interface, struct mtd_info_user (32 bytes).
struct MtdInfoUser {
    uint8_t type;
    uint8_t pad0[3];
    uint32_t flags;
    uint32_t size;      // bytes in the partition
    uint32_t erasesize; // bytes in one erase block
    uint32_t writesize; // oobblock on older kernels
    uint32_t oobsize;
    uint32_t ecctype; // padding on newer kernels
    uint32_t eccsize;
};

// struct erase_info_user
struct EraseInfoUser {
    uint32_t start;
    uint32_t length;
};

static_assert(sizeof(MtdInfoUser) == 32, "mtd_info_user is 32 bytes");
static_assert(sizeof(EraseInfoUser) == 8, "erase_info_user is 8 bytes");

// ioctl request numbers. The direction bits and the size field differ between architectures.
constexpr uint32_t iocPowerPc(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size) {
    // PowerPC: 3 direction bits (1 none, 2 read, 4 write) above a 13-bit size.
    return (dir << 29) | (size << 16) | (type << 8) | nr;
}
constexpr uint32_t iocGeneric(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size) {
    // x86, ARM and most others: 2 direction bits (1 write, 2 read) above a 14-bit size.
    return (dir << 30) | (size << 16) | (type << 8) | nr;
}

constexpr uint32_t kMemGetInfoPowerPc = iocPowerPc(2, 'M', 1, sizeof(MtdInfoUser));
constexpr uint32_t kMemErasePowerPc = iocPowerPc(4, 'M', 2, sizeof(EraseInfoUser));
constexpr uint32_t kMemGetInfoGeneric = iocGeneric(2, 'M', 1, sizeof(MtdInfoUser));
constexpr uint32_t kMemEraseGeneric = iocGeneric(1, 'M', 2, sizeof(EraseInfoUser));

#if defined(__powerpc__) || defined(__PPC__)
constexpr uint32_t kMemGetInfo = kMemGetInfoPowerPc;
constexpr uint32_t kMemErase = kMemErasePowerPc;
static_assert(kMemGetInfo == 0x40204D01 && kMemErase == 0x80084D02, "PowerPC MTD requests");
#else
constexpr uint32_t kMemGetInfo = kMemGetInfoGeneric;
constexpr uint32_t kMemErase = kMemEraseGeneric;
#endif

// Front-processor reboot request (no argument).
constexpr uint32_t kFpIoctlReboot = 2;

// MTD type and flags that the emulation reports (NOR flash).
constexpr uint8_t kMtdNorFlash = 3;
constexpr uint32_t kMtdCapNorFlash = 0xC00;

struct Device {
    int fd = -1;
    bool emulated = false;
    char path[160];
};

// Opens a device node; returns the descriptor or -errno.
long open(Device& d, const char* path, int flags);
long close(Device& d);
long read(Device& d, void* buf, size_t n);
long write(Device& d, const void* buf, size_t n);
long rewind(Device& d);
long memGetInfo(Device& d, MtdInfoUser* info);
long memErase(Device& d, const EraseInfoUser* erase);
long fpReboot(Device& d);

} // namespace qbhal
