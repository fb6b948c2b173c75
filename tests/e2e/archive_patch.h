#pragma once

// Archive helpers of the restore tests. PatchEntry changes one field of a named entry in an
// archive, in its local header and in its central directory record alike, so the reader takes the
// change for the archive's own.
#include "archive/ktZip.h"

#include <QByteArray>

#include <functional>

namespace e2e {

// localOffset: the field's offset in the local header (the central record holds it 2 bytes on).
inline int PatchEntry(QByteArray& arc, const QByteArray& name, int localOffset,
                      const std::function<void(char* field)>& change) {
    auto le = [&arc](int at, int n) {
        quint32 v = 0;
        for (int i = 0; i < n; ++i)
            v |= quint32(quint8(arc[at + i])) << (8 * i);
        return v;
    };
    int patched = 0;
    for (int at = qb::kArcHeaderSize; at + 46 <= arc.size(); ++at) {
        const quint32 sig = le(at, 4);
        const bool local = sig == qb::kLocalSig, central = sig == qb::kCentralSig;
        if (!local && !central) continue;
        const int nameAt = at + (local ? 30 : 46);
        if (arc.mid(nameAt, int(le(at + (local ? 26 : 28), 2))) != name) continue;
        change(arc.data() + at + localOffset + (central ? 2 : 0));
        ++patched;
    }
    return patched;
}

inline int SetEntry32(QByteArray& arc, const QByteArray& name, int localOffset, quint32 v) {
    return PatchEntry(arc, name, localOffset, [v](char* p) {
        for (int i = 0; i < 4; ++i)
            p[i] = char(v >> (8 * i));
    });
}

// What the reader's last run wrote, over all its entries.
inline qint64 BytesWritten(const qb::TUnZip& reader) {
    qint64 written = 0;
    for (const auto& e : reader.LastReport().Entries)
        written += e.BytesWritten;
    return written;
}

} // namespace e2e
