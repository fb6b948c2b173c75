#pragma once

// The program's own messages: every error, warning and notice that is not a numbered language
// text of the locale file. English, in this one table, so the locale files keep their 260 texts.
//
// Rules for an error box: first line, what happened, in plain words; then the state the receiver
// is in (untouched / flash written, lists not back / flash may be half written) and what to do;
// the technical detail (the FTP reply, the socket error) comes last, on its own line (Detail()).
// Placeholders are %1, %2 ... for QString::arg.
//
// One section per workflow area; add a message to the section of its workflow.

#include <QString>

namespace qb::msg {

// The technical detail of a failure, on its own line after the message.
inline QString Detail(const QString& message, const QString& detail) {
    return detail.isEmpty() ? message
                            : message + QStringLiteral("\n\n") + QStringLiteral("Detail: ") + detail;
}

// --- receiver states, shared by the workflows ---
inline constexpr const char* ReceiverUntouched = "Nothing was changed on the receiver.";

// --- connection and shell ---

// --- carried tools ---

// --- channel settings ---

// --- flash ---

// --- flash backup and restore ---

// --- multiboot device, plugin and USB stick ---

// --- multiboot install ---

// --- multiboot list operations ---

// --- multiboot backup and restore ---

// --- restarts ---

// --- help and update check ---
inline constexpr const char* CannotOpen = "Could not open %1: no program for it was found.";
inline constexpr const char* NotAnAddress = "Not a web or mail address, not opened: %1";
inline constexpr const char* UpdateFailed =
    "The update check could not be made, so it is not known whether a newer version exists. Check the "
    "connection to the Internet and try again later.";
inline constexpr const char* UpdateNotAVersion = "The answer of the web server holds no version text.";

} // namespace qb::msg
