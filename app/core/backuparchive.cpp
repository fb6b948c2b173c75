/*
 * Judges backup archives in two stages and reports each refusal as message text, an empty string
 * meaning no objection. The claim checks work on a listing of the archive, comparing the sizes
 * entries claim with partition limits, a header value and the PC's free space. The problem checks
 * work on the report of a finished extraction plus the files in the target folder, and look into
 * the contents: a cramfs signature for cimg, a walk over every tar header for imgbkp. Tests run
 * from general to specific and the first failure is returned, so later tests may rely on what
 * earlier ones established. Small helpers read the partition table and convert backup labels.
 */
#include "core/backuparchive.h"

#include "core/bootmenu.h"
#include "core/imagefile.h"
#include "core/messages.h"
#include "core/textutil.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace qb {

std::map<int, qint64> ParseProcMtd(const std::vector<std::string>& lines) {
    // At most 8 hex digits are accepted, so a size is at most 0xFFFFFFFF and fits a qint64. "mtd0:
    // 00600000 00020000" gives partition 0 with 6291456 bytes; the second number has to be present
    // but is not used.
    static const QRegularExpression row(R"(^\s*mtd(\d+):\s+([0-9A-Fa-f]{1,8})\s+[0-9A-Fa-f]{1,8}(\s|$))");
    std::map<int, qint64> sizes;
    for (const std::string& line : lines) {
        const auto m = row.match(QString::fromLatin1(line.data(), qsizetype(line.size())));
        if (!m.hasMatch()) continue;
        bool ok = false;
        const qint64 size = m.captured(2).toLongLong(&ok, 16);
        // emplace keeps the first row when a partition number turns up twice.
        if (ok) sizes.emplace(m.captured(1).toInt(), size);
    }
    return sizes;
}

namespace {

// The order of the tests matters: the first two leave exactly one entry, which front() relies on,
// and the more specific causes come before the general "short" and CRC messages.
QString EntryProblem(const std::vector<const EntryResult*>& found, const QString& name,
                     const QString& folder) {
    if (found.empty()) return QString(msg::ArchiveEntryMissing).arg(name);
    if (found.size() > 1) return QString(msg::ArchiveEntryTwice).arg(name);
    const EntryResult& e = *found.front();
    if (e.Outcome == EntryOutcome::UnknownMethod)
        return QString(msg::ArchiveEntryMethod).arg(name).arg(e.Method);
    if (e.Overran) return QString(msg::ArchiveEntryOverrun).arg(name);
    // The report alone is not enough: the size of the file on disk must agree as well, so the same
    // folder that was unpacked into has to be passed.
    const bool whole = e.Outcome == EntryOutcome::Extracted && e.BytesWritten == e.UnpackedSize &&
                       QFileInfo(folder + "/" + name).size() == e.UnpackedSize;
    if (!whole) return QString(msg::ArchiveEntryShort).arg(name);
    if (!e.CrcOk) return QString(msg::ArchiveEntryCrc).arg(name);
    // QFileInfo gives size 0 for a file that does not exist, so an entry of claimed size 0 can
    // pass the size comparison above with no file there. This test refuses it.
    if (e.UnpackedSize <= 0) return QString(msg::ArchiveEntryEmpty).arg(name);
    return QString();
}

} // namespace

QString CleanArchiveLabel(const QByteArray& label) {
    // The label field is padded with zeros; without the cut these would reach CheckString as
    // characters of the name.
    const qsizetype end = label.indexOf('\0');
    const QByteArray bytes = end < 0 ? label : label.left(end);
    return LeftChars(CheckString(QString::fromLatin1(bytes)), kBootMenuNameLimit);
}

std::array<char, 32> MultibootArchiveLabel(const QString& name) {
    // The braces zero the whole array. As at most 31 bytes are copied, the last byte stays zero
    // and CleanArchiveLabel finds an end even for the longest name.
    std::array<char, 32> label{};
    const QByteArray bytes = LeftChars(name, 31).toLatin1();
    std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), 31), label.begin());
    return label;
}

