#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qb {

// The program's version text: captions, the INI file's version line, the update check.
inline constexpr char kVersionText[] = "v2.0";

inline constexpr char kIniFileName[] = "quillbarrow.ini";

// Defaults of the connection settings; the password is the receiver's factory password.
inline constexpr char kDefaultLogin[] = "root";
inline constexpr char kDefaultPassword[] = "tolvaksu";
inline constexpr char kDefaultIP[] = "192.168.0.24";

// The password line is stored as this prefix + the protected form; a line without it is the
// password itself (files written in the clear still read).
inline constexpr char kProtectedPrefix[] = "qbp1:";

// One field per line of the INI file (line numbers from 1), each with its default.
struct IniSettings {
    QString version;                     // 4: "v2.0"; '' when there is no file (only then are defaults kept)
    int languageIndex = 0;               // 5: index into the language list
    QString login = kDefaultLogin;       // 6
    QString password = kDefaultPassword; // 7: clear text here, protected in the file
    QString ip = kDefaultIP;             // 8
    QString settingsFolder;              // 9: '' unless the folder exists (and line 14 is 2)
    QString imageFolder;                 // 10: '' unless the folder exists
    QString backupFolder;                // 11: '' unless the folder exists
    QString settingsDialogFolder;        // 12: '' unless the folder exists
    QString pluginFolder;                // 13: '' unless the folder exists
    int settingsMode = 1;          // 14: as parsed; 2 = settings folder, anything else = from the receiver
    bool timerLists = true;        // 15: "0" clears it, any other number keeps it
    QStringList recentOldestFirst; // 16 (count), 17 to 16 + n: the recent image paths, oldest first

    // The settings folder mode: line 14 is 2 and line 9 named a folder that still exists.
    bool settingsFolderMode() const { return settingsMode == 2 && !settingsFolder.isEmpty(); }
};

// Protection of the password line: protect gives the stored form (prefix included) or nullopt
// when it cannot protect; unprotect gives the clear text or nullopt when the line does not decrypt.
using ProtectFn = std::function<std::optional<QString>(const QString& clear)>;
using UnprotectFn = std::function<std::optional<QString>(const QString& stored)>;

struct IniReadResult {
    bool found = false;   // the file exists and was opened
    IniSettings settings; // defaults, overlaid with what the file holds
    QStringList warnings; // "WARN: " lines for the log
};

// Reads the INI file by position. Without a file, or when line 4 is not "v2.0", every default
// stays. A numeric line that is not a number, or a language index outside 0 .. languageCount - 1,
// keeps its default with a warning; a file that ends early keeps the defaults of the missing lines.
// Folders of lines 9 to 13 that no longer exist read as ''; the settings folder reads as '' too
// unless line 14 is 2. Empty recent path lines are skipped.
IniReadResult ReadIni(const QString& path, int languageCount, const UnprotectFn& unprotect);

// The file's lines as written, each ended by CR LF.
QByteArray FormatIni(const IniSettings& settings, const ProtectFn& protect, QStringList* warnings);

// Writes the INI file whole through a temporary file in the same folder, renamed over the old one
// only when everything was written, so a failed write never leaves half a file. A value holding a
// line break is written as an empty line (it would shift every later line), with a warning; a
// password that cannot be protected is written as the bare prefix (it reads back as the default).
// False with error set when the file cannot be written.
bool WriteIni(const QString& path, const IniSettings& settings, const ProtectFn& protect, QString* error,
              QStringList* warnings);

} // namespace qb
