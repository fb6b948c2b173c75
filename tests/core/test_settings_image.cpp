/*
 * Checks which settings files a backup or a restore takes and how they are named for upload, then
 * how an image file is judged by its header and checksum. The settings functions work on names
 * alone, while the image tests write bytes to a temporary folder and pass the path to
 * ClassifyImageFile. The image builders stack: cramfs lays out the header, withCrc adds a
 * checksum, and flipped damages one byte of the result. The last test repeats the checksum check
 * on images made by mkfs.cramfs.
 */
#include "core/imagefile.h"
#include "core/settingsset.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace qb;

TEST(SettingsSet, SelectionTable) {
    struct Case {
        const char* name;
        // Timers follow their own switch only: restoreAll leaves them out, and a backup takes them
        // just when asked. The files config, registry, playlist.epl and timeOffsetMap are always
        // backed up but come back only with restoreAll. The endings .bak and .org shut out names
        // that would otherwise fit.
        bool backup, backupTimers, restore, restoreTimers, restoreAll;
    } cases[] = {
        {"userbouquets.tv.epl", true, true, true, true, true},
        {"bouquets.bak", false, false, false, false, false},
        {"services.org", false, false, false, false, false},
        {"services", true, true, true, true, true},
        {"config", true, true, false, false, true},
        {"registry", true, true, false, false, true},
        {"playlist.epl", true, true, false, false, true},
        {"timeOffsetMap", true, true, false, false, true},
        {"timers", false, true, false, true, false},
        {"timerbak", false, false, false, false, false},
        {"Bouquets", false, false, false, false, false}, // the tests are case-sensitive
        {"lcd.conf", false, false, false, false, false},
        {".qbnew.userbouquet.1.tv", false, false, false, false, false}, // a restore's leftover
        {".qbnew.services", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsBackupTakes(c.name, false), c.backup) << c.name;
        EXPECT_EQ(SettingsBackupTakes(c.name, true), c.backupTimers) << c.name;
        EXPECT_EQ(SettingsRestoreTakes(c.name, false, false), c.restore) << c.name;
        EXPECT_EQ(SettingsRestoreTakes(c.name, true, false), c.restoreTimers) << c.name;
        EXPECT_EQ(SettingsRestoreTakes(c.name, false, true), c.restoreAll) << c.name;
    }
}

TEST(SettingsSet, KindsAndUploadNames) {
    struct Case {
        const char* name;
        // A name can hold both words: userbouquet.service.tv counts as a bouquet, so "bouquet"
        // takes precedence over "service".
        const char* kind;
    } cases[] = {
        {"userbouquet.1.tv", "bouquet"},
        {"bouquets", "bouquet"},
        {"services", "service"},
        {"services.locked", "service"},
        {"satellites.xml", "satellites.xml"},
        {"timers", "timers"},
        {"config", "config"},
        {"userbouquet.service.tv", "bouquet"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsKind(c.name), c.kind) << c.name;
        const QString upload = SettingsUploadName(c.name);
        EXPECT_TRUE(IsSettingsUploadName(upload)) << c.name;
        EXPECT_FALSE(IsSettingsUploadName(c.name)) << c.name;
        EXPECT_TRUE(upload.startsWith('.')) << "hidden from the shell's patterns";
        // The upload name ends with the full original name, so the final name is still contained
        // in it.
        EXPECT_TRUE(upload.endsWith(c.name));
    }
}

TEST(SettingsSet, ShortFolderLabel) {
    // The label is the first 12 characters, three dots, then the last separator with what follows
    // it. A shorter path is kept whole and its last part appears twice, as in C:\set...\set;
    // without a separator nothing follows the dots.
    EXPECT_EQ(ShortFolderLabel("D:\\Receiver\\Lists\\Astra"), "D:\\Receiver\\...\\Astra");
    EXPECT_EQ(ShortFolderLabel("C:\\set"), "C:\\set...\\set");
    EXPECT_EQ(ShortFolderLabel("/home/user/settings/astra"), "/home/user/s.../astra");
    EXPECT_EQ(ShortFolderLabel("abc"), "abc...");
}

