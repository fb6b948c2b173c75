// The checks that stand between a backup archive and the receiver's flash.
#include "core/backuparchive.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using qb::EntryOutcome;
using qb::EntryResult;
using qb::ExtractReport;

TEST(ProcMtd, SizesByPartitionNumber) {
    const auto sizes = qb::ParseProcMtd(
        {"cat /proc/mtd", " dev:    size   erasesize  name", " mtd0: 00600000 00020000 \"cramfs\"",
         "mtd1: 001c0000 00020000 \"jffs2\"", "mtd2: 00040000 00020000", "mtdx: 00040000 00020000 \"bad\"",
         "mtd4: zz 00020000 \"bad\"", " QB>"});
    EXPECT_EQ(sizes, (std::map<int, qint64>{{0, 0x600000}, {1, 0x1c0000}, {2, 0x40000}}));
    EXPECT_TRUE(qb::ParseProcMtd({"cat: can't open '/proc/mtd': No such file or directory"}).empty());
}

namespace {

// An extraction as the reader reports it, the files written into a folder.
struct Extracted {
    QTemporaryDir dir;
    ExtractReport report;

    Extracted() {
        report.ArchiveFound = true;
        report.ReachedEnd = true;
        QByteArray cimg(1000, 'c');
        cimg.replace(16, 16, "Compressed ROMFS");
        add("cimg", cimg);
        add("jimg", QByteArray(500, 'j'));
    }
    void add(const std::string& name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromStdString(name)));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        EntryResult e;
        e.Name = name;
        e.Outcome = EntryOutcome::Extracted;
        e.CrcOk = true;
        e.UnpackedSize = e.PackedSize = int(bytes.size());
        e.BytesWritten = bytes.size();
        report.Entries.push_back(e);
    }
    EntryResult& entry(const std::string& name) {
        for (auto& e : report.Entries)
            if (e.Name == name) return e;
        throw std::logic_error(name);
    }
    QString problem(qint64 cramfs = 0x600000, qint64 jffs = 0x1c0000) const {
        return qb::FlashArchiveProblem(report, dir.path(), cramfs, jffs);
    }
};

} // namespace

TEST(FlashArchive, EveryDamageIsNamedBeforeAnyUpload) {
    struct Case {
        const char* name;
        std::function<void(Extracted&)> change;
        qint64 cramfs, jffs;
        QString problem;
    } cases[] = {
        {"whole", [](Extracted&) {}, 0x600000, 0x1c0000, ""},
        {"exactly the partition sizes", [](Extracted&) {}, 1000, 500, ""},
        {"no archive", [](Extracted& x) { x.report.ArchiveFound = false; }, 0x600000, 0x1c0000,
         "it could not be opened."},
        {"cut short", [](Extracted& x) { x.report.ReachedEnd = false; }, 0x600000, 0x1c0000,
         "the archive is damaged or cut short: it could not be read to its end."},
        {"damaged local header", [](Extracted& x) { x.report.HeaderDamage = true; }, 0x600000, 0x1c0000,
         "the archive is damaged or cut short: it could not be read to its end."},
        {"missing jimg", [](Extracted& x) { x.report.Entries.pop_back(); }, 0x600000, 0x1c0000,
         "it holds no entry \"jimg\"."},
        {"cimg twice", [](Extracted& x) { x.report.Entries.push_back(x.entry("cimg")); }, 0x600000, 0x1c0000,
         "it holds the entry \"cimg\" more than once."},
        {"bad CRC", [](Extracted& x) { x.entry("jimg").CrcOk = false; }, 0x600000, 0x1c0000,
         "the entry \"jimg\" is damaged: its CRC does not match."},
        {"unknown method",
         [](Extracted& x) {
             x.entry("cimg").Outcome = EntryOutcome::UnknownMethod;
             x.entry("cimg").Method = 7;
         },
         0x600000, 0x1c0000, "the entry \"cimg\" is packed with method 7, which this program cannot unpack."},
        {"fewer bytes than its header", [](Extracted& x) { x.entry("cimg").BytesWritten = 10; }, 0x600000,
         0x1c0000, "the entry \"cimg\" could not be unpacked whole."},
        {"file on disk not as reported", [](Extracted& x) { QFile::resize(x.dir.filePath("jimg"), 3); },
         0x600000, 0x1c0000, "the entry \"jimg\" could not be unpacked whole."},
        {"not written", [](Extracted& x) { x.entry("jimg").Outcome = EntryOutcome::CreateFailed; }, 0x600000,
         0x1c0000, "the entry \"jimg\" could not be unpacked whole."},
        {"empty jimg",
         [](Extracted& x) {
             x.report.Entries.pop_back();
             x.add("jimg", QByteArray());
         },
         0x600000, 0x1c0000, "the entry \"jimg\" is empty."},
        {"another entry damaged",
         [](Extracted& x) {
             x.add("extra", "x");
             x.entry("extra").CrcOk = false;
         },
         0x600000, 0x1c0000, "the entry \"extra\" could not be unpacked whole."},
        {"no cramfs signature",
         [](Extracted& x) {
             x.report.Entries.erase(x.report.Entries.begin());
             x.add("cimg", QByteArray(1000, 'c'));
         },
         0x600000, 0x1c0000,
         "the entry \"cimg\" holds no cramfs image (no \"Compressed ROMFS\" at byte 16)."},
        {"cimg too large", [](Extracted&) {}, 999, 0x1c0000,
         "the entry \"cimg\" (1000 bytes) is larger than the receiver's partition mtd0 (999 bytes)."},
        {"jimg too large", [](Extracted&) {}, 0x600000, 499,
         "the entry \"jimg\" (500 bytes) is larger than the receiver's partition mtd1 (499 bytes)."},
        {"partition sizes unknown", [](Extracted&) {}, -1, 0x1c0000,
         "the receiver's partition sizes could not be read from /proc/mtd."},
    };
    for (const auto& c : cases) {
        Extracted x;
        c.change(x);
        EXPECT_EQ(x.problem(c.cramfs, c.jffs), c.problem) << c.name;
    }
}
