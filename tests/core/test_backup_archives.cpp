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

TEST(MultibootLabel, CleanedForTheListAndTheMenu) {
    struct Case {
        QByteArray label;
        QString name;
    } cases[] = {
        {QByteArray("Gemini\0old bytes after", 22), "Gemini"},
        {"a,b\nc\rd_e/f:g\\h", "a b c d e f g h"},
        {"0123456789012345678901234567890X", "01234567890123456789012345678"}, // no zero: 32, cut to 29
        {QByteArray(), ""},
        {"Caf\xe9", QString::fromLatin1("Caf\xe9")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qb::CleanArchiveLabel(c.label), c.name) << c.label.toStdString();

    const auto forty = qb::MultibootArchiveLabel(QString(40, 'n'));
    EXPECT_EQ(QByteArray(forty.data(), 31), QByteArray(31, 'n'));
    EXPECT_EQ(forty[31], '\0');
    const auto six = qb::MultibootArchiveLabel("Nemesi");
    EXPECT_EQ(QByteArray(six.data(), 32), QByteArray("Nemesi") + QByteArray(26, '\0'));
}

namespace {

void Put(QByteArray& h, int pos, const QByteArray& bytes) {
    for (int i = 0; i < bytes.size(); ++i)
        h[pos + i] = bytes[i];
}

// One ustar member: header and data, with a right checksum unless told otherwise.
QByteArray Member(const QByteArray& name, char type, const QByteArray& data = {}, const QByteArray& link = {},
                  bool goodSum = true) {
    QByteArray h(512, '\0');
    Put(h, 0, name);
    Put(h, 100, "0000644");
    Put(h, 124, QByteArray::number(data.size(), 8).rightJustified(11, '0'));
    h[156] = type;
    Put(h, 157, link);
    Put(h, 257, "ustar");
    Put(h, 263, "00");
    Put(h, 148, "        ");
    int sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    Put(h, 148, QByteArray::number(goodSum ? sum : sum + 1, 8).rightJustified(6, '0'));
    h[154] = '\0';
    return h + data + QByteArray((512 - data.size() % 512) % 512, '\0');
}

QString ProblemOf(const QByteArray& tar) {
    QTemporaryDir d;
    QFile f(d.filePath("t"));
    f.open(QIODevice::WriteOnly);
    f.write(tar);
    f.close();
    return qb::TarProblem(d.filePath("t"));
}

const QByteArray kEnd(1024, '\0');

// A member's header bytes changed at pos, its checksum made right again.
QByteArray Rewritten(QByteArray member, int pos, const QByteArray& bytes) {
    Put(member, pos, bytes);
    Put(member, 148, "        ");
    int sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += static_cast<unsigned char>(member[i]);
    Put(member, 148, QByteArray::number(sum, 8).rightJustified(6, '0'));
    member[154] = '\0';
    return member;
}

// As busybox's and GNU tar write it: magic "ustar  ", bytes 345 on what the tar puts there.
QByteArray Gnu(const QByteArray& member, const QByteArray& at345 = {}) {
    QByteArray m = Rewritten(member, 257, QByteArray("ustar  \0", 8));
    return at345.isEmpty() ? m : Rewritten(m, 345, at345);
}

// A pax extended header (type x or g) with its records.
QByteArray Pax(char type, const QList<QByteArray>& records) {
    QByteArray data;
    for (const QByteArray& r : records) {
        int len = int(r.size()) + 3;
        while (QByteArray::number(len).size() + int(r.size()) + 2 != len)
            ++len;
        data += QByteArray::number(len) + ' ' + r + '\n';
    }
    return Member("./PaxHeaders/x", type, data);
}

} // namespace

TEST(TarCheck, MembersStayInTheirFolder) {
    struct Case {
        const char* name;
        QByteArray tar;
        QString problem;
    } cases[] = {
        {"image folder",
         Member("./", '5') + Member("./bin/", '5') + Member("./bin/sh", '2', {}, "/bin/busybox") +
             Member("./etc/passwd", '0', "root\n") + Member("./dev/", '5') + Member("./dev/null", '3') +
             Member("./dev/zero", '1', {}, "./dev/null") + Member("./etc/group", '1', {}, "etc/passwd") +
             kEnd,
         ""},
        {"busybox tar -c: long names and long link targets, times at 345",
         Gnu(Member("./", '5'), "15000000000") +
             Gnu(Member("././@LongLink", 'L', "./" + QByteArray(120, 'd') + "/\0"), "15000000000") +
             Gnu(Member("./ddd", '5'), "15000000000") +
             Gnu(Member("././@LongLink", 'K', "../" + QByteArray(120, 't') + '\0')) +
             Gnu(Member("./lnk", '2', {}, "../ttt")) +
             Gnu(Member("././@LongLink", 'L', "./" + QByteArray(120, 'd') + "/f\0")) +
             Gnu(Member("./f", '0', "x")) +
             Gnu(Member("././@LongLink", 'K', "./" + QByteArray(120, 'd') + "/f\0")) +
             Gnu(Member("./hard", '1', {}, "./f")) + kEnd,
         ""},
        {"hard link to a symbolic link, then a member below it",
         Member("./l", '2', {}, "/etc") + Member("./h", '1', {}, "./l") + Member("./h/passwd", '0', "x") +
             kEnd,
         "the tar file holds \"./h\", which would be written outside the image folder."},
        {"member below a hard link",
         Member("./f", '0', "x") + Member("./h", '1', {}, "./f") + Member("./h/passwd", '0', "x") + kEnd,
         "the tar file holds \"./h/passwd\", which would be written outside the image folder."},
        {"hard link to a folder", Member("./d/", '5') + Member("./h", '1', {}, "./d") + kEnd,
         "the tar file holds \"./h\", which would be written outside the image folder."},
        {"hard link to no earlier member", Member("./h", '1', {}, "./f") + Member("./f", '0', "x") + kEnd,
         "the tar file holds \"./h\", which would be written outside the image folder."},
        {"pax path absolute", Pax('x', {"path=/etc/passwd"}) + Member("./ok", '0', "x") + kEnd,
         "the tar file holds \"/etc/passwd\", which would be written outside the image folder."},
        {"pax path climbing", Pax('x', {"mtime=1", "path=a/../../x"}) + Member("./ok", '0', "x") + kEnd,
         "the tar file holds \"a/../../x\", which would be written outside the image folder."},
        {"pax global path", Pax('g', {"path=/tmp/x"}) + Member("./ok", '0', "x") + kEnd,
         "the tar file holds \"/tmp/x\", which would be written outside the image folder."},
        {"pax global path inside", Pax('g', {"path=x"}) + Member("./ok", '0', "x") + kEnd,
         "the tar file holds \"./PaxHeaders/x\", which would be written outside the image folder."},
        {"pax linkpath climbing",
         Member("./f", '0', "x") + Pax('x', {"linkpath=../../f"}) + Member("./h", '1', {}, "./f") + kEnd,
         "the tar file holds \"../../f\", which would be written outside the image folder."},
        {"pax rename of a symbolic link, then a member below it",
         Pax('x', {"path=./var"}) + Member("./harmless", '2', {}, "/var") + Member("./var/etc/x", '0', "x") +
             kEnd,
         "the tar file holds \"./var/etc/x\", which would be written outside the image folder."},
        {"pax size is what follows",
         Pax('x', {"size=1500"}) + Member("./big", '0', QByteArray(1024, 'x')).left(512) +
             QByteArray(1536, 'x') + Member("./after", '0', "y") + kEnd,
         ""},
        {"GNU prefix that climbs", Gnu(Member("passwd", '0', "x"), "../../etc") + kEnd,
         "the tar file holds \"../../etc/passwd\", which would be written outside the image folder."},
        {"GNU prefix that is absolute", Gnu(Member("passwd", '0', "x"), "/etc") + kEnd,
         "the tar file holds \"/etc/passwd\", which would be written outside the image folder."},
        {"link with data after it", Member("./l", '2', "xx", "/etc") + kEnd,
         "the tar file in the entry \"imgbkp\" is damaged or cut short."},
        {"GNU long name",
         Member("././@LongLink", 'L', QByteArray(150, 'a') + '\0') + Member("x", '0', "d") + kEnd, ""},
        {"absolute name", Member("/etc/passwd", '0', "x") + kEnd,
         "the tar file holds \"/etc/passwd\", which would be written outside the image folder."},
        {"climbing name", Member("./a/../../b", '0', "x") + kEnd,
         "the tar file holds \"./a/../../b\", which would be written outside the image folder."},
        {"long name that climbs", Member("././@LongLink", 'L', "../x") + Member("x", '0') + kEnd,
         "the tar file holds \"../x\", which would be written outside the image folder."},
        {"through a link", Member("./var", '2', {}, "/var") + Member("./var/etc/x", '0', "x") + kEnd,
         "the tar file holds \"./var/etc/x\", which would be written outside the image folder."},
        {"hard link outside", Member("./p", '1', {}, "../../etc/shadow") + kEnd,
         "the tar file holds \"./p\", which would be written outside the image folder."},
        {"no tar", QByteArray(2048, 'x'), "the entry \"imgbkp\" does not begin with a tar header."},
        {"empty", QByteArray(), "the entry \"imgbkp\" does not begin with a tar header."},
        {"zeros only", kEnd, "the entry \"imgbkp\" does not begin with a tar header."},
        {"bad first checksum", Member("./", '5', {}, {}, false) + kEnd,
         "the entry \"imgbkp\" does not begin with a tar header."},
        {"bad later checksum", Member("./", '5') + Member("./x", '0', {}, {}, false) + kEnd,
         "the tar file in the entry \"imgbkp\" is damaged or cut short."},
        {"data cut short", Member("./", '5') + Member("./x", '0', QByteArray(2000, 'x')).left(1024),
         "the tar file in the entry \"imgbkp\" is damaged or cut short."},
        {"no end blocks", Member("./", '5'), "the tar file in the entry \"imgbkp\" is damaged or cut short."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProblemOf(c.tar), c.problem) << c.name;
}

TEST(MultibootArchive, WholeOfItsHeaderSizeAndATar) {
    QTemporaryDir d;
    const QByteArray tar = Member("./", '5') + kEnd;
    QFile f(d.filePath("imgbkp"));
    f.open(QIODevice::WriteOnly);
    f.write(tar);
    f.close();
    ExtractReport r;
    r.ArchiveFound = r.ReachedEnd = true;
    EntryResult e;
    e.Name = "imgbkp";
    e.Outcome = EntryOutcome::Extracted;
    e.CrcOk = true;
    e.UnpackedSize = int(tar.size());
    e.BytesWritten = tar.size();
    r.Entries = {e};
    EXPECT_EQ(qb::MultibootArchiveProblem(r, d.path(), tar.size()), "");
    EXPECT_EQ(qb::MultibootArchiveProblem(r, d.path(), tar.size() - 1),
              QString("the entry \"imgbkp\" holds %1 bytes, its header says %2.")
                  .arg(tar.size())
                  .arg(tar.size() - 1));
    r.Entries[0].CrcOk = false;
    EXPECT_EQ(qb::MultibootArchiveProblem(r, d.path(), tar.size()),
              "the entry \"imgbkp\" is damaged: its CRC does not match.");
    r.Entries.clear();
    EXPECT_EQ(qb::MultibootArchiveProblem(r, d.path(), tar.size()), "it holds no entry \"imgbkp\".");
}

// The claims of the local headers (a List) decide before anything is unpacked.
TEST(BackupArchives, ClaimedSizesAreCheckedBeforeUnpacking) {
    auto listed = [](std::vector<std::pair<std::string, int>> entries) {
        qb::ExtractReport r;
        r.ArchiveFound = r.ReachedEnd = true;
        for (const auto& [name, size] : entries) {
            qb::EntryResult e;
            e.Name = name;
            e.UnpackedSize = size;
            r.Entries.push_back(e);
        }
        return r;
    };
    const qint64 free = 1 << 30;
    struct Case {
        const char* name;
        qb::ExtractReport list;
        qint64 free;
        QString problem;
    } cases[] = {
        {"good", listed({{"cimg", 6291456}, {"jimg", 1835008}, {"junk", 2000000000}}), free, ""},
        {"cimg beyond", listed({{"cimg", 6291457}, {"jimg", 10}}), free,
         "the entry \"cimg\" (6291457 bytes) is larger than partition mtd0 can be (6291456 bytes)."},
        {"both at their limits", listed({{"cimg", 10}, {"jimg", 1835008}}), free, ""},
        {"no room", listed({{"cimg", 1000}, {"jimg", 24}}), 1023,
         "its entries need 1024 bytes, and the PC's temporary folder has 1023 bytes free."},
        {"room unknown", listed({{"cimg", 1000}, {"jimg", 24}}), -1,
         "its entries need 1024 bytes, and the PC's temporary folder has 0 bytes free."},
        {"negative claim", listed({{"cimg", -5}, {"jimg", 24}}), free, "the entry \"cimg\" is empty."},
        {"in a folder as well", listed({{"cimg", 10}, {"x/cimg", 10}, {"jimg", 24}}), free,
         "it holds the entry \"cimg\" more than once."},
        {"only in a folder", listed({{"x\\cimg", 10}, {"jimg", 24}}), free,
         "it holds the entry \"cimg\" more than once."},
        {"missing", listed({{"jimg", 24}}), free, "it holds no entry \"cimg\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qb::FlashArchiveClaimProblem(c.list, 6291456, 1835008, c.free), c.problem);
    }
    EXPECT_EQ(
        qb::FlashArchiveClaimProblem(listed({{"cimg", 10}, {"jimg", 1835008}}), 6291456, 1000, free),
        "the entry \"jimg\" (1835008 bytes) is larger than the receiver's partition mtd1 (1000 bytes).");
    auto damaged = listed({{"cimg", 10}, {"jimg", 10}});
    damaged.HeaderDamage = true;
    EXPECT_EQ(qb::FlashArchiveClaimProblem(damaged, 6291456, 1835008, free),
              "the archive is damaged or cut short: it could not be read to its end.");

    EXPECT_EQ(qb::MultibootArchiveClaimProblem(listed({{"imgbkp", 5000}, {"junk", 2000000000}}), 5000, free),
              "");
    EXPECT_EQ(qb::MultibootArchiveClaimProblem(listed({{"imgbkp", 1000}}), 5000, free),
              "the entry \"imgbkp\" holds 1000 bytes, its header says 5000.");
    EXPECT_EQ(qb::MultibootArchiveClaimProblem(listed({{"imgbkp", 5000}}), 5000, 4999),
              "its entries need 5000 bytes, and the PC's temporary folder has 4999 bytes free.");
}
