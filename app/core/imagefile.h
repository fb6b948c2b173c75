#pragma once

#include <QString>

namespace qb {

constexpr qint64 kCramfsNominalSize = 6291456;
constexpr qint64 kJffsNominalSize = 1835008;
inline constexpr const char* kFlashBackupMarker = "QUILLBARROW FBKP";
inline constexpr const char* kMultibootBackupMarker = "QUILLBARROW MBKP";

enum class ImageKind { FlashBackup, MultibootBackup, FlashImage, TooLarge, Invalid };

// The CRC that a cramfs superblock may carry (its version-2 flag): over the superblock's size,
// with the CRC field taken as zero.
enum class CramfsCrc { Absent, Good, Bad };

struct ImageFileInfo {
    ImageKind kind = ImageKind::Invalid;
    qint64 size = 0;
    CramfsCrc crc = CramfsCrc::Absent; // of a flash image
};

// Classifies a dropped file by its first 32 bytes and its size. The backup markers are tested
// before the cramfs signature. A cramfs header that claims more bytes than the file holds marks a
// truncated image, which would leave the receiver unable to start: it counts as invalid. A flash
// image whose superblock carries a CRC has it checked.
ImageFileInfo ClassifyImageFile(const QString& path, qint64 sizeLimit = kCramfsNominalSize);

// The standard CRC-32 (as zlib's crc32), continued from crc.
quint32 Crc32(const char* data, qint64 size, quint32 crc = 0);

} // namespace qb
