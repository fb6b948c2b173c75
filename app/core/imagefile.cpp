/*
 * Tells backups and flash images apart by two 16-byte text fields at the start of the file, and
 * checks sizes only once the cramfs signature has matched. A file that cannot be opened, or that
 * matches nothing, keeps the default kind, Invalid.
 */
#include "core/imagefile.h"

#include <QFile>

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

} // namespace

ImageFileInfo ClassifyImageFile(const QString& path, qint64 sizeLimit) {
    ImageFileInfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return info;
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
            // The magic also settles the byte order of the size word: a file starting 45 3d cd 28
            // matches as little endian, so bytes 4 to 7 are read that way too.
            if ((big || little) && qint64(word(head, 4, big)) > info.size)
                info.kind = ImageKind::Invalid;
        }
    }
    return info;
}

} // namespace qb
