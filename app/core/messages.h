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
inline constexpr const char* FtpRootRefused =
    "The receiver's FTP server did not let the program into the receiver's root folder \"/\", where "
    "every transfer starts. Nothing was changed on the receiver.";
// %1: the box (login name, password, receiver address).
inline constexpr const char* NotLatin1 =
    "The %1 can hold only Latin-1 characters (the letters of Western European languages), as the "
    "receiver reads it: the character you typed was not taken.";
inline constexpr const char* ShellNotLatin1 =
    "A command for the receiver holds a character the receiver cannot read (only Latin-1 characters "
    "travel to it); it was not sent.";
inline constexpr const char* LoginNotLatin1 =
    "The login name or the password holds a character the receiver cannot read (only Latin-1 "
    "characters travel to it). Type them again on the configuration page. Nothing was sent to the "
    "receiver.";

// --- carried tools ---
// %1: the tool's local file.
inline constexpr const char* ToolNotSaved =
    "The program could not save its receiver tool %1 on this computer (is the disk full?). Nothing was "
    "started on the receiver.";
// %1: the receiver path, %2: bytes on the receiver, %3: the tool's size.
inline constexpr const char* ToolCutOff =
    "The receiver tool %1 reached the receiver incomplete (%2 of %3 bytes); it was not started. Is the "
    "receiver's memory full? Restart the receiver and try again.";
// %1: the receiver path, %2: chmod's exit status.
inline constexpr const char* ToolNotExecutable =
    "The receiver tool %1 could not be made executable on the receiver (chmod ended with status %2); "
    "it was not started.";

// --- channel settings ---

// --- flash ---

// --- flash backup and restore ---

// --- multiboot device, plugin and USB stick ---

// --- multiboot install ---

// --- multiboot list operations ---

// --- multiboot backup and restore ---

// --- restarts ---

// --- help and update check ---

} // namespace qb::msg
