#pragma once

// Tar files as the receiver's tar writes them, byte by byte, for the multiboot restore's tests:
// POSIX ustar members, or GNU ones ("ustar  ", bytes 345 on as given), pax records.

#include <QByteArray>
#include <QList>

namespace e2e {

inline void TarPut(QByteArray& h, int pos, const QByteArray& bytes) {
    for (int i = 0; i < bytes.size(); ++i)
        h[pos + i] = bytes[i];
}

// One member header and its data, padded to 512 bytes.
inline QByteArray TarMember(const QByteArray& name, char type, const QByteArray& data = {},
                            const QByteArray& link = {}, bool gnu = false, const QByteArray& at345 = {}) {
    QByteArray h(512, '\0');
    TarPut(h, 0, name.left(100));
    TarPut(h, 100, type == '5' ? "0000755" : "0000644");
    TarPut(h, 108, "0000000");
    TarPut(h, 116, "0000000");
    TarPut(h, 124, QByteArray::number(data.size(), 8).rightJustified(11, '0'));
    TarPut(h, 136, "00000000000");
    h[156] = type;
    TarPut(h, 157, link.left(100));
    if (gnu) {
        TarPut(h, 257, QByteArray("ustar  \0", 8));
        TarPut(h, 345, at345);
    } else {
        TarPut(h, 257, "ustar");
        TarPut(h, 263, "00");
    }
    TarPut(h, 148, "        ");
    int sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    TarPut(h, 148, QByteArray::number(sum, 8).rightJustified(6, '0'));
    h[154] = '\0';
    return h + data + QByteArray((512 - data.size() % 512) % 512, '\0');
}

// A pax extended header (type x) holding one record.
inline QByteArray TarPax(const QByteArray& record) {
    int len = int(record.size()) + 3;
    while (QByteArray::number(len).size() + int(record.size()) + 2 != len)
        ++len;
    return TarMember("./PaxHeaders/m", 'x', QByteArray::number(len) + ' ' + record + '\n');
}

inline const QByteArray kTarEnd(1024, '\0');

// The members, then the two empty blocks that end a tar file.
inline QByteArray TarOf(const QList<QByteArray>& members) {
    QByteArray t;
    for (const QByteArray& m : members)
        t += m;
    return t + kTarEnd;
}

} // namespace e2e