namespace {

// The file is closed, and its bytes written out, when f goes out of scope at the return, so the
// caller can read the path at once. A sub-folder in name must already exist.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QString p = dir.filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
}

// claimed goes into the header while total is the real length, so the two can disagree. The zero
// filler leaves the flags word at 0, which means no checksum.
QByteArray cramfs(quint32 claimed, qint64 total, bool bigEndian = true) {
    QByteArray b(int(total), '\0');
    const unsigned char be[] = {0x28, 0xcd, 0x3d, 0x45};
    for (int i = 0; i < 4; ++i) {
        b[i] = char(bigEndian ? be[i] : be[3 - i]);
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        b[4 + i] = char((claimed >> shift) & 0xff);
    }
    b.replace(16, 16, "Compressed ROMFS");
    return b;
}

} // namespace

TEST(ImageFile, Classification) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        // The nominal size itself still passes and one byte more is TooLarge. A file of 65536
        // bytes that claims 1179648 is Invalid here, whereas ClassifyInstallFile calls such a file
        // a DamagedImage. short.img ends after 26 bytes, in the middle of the signature.
        ImageKind kind;
    } cases[] = {
        {"exact.img", cramfs(4096, kCramfsNominalSize), ImageKind::FlashImage},
        {"little.img", cramfs(4096, 8192, false), ImageKind::FlashImage},
        {"onemore.img", cramfs(4096, kCramfsNominalSize + 1), ImageKind::TooLarge},
        {"truncated.img", cramfs(1179648, 65536), ImageKind::Invalid},
        {"fbkp.qbz", QByteArray("QUILLBARROW FBKP") + QByteArray("Compressed ROMFS") + QByteArray(40, 'x'),
         ImageKind::FlashBackup},
        {"mbkp.qbz", QByteArray("QUILLBARROW MBKP") + QByteArray("Compressed ROMFS") + QByteArray(40, 'x'),
         ImageKind::MultibootBackup},
        {"empty.img", QByteArray(), ImageKind::Invalid},
        {"text.txt", QByteArray("just some text\nand more text here\n"), ImageKind::Invalid},
        {"short.img", QByteArray("0123456789abcdefCompressed"), ImageKind::Invalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyImageFile(writeFile(dir, c.name, c.bytes)).kind, c.kind) << c.name;
    EXPECT_EQ(ClassifyImageFile(dir.filePath("missing.img")).kind, ImageKind::Invalid);
}

TEST(ImageFile, Crc32CheckValue) {
    // The standard check value of CRC-32 for the digits 1 to 9; it pins down polynomial, bit order
    // and final inversion at once.
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    // The result for "12345" goes in as the third argument just as it came out, so data can be
    // summed in pieces.
    EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5)), 0xCBF43926u) << "continued";
}

namespace {

// A small image with a CRC, made as the image makers make it: the CRC over the superblock's size
// with the CRC field zero, written in the image's byte order.
QByteArray withCrc(QByteArray img, bool bigEndian) {
    auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            img[at + i] = char((v >> (bigEndian ? 24 - 8 * i : 8 * i)) & 0xff);
    };
    put(8, 0x1); // version 2: the fsid carries the CRC
    // The field must be zero while the sum is taken, and the flags above must already be set,
    // because both lie in the summed range.
    put(32, 0);
    // The size is read in the order the caller names, not the one the magic shows. In the
    // wrong-order case the little-endian bytes 00 10 00 00 read as 1048576 instead of 4096, and
    // the min below holds that to the 8192 bytes present.
    const quint32 size = bigEndian ? quint32(quint8(img[4])) << 24 | quint32(quint8(img[5])) << 16 |
                                         quint32(quint8(img[6])) << 8 | quint8(img[7])
                                   : quint32(quint8(img[7])) << 24 | quint32(quint8(img[6])) << 16 |
                                         quint32(quint8(img[5])) << 8 | quint8(img[4]);
    put(32, Crc32(img.constData(), std::min<qint64>(size, img.size())));
    return img;
}