namespace {

// Reads a numeric tar field: blanks or zeros, octal digits, then only blanks or zeros. "0000644"
// with a closing zero gives 420. A field without digits or with anything else in it gives -1,
// which callers must test for; that includes GNU's binary form for very large sizes.
qint64 Octal(const char* p, int n) {
    qint64 v = 0;
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\0'))
        ++i;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        v = v * 8 + (p[i] - '0');
        any = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0') return -1;
    return any ? v : -1;
}

bool HeaderChecksumOk(const char* h) {
    const qint64 stored = Octal(h + 148, 8);
    qint64 sum = 0;
    // The checksum covers the 512 header bytes with its own 8 bytes counted as blanks, since its
    // value is not known while summing. Bytes are added unsigned, otherwise Latin-1 names would
    // lower the sum. A bad stored field is -1 and cannot equal the sum.
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    return stored == sum;
}

// A tar text field that fills its whole width has no closing zero, so the length is bounded by n
// as well.
QString Field(const char* p, int n) {
    int len = 0;
    while (len < n && p[len] != '\0')
        ++len;
    return QString::fromLatin1(p, len);
}

// The path's components without "." and empty ones; nullopt when it is absolute or climbs.
std::optional<QStringList> Components(const QString& name) {
    if (name.startsWith('/')) return std::nullopt;
    QStringList parts;
    for (const QString& c : name.split('/', Qt::SkipEmptyParts)) {
        if (c == ".") continue;
        // Refused even where the path would end up inside, as in "a/../b": with a link at "a" the
        // result depends on the link. By contrast "./a//b" is accepted and becomes a, b.
        if (c == "..") return std::nullopt;
        parts << c;
    }
    return parts;
}

} // namespace

namespace {

// The records of a pax extended header ("LEN key=value\n" each); nullopt when one is malformed.
std::optional<QMap<QString, QString>> PaxRecords(const QByteArray& data) {
    QMap<QString, QString> records;
    qsizetype at = 0;
    while (at < data.size()) {
        if (data.at(at) == '\0') break; // padding after the last record
        const qsizetype space = data.indexOf(' ', at);
        if (space < 0) return std::nullopt;
        bool ok = false;
        const qint64 len = data.mid(at, space - at).toLongLong(&ok);
        // LEN counts the whole record: its own digits, the blank and the line end. "12 path=a/b\n"
        // has 3 + 8 + 1 = 12 bytes. A LEN that covers no more than its digits and the blank is
        // refused, which also keeps the length taken below from going negative.
        if (!ok || len <= space - at + 1 || at + len > data.size() || data.at(at + len - 1) != '\n')
            return std::nullopt;
        const QByteArray record = data.mid(space + 1, at + len - 1 - space - 1);
        const qsizetype eq = record.indexOf('=');
        if (eq <= 0) return std::nullopt;
        // A key given twice keeps its last value. Values are UTF-8, unlike the names in plain
        // headers, which are read as Latin-1.
        records.insert(QString::fromLatin1(record.left(eq)), QString::fromUtf8(record.mid(eq + 1)));
        at += len;
    }
    return records;
}

} // namespace

