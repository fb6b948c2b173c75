#pragma once

// Checks of the backup archives before anything of them goes to the receiver.
#include "archive/ktZip.h"

#include <QByteArray>
#include <QString>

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

} // namespace qb
