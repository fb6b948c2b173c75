#include "core/settingsset.h"

#include <QDir>

namespace qb {

namespace {

// Our own upload names, left by a restore that broke off, are never channel lists.
bool excluded(const QString& name) {
    return name.contains("bak") || name.contains("org") || name.startsWith(QStringLiteral(".qbnew."));
}

bool channelList(const QString& name) {
    return name.contains("bouquet") || name.contains("service");
}

bool receiverState(const QString& name) {
    return name.contains("config") || name.contains("registry") || name.contains("playlist") ||
           name.contains("timeOffsetMap");
}

} // namespace

bool SettingsBackupTakes(const QString& name, bool withTimers) {
    if (excluded(name)) return false;
    if (channelList(name) || receiverState(name)) return true;
    return withTimers && name.contains("timer");
}

bool SettingsRestoreTakes(const QString& name, bool withTimers, bool allFiles) {
    if (excluded(name)) return false;
    if (channelList(name)) return true;
    if (allFiles && receiverState(name)) return true;
    return withTimers && name.contains("timer");
}

QString SettingsKind(const QString& name) {
    if (name.contains("bouquet")) return QStringLiteral("bouquet");
    if (name.contains("service")) return QStringLiteral("service");
    return name;
}

QString SettingsUploadName(const QString& name) {
    return QStringLiteral(".qbnew.") + name;
}

bool IsSettingsUploadName(const QString& name) {
    return name.startsWith(QStringLiteral(".qbnew."));
}

// "/home/user/settings/sat" becomes "/home/user/s.../sat": the first 12 characters, then the last
// separator and what follows.
QString ShortFolderLabel(const QString& folder) {
    const int cut = std::max(folder.lastIndexOf('/'), folder.lastIndexOf('\\'));
    return folder.left(12) + "..." + (cut >= 0 ? folder.mid(cut) : QString());
}

} // namespace qb