QByteArray flipped(QByteArray b, int at) {
    // The exclusive or turns over one bit, so the byte is sure to change whatever it held. b is a
    // copy, so the caller's image stays intact for the other cases.
    b[at] = char(b[at] ^ 0x10);
    return b;
}

} // namespace

TEST(ImageFile, CramfsCrc) {
    QTemporaryDir dir;
    const QByteArray big = withCrc(cramfs(4096, 8192, true), true);
    const QByteArray little = withCrc(cramfs(4096, 8192, false), false);
    struct Case {
        const char* name;
        QByteArray bytes;
        ImageKind kind;
        // A bad checksum does not change the kind: it stays FlashImage and the caller must look at
        // crc as well. The claimed size of 4096 sets the range: bytes 100 and 3000 lie inside it,
        // byte 33 is in the checksum field, and byte 5000 is outside.
        CramfsCrc crc;
    } cases[] = {
        {"no-flag.img", cramfs(4096, 8192), ImageKind::FlashImage, CramfsCrc::Absent},
        {"big.img", big, ImageKind::FlashImage, CramfsCrc::Good},
        {"little.img", little, ImageKind::FlashImage, CramfsCrc::Good},
        {"big-damaged.img", flipped(big, 3000), ImageKind::FlashImage, CramfsCrc::Bad},
        {"little-damaged.img", flipped(little, 100), ImageKind::FlashImage, CramfsCrc::Bad},
        {"crc-damaged.img", flipped(big, 33), ImageKind::FlashImage, CramfsCrc::Bad},
        // Beyond the file system's size (the squashfs part) the CRC does not look.
        {"tail-changed.img", flipped(big, 5000), ImageKind::FlashImage, CramfsCrc::Good},
        // The little-endian flag read as big-endian would be another bit: byte order matters.
        {"wrong-order.img", withCrc(cramfs(4096, 8192, false), true), ImageKind::FlashImage,
         CramfsCrc::Absent},
    };
    for (const auto& c : cases) {
        const ImageFileInfo info = ClassifyImageFile(writeFile(dir, c.name, c.bytes));
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.crc, c.crc) << c.name;
    }
}

TEST(ImageFile, CramfsCrcOfImagesFromMkfsCramfs) {
    // GTEST_SKIP returns from the test, so nothing below runs without the tool.
    if (!QFile::exists("/sbin/mkfs.cramfs")) GTEST_SKIP() << "mkfs.cramfs is missing (util-linux)";
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("tree/etc"));
    writeFile(dir, "tree/etc/hello", QByteArray("hello from the image\n").repeated(50));
    for (const char* order : {"big", "little"}) {
        SCOPED_TRACE(order);
        const QString img = dir.filePath(QString("%1.img").arg(order));
        // QProcess::execute gives a negative value when the program cannot start or crashes, so
        // comparing with 0 covers that as well as an error exit.
        ASSERT_EQ(QProcess::execute("/sbin/mkfs.cramfs", {"-N", order, dir.filePath("tree"), img}), 0);
        EXPECT_EQ(ClassifyImageFile(img).crc, CramfsCrc::Good);
        QFile f(img);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() - 10);
        // peek leaves the position where it is, so the write replaces this same byte. With read it
        // would hit the next one, using a value derived from the wrong byte.
        const char c = char(f.peek(1)[0] ^ 0x01);
        f.write(&c, 1);
        // Closing writes the buffered change out; otherwise the second classification could still
        // see the undamaged image.
        f.close();
        EXPECT_EQ(ClassifyImageFile(img).crc, CramfsCrc::Bad);
    }
}
