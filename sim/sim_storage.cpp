#include "sim_storage.h"

#include "sim_receiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qb::sim {

namespace {

// Shell functions of the login shell. A node is present when its file exists; a node holds a
// file system when $S/usb-NODE exists (its content); $S/mounted names the node mounted on /mnt/usb.
const char* kProfilePart = R"SH(
# --- storage: the USB stick's mount, umount and dd ---
S=/.sim-storage
U=/dev/scsi/host0/bus0/target0/lun0
sim_node() { case "$1" in "$U/disc") echo disc ;; "$U/part1") echo part1 ;; *) echo ;; esac; }
# /proc/mounts as a 2.6 kernel lists the stick (its sd names, not the devfs path), when the root's
# /proc is not the machine's own.
sim_mounts() {
	[ -e /proc/self ] && return 0
	{
		echo "rootfs / rootfs rw 0 0"
		echo "/dev/mtdblock/3 / cramfs ro 0 0"
		case "$(cat $S/mounted 2>/dev/null)" in disc) echo "/dev/sda /mnt/usb ext3 rw 0 0" ;; part1) echo "/dev/sda1 /mnt/usb ext3 rw 0 0" ;; esac
		[ -f $S/also-mounted ] && cat $S/also-mounted
	} > /proc/mounts
	return 0
}
mount() {
	n=$(sim_node "$1")
	if [ $# -ne 2 ] || [ -z "$n" ] || [ "$2" != /mnt/usb ]; then busybox mount "$@"; return; fi
	if [ ! -e "$1" ]; then echo "mount: mounting $1 on $2 failed: No such file or directory"; return 255; fi
	if [ -s $S/mounted ]; then echo "mount: mounting $1 on $2 failed: Device or resource busy"; return 255; fi
	if [ -e $S/fault-mount ]; then echo "mount: mounting $1 on $2 failed: No such device"; return 255; fi
	if [ ! -d $S/usb-$n ]; then echo "mount: mounting $1 on $2 failed: Invalid argument"; return 255; fi
	busybox mount -o bind $S/usb-$n /mnt/usb && echo $n > $S/mounted && sim_mounts
}
umount() {
	n=$(sim_node "$1")
	[ "$1" = /mnt/usb ] && [ $# -eq 1 ] && n=$(cat $S/mounted 2>/dev/null) && [ -n "$n" ] && set -- "$U/$n"
	if [ $# -ne 1 ] || [ -z "$n" ]; then busybox umount "$@"; return; fi
	if [ ! -e "$1" ]; then echo "umount: can't unmount $1: No such file or directory"; return 1; fi
	if [ "$(cat $S/mounted 2>/dev/null)" != "$n" ]; then echo "umount: can't unmount $1: Invalid argument"; return 1; fi
	if [ -e $S/fault-busy ]; then echo "umount: can't unmount /mnt/usb: Device or resource busy"; return 1; fi
	busybox umount /mnt/usb && : > $S/mounted && sim_mounts
}
dd() {
	of=
	for a in "$@"; do case "$a" in of=*) of=${a#of=} ;; esac; done
	n=$(sim_node "$of")
	if [ -z "$n" ]; then busybox dd "$@"; return; fi
	if [ ! -e "$of" ]; then echo "dd: can't open '$of': No such file or directory"; return 1; fi
	if [ -e $S/fault-dd ]; then echo "dd: error writing '$of': Input/output error"; echo "0+0 records in"; echo "0+0 records out"; return 1; fi
	# zeros over the start of the device: partition table and file systems gone
	rm -rf $S/usb-disc $S/usb-part1
	[ "$n" = disc ] && rm -f "$U/part1"
	echo "512+0 records in"
	echo "512+0 records out"
	echo "262144 bytes (256.0KB) copied, 0.061045 seconds, 4.1MB/s"
}
)SH";

// The old interactive sfdisk: one question per partition, then the write question.
const char* kSfdisk = R"SH(#!/bin/sh
S=/.sim-storage
U=/dev/scsi/host0/bus0/target0/lun0
dev="$1"
if [ "$dev" != "$U/disc" ] || [ ! -e "$dev" ]; then
	echo ""
	echo "$dev: No such file or directory"
	echo ""
	echo "sfdisk: cannot open $dev read-write"
	exit 1
fi
echo "Checking that no-one is using this disk right now ..."
echo "OK"
echo ""
echo "Disk $dev: 1017 cylinders, 125 heads, 62 sectors/track"
echo "Old situation:"
echo "No partitions found"
echo "Input in the following format; absent fields get a default value."
echo "<start> <size> <type [E,S,L,X,hex]> <bootable [-,*]> <c,h,s> <c,h,s>"
echo "Usually you only need to specify <start> and <size> (and perhaps <type>)."
echo ""
for p in 1 2 3 4; do
	printf '%s' "$U/part$p :"
	read -r answer || exit 1
	if [ $p = 1 ]; then
		echo "$U/part1          0+   1016    1017-   3937252+  83  Linux"
	else
		echo "$U/part$p          0       -       0          0    0  Empty"
	fi
done
echo "New situation:"
echo "No partitions found"
printf 'Do you want to write this to disk? [ynq] '
read -r answer || exit 1
case "$answer" in
y|Y) ;;
q|Q) echo "Quitting - nothing changed"; exit 0 ;;
*) echo "Quitting - nothing changed"; exit 0 ;;
esac
if [ -e $S/fault-sfdisk ]; then
	echo "sfdisk: write error on $dev - cannot write block 0"
	exit 1
