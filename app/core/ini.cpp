/*
 * Converts the settings to and from a text file in which a line's position alone gives its
 * meaning. ReadIni walks the lines with one shared cursor and FormatIni emits them in the same
 * order, so a field added or moved in one must change in the other too. WriteIni puts FormatIni's
 * bytes on disk. Protecting the password is left to the functions passed in, and doubtful values
 * become warnings instead of stopping the work.
 */
#include "core/ini.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qb {

namespace {

const char kComment1[] = "# THIS FILE IS GENERATED AUTOMATICALLY";
const char kComment2[] = "# PLEASE DON'T EDIT IT!!!";
const char kEndMark[] = "## EOF";

// The file's lines, split at LF with a CR before it dropped.
QStringList SplitLines(const QByteArray& data) {
    QStringList lines;
    qsizetype start = 0;
    // A final LF adds no empty line: for "a\nb\n" start reaches the size after "b", which gives
    // two lines.
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        const bool last = end < 0;
        if (last) end = data.size();
        QByteArray line = data.mid(start, end - start);
        if (line.endsWith('\r')) line.chop(1);
        lines << QString::fromUtf8(line);
        start = end + 1;
    }
    return lines;
}

// Blanks around the number are accepted; an empty line or a value too large for int gives nullopt,
// just as letters do.
std::optional<int> ParseDecimal(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

QString ExistingFolder(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace

IniReadResult ReadIni(const QString& path, int languageCount, const UnprotectFn& unprotect) {
    IniReadResult result;
    IniSettings& s = result.settings;
    QFile file(path);
    if (!file.exists()) return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.warnings << QStringLiteral("WARN: INI file cannot be read: ") + file.errorString();
        return result;
    }
    const QStringList lines = SplitLines(file.readAll());
    file.close();
    result.found = true;
    if (lines.size() < 4) return result; // no version line: read as another version
    // Stored before the test, so after a mismatch the caller sees found set, the foreign version
    // text, and defaults in all other settings.
    s.version = lines[3];
    if (s.version != QLatin1String(kVersionText)) return result;

    int next = 4; // index of line 5
    bool endedEarly = false;
    // The next line, or nullopt once the file has ended (the missing lines keep their defaults).
    auto take = [&]() -> std::optional<QString> {
        if (next >= lines.size()) {
            endedEarly = true;
            return std::nullopt;
        }
        return lines[next++];
    };
    // lineNo serves only the warning text: the line read is whichever one take() has next, so
    // these calls must stay in file order. A missing line gives the fallback without a warning
    // here, since endedEarly yields a single one at the end.
    auto number = [&](int lineNo, int fallback) -> int {
        const auto text = take();
        if (!text) return fallback;
        if (const auto v = ParseDecimal(*text)) return *v;
        result.warnings << QStringLiteral("WARN: INI line %1 is not a number (\"%2\"), default %3 used")
                               .arg(lineNo)
                               .arg(*text)
                               .arg(fallback);
        return fallback;
    };

    const int lang = number(5, 0);
    if (lang < 0 || lang >= languageCount) {
        // With no language at all the locale load fails on its own.
        if (!endedEarly && languageCount > 0)
            result.warnings << QStringLiteral(
                                   "WARN: INI language index %1 is not in the list, first language used")
                                   .arg(lang);
        s.languageIndex = 0;
    } else {
        s.languageIndex = lang;
    }
    // A line that is present replaces the default even when it is empty; only a missing line keeps
    // it.
    if (auto v = take()) s.login = *v;
    if (auto v = take()) {
        if (v->startsWith(QLatin1String(kProtectedPrefix))) {
            // Calling an empty std::function would throw, so a missing unprotect is handled like a
            // line that does not decrypt.
            const auto clear = unprotect ? unprotect(*v) : std::nullopt;
            if (clear) {
                s.password = *clear;
            } else {
                result.warnings << QStringLiteral(
                    "WARN: the stored password cannot be read back, the default password is used");
            }
        } else {
            s.password = *v; // written in the clear
        }
    }
    if (auto v = take()) s.ip = *v;
    QString* folders[] = {&s.settingsFolder, &s.imageFolder, &s.backupFolder, &s.settingsDialogFolder,
                          &s.pluginFolder};
    for (QString* f : folders)
        if (auto v = take()) *f = ExistingFolder(*v);
    s.settingsMode = number(14, 1);
    if (s.settingsMode != 2) s.settingsFolder.clear();
    s.timerLists = number(15, 1) != 0;
    const int count = number(16, 0);
    // A zero or negative count reads nothing, and a count larger than the lines left stops at the
    // first missing line.
    for (int k = 0; k < count; ++k) {
        const auto v = take();
        if (!v) break;
        if (!v->isEmpty()) s.recentOldestFirst << *v;
    }
    if (endedEarly)
        result.warnings << QStringLiteral("WARN: INI file ends early, defaults used for the missing lines");
    return result;
}

QByteArray FormatIni(const IniSettings& s, const ProtectFn& protect, QStringList* warnings) {
    QByteArray out;
    auto warn = [&](const QString& w) {
        if (warnings) *warnings << w;
    };
    // The warning names the field through what and leaves the value out, so a password never
    // reaches the log this way.
    auto line = [&](const QString& value, const char* what) {
        if (value.contains('\r') || value.contains('\n')) {
            warn(QStringLiteral("WARN: %1 holds a line break, not kept in the INI file").arg(what));
        } else {
            out += value.toUtf8();
        }
        // Written for a rejected value too, so that the lines after it keep their numbers.
        out += "\r\n";
    };
    line(kComment1, "comment");
    line(kComment2, "comment");
    line(QString(), "empty");
    line(kVersionText, "version");
    line(QString::number(s.languageIndex), "language");
    line(s.login, "login");
    std::optional<QString> stored = protect ? protect(s.password) : std::nullopt;
    // A stored form lacking the prefix would be read back as a clear password, so it is refused
    // just like a failed protection.
    if (!stored || !stored->startsWith(QLatin1String(kProtectedPrefix))) {
        // Never in the clear: the bare prefix reads back as the default password.
        warn(QStringLiteral("WARN: the password cannot be protected and is not kept"));
        stored = QString::fromLatin1(kProtectedPrefix);
    }
    line(*stored, "password");
    line(s.ip, "address");
    line(s.settingsFolder, "settings folder");
    line(s.imageFolder, "image folder");
    line(s.backupFolder, "backup folder");
    line(s.settingsDialogFolder, "settings dialog folder");
    line(s.pluginFolder, "plugin folder");
    // Any mode other than 2 is saved as 1, so a 7 that was read from the file does not survive a
    // save.
    line(s.settingsMode == 2 ? "2" : "1", "settings mode");
    line(s.timerLists ? "1" : "0", "timer lists");
    QStringList recent;
    // Filtered before the count is written, because the reader takes exactly that many lines as
    // paths: three entries with one empty give the count 2 and two path lines.
    for (const QString& p : s.recentOldestFirst) {
        if (p.contains('\r') || p.contains('\n'))
            warn(QStringLiteral("WARN: recent image path holds a line break, not kept in the INI file"));
        else if (!p.isEmpty())
            recent << p;
    }
    line(QString::number(recent.size()), "recent count");
    for (const QString& p : recent)
        line(p, "recent image");
    line(QString(), "empty");
    line(kEndMark, "end");
    return out;
}

bool WriteIni(const QString& path, const IniSettings& settings, const ProtectFn& protect, QString* error,
              QStringList* warnings) {
    const QByteArray data = FormatIni(settings, protect, warnings);
    QSaveFile file(path);
    // With the fallback on, QSaveFile could write straight over the old file where no temporary
    // file can be created; with it off, open() fails and the old file stays whole.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // A short write shows only at the flush, and the toolkit's commit would still rename the cut
    // file into place: check the flush and cancel ourselves.
    if (file.write(data) != data.size() || !file.flush()) {
        // Fetched before the cancel and commit below, so the text describes the write that failed.
        if (error) *error = file.errorString();
        file.cancelWriting();
        file.commit(); // discards the temporary file
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace qb
