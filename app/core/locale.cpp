#include "core/locale.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace qb {

QStringList ListLanguages(const QString& folder) {
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) return {};
    QStringList files = dir.entryList({QStringLiteral("*") + kLocaleSuffix},
                                      QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // The suffix is matched exactly, since the load opens name + ".locale.txt" as it stands.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString& f) { return !f.endsWith(QLatin1String(kLocaleSuffix)); }),
                files.end());
    std::sort(files.begin(), files.end());
    QStringList names;
    for (const QString& f : files)
        names << f.left(f.indexOf('.'));
    return names;
}

QString LocaleFilePath(const QString& folder, const QString& language) {
    return QDir(folder).filePath(language + kLocaleSuffix);
}

namespace {

// The 32 code points of 0x80 to 0x9F; the five unassigned bytes keep their C1 values.
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

QString DecodeWindows1252(const QByteArray& bytes) {
    QStringDecoder decoder("windows-1252");
    if (decoder.isValid()) return decoder.decode(bytes);
    // Without the toolkit's converter (a build without ICU) the table above does the same.
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return out;
}

bool LocaleTable::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return load(file);
}

bool LocaleTable::load(QIODevice& in) {
    int i = 0;
    std::array<QString, kLocaleTextCount> fresh;
    while (i < kLocaleTextCount) {
        // One line up to LF; CRs are not part of any text; only the first 512 characters count
        // (one byte is one character in this code page).
        QByteArray line;
        bool atEnd = false;
        for (;;) {
            char c;
            const qint64 got = in.read(&c, 1);
            if (got < 0) return false; // a read error: the language loaded before stays whole
            if (got == 0) {
                atEnd = true;
                break;
            }
            if (c == '\n') break;
            if (c != '\r' && line.size() < kLocaleLineLimit) line += c;
        }
        if (atEnd && line.isEmpty()) break; // the end of the file: the missing texts are empty
        if (line.startsWith('#')) continue;
        fresh[i++] = DecodeWindows1252(line);
        if (atEnd) break;
    }
    texts_ = fresh;
    languageName_ = texts_[0];
    return true;
}

} // namespace qb
