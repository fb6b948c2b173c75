#pragma once

#include <QString>

namespace qb {

// Which enigma files of the channel settings set travel in each direction (case-sensitive
// substring tests; names with "bak" or "org" never travel).
bool SettingsBackupTakes(const QString& name, bool withTimers);
bool SettingsRestoreTakes(const QString& name, bool withTimers, bool allFiles);

// The shortened folder label: first 12 characters, "...", then the part from the last separator.
QString ShortFolderLabel(const QString& folder);

} // namespace qb
