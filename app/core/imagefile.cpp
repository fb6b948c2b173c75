#include "core/imagefile.h"

#include <QFile>

#include <array>
#include <cstring>

namespace qb {

namespace {

// A header field: text up to its first zero byte, at most 16 characters.
QByteArray field(const QByteArray& head, int offset) {
    QByteArray f = head.mid(offset, 16);
    int zero = f.indexOf('\0');
    return zero >= 0 ? f.left(zero) : f;
}

// Reads four bytes without a bounds check, so the caller must make sure that head holds offset + 4
// bytes.
quint32 word(const QByteArray& head, int offset, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(head.constData() + offset);
    return bigEndian ? (quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3])
                     : (quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0]);
}

constexpr quint32 kCramfsFlagFsidVersion2 = 0x1;
constexpr int kCramfsCrcOffset = 32;

} // namespace

quint32 Crc32(const char* data, qint64 size, quint32 crc) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

ImageFileInfo ClassifyImageFile(const QString& path, qint64 sizeLimit) {
    ImageFileInfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return info;
    info.size = f.size();
    const QByteArray head = f.read(32);
    f.close();
    const QByteArray a = field(head, 0);
    const QByteArray b = field(head, 16);
    if (a == kFlashBackupMarker) {
        info.kind = ImageKind::FlashBackup;
    } else if (a == kMultibootBackupMarker) {
        info.kind = ImageKind::MultibootBackup;
    } else if (b == "Compressed ROMFS") {
        info.kind = info.size > sizeLimit ? ImageKind::TooLarge : ImageKind::FlashImage;
        if (info.kind == ImageKind::FlashImage && head.size() >= 8) {
            const quint32 be = word(head, 0, true);
            const bool big = be == 0x28cd3d45u;
            const bool little = word(head, 0, false) == 0x28cd3d45u;
            if ((big || little) && qint64(word(head, 4, big)) > info.size) info.kind = ImageKind::Invalid;
            if (info.kind == ImageKind::FlashImage && (big || little) && head.size() >= 12 &&
                (word(head, 8, big) & kCramfsFlagFsidVersion2)) {
                // The CRC covers the file system's own size, not the squashfs part after it.
                const qint64 fsSize = word(head, 4, big);
                if (f.open(QIODevice::ReadOnly)) {
                    QByteArray fs = f.read(fsSize);
                    f.close();
                    if (fs.size() != fsSize || fsSize < 36) {
                        info.kind = ImageKind::Invalid;
                    } else {
                        const quint32 stored = word(fs, kCramfsCrcOffset, big);
                        fs.replace(kCramfsCrcOffset, 4, QByteArray(4, '\0'));
                        info.crc =
                            Crc32(fs.constData(), fs.size()) == stored ? CramfsCrc::Good : CramfsCrc::Bad;
                    }
                } else {
                    info.kind = ImageKind::Invalid;
                }
            }
        }
    }
    return info;
}

} // namespace qb
