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
#include <QStringList>

namespace qb::msg {

// The technical detail of a failure, on its own line after the message.
inline QString Detail(const QString& message, const QString& detail) {
    return detail.isEmpty() ? message
                            : message + QStringLiteral("\n\n") + QStringLiteral("Detail: ") + detail;
}

// --- receiver states, shared by the workflows ---
inline constexpr const char* ReceiverUntouched = "Nothing was changed on the receiver.";

// --- connection and shell ---
inline constexpr const char* FtpLoginFailed =
    "The receiver's FTP server did not take the login, so nothing was changed on the receiver.\n"
    "Check the receiver's address, login and password on the configuration page, then try again.";
inline constexpr const char* LoginNotFinished =
    "The receiver answered, but its login did not come to an end (no shell prompt): nothing was changed on "
    "it. Restart the receiver and try again.";

// --- carried tools ---

// --- channel settings ---
inline QString SettingsNotSent(const QStringList& names) {
    return QStringLiteral("These channel lists did not reach the receiver, which keeps its old ones: ") +
           names.join(QStringLiteral(", ")) + QStringLiteral(".");
}
inline QString SettingsKeptIn(const QString& folder) {
    return QStringLiteral("They are kept in \"") + folder + QStringLiteral("\".");
}
// The send button: some lists did not go over.
inline QString SettingsSendIncomplete(const QStringList& names, const QString& folder) {
    return QStringLiteral("Not every channel list reached the receiver.\n") + SettingsNotSent(names) +
           QStringLiteral("\n") + SettingsKeptIn(folder) +
           QStringLiteral(" Check the receiver's free space and send them again.");
}
// A connection lost while the lists were on their way.
inline QString SettingsLost(const QStringList& names, const QString& folder) {
    QString text =
        QStringLiteral("The connection with the receiver was lost while the channel lists were being "
                       "sent.\n");
    if (!names.isEmpty()) text += SettingsNotSent(names) + QStringLiteral("\n");
    return text + SettingsKeptIn(folder) + QStringLiteral(" Send them again once the receiver answers.");
}
// The receiver refused or did not answer as it should (a folder not listed, a move not done).
inline QString SettingsStopped(const QStringList& names, const QString& folder) {
    QString text = QStringLiteral("The receiver did not take the channel lists as expected, so the transfer "
                                  "was stopped.\n");
    if (!names.isEmpty()) text += SettingsNotSent(names) + QStringLiteral("\n");
    return text + SettingsKeptIn(folder) + QStringLiteral(" Restart the receiver and send them again.");
}
// The receive button: the copy broke off.
inline QString ReceiveFailed(const QString& lastCopy) {
    return QStringLiteral(
               "The channel lists could not all be copied from the receiver, which was not changed.\n"
               "The last copy in \"") +
           lastCopy +
           QStringLiteral("\" stays as it was. Check the receiver and the network, then try again.");
}
inline constexpr const char* SettingsOldNotRemoved =
    "The channel lists are back on the receiver, but not every old list they replace could be removed; "
    "the receiver may show a few old bouquets until they are sent again.";
inline constexpr const char* SettingsNotReloaded =
    "The channel lists are back on the receiver, but it was not told to reload them: restart the receiver "
    "to see them.";

// --- flash ---
inline constexpr const char* FlashNothingErased =
    "Nothing was erased: the receiver still runs its old image and keeps its channel lists.";
// A failure before ew started.
inline QString FlashStopped(const QString& what) {
    return what + QStringLiteral("\n") + FlashNothingErased +
           QStringLiteral("\nCheck the receiver and the network, then drop the image again.");
}
// Where the lists are once a flash could not put them back.
inline QString FlashListsKept(const QString& folder) {
    return QStringLiteral("Its channel lists are kept in \"") + folder +
           QStringLiteral("\": send them with the send button of the configuration page once the receiver "
                          "runs.");
}
// ew stopped, or its connection went and the receiver did not restart: the flash may be half written.
inline QString FlashHalfWritten(const QString& what) {
    return what + QStringLiteral("\nDo not switch the receiver off: its flash may be half written. Write an "
                                 "image again now.");
}
inline constexpr const char* FlashLostDuringWrite =
    "The connection with the receiver was lost while ew was writing the image, and the receiver has not "
    "restarted.";
inline constexpr const char* FlashLostDuringWriteWarning =
    "Warning: the connection with the receiver was lost while ew was writing the image. The receiver "
    "restarted; check that the new image starts and works as it should.";
inline constexpr const char* FlashNoRestart =
    "The image was written, but ew ended without restarting the receiver.\nThe receiver still runs its old "
    "system: restart it by hand.";
inline constexpr const char* FlashNoRestartAnnounced =
    "The image was written, but ew did not announce the restart of the receiver.\nRestart the receiver by "
    "hand.";
inline constexpr const char* FlashFtpLoginFailed =
    "The image was written and the receiver restarted, but its FTP server did not take the login, so the "
    "channel lists were not put back.";
inline QString FlashListsNotBack(const QStringList& names) {
    QString text = QStringLiteral("The image was written and the receiver restarted, but the channel lists "
                                  "could not all be put back.");
    if (!names.isEmpty())
        text += QStringLiteral("\nThese lists are not on the receiver: ") + names.join(QStringLiteral(", ")) +
                QStringLiteral(".");
    return text;
}
inline constexpr const char* FlashNoticeFailed =
    "Warning: the closing notice could not be shown on the TV; the flash itself is complete.";
inline constexpr const char* FlashListsNotPutBack = "Warning: the channel lists were not put back.";
inline QString FlashImageDamaged(const QString& name) {
    return QStringLiteral("\"") + name +
           QStringLiteral(
               "\" is a damaged image: its cramfs checksum does not match its content.\n"
               "Nothing was sent to the receiver. A damaged image can leave the receiver unable to "
               "start; write it only if you patched it yourself and know it boots.\n"
               "Write it all the same?");
}

// --- flash backup and restore ---

// --- multiboot device, plugin and USB stick ---

// --- multiboot install ---

// --- multiboot list operations ---

// --- multiboot backup and restore ---

// --- restarts ---

// --- help and update check ---

} // namespace qb::msg