// Walks the archive header by header and seeks over the file data. Each pass handles one 512-byte
// header; long-name and pax headers only store what they say for the next ordinary member, whose
// effective name, link target and size are then checked.
QString TarProblem(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return msg::TarUnreadable;
    // Members as component paths joined by "/": the links (symbolic and hard), and every member
    // with its type, for what a hard link may point to.
    QSet<QString> links;
    QMap<QString, char> members;
    QString longName, longLink;
    std::optional<QMap<QString, QString>> pax; // the next member's extended header
    bool first = true;
    for (;;) {
        const QByteArray block = f.read(512);
        // A file that ends without a zero block lands here and counts as cut short, even if its
        // last member is complete.
        if (block.size() < 512) return first ? QString(msg::TarNoHeader) : QString(msg::TarCutShort);
        const char* h = block.constData();
        if (block.count('\0') == 512) {
            if (first) return msg::TarNoHeader;
            return QString(); // the end blocks
        }
        // The magic is asked for only in the first header, to tell a tar from other data; later
        // headers have to pass the checksum alone.
        if (!HeaderChecksumOk(h) || (first && block.mid(257, 5) != "ustar"))
            return first ? QString(msg::TarNoHeader) : QString(msg::TarCutShort);
        first = false;
        // Both formats begin with "ustar"; the bytes after it tell whether offset 345 holds a name
        // prefix (POSIX) or something else (GNU).
        const bool gnu = block.mid(257, 8) == QByteArray("ustar  \0", 8);
        const bool posix = block.mid(257, 6) == QByteArray("ustar\0", 6);
        qint64 size = Octal(h + 124, 12);
        const char type = h[156];
        if (size < 0) return msg::TarCutShort;
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            // A GNU long name or long link target, or a pax header, in the data.
            if (size > 1024 * 1024) return msg::TarCutShort;
            // Data fills whole 512-byte blocks: a size of 700 gives 1211 / 512 = 2 blocks, so 1024
            // bytes. Reading only 700 would put the next header read in the middle of a block.
            const qint64 padded = (size + 511) / 512 * 512;
            const QByteArray data = f.read(padded);
            if (data.size() < padded) return msg::TarCutShort;
            if (type == 'L' || type == 'K') {
                (type == 'L' ? longName : longLink) = Field(data.constData(), int(size));
                continue;
            }
            const auto records = PaxRecords(data.left(size));
            if (!records) return msg::TarCutShort;
            for (const char* key : {"path", "linkpath"})
                if (records->contains(key) && !Components(records->value(key)))
                    return QString(msg::TarMemberOutside).arg(records->value(key));
            // A global header's names would apply to members whose own names this check reads.
            if (type == 'g') {
                // A global "size" is refused along with the names, because it would change where
                // the following headers are found. Other global keys are passed over.
                if (records->contains("path") || records->contains("linkpath") || records->contains("size"))
                    return QString(msg::TarMemberOutside).arg(Field(h, 100));
                continue;
            }
            pax = records;
            continue;
        }
        // Names are taken in rising precedence: header field (with the POSIX prefix, "a/b" and "c"
        // giving "a/b/c"), GNU long name, then pax "path".
        QString name = longName.isEmpty() ? Field(h, 100) : longName;
        if (longName.isEmpty() && posix && h[345] != '\0') name = Field(h + 345, 155) + "/" + name;
        // In GNU headers bytes 345 on are times; a tar that reads them as a prefix must still
        // find nothing outside.
        if (gnu && h[345] != '\0' && !Components(Field(h + 345, 155)))
            return QString(msg::TarMemberOutside).arg(Field(h + 345, 155) + "/" + name);
        QString target = longLink.isEmpty() ? Field(h + 157, 100) : longLink;
        if (pax) {
            name = pax->value("path", name);
            target = pax->value("linkpath", target);
            // The pax size replaces the header's and decides how far to skip; going by the
            // header's would lose step with a tar that honours pax.
            if (pax->contains("size")) {
                bool ok = false;
                size = pax->value("size").toLongLong(&ok);
                if (!ok || size < 0) return msg::TarCutShort;
            }
        }
        // The stored names and records belong to one member only. Left in place, they would be
        // checked instead of the next member's own name.
        longName.clear();
        longLink.clear();
        pax.reset();
        const auto parts = Components(name);
        if (!parts) return QString(msg::TarMemberOutside).arg(name);
        // Joining the cleaned components gives one spelling per path, so "./a//b" and "a/b" meet
        // in the lookups below.
        const QString joined = parts->join('/');
        // A member below a link of the archive would be written wherever the link points.
        for (int n = 1; n < parts->size(); ++n)
            if (links.contains(parts->mid(0, n).join('/'))) return QString(msg::TarMemberOutside).arg(name);
        if (type == '1') {
            // A hard link only to an earlier file of the archive (images hard-link device nodes).
            const auto to = Components(target);
            if (!to) return QString(msg::TarMemberOutside).arg(name);
            const auto it = members.constFind(to->join('/'));
            // The target must be a member already seen, and not a folder or another link. As that
            // member passed these same checks, its path needs no second look.
            if (it == members.cend() || *it == '5' || *it == '1' || *it == '2')
                return QString(msg::TarMemberOutside).arg(name);
        }
        // A later file of the same name does not make a link safe for every tar.
        if (type == '1' || type == '2') links.insert(joined);
        // Old tars mark a regular file with a zero byte, stored as '0' so that both forms read the
        // same.
        members.insert(joined, type == '\0' ? '0' : type);
        // Tars differ on whether a link, device or folder has data after it: only none is read alike.
        const bool noData = type >= '1' && type <= '6';
        if (noData && size != 0) return msg::TarCutShort;
        const qint64 data = size;
        const qint64 padded = (data + 511) / 512 * 512;
        // The position is compared with the file size first because a seek beyond the end of a
        // file can succeed.
        if (f.pos() + padded > f.size() || !f.seek(f.pos() + padded)) return msg::TarCutShort;
    }
}

