#include "core/backuparchive.h"

#include "core/messages.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace qb {

std::map<int, qint64> ParseProcMtd(const std::vector<std::string>& lines) {
    static const QRegularExpression row(R"(^\s*mtd(\d+):\s+([0-9A-Fa-f]{1,8})\s+[0-9A-Fa-f]{1,8}(\s|$))");
    std::map<int, qint64> sizes;
    for (const std::string& line : lines) {
        const auto m = row.match(QString::fromLatin1(line.data(), qsizetype(line.size())));
        if (!m.hasMatch()) continue;
        bool ok = false;
        const qint64 size = m.captured(2).toLongLong(&ok, 16);
        if (ok) sizes.emplace(m.captured(1).toInt(), size);
    }
    return sizes;
}

namespace {

QString EntryProblem(const std::vector<const EntryResult*>& found, const QString& name,
                     const QString& folder) {
    if (found.empty()) return QString(msg::ArchiveEntryMissing).arg(name);
    if (found.size() > 1) return QString(msg::ArchiveEntryTwice).arg(name);
    const EntryResult& e = *found.front();
    if (e.Outcome == EntryOutcome::UnknownMethod)
        return QString(msg::ArchiveEntryMethod).arg(name).arg(e.Method);
    const bool whole = e.Outcome == EntryOutcome::Extracted && e.BytesWritten == e.UnpackedSize &&
                       QFileInfo(folder + "/" + name).size() == e.UnpackedSize;
    if (!whole) return QString(msg::ArchiveEntryShort).arg(name);
    if (!e.CrcOk) return QString(msg::ArchiveEntryCrc).arg(name);
    if (e.UnpackedSize <= 0) return QString(msg::ArchiveEntryEmpty).arg(name);
    return QString();
}

} // namespace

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
    if (!report.AllGood()) {
        const auto bad = report.BadEntries();
        return bad.empty() ? QString(msg::ArchiveCutShort)
                           : QString(msg::ArchiveEntryShort).arg(QString::fromStdString(bad.front()));
    }

    QFile f(folder + "/cimg");
    QByteArray head;
    if (f.open(QIODevice::ReadOnly)) head = f.read(32);
    if (head.size() < 32 || head.mid(16, 16) != "Compressed ROMFS") return msg::ArchiveNoCramfs;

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

} // namespace qb
