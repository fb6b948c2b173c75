#include "core/mbinstall.h"

#include "core/imagefile.h"

#include <QFile>

#include <cctype>

namespace qb {

namespace {

// A header field: text up to its first zero byte, at most 16 characters.
QByteArray field(const QByteArray& head, int offset) {
    QByteArray f = head.mid(offset, 16);
    const int zero = int(f.indexOf('\0'));
    return zero >= 0 ? f.left(zero) : f;
}

quint32 word(const QByteArray& head, int offset, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(head.constData() + offset);
    return bigEndian ? (quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3])
                     : (quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0]);
}

constexpr quint32 kCramfsMagic = 0x28cd3d45u;
constexpr quint32 kCramfsFlagFsidVersion2 = 0x1;
constexpr int kCramfsCrcOffset = 32;

} // namespace

InstallFileInfo ClassifyInstallFile(const QString& path) {
    InstallFileInfo info;
    QFile f(path);
    QByteArray head;
    if (f.open(QIODevice::ReadOnly)) {
        info.size = f.size();
        head = f.read(32);
    }
    if (field(head, 16) == "Compressed ROMFS") {
        info.kind = InstallFileKind::FlashImage;
        const bool big = word(head, 0, true) == kCramfsMagic;
        const bool little = word(head, 0, false) == kCramfsMagic;
        if (!big && !little) return info;
        const qint64 fsSize = word(head, 4, big);
        if (fsSize > info.size) {
            info.kind = InstallFileKind::DamagedImage;
            info.damage = QString("its cramfs part claims %1 bytes, but the file holds only %2.")
                              .arg(fsSize)
                              .arg(info.size);
            return info;
        }
        // A version-2 superblock carries the CRC of the file system (its own size, with the CRC
        // field taken as zero).
        if (head.size() >= 12 && (word(head, 8, big) & kCramfsFlagFsidVersion2)) {
            QByteArray fs;
            if (f.seek(0)) fs = f.read(fsSize);
            if (fs.size() != fsSize || fsSize < kCramfsCrcOffset + 4) {
                info.kind = InstallFileKind::DamagedImage;
                info.damage = "its cramfs part cannot be read whole.";
                return info;
            }
            const quint32 stored = word(fs, kCramfsCrcOffset, big);
            fs.replace(kCramfsCrcOffset, 4, QByteArray(4, '\0'));
            if (Crc32(fs.constData(), fs.size()) != stored) {
                info.kind = InstallFileKind::DamagedImage;
                info.damage = "the checksum of its cramfs part does not match.";
            }
        }
        return info;
    }
    const QByteArray a = field(head, 0);
    if (a == kMultibootBackupMarker)
        info.kind = InstallFileKind::MultibootBackup;
    else if (a == kFlashBackupMarker)
        info.kind = InstallFileKind::FlashBackup;
    return info;
}

qint64 InstallSpaceNeededKb(qint64 imageBytes) {
    const qint64 imageKb = (qMax<qint64>(0, imageBytes) + 1023) / 1024;
    return qMax(kMbMinFreeKb, 3 * imageKb);
}

QByteArray PatchRcS(const QByteArray& rcs) {
    QList<QByteArray> lines = rcs.split('\n');
    // The piece after the last LF is a line only when it holds something.
    if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
    QByteArray out;
    out.reserve(rcs.size() + 64);
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        out += line.contains("mount -t jffs2") ? QByteArray(kRcsRemovedLine) : line;
        out += '\n';
    }
    return out;
}

ImageDeletePlan PlanImageDelete(int k, int imageCount, int bootImage) {
    ImageDeletePlan plan;
    const int left = qMax(0, imageCount - 2); // images left after the delete
    plan.imageCount = left + 1;
    for (int j = k; j < left; ++j)
        plan.moves.append({j + 1, j});
    if (bootImage == k + 1)
        plan.bootImage = 0;
    else if (bootImage > k + 1)
        plan.bootImage = bootImage - 1;
    else
        plan.bootImage = bootImage;
    if (plan.bootImage > left) plan.bootImage = left;
    if (plan.bootImage < 0) plan.bootImage = 0;
    return plan;
}

std::optional<qint64> DuFolderSizeKb(const std::string& line, const std::string& path) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    const size_t start = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == start || i - start > 15) return std::nullopt;
    const qint64 kb = std::stoll(line.substr(start, i - start));
    const size_t digitsEnd = i;
    while (i < line.size() && line[i] == ' ')
        ++i;
    if (i == digitsEnd) return std::nullopt; // the path must be a field of its own
    std::string rest = line.substr(i);
    while (!rest.empty() && rest.back() == ' ')
        rest.pop_back();
    if (rest != path && rest != path + "/") return std::nullopt;
    return kb;
}

} // namespace qb