QString MultibootArchiveProblem(const ExtractReport& report, const QString& folder, qint64 headerValue) {
    if (!report.ArchiveFound) return msg::ArchiveUnreadable;
    if (!report.ReachedEnd || report.HeaderDamage) return msg::ArchiveCutShort;
    std::vector<const EntryResult*> found;
    for (const EntryResult& e : report.Entries)
        if (e.Name == "imgbkp") found.push_back(&e);
    const QString problem = EntryProblem(found, "imgbkp", folder);
    if (!problem.isEmpty()) return problem;
    // front() is valid here because EntryProblem returns a message for an empty list.
    if (found.front()->UnpackedSize != headerValue)
        return QString(msg::ArchiveSizeMismatch).arg(found.front()->UnpackedSize).arg(headerValue);
    // Comes last since it reads the unpacked file, which is known to be whole by now.
    return TarProblem(folder + "/imgbkp");
}

QString FlashArchiveProblem(const ExtractReport& report, const QString& folder, qint64 cramfsPartition,
                            qint64 jffsPartition) {
    if (!report.ArchiveFound) return msg::ArchiveUnreadable;
    if (!report.ReachedEnd || report.HeaderDamage) return msg::ArchiveCutShort;
    std::vector<const EntryResult*> cimg, jimg;
    for (const EntryResult& e : report.Entries) {
        if (e.Name == "cimg") cimg.push_back(&e);
        if (e.Name == "jimg") jimg.push_back(&e);
    }
    for (const auto& [found, name] : {std::pair{&cimg, "cimg"}, std::pair{&jimg, "jimg"}}) {
        const QString problem = EntryProblem(*found, name, folder);
        if (!problem.isEmpty()) return problem;
    }
    // Covers the archive's remaining entries too: damage in one that is not restored still refuses
    // the archive, naming the first bad entry if there is one.
    if (!report.AllGood()) {
        const auto bad = report.BadEntries();
        return bad.empty() ? QString(msg::ArchiveCutShort)
                           : QString(msg::ArchiveEntryShort).arg(QString::fromStdString(bad.front()));
    }

    QFile f(folder + "/cimg");
    // A file that cannot be opened leaves head empty and so gets the same message as one without
    // the signature.
    QByteArray head;
    if (f.open(QIODevice::ReadOnly)) head = f.read(32);
    if (head.size() < 32 || head.mid(16, 16) != "Compressed ROMFS") return msg::ArchiveNoCramfs;

    // Placed after the content tests, so a damaged archive is reported as such even when the
    // partition sizes are unknown. A size equal to the partition's passes below.
    if (cramfsPartition <= 0 || jffsPartition <= 0) return msg::PartitionSizesUnknown;
    if (cimg.front()->UnpackedSize > cramfsPartition)
        return QString(msg::ArchiveEntryTooLarge)
            .arg("cimg")
            .arg(cimg.front()->UnpackedSize)
            .arg("mtd0")
            .arg(cramfsPartition);
    if (jimg.front()->UnpackedSize > jffsPartition)
        return QString(msg::ArchiveEntryTooLarge)
            .arg("jimg")
            .arg(jimg.front()->UnpackedSize)
            .arg("mtd1")
            .arg(jffsPartition);
    return QString();
}

