#pragma once

// Checks of the backup archives before anything of them goes to the receiver.
#include "archive/ktZip.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace qb {

// Partition sizes by number, from the lines of /proc/mtd ("mtd0: 00600000 00020000 "name"");
// lines of another shape (the header, the command's echo) are passed over.
std::map<int, qint64> ParseProcMtd(const std::vector<std::string>& lines);

// Why an extracted flash backup archive must not be written back, in words for the error box;
// empty when cimg and jimg came out whole into folder, cimg holds "Compressed ROMFS" at byte 16
// and each fits its partition (a size of 0 or less: the partition's size is unknown).
QString FlashArchiveProblem(const ExtractReport& report, const QString& folder, qint64 cramfsPartition,
                            qint64 jffsPartition);

// Why the entries a restore uses must not even be unpacked, from the archive's local headers
// (TUnZip::List): each used entry once, its claimed size within its bound, and all of them within
// the PC's free space (freeBytes < 0: unknown, refused). Empty when they may be unpacked.
QString FlashArchiveClaimProblem(const ExtractReport& list, qint64 cramfsPartition, qint64 jffsPartition,
                                 qint64 freeBytes);
QString MultibootArchiveClaimProblem(const ExtractReport& list, qint64 headerValue, qint64 freeBytes);

// The names a restore unpacks, as TUnZip::Files takes them.
inline const std::vector<std::string> kFlashArchiveEntries = {"cimg", "jimg"};
inline const std::vector<std::string> kMultibootArchiveEntries = {"imgbkp"};

// The label of a multiboot backup as the image list and the boot menu take it: the bytes up to
// the first zero (Latin-1), CheckString's characters and control characters made blanks (a ","
// would split a menu line), cut to the boot menu's name limit (kBootMenuNameLimit).
QString CleanArchiveLabel(const QByteArray& label);

// The 32 label bytes of a multiboot backup: the first 31 characters of name (Latin-1), then zeros.
std::array<char, 32> MultibootArchiveLabel(const QString& name);

// Why a tar file must not be unpacked into an image folder, or empty: it must begin with a valid
// header, and no member may leave the folder (an absolute name, a ".." component, a path through a
// symbolic link or a hard link that points outside).
QString TarProblem(const QString& path);

// Why an extracted multiboot backup must not be sent, or empty: imgbkp whole, of the size its
// header gives, and a tar that stays in its folder.
QString MultibootArchiveProblem(const ExtractReport& report, const QString& folder, qint64 headerValue);

} // namespace qb
