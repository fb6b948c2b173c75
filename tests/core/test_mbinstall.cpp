/*
 * Checks the decisions around installing and deleting an image on plain bytes, strings and
 * numbers: what kind a file is, how much space it needs, how a start script is rewritten and which
 * image folders move up. Each test runs a table of cases through one qb function. Two builders
 * make cramfs bytes in either byte order, the second adding a checksum to the output of the first.
 * Only the classification test touches the disk.
 */
#include "core/imagefile.h"
#include "core/mbinstall.h"
#include "core/textutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Puts the magic at offset 0, the claimed size at 4 and the signature at 16. size and total are
// independent, which is how an image that claims more than its file holds is made. total must be
// at least 32, or writing the signature would lengthen the array.
QByteArray CramfsHead(bool big, quint32 size, int total) {
    // The filler x is 0x78, whose lowest bit is clear. The flags word at offset 8 therefore
    // announces no checksum in either byte order, and an image from this helper alone is not
    // checked for one.
    QByteArray b(total, 'x');
    const quint32 magic = 0x28cd3d45u;
    for (int i = 0; i < 4; ++i) {
        // Big-endian shifts by 24, 16, 8, 0 and little-endian by 0, 8, 16, 24: a size of 4096
        // (0x1000) becomes 00 00 10 00 or 00 10 00 00.
        const int shift = big ? 24 - 8 * i : 8 * i;
        b[i] = char((magic >> shift) & 0xFF);
        b[4 + i] = char((size >> shift) & 0xFF);
    }
    b.replace(16, 16, "Compressed ROMFS");
    return b;
}

// A version-2 cramfs of fsSize bytes (its CRC set right, or off by one), then more bytes.
QByteArray CramfsWithCrc(bool big, int fsSize, bool goodCrc, int tail) {
    QByteArray b = CramfsHead(big, quint32(fsSize), fsSize);
    for (int i = 32; i < fsSize; ++i)
        b[i] = char(i * 13);
    // The lowest bit of the flags says that the image carries a checksum. The flags lie inside the
    // checked range, so they must be set before the checksum is computed.
    const quint32 flags = 1;
    for (int i = 0; i < 4; ++i)
        b[8 + i] = char((flags >> (big ? 24 - 8 * i : 8 * i)) & 0xFF);
    // The checksum is taken with its own field at zero, so these four bytes are cleared before
    // Crc32 runs and filled in after it.
    for (int i = 32; i < 36; ++i)
        b[i] = 0;
    // Adding 1 gives a different value whatever the checksum is; 0xFFFFFFFF wraps to 0.
    const quint32 crc = qb::Crc32(b.constData(), b.size()) + (goodCrc ? 0 : 1);
    for (int i = 0; i < 4; ++i)
        b[32 + i] = char((crc >> (big ? 24 - 8 * i : 8 * i)) & 0xFF);
    // The tail comes after fsSize bytes and so outside the checked range; a good checksum stays
    // good with 9000 bytes behind it.
    return b + QByteArray(tail, 's');
}

