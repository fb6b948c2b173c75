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

// A multiboot image backup dropped or opened on the install page, while its restore is not built.
inline constexpr const char* InstallMbBackupNotYet =
    "This is a multiboot image backup: this version cannot restore it yet.\n"
    "Nothing was sent to the receiver.";

inline QString InstallDamagedImage(const QString& file, const QString& damage) {
    return QString("\"%1\" is a damaged flash image: %2\n"
                   "Nothing was sent to the receiver. Install a complete copy of the image.")
        .arg(file, damage);
}

inline constexpr const char* InstallNoFlashEntry =
    "The boot menu of the multiboot device names no flash entry, so the new image would get no "
    "folder number.\n"
    "Nothing was changed on the receiver. Detect the device again (the refresh button of the "
    "multiboot page), then install the image.";

inline QString InstallNotEnoughSpace(qint64 freeKb, qint64 neededKb) {
    return QString("There is not enough free space on the multiboot device for this image: %1 Kb "
                   "are free, %2 Kb are needed (the image, a copy of its squashfs part and the "
                   "unpacked image lie there together while it is unpacked).\n"
                   "Nothing was changed on the receiver. Delete an image to make room, then try again.")
        .arg(freeKb)
        .arg(neededKb);
}

inline constexpr const char* InstallSettingsBackupFailed =
    "The channel settings could not be copied from the receiver to the PC.\n"
    "The install was stopped before anything was uploaded: nothing on the receiver was changed.";

inline constexpr const char* InstallUploadFailed =
    "The tools or the image could not be uploaded to the multiboot device.\n"
    "Nothing was installed and the boot menu is unchanged.";

// un's outcomes that end the install (they follow text 143, which says the image was not unpacked).
inline constexpr const char* InstallUnpackEndedEarly =
    "The unpack script ended before it had unpacked the image (it could not start, or it stopped).";
inline constexpr const char* InstallNoStartScript =
    "The unpacked image holds no start script etc/init.d/rcS: the file is not a complete flash "
    "image, or the multiboot device is full.";
inline constexpr const char* InstallFinishFailed =
    "The image was unpacked, but its folder could not be completed (boot script, Image.info or "
    "start script).";
inline constexpr const char* InstallMenuFailed =
    "The image was unpacked, but the boot menu file could not be written, so the image was not "
    "added to it.";

inline QString InstallQuiet(int minutes) {
    return QString("The unpack script has sent nothing for %1 minutes: the install was given up.")
        .arg(minutes);
}

// What the device holds after a failed install.
inline QString InstallNothingLeft(const QString& folder) {
    return QString("Nothing was installed: %1 and the working files were removed from the device, and "
                   "the boot menu is unchanged.")
        .arg(folder);
}
inline QString InstallLeftovers(const QString& folder, const QString& base) {
    return QString("The image is not in the boot menu, but the device may still hold %1 and working "
                   "files (img, un, unc, sqsh.tmp, sqshdir) in %2. Detect the device again (the refresh "
                   "button); the next install replaces the folder.")
        .arg(folder, base);
}

inline constexpr const char* InstallConnectionLost =
    "The connection with the receiver was lost during the install.";

// Warnings added to the end message of an install that went through.
inline QString InstallSettingsNotCopied(const QString& kept) {
    return QString("Warning: the channel settings could not be copied into the new image; they are kept "
                   "in %1.")
        .arg(kept);
}

// --- multiboot list operations ---

inline constexpr const char* ListNotFromMenu =
    "The image lists do not come whole from the boot menu file of the multiboot device, so this "
    "cannot be done safely.\n"
    "Nothing was changed on the receiver. Detect the device again (the refresh button of the "
    "multiboot page) and try again.";

inline QString DeleteRemoveFailed(const QString& folder) {
    return QString("The image folder %1 could not be removed; it may be partly removed.\n"
                   "No folder was renumbered and the boot menu is unchanged. The page now detects the "
                   "device again; delete the folder by hand or try again.")
        .arg(folder);
}

inline QString DeleteMoveFailed(const QString& from, const QString& to, const QString& folders,
                                const QString& inMenu) {
    return QString("The image folder %1 could not be renumbered to %2, so the renumbering was stopped.\n"
                   "The device now holds the image folders %3. The boot menu was written for the "
                   "folders that follow each other without a gap: %4; the folders after the gap are kept "
                   "on the device but are not in the boot menu. The page now detects the device again; "
                   "rename the folders by hand to close the gap, then detect again.")
        .arg(from, to, folders, inMenu);
}

inline constexpr const char* ImageSizeUnknown = "The size of this image could not be measured.";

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
