#pragma once

// Widget-free pieces of the multiboot install and of the image list operations: the install
// page's file classification, the space an install needs, the start script patch of a new image
// folder, the renumbering of a delete and the reading of du's answer.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <string>

namespace qb {

// The squashfs part of a flash image starts at block 2304 of 512 bytes.
inline constexpr qint64 kSquashfsOffset = 2304 * 512;
// The least free space the install page takes on the multiboot device.
inline constexpr qint64 kMbMinFreeKb = 20000;

enum class InstallFileKind { FlashImage, DamagedImage, MultibootBackup, FlashBackup, Invalid };

struct InstallFileInfo {
    InstallFileKind kind = InstallFileKind::Invalid;
    qint64 size = 0;
    QString damage; // DamagedImage: what is wrong with it
};

// The install page's classification: the cramfs signature at byte 16 first (a file that also
// carries a backup marker is a flash image), then the two backup markers. A flash image whose
// cramfs header claims more bytes than the file holds, or whose cramfs CRC (version-2 superblock)
// does not match, is damaged. A file that cannot be opened reads as empty fields.
InstallFileInfo ClassifyInstallFile(const QString& path);

// Free KB an install of an image of imageBytes needs on the device: the image, its squashfs copy
// and the unpacked tree lie there together while un runs, so three times the image, and never
// less than the page's minimum.
qint64 InstallSpaceNeededKb(qint64 imageBytes);

// The image's start script with the jffs2 mounts taken out: every line that holds
// "mount -t jffs2" is replaced whole by kRcsRemovedLine; every line ends in LF (CR LF too); the
// other lines keep their bytes. An empty script gives one empty line.
inline constexpr const char* kRcsRemovedLine = "# Line removed by Quillbarrow";
QByteArray PatchRcS(const QByteArray& rcs);

// The delete of image folder k out of imageCount menu entries (the flash entry included): the
// folder moves that close the gap, in order (from, to), and the boot menu's new count and default
// entry. The default image stays the default under its new number; when it is the deleted one the
// flash entry becomes the default.
struct ImageDeletePlan {
    QList<QPair<int, int>> moves;
    int imageCount = 1;
    int bootImage = 0;
};
ImageDeletePlan PlanImageDelete(int k, int imageCount, int bootImage);

// The size in KB of "du -s" for path, from the line the du watcher kept: only a line that begins
// with digits followed by the path counts (an error line of du names the path too).
std::optional<qint64> DuFolderSizeKb(const std::string& line, const std::string& path);

} // namespace qb
