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

// A backup changes nothing in the flash: the end of every backup error box.
inline QString FlashBackupFailed(const QString& what, bool olderArchiveKept) {
    return QStringLiteral("error while backup: ") + what + QStringLiteral("\n") +
           QStringLiteral("The receiver's flash was not changed and no backup archive was written") +
           (olderArchiveKept ? QStringLiteral("; the older archive of that name is kept as it was.")
                             : QStringLiteral(".")) +
           QStringLiteral(" Try the backup again.");
}
inline constexpr const char* ConnectionLostDuring = "the connection with the receiver was lost.";
inline constexpr const char* StepFailed = "a step on the receiver did not succeed.";
inline constexpr const char* SvFailed = "sv stopped while reading the flash: %1";
inline constexpr const char* SvEndedEarly = "sv ended before it had read the whole flash.";
inline constexpr const char* SvSilent = "sv has sent nothing for %1 seconds.";
inline constexpr const char* SvConnectionLost =
    "the connection with the receiver was lost while sv was reading the flash.";
inline constexpr const char* DownloadIncomplete = "the download of %1 is incomplete: %2 of %3 bytes arrived.";
inline constexpr const char* DownloadFailed = "the download of %1 failed.";
inline constexpr const char* PartitionImageEmpty = "sv read nothing from the partition (%1 is empty).";
inline constexpr const char* ReceiverSizeUnknown = "the receiver did not tell the size of %1.";
inline constexpr const char* ArchiveNotWhole = "the backup archive could not be written whole.";
inline constexpr const char* ArchiveWriteFailed = "the backup archive could not be written.";
inline constexpr const char* FlashCleanupFailed =
    "the receiver's /tmp could not be cleared before sv started.";

// The archive is refused before anything goes to the receiver.
inline QString FlashArchiveRefused(const QString& reason) {
    return QStringLiteral("error while restore: the archive cannot be written back: ") + reason +
           QStringLiteral("\n") + QString::fromLatin1(ReceiverUntouched);
}
inline constexpr const char* ArchiveUnreadable = "it could not be opened.";
inline constexpr const char* ArchiveEntryMissing = "it holds no entry \"%1\".";
inline constexpr const char* ArchiveEntryTwice = "it holds the entry \"%1\" more than once.";
inline constexpr const char* ArchiveEntryMethod =
    "the entry \"%1\" is packed with method %2, which this program cannot unpack.";
inline constexpr const char* ArchiveEntryCrc = "the entry \"%1\" is damaged: its CRC does not match.";
inline constexpr const char* ArchiveEntryShort = "the entry \"%1\" could not be unpacked whole.";
inline constexpr const char* ArchiveEntryEmpty = "the entry \"%1\" is empty.";
inline constexpr const char* ArchiveCutShort =
    "the archive is damaged or cut short: it could not be read to its end.";
inline constexpr const char* ArchiveNoCramfs =
    "the entry \"cimg\" holds no cramfs image (no \"Compressed ROMFS\" at byte 16).";
inline constexpr const char* ArchiveEntryTooLarge =
    "the entry \"%1\" (%2 bytes) is larger than the receiver's partition %3 (%4 bytes).";
inline constexpr const char* PartitionSizesUnknown =
    "the receiver's partition sizes could not be read from /proc/mtd.";

// Before rs starts: nothing has been erased.
inline QString FlashRestoreNotStarted(const QString& what) {
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QString::fromLatin1(ReceiverUntouched) + QStringLiteral(" Try the restore again.");
}
// rs erases and writes the settings partition (jffs2); the system partition is untouched.
inline QString FlashRestoreJffsFailed(const QString& what) {
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QStringLiteral(
               "The receiver's settings partition (jffs2) may be damaged; its system partition was "
               "not touched. Repeat the restore.");
}
// The settings partition is written back, the system partition not yet begun.
inline QString FlashRestoreBeforeCramfs(const QString& what) {
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QStringLiteral("The receiver's settings partition (jffs2) was written back, its system partition "
                          "(cramfs) was not touched. Repeat the restore.");
}
// rs erases and writes the system partition (cramfs).
inline QString FlashRestoreCramfsFailed(const QString& what) {
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QStringLiteral("The receiver's system partition (cramfs) may be half written: do not switch the "
                          "receiver off, and repeat the restore (or write a flash image) at once.");
}
inline constexpr const char* RsFailed = "rs reported a failure: %1";
inline constexpr const char* RsEndedEarly = "rs ended before it had written the flash.";
inline constexpr const char* RsSilent = "rs has sent nothing for %1 seconds.";
inline constexpr const char* RsConnectionLost =
    "the connection with the receiver was lost while rs was writing.";
inline constexpr const char* UploadIncomplete = "the upload of %1 is incomplete: %2 of %3 bytes arrived.";
inline constexpr const char* UploadFailed = "the upload of %1 failed.";

// --- multiboot device, plugin and USB stick ---

// --- multiboot install ---

// --- multiboot list operations ---

// --- multiboot backup and restore ---

// --- restarts ---

// --- help and update check ---

} // namespace qb::msg
