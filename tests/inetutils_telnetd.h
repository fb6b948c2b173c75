#pragma once

// inetutils telnetd as scripts/install-deps unpacks it (never installed); empty when it is not there.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

inline QString InetutilsTelnetd() {
    const QByteArray dir = qgetenv("QB_CACHE_DIR");
    const QString base = dir.isEmpty() ? QDir::homePath() + "/.cache/quillbarrow" : QString::fromLocal8Bit(dir);
    const QString path = base + "/inetutils-telnetd/usr/sbin/telnetd";
    return QFileInfo(path).isExecutable() ? path : QString();
}
