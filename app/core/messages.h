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
inline constexpr const char* BootMenuNotNumber =
    "The boot menu file %1 holds a value that is not a whole number on line %2: \"%3\".";
inline constexpr const char* BootMenuBadCount =
    "The boot menu file %1 announces %2 menu entries on line %3; a boot menu holds 0 to 100.";
inline constexpr const char* BootMenuFewNames =
    "The boot menu file %1 names fewer menu entries on line %2 than the %3 it announces.";
inline constexpr const char* BootMenuNoNames =
    "The boot menu file %1 announces %2 menu entries but names none.";
inline constexpr const char* DetectFailed =
    "The multiboot device could not be detected. Nothing was changed on the receiver; refresh the "
    "multiboot page to try again.";
inline constexpr const char* DetectRunningNoSet =
    "The receiver runs a multiboot image, but neither the USB stick nor the hard disk holds a boot "
    "menu file (tools/lcdmenu.conf). Check that the device is attached and mounted, then refresh.";
inline constexpr const char* DetectNoFreeSpace =
    "The free space of %1 could not be read: df shows no line for it.";
inline constexpr const char* BootMenuNoDevice =
    "The boot menu file cannot be written: no multiboot device is known. Nothing was changed on the "
    "receiver; refresh the multiboot page.";
inline constexpr const char* BootMenuNoFlashEntry =
    "The boot menu file cannot be written: the list holds no flash entry. The receiver's boot menu "
    "file is unchanged; refresh the multiboot page.";
inline constexpr const char* BootMenuUploadFailed =
    "The boot menu file could not be uploaded to the receiver. Its boot menu file is unchanged.";
inline constexpr const char* BootMenuNotReplaced =
    "The new boot menu file could not replace the old one on the receiver (mv ended with status %1). "
    "Its boot menu file is unchanged.";
inline constexpr const char* PluginFilesMissing =
    "The multiboot plugin cannot be installed: the folder %1 lacks %2. Nothing was uploaded.";
inline constexpr const char* PluginUploadFailed =
    "The multiboot plugin could not be installed: the upload of %1 failed. The files uploaded before "
    "it stay on the receiver; install the plugin again.";
inline constexpr const char* PluginLeftoverNotRemoved =
    "The old plugin file flash_install could not be removed (rm ended with status %1). Nothing else "
    "was changed on the receiver.";
inline constexpr const char* MountFailed =
    "The USB stick could not be mounted: the receiver stopped answering. Check the connection and "
    "try again.";
inline constexpr const char* FormatLosesAll =
    "Everything on the USB stick %1 is lost: its partition table, its file system and every file.";
inline constexpr const char* FormatStepFailed =
    "The USB stick could not be formatted: %1 failed (exit status %2). The stick is wiped or only "
    "half formatted and holds nothing usable; format it again.";
inline constexpr const char* FormatNoFreeSpace =
    "The USB stick was formatted and mounted (%1), but its free space could not be read: df shows "
    "no line for /mnt/usb.";
inline constexpr const char* PluginRemoveFailed =
    "The multiboot plugin could not be removed completely: \"%1\" failed (exit status %2). The "
    "receiver was not restarted; what was removed before stays removed. Try the removal again.";
inline constexpr const char* BootMenuBadName =
    "The image name \"%1\" cannot go into the boot menu file: it holds a comma or a line end.";

// --- multiboot install ---

// --- multiboot list operations ---

// --- multiboot backup and restore ---

// --- restarts ---
inline constexpr const char* RebootToolFailed =
    "The receiver did not restart: rb could not ask its front processor to reboot (rb ended with "
    "status %1). The receiver runs as before; restart it with its power switch.";
inline constexpr const char* RebootStillAnswers =
    "The receiver did not restart: its shell still answers after rb asked for the reboot. It runs "
    "as before; try again, or restart it with its power switch.";
inline constexpr const char* SoftRestartRefused =
    "The receiver did not take the restart request: wget ended with status %1 and the receiver "
    "runs as before. Check that its web interface is on, or use the hard reboot.";

// --- help and update check ---

} // namespace qb::msg
