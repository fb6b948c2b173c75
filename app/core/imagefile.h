#pragma once

#include <QString>

namespace qb {

constexpr qint64 kCramfsNominalSize = 6291456;
constexpr qint64 kJffsNominalSize = 1835008;
inline constexpr const char* kFlashBackupMarker = "QUILLBARROW FBKP";
inline constexpr const char* kMultibootBackupMarker = "QUILLBARROW MBKP";

enum class ImageKind { FlashBackup, MultibootBackup, FlashImage, TooLarge, Invalid };

struct ImageFileInfo {
    ImageKind kind = ImageKind::Invalid;
    qint64 size = 0;
};

// Classifies a dropped file by its first 32 bytes and its size. The backup markers are tested
// before the cramfs signature. A cramfs header that claims more bytes than the file holds marks a
// truncated image, which would leave the receiver unable to start: it counts as invalid.
ImageFileInfo ClassifyImageFile(const QString& path, qint64 sizeLimit = kCramfsNominalSize);

} // namespace qb
