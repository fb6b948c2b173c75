#pragma once

// The receiver's storage: the USB stick (its device nodes, file system on the whole device or on
// its first partition, mounted on /mnt/usb or not) and the hard disk at /hdd. The program's shell
// lines for them (mount, umount, dd, sfdisk, mkfs.ext3; ls and df) answer as the receiver's
// busybox and tools do.

#include <QByteArray>
#include <QString>

namespace qb::sim {

// The stick's nodes on the receiver.
inline constexpr const char* kUsbDisc = "/dev/scsi/host0/bus0/target0/lun0/disc";
inline constexpr const char* kUsbPart1 = "/dev/scsi/host0/bus0/target0/lun0/part1";
// Inside the root: the stick's file systems and its state, which the emulations keep.
inline constexpr const char* kStorageState = "/.sim-storage";

// The login shell's functions for mount, umount and dd (busybox runs its applets before PATH).
QByteArray storageProfile();
// /sbin/sfdisk, /sbin/mkfs.ext3 and the state folder, into a freshly built root.
void installStorage(const QString& root);

// The stick as newly inserted (what it held is gone): "none" (no stick), "blank" (no partition
// table, no file system), "disc" (a file system on the whole device), "part1" (one partition
// with a file system); mounted on /mnt/usb when it has a file system and mounted is set.
void setUsbStick(const QString& root, const QString& state, bool mounted);
bool validUsbStickState(const QString& state);
// Where a receiver path under /mnt/usb lies while the stick is not mounted (its file system
// folder), so a scenario can fill the stick before the program mounts it; path itself otherwise.
QString stickBackingPath(const QString& root, const QString& receiverPath);
// The stick's first partition mounted at mountPoint too, under its sd name (a USB disk the
// receiver mounted as /hdd): /proc/mounts lists it and no umount of the devfs node takes it
// away. Empty: no such mount.
void setStickAlsoMounted(const QString& root, const QString& mountPoint);
// The node mounted on /mnt/usb ("disc", "part1"), empty when none.
QString usbMountedNode(const QString& root);
// Failures and refusals: "busy" (umount of the stick says busy and it stays mounted), "dd",
// "sfdisk", "mkfs" (that step fails): on when on is set.
void setStorageFault(const QString& root, const QString& fault, bool on);

} // namespace qb::sim
