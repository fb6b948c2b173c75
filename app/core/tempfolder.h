#pragma once

#include <QString>

namespace qb {

// The local temporary folder: the system temporary folder (TMPDIR when set) + "/qbtmp-" + the user
// id. '' when the system temporary folder does not exist.
QString LocalTempFolderPath();

// Creates the folder with mode 0700, or accepts an existing one only when it is a real folder (not a
// link) owned by this user, its mode then tightened to 0700. False with error set otherwise.
// made tells whether this call created it (it is then empty).
bool CreateLocalTempFolder(const QString& path, QString* error = nullptr, bool* made = nullptr);

// Deletes every entry of the folder that is not a folder (links are deleted themselves, never
// followed); with recursive also the sub-folders and what they hold. A missing folder is empty.
// False with error set when the folder is not ours or something could not be deleted.
bool EmptyLocalTempFolder(const QString& path, bool recursive = false, QString* error = nullptr);

// Empties the folder as above and removes it (which fails, leaving it, when a sub-folder stayed);
// a link in its place is removed itself. A missing folder is fine.
bool RemoveLocalTempFolder(const QString& path, bool recursive = false, QString* error = nullptr);

// The bytes the user may still write in the folder's file system; -1 when unknown. Test builds
// take QB_TEST_PC_FREE_BYTES instead when it is set.
qint64 FreeBytesOf(const QString& folder);

} // namespace qb