namespace {

// The claimed sizes of names (each found once; an entry of another folder with that file name
// would be picked by the same pattern, so it counts as a second one).
QString ClaimedSizes(const ExtractReport& list, const std::vector<std::string>& names,
                     std::vector<qint64>& sizes) {
    if (!list.ArchiveFound) return msg::ArchiveUnreadable;
    if (!list.ReachedEnd || list.HeaderDamage) return msg::ArchiveCutShort;
    sizes.clear();
    for (const std::string& name : names) {
        std::vector<const EntryResult*> found;
        for (const EntryResult& e : list.Entries) {
            const std::string& n = e.Name;
            const std::size_t sep = n.find_last_of("/\\:");
            // Compares the last path component: "old/cimg" counts as cimg. On its own it is also
            // refused, with the "twice" message, because its full name differs.
            if ((sep == std::string::npos ? n : n.substr(sep + 1)) == name) found.push_back(&e);
        }
        const QString qname = QString::fromStdString(name);
        if (found.empty()) return QString(msg::ArchiveEntryMissing).arg(qname);
        if (found.size() > 1 || found.front()->Name != name)
            return QString(msg::ArchiveEntryTwice).arg(qname);
        if (found.front()->UnpackedSize <= 0) return QString(msg::ArchiveEntryEmpty).arg(qname);
        // Sizes are stored in the order of names; callers pick them by index.
        sizes.push_back(found.front()->UnpackedSize);
    }
    return QString();
}

QString RoomProblem(const std::vector<qint64>& sizes, qint64 freeBytes) {
    qint64 need = 0;
    for (qint64 s : sizes)
        need += s;
    // Exactly enough room passes. An unknown (negative) free size is refused and shown as 0.
    if (freeBytes < 0 || need > freeBytes)
        return QString(msg::ArchiveNoRoomOnPc).arg(need).arg(qMax<qint64>(freeBytes, 0));
    return QString();
}

} // namespace

QString FlashArchiveClaimProblem(const ExtractReport& list, qint64 cramfsPartition, qint64 jffsPartition,
                                 qint64 freeBytes) {
    std::vector<qint64> sizes;
    QString problem = ClaimedSizes(list, kFlashArchiveEntries, sizes);
    if (!problem.isEmpty()) return problem;
    if (cramfsPartition <= 0 || jffsPartition <= 0) return msg::PartitionSizesUnknown;
    const struct {
        const char* name;
        const char* mtd;
        // sizes[0] and sizes[1] follow the order of kFlashArchiveEntries; reordering that list
        // would pair cimg's size with jimg's limits.
        qint64 claim, partition, nominal;
    } rows[] = {{"cimg", "mtd0", sizes[0], cramfsPartition, kCramfsNominalSize},
                {"jimg", "mtd1", sizes[1], jffsPartition, kJffsNominalSize}};
    for (const auto& r : rows) {
        // Two bounds apply: the fixed nominal size, then the size the partition really has, each
        // with its own message.
        if (r.claim > r.nominal)
            return QString(msg::ArchiveEntryBeyondNominal).arg(r.name).arg(r.claim).arg(r.mtd).arg(r.nominal);
        if (r.claim > r.partition)
            return QString(msg::ArchiveEntryTooLarge).arg(r.name).arg(r.claim).arg(r.mtd).arg(r.partition);
    }
    return RoomProblem(sizes, freeBytes);
}

QString MultibootArchiveClaimProblem(const ExtractReport& list, qint64 headerValue, qint64 freeBytes) {
    std::vector<qint64> sizes;
    QString problem = ClaimedSizes(list, kMultibootArchiveEntries, sizes);
    if (!problem.isEmpty()) return problem;
    // The header value has to match exactly, so it also bounds the claim before the free space is
    // looked at.
    if (sizes[0] != headerValue) return QString(msg::ArchiveSizeMismatch).arg(sizes[0]).arg(headerValue);
    return RoomProblem(sizes, freeBytes);
}

} // namespace qb
