#include "core/textutil.h"

#include <QList>
#include <stdexcept>

namespace qb {

QString CheckString(const QString& s) {
    QString out = s;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == ',' || u == '/' || u == ':' || u == '\\' || u == '_' || u < 0x20 || u == 0x7F)
            c = QChar(' ');
    }
    return out;
}

bool IsLatin1(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() > 0xFF) return false;
    return true;
}

QString LeftChars(const QString& s, int n) {
    if (s.size() <= n) return s;
    // n counts UTF-16 units: when n is 16 and a pair fills units 15 and 16, counted from 0, the
    // result has 15.
    if (n > 0 && s.at(n - 1).isHighSurrogate()) --n;
    return s.left(n);
}

QString ProposedImageName(const QString& filePath) {
    const QString name = filePath.mid(filePath.lastIndexOf('/') + 1);
    // The receiver reads the name as Latin-1: a character outside it would arrive as "?" while
    // the list shows the file's own name.
    QString latin1;
    const QList<uint> points = LeftChars(name, kImageNameMax).toUcs4();
    for (const uint c : points)
        latin1 += c <= 0xFF ? QChar(char16_t(c)) : QChar(' ');
    return CheckString(latin1);
}

QByteArray PercentEncodeBytes(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += ch;
        } else {
            // The high half of the byte comes first: 0x2F gives "%2F".
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

QString PercentEncode(const QString& text) {
    return QString::fromLatin1(PercentEncodeBytes(text.toUtf8()));
}

QString ShellQuote(const QString& word) {
    QString out;
    out.reserve(word.size() + 8);
    out += '\'';
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t u = word.at(i).unicode();
        if (u < 0x20 || u == 0x7F)
            throw std::invalid_argument("a name for the receiver's shell holds a control character");
        if (u == '\'') {
            // A quote cannot be escaped inside single quotes, so the word is closed, an escaped
            // quote added and the word reopened: it's becomes 'it'\''s'.
            out += QLatin1String("'\\''");
        } else if (u == 'B' && i > 0 && word.at(i - 1) == QChar('Q') && i + 1 < word.size() &&
                   word.at(i + 1) == QChar('>')) {
            out += QLatin1String("''B"); // 'Q''B>': the same word, without the prompt text in the line
        } else {
            out += QChar(u);
        }
    }
    out += '\'';
    return out;
}

QString PrintableName(const QString& name) {
    QString out;
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 32 || u == 127)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QChar('0'));
        else
            out += c;
    }
    return out;
}

} // namespace qb
