#pragma once

#include <QByteArray>
#include <QString>

namespace qb {

// Multiboot image names (Image.info, the boot menu's items, a backup's label): at most 16 characters.
inline constexpr int kImageNameMax = 16;

// The image name rule: "," "/" ":" "\" and "_" become blanks (so are control characters, which
// would break the boot menu file's lines); every other character stays.
QString CheckString(const QString& s);

// The name proposed for an image file: its file name (path removed, extension kept) cut to 16
// characters, every character outside Latin-1 a blank, through CheckString.
QString ProposedImageName(const QString& filePath);

// A name as the messages show it: between double quotes.
inline QString Quoted(const QString& s) { return QStringLiteral("\"") + s + QStringLiteral("\""); }

// First n characters of s, never cutting a surrogate pair in two.
QString LeftChars(const QString& s, int n);

// Every text exchanged with the receiver (shell lines, the logins, FTP names, files written for it)
// is Latin-1: true when each character of s is one (U+0000 to U+00FF).
bool IsLatin1(const QString& s);

// URL percent-encoding of the UTF-8 bytes of text: letters, digits, "-", "." "_" and "~" stay,
// every other byte becomes "%" and two upper-case hexadecimal digits (a blank gives "%20"), so no
// character can end a quoted shell word or be read by the receiver's shell.
QString PercentEncode(const QString& text);
QByteArray PercentEncodeBytes(const QByteArray& bytes);

// One word for the receiver's POSIX shell, always in single quotes: a "'" inside becomes '\'' and
// every "QB>" inside is split as 'Q''B>', so the line never holds the prompt text and no echo of it
// can pass for a prompt. Control characters (below 32, and 127) cannot travel in one telnet line
// without being read by the terminal: they throw std::invalid_argument.
QString ShellQuote(const QString& word);

// A remote name as a log line or a message may show it: control characters as \r, \n, \t or \xNN.
QString PrintableName(const QString& name);

} // namespace qb
