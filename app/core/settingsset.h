#pragma once

#include <QString>

namespace qb {

// Which enigma files of the channel settings set travel in each direction (case-sensitive
// substring tests; names with "bak" or "org" never travel).
bool SettingsBackupTakes(const QString& name, bool withTimers);
bool SettingsRestoreTakes(const QString& name, bool withTimers, bool allFiles);

// The kind of a channel settings file, the unit in which the restore replaces files on the
// receiver: "bouquet" and "service" (every name containing the word), otherwise the name itself
// (satellites.xml, config, timers ...). A kind goes over only when all its files arrived.
QString SettingsKind(const QString& name);
// The temporary name an upload travels under until its kind is complete: a hidden name, so no
// pattern and no listing of the channel lists takes it for one.
QString SettingsUploadName(const QString& name);
bool IsSettingsUploadName(const QString& name);

// The shortened folder label: first 12 characters, "...", then the part from the last separator.
QString ShortFolderLabel(const QString& folder);

} // namespace qb