TEST(InstallFile, Classification) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray romfs = "0123456789abcdefCompressed ROMFS";
    // The claimed size may equal the file's length (4096 of 4096) or be smaller, but 4097 of 4096
    // is damage. A marker fills bytes 0 to 15 and the signature bytes 16 to 31, so one file can
    // hold both. Here the signature wins, whereas ClassifyImageFile lets the marker win.
    struct Case {
        const char* name;
        QByteArray bytes;
        qb::InstallFileKind kind;
    } cases[] = {
        {"big-endian image", CramfsHead(true, 4096, 4096), qb::InstallFileKind::FlashImage},
        {"little-endian image", CramfsHead(false, 100, 4096), qb::InstallFileKind::FlashImage},
        {"cramfs claims more than the file", CramfsHead(true, 4097, 4096), qb::InstallFileKind::DamagedImage},
        {"version 2, good CRC, big-endian", CramfsWithCrc(true, 8192, true, 0),
         qb::InstallFileKind::FlashImage},
        {"version 2, good CRC, little-endian", CramfsWithCrc(false, 8192, true, 0),
         qb::InstallFileKind::FlashImage},
        {"version 2, good CRC, squashfs part after it", CramfsWithCrc(true, 4096, true, 9000),
         qb::InstallFileKind::FlashImage},
        {"version 2, CRC off", CramfsWithCrc(true, 8192, false, 100), qb::InstallFileKind::DamagedImage},
        {"version 2, CRC off, little-endian", CramfsWithCrc(false, 8192, false, 0),
         qb::InstallFileKind::DamagedImage},
        {"signature without a cramfs magic", romfs + QByteArray(100, 'z'), qb::InstallFileKind::FlashImage},
        {"flash backup", QByteArray("QUILLBARROW FBKP") + QByteArray(60, '\0'),
         qb::InstallFileKind::FlashBackup},
        {"multiboot backup", QByteArray("QUILLBARROW MBKP") + QByteArray(60, 'a'),
         qb::InstallFileKind::MultibootBackup},
        {"marker and signature: the signature wins", QByteArray("QUILLBARROW MBKPCompressed ROMFS"),
         qb::InstallFileKind::FlashImage},
        {"marker ended by a zero byte", QByteArray("QUILLBARROW FBKP", 16) + QByteArray(1, '\0'),
         qb::InstallFileKind::FlashBackup},
        {"signature followed by a zero byte is still the text", QByteArray(16, 'q') + "Compressed ROMFS\0",
         qb::InstallFileKind::FlashImage},
        {"text file", "hello, this is not an image at all\n", qb::InstallFileKind::Invalid},
        {"empty file", QByteArray(), qb::InstallFileKind::Invalid},
        {"marker cut short", "QUILLBARROW FBK", qb::InstallFileKind::Invalid},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::number(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // QFile buffers its writes, and ClassifyInstallFile gets only the path, so the file must
        // be closed first or it may be read while still incomplete.
        f.close();
        const auto info = qb::ClassifyInstallFile(path);
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.size, c.bytes.size()) << c.name;
        // The damage text is filled for a damaged image and empty for the other kinds, so it can
        // be shown without asking for the kind again.
        EXPECT_EQ(info.damage.isEmpty(), c.kind != qb::InstallFileKind::DamagedImage) << c.name;
    }
    EXPECT_EQ(qb::ClassifyInstallFile(dir.filePath("missing")).kind, qb::InstallFileKind::Invalid);
}

TEST(InstallFile, SpaceNeeded) {
    struct Case {
        // The size is rounded up to whole KB and tripled, with 20000 KB as the least: 6666 KB
        // would give 19998 and is raised to 20000, 6667 KB gives 20001, and one byte over 8 MB
        // counts as 8193 KB and gives 24579.
        qint64 bytes, kb;
    } cases[] = {{0, 20000},
                 {1024, 20000},
                 {6666 * 1024, 20000},
                 {6667 * 1024, 20001},
                 {6 * 1024 * 1024, 20000},
                 {8 * 1024 * 1024, 24576},
                 {8 * 1024 * 1024 + 1, 24579}};
    for (const auto& c : cases)
        EXPECT_EQ(qb::InstallSpaceNeededKb(c.bytes), c.kb) << c.bytes;
}

