#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace qb {

// Locale files lie in one folder, one a language, named by the language + ".locale.txt".
inline constexpr char kLocaleSuffix[] = ".locale.txt";
inline constexpr int kLocaleTextCount = 260; // texts 0 to 259; 0 is the help folder name
inline constexpr int kLocaleLineLimit = 512; // a longer line gives its first 512 characters

// The language names of the locale files in folder, in file name order (the folder's own order is
// not stable on Linux). A language name is the file name up to its first ".", so
// "english.uk.locale.txt" is listed as "english". Empty when the folder is missing.
QStringList ListLanguages(const QString& folder);

// The locale file that a language name stands for: folder + "/" + language + ".locale.txt".
QString LocaleFilePath(const QString& folder, const QString& language);

// The language text table: texts 0 to 259 of the loaded locale file, every other number empty.
class LocaleTable {
  public:
    // Reads path (Windows-1252) into texts 0 to 259: "#" lines are comments and take no number,
    // every other line (an empty one too) is the next text, CRs are dropped, a line keeps its first
    // 512 characters, the file past the 260th text is never read, and missing texts are empty.
    // False when the file cannot be opened or read; the table then keeps the language loaded
    // before, whole (a read error in the middle changes no text, text 0 and the name included).
    bool load(const QString& path);
    // The same from a device opened for reading.
    bool load(QIODevice& in);

    // Text n; numbers past 259 give the empty text.
    QString text(uint16_t n) const { return n < kLocaleTextCount ? texts_[n] : QString(); }

    // Text 0 of the last file loaded: the name of the language's help folder.
    QString languageName() const { return languageName_; }

    // Test builds and synthetic tables (captions checks): sets text n directly.
    void setText(uint16_t n, const QString& value) {
        if (n < kLocaleTextCount) texts_[n] = value;
    }

  private:
    std::array<QString, kLocaleTextCount> texts_;
    QString languageName_;
};

// Windows-1252 bytes as text (the locale files' code page).
QString DecodeWindows1252(const QByteArray& bytes);

} // namespace qb