fi
rm -rf $S/usb-disc $S/usb-part1
[ -e "$U/part1" ] || mknod "$U/part1" b 60 1
echo "Successfully wrote the new partition table"
echo ""
echo "Re-reading the partition table ..."
exit 0
)SH";

// mke2fs of old receivers: a whole device is questioned first; -q prints nothing more.
const char* kMkfs = R"SH(#!/bin/sh
S=/.sim-storage
U=/dev/scsi/host0/bus0/target0/lun0
[ "$1" = -q ] && shift
dev="$1"
case "$dev" in "$U/disc") n=disc ;; "$U/part1") n=part1 ;; *) n= ;; esac
if [ -z "$n" ] || [ ! -e "$dev" ]; then
	echo "mke2fs 1.38 (30-Jun-2005)"
	echo "Could not stat $dev --- No such file or directory"
	echo ""
	echo "The device apparently does not exist; did you specify it correctly?"
	exit 1
fi
if [ "$(cat $S/mounted 2>/dev/null)" = "$n" ]; then
	echo "$dev is mounted; will not make a filesystem here!"
	exit 1
fi
if [ $n = disc ]; then
	echo "$dev is entire device, not just one partition!"
	printf 'Proceed anyway? (y,n) '
	read -r answer || exit 1
	case "$answer" in y|Y) ;; *) exit 1 ;; esac
fi
if [ -e $S/fault-mkfs ]; then
	echo "Warning: could not erase sector 2: Attempt to write block from filesystem resulted in short write"
	echo "$dev: Input/output error while setting up superblock"
	exit 1
fi
rm -rf $S/usb-disc $S/usb-part1
[ $n = disc ] && rm -f "$U/part1"
mkdir -p $S/usb-$n/lost+found
exit 0
)SH";

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions perms) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw SimError("cannot write " + path.toStdString());
    f.close();
    f.setPermissions(perms);
}

const QFileDevice::Permissions kExec = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;
const QFileDevice::Permissions kPlain =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther;

QString state(const QString& root) {
    return root + kStorageState;
}

// The stick's nodes are block devices of a major number for local use (no driver answers it on
// the machine the tests run on), so a check by device numbers sees them as a receiver's kernel
// does; /dev/sda and /dev/sda1 are the same devices under their sd names.
constexpr unsigned kStickMajor = 60;

void makeBlockNode(const QString& path, unsigned minor) {
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mknod(QFile::encodeName(path).constData(), S_IFBLK | 0660, makedev(kStickMajor, minor)) < 0)
        throw SimError("usb stick: mknod " + path.toStdString() + ": " + std::strerror(errno));
}