TEST(RcS, JffsMountsOutEveryLineEndsInLf) {
    struct Case {
        const char* name;
        // A line is replaced as a whole when it contains "mount -t jffs2" anywhere, in exactly
        // this case: indentation and a trailing comment do not protect it, and "jffs2x" matches
        // too. One line stays one line, and the last one gains an LF if it had none, which is why
        // an empty file turns into a single LF.
        QByteArray in, out;
    } cases[] = {
        {"two mounts",
         "#!/bin/sh\nmount -t jffs2 /dev/mtdblock/1 /var\necho hi\n  mount -t jffs2 x y # again\n",
         "#!/bin/sh\n# Line removed by Quillbarrow\necho hi\n# Line removed by Quillbarrow\n"},
        {"CR LF line ends become LF", "a\r\nmount -t jffs2 p q\r\nb\r\n",
         "a\n# Line removed by Quillbarrow\nb\n"},
        {"no line end after the last line", "a\nb", "a\nb\n"},
        {"empty file gives one empty line", "", "\n"},
        {"one line end", "\n", "\n"},
        {"empty lines stay", "a\n\n\nb\n", "a\n\n\nb\n"},
        {"case matters", "MOUNT -t jffs2 x\nmount -t JFFS2 y\nmount -t jffs2\n",
         "MOUNT -t jffs2 x\nmount -t JFFS2 y\n# Line removed by Quillbarrow\n"},
        {"other mounts stay", "mount -t proc proc /proc\nmount -t jffs2x z\n",
         "mount -t proc proc /proc\n# Line removed by Quillbarrow\n"},
        {"bytes beyond ASCII stay", "echo \xe9\xff\n", "echo \xe9\xff\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::PatchRcS(c.in), c.out) << c.name;
}

TEST(ImageDelete, MovesAndDefaultEntry) {
    using Moves = QList<QPair<int, int>>;
    struct Case {
        const char* name;
        // k is a folder number from 0, while count and boot belong to a menu whose entry 0 is the
        // flash, so folder k is entry k + 1. With k 1, count 5 and boot 4, folders 2 and 3 move
        // down, 4 entries remain and the default becomes 3. A default of 2 is the deleted image
        // itself and falls back to 0; defaults below that stay.
        int k, count, boot;
        // Pairs of from and to, lowest folder first. The order counts: 2 must have left for 1
        // before 3 can move into 2.
        Moves moves;
        int newCount, newBoot;
    } cases[] = {
        {"four images, folder 1, default 4", 1, 5, 4, {{2, 1}, {3, 2}}, 4, 3},
        {"four images, folder 1, default 3", 1, 5, 3, {{2, 1}, {3, 2}}, 4, 2},
        {"four images, folder 1 is the default", 1, 5, 2, {{2, 1}, {3, 2}}, 4, 0},
        {"four images, folder 1, default before it", 1, 5, 1, {{2, 1}, {3, 2}}, 4, 1},
        {"four images, folder 1, flash default", 1, 5, 0, {{2, 1}, {3, 2}}, 4, 0},
        {"the only image, the default", 0, 2, 1, {}, 1, 0},
        {"the only image, flash default", 0, 2, 0, {}, 1, 0},
        {"the last image sends no move", 2, 4, 2, {}, 3, 2},
        {"the first of three", 0, 4, 3, {{1, 0}, {2, 1}}, 3, 2},
        {"a default beyond the menu is held at its end", 0, 3, 9, {{1, 0}}, 2, 1},
    };
    for (const auto& c : cases) {
        const auto plan = qb::PlanImageDelete(c.k, c.count, c.boot);
        EXPECT_EQ(plan.moves, c.moves) << c.name;
        EXPECT_EQ(plan.imageCount, c.newCount) << c.name;
        EXPECT_EQ(plan.bootImage, c.newBoot) << c.name;
    }
}

TEST(ImageSize, OnlyDigitsFollowedByThePathCount) {
    const std::string path = "/hdd/image/1";
    struct Case {
        const char* line;
        // The line must be a number, a blank and exactly this path, give or take blanks at the
        // ends and a closing slash. /hdd/image/10 begins with the path and still does not count,
        // and a number too big for 64 bits gives nullopt, not a wrapped value.
        std::optional<qint64> kb;
    } cases[] = {
        {"20480 /hdd/image/1", 20480},
        {"  7 /hdd/image/1  ", 7},
        {"20480 /hdd/image/1/", 20480},
        {"0 /hdd/image/1", 0},
        {"du: /hdd/image/1: No such file or directory", std::nullopt},
        {"/hdd/image/1", std::nullopt},
        {"20480/hdd/image/1", std::nullopt},
        {"20480 /hdd/image/10", std::nullopt},
        {"12 /hdd/image/1 extra", std::nullopt},
        {"x12 /hdd/image/1", std::nullopt},
        {"99999999999999999999 /hdd/image/1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::DuFolderSizeKb(c.line, path), c.kb) << c.line;
}

TEST(ImageName, ControlCharactersAndTheFiveBecomeBlanks) {
    // A control character, DEL (127) included, is replaced by exactly one blank and not removed,
    // so the name keeps its length. Quotes, the dollar sign and the backquote come back unchanged.
    struct Case {
        QString in, out;
    } cases[] = {
        {QString("a") + QChar(1) + "b" + QChar(31) + "c" + QChar(127) + "d", "a b c d"},
        {"x\ry\nz\tw", "x y z w"},
        {"QB>", "QB>"},
        {"\"$`'", "\"$`'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::CheckString(c.in), c.out) << c.in.toStdString();
}

} // namespace