// What the login shell's sim_mounts writes, for a state set from here.
void writeMounts(const QString& root) {
    if (QFileInfo::exists(root + "/proc/self")) return; // the machine's own /proc
    QByteArray text = "rootfs / rootfs rw 0 0\n/dev/mtdblock/3 / cramfs ro 0 0\n";
    QFile m(state(root) + "/mounted");
    const QByteArray node = m.open(QIODevice::ReadOnly) ? m.readAll().trimmed() : QByteArray();
    if (node == "disc") text += "/dev/sda /mnt/usb ext3 rw 0 0\n";
    if (node == "part1") text += "/dev/sda1 /mnt/usb ext3 rw 0 0\n";
    QFile also(state(root) + "/also-mounted");
    if (also.open(QIODevice::ReadOnly)) text += also.readAll();
    writeFile(root + "/proc/mounts", text, kPlain);
}

void unmountStick(const QString& root) {
    const QByteArray point = QFile::encodeName(root + "/mnt/usb");
    // Stacked mounts go one by one.
    for (int i = 0; i < 8 && ::umount2(point.constData(), MNT_DETACH) == 0; ++i) {
    }
    writeFile(state(root) + "/mounted", {}, kPlain);
    writeMounts(root);
}

} // namespace

QByteArray storageProfile() {
    return kProfilePart;
}

void installStorage(const QString& root) {
    QDir().mkpath(state(root));
    QDir().mkpath(root + "/dev/scsi/host0/bus0/target0/lun0");
    writeFile(root + "/sbin/sfdisk", kSfdisk, kExec);
    writeFile(root + "/sbin/mkfs.ext3", kMkfs, kExec);
    writeFile(state(root) + "/mounted", {}, kPlain);
    makeBlockNode(root + "/dev/sda", 0);
    makeBlockNode(root + "/dev/sda1", 1);
    writeMounts(root);
}

bool validUsbStickState(const QString& s) {
    return s == "none" || s == "blank" || s == "disc" || s == "part1";
}

void setUsbStick(const QString& root, const QString& s, bool mounted) {
    if (!validUsbStickState(s)) throw SimError("usb stick: unknown state " + s.toStdString());
    unmountStick(root);
    const QString st = state(root);
    QDir(st + "/usb-disc").removeRecursively();
    QDir(st + "/usb-part1").removeRecursively();
    QFile::remove(root + kUsbDisc);
    QFile::remove(root + kUsbPart1);
    if (s == "none") return;
    makeBlockNode(root + kUsbDisc, 0);
    if (s == "part1") makeBlockNode(root + kUsbPart1, 1);
    if (s == "blank") return;
    const QString fs = st + "/usb-" + s;
    QDir().mkpath(fs + "/lost+found");
    if (!mounted) return;
    if (::mount(QFile::encodeName(fs).constData(), QFile::encodeName(root + "/mnt/usb").constData(), nullptr,
                MS_BIND, nullptr) < 0)
        throw SimError(std::string("usb stick: bind mount: ") + std::strerror(errno));
    writeFile(st + "/mounted", s.toLatin1() + '\n', kPlain);
    writeMounts(root);
}

void setStickAlsoMounted(const QString& root, const QString& mountPoint) {
    const QString path = state(root) + "/also-mounted";
    if (mountPoint.isEmpty())
        QFile::remove(path);
    else
        writeFile(path, "/dev/sda1 " + mountPoint.toLatin1() + " ext3 rw 0 0\n", kPlain);
    writeMounts(root);
}

QString usbMountedNode(const QString& root) {
    QFile f(state(root) + "/mounted");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).trimmed();
}

QString stickBackingPath(const QString& root, const QString& receiverPath) {
    if (!receiverPath.startsWith("/mnt/usb/") || !usbMountedNode(root).isEmpty()) return root + receiverPath;
    for (const char* n : {"disc", "part1"}) {
        const QString fs = state(root) + "/usb-" + n;
        if (QFileInfo(fs).isDir()) return fs + receiverPath.mid(8);
    }
    return root + receiverPath;
}

void setStorageFault(const QString& root, const QString& fault, bool on) {
    if (fault != "busy" && fault != "dd" && fault != "sfdisk" && fault != "mkfs" && fault != "mount")
        throw SimError("storage: unknown fault " + fault.toStdString());
    const QString path = state(root) + "/fault-" + fault;
    if (on)
        writeFile(path, {}, kPlain);
    else
        QFile::remove(path);
}

} // namespace qb::sim
