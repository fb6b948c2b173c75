/*
 * Holds the English wording for outcomes of the program's work, as constants and as small
 * functions that build a text from its parts. Constants with placeholders have to be filled with
 * arg() by the code that shows them, while the functions return finished text and put in a reason
 * they are given as it stands. Many constants are lower-case clauses that a function sets after a
 * lead such as "error while backup: ", so wording, punctuation and leading spaces on both sides
 * have to fit together. The texts state facts about the receiver, so the right one depends on how
 * far the work had got when it failed. Nothing here keeps state, and the functions use only their
 * arguments and the constants.
 */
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
    // An empty detail returns the message alone, so no bare "Detail: " heading is left at its end.
    // Otherwise a blank line parts the two: "Login failed." with "530 denied" becomes "Login
    // failed.", an empty line, then "Detail: 530 denied".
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
// Unlike NotLatin1, which reports one character kept out of an input box, this one reports a whole
// command held back. It has no placeholder, so it can be shown as it stands.
inline constexpr const char* ShellNotLatin1 =
    "A command for the receiver holds a character the receiver cannot read (only Latin-1 characters "
    "travel to it); it was not sent.";
inline constexpr const char* LoginNotLatin1 =
    "The login name or the password holds a character the receiver cannot read (only Latin-1 "
    "characters travel to it). Type them again on the configuration page. Nothing was sent to the "
    "receiver.";
// The claim that nothing was changed holds for a refusal at the start of a job. After a flash has
// been written the login failure needs FlashFtpLoginFailed, which says that the image is already
// in place.
inline constexpr const char* FtpLoginFailed =
    "The receiver's FTP server did not take the login, so nothing was changed on the receiver.\n"
    "Check the receiver's address, login and password on the configuration page, then try again.";
// A shell command whose prompt did not come back within its limit. %1: the command, %2: seconds.
inline QString ShellSilent(const QString& command, int seconds) {
    // The shown command is at most 100 characters long. One of exactly 100 stays whole; one of 101
    // is cut to its first 97 and gets three dots, which makes 100 again. Only the display is
    // shortened; the argument itself is not touched.
    const QString shown = command.size() > 100 ? command.left(97) + QStringLiteral("...") : command;
    // The seconds go into the message before Detail() joins the command to it. In the other order
    // a "%1" inside a command would count as a placeholder and be replaced by the number. The
    // command gets its own arg() call on its own short text for the same reason.
    return Detail(QStringLiteral("The connection with the receiver went silent: a command had no answer within "
                                 "%1 seconds.\nThe network may be down (Wi-Fi, a cable out) or the receiver "
                                 "may have stopped answering; it may or may not have carried the command out. "
                                 "Check the network and whether the receiver still answers (restart it if it "
                                 "does not) before you go on.")
                      .arg(seconds),
                  QStringLiteral("no answer to \"%1\"").arg(shown));
}
// The connection itself failed because nothing answered any more (no close from the receiver).
inline QString LinkSilent(int seconds) {
    // There is no single command to name here, so the text speaks of the step under way and
    // carries no detail line. Like ShellSilent, it leaves open whether that step was done, since
    // silence proves neither.
    return QStringLiteral("The connection with the receiver went silent: nothing answered for about %1 "
                          "seconds, so the network is down (Wi-Fi, a cable out) or the receiver stopped; "
                          "the step under way may or may not have been done. Check the network and "
                          "whether the receiver still answers (restart it if it does not) before you go "
                          "on.")
        .arg(seconds);
}
// The connection broke while the login was under way: nothing was sent but the login.
inline constexpr const char* LoginConnectionLost =
    "The connection with the receiver broke during the login, so nothing on the receiver was changed.\n"
    "Check that the receiver is on and the network cable is in, wait a moment, then try again.";
// Covers a broken connection as well as a server that stopped answering, which LoginConnectionLost
// does not say. Both may promise an unchanged receiver only because no command had followed the
// login yet.
inline constexpr const char* FtpLoginConnectionLost =
    "The connection with the receiver's FTP server broke (or it stopped answering) during the login, so "
    "nothing on the receiver was changed.\n"
    "Check that the receiver is on and the network cable is in, wait a moment, then try again.";
// Here the connection works and the receiver did answer, but the shell prompt that marks the end
// of the login never came. That is why the advice is a restart and not a look at the cable.
inline constexpr const char* LoginNotFinished =
    "The receiver answered, but its login did not come to an end (no shell prompt): nothing was changed on "
    "it. Restart the receiver and try again.";

// --- transfers (the transfer check; each workflow says what it left as it was) ---
// %1: the receiver path.
inline constexpr const char* UploadBroke = "The upload of %1 broke:";
// Ends in a colon, as UploadBroke does, so a cause has to follow. The lower-case texts below can
// continue it: with PcHolds filled with 400 and 1000 it reads on as "400 of its 1000 bytes
// arrived."
inline constexpr const char* DownloadBroke = "The download of %1 broke:";
// %1, %2: bytes on the receiver, bytes sent.
inline constexpr const char* ReceiverHolds = "the receiver holds %1 of its %2 bytes.";
// %1, %2: bytes that arrived, the receiver's size.
inline constexpr const char* PcHolds = "%1 of its %2 bytes arrived.";
// %1: the bytes the PC counts.
inline constexpr const char* ShellCountDiffers = "the receiver's count of the file is not its %1 bytes.";
// %1: the receiver path, %2: its size, %3: the bound.
inline constexpr const char* DownloadTooLarge =
    "The receiver says %1 holds %2 bytes, more than such a file can hold (%3 bytes); it was not fetched.";

// --- carried tools ---
// %1: the tool's local file.
inline constexpr const char* ToolNotSaved =
    "The program could not save its receiver tool %1 on this computer (is the disk full?). Nothing was "
    "started on the receiver.";
// %1: the receiver path.
inline constexpr const char* ToolCutOff =
    "The receiver tool %1 reached the receiver incomplete (the transfer broke); it was not started and "
    "nothing was changed. Is the receiver's memory full? Check the network, restart the receiver and try "
    "again.";
// %1: the receiver path, %2: chmod's exit status.
inline constexpr const char* ToolNotExecutable =
    "%1 could not be made executable on the receiver (it is not a regular file, or chmod ended with "
    "status %2); nothing was started from it.";
// The obstacle is at the place of writing, not in the transfer, so the text gives the exit status
// of the removal in %1. It says nothing about the state of the receiver; a text that needs this
// has to add it.
inline constexpr const char* WriteTargetNotCleared =
    "A link, folder or device stood where the program writes its files, and the receiver could not "
    "remove it (exit status %1).";

// --- channel settings ---
inline QString SettingsNotSent(const QStringList& names) {
    // Needs at least one name. An empty list would end the sentence in ": .", so SettingsLost and
    // SettingsStopped test the list before they call this. Two names A and B give "... keeps its
    // old ones: A, B."
    return QStringLiteral("These channel lists did not reach the receiver, which keeps its old ones: ") +
           names.join(QStringLiteral(", ")) + QStringLiteral(".");
}
// The folder is joined by concatenation, so a percent sign in its path stays as it is. "They"
// points back to the channel lists, so a sentence that names them has to come first. No line end
// or space follows; the callers add their own before the advice.
inline QString SettingsKeptIn(const QString& folder) {
    return QStringLiteral("They are kept in \"") + folder + QStringLiteral("\".");
}
// The send button: some lists did not go over.
inline QString SettingsSendIncomplete(const QStringList& names, const QString& folder) {
    // Calls SettingsNotSent without testing the list, so it is for the case where at least one
    // list is known to have stayed behind. The result has three lines: what happened, the lists by
    // name, then the folder with the advice.
    return QStringLiteral("Not every channel list reached the receiver.\n") + SettingsNotSent(names) +
           QStringLiteral("\n") + SettingsKeptIn(folder) +
           QStringLiteral(" Check the receiver's free space and send them again.");
}
// A connection lost while the lists were on their way.
inline QString SettingsLost(const QStringList& names, const QString& folder) {
    // The name list may be empty here, for instance when the connection went but no single list
    // can be named as missing. The first sentence already mentions the channel lists, so the
    // "They" of SettingsKeptIn still has something to refer to.
    QString text =
        QStringLiteral("The connection with the receiver was lost while the channel lists were being "
                       "sent.\n");
    // Without names the whole middle line is left out, its line end included, so no empty line and
    // no dangling ": ." appears.
    if (!names.isEmpty()) text += SettingsNotSent(names) + QStringLiteral("\n");
    return text + SettingsKeptIn(folder) + QStringLiteral(" Send them again once the receiver answers.");
}
// The receiver refused or did not answer as it should (a folder not listed, a move not done).
inline QString SettingsStopped(const QStringList& names, const QString& folder) {
    // Built in the same order as SettingsLost, but for a receiver that still answered in some way.
    // The closing advice therefore asks for a restart first instead of waiting until the receiver
    // answers.
    QString text = QStringLiteral("The receiver did not take the channel lists as expected, so the transfer "
                                  "was stopped.\n");
    if (!names.isEmpty()) text += SettingsNotSent(names) + QStringLiteral("\n");
    return text + SettingsKeptIn(folder) + QStringLiteral(" Restart the receiver and send them again.");
}
// The receiver's settings entries the copy passed over (for the end message's Detail).
inline QString SettingsSkipped(const QStringList& names) {
    // A lower-case clause without a full stop, made to stand after "Detail: ". It reports entries
    // that were passed over and not a failure of the copy. With no names it would end in a bare
    // colon, so it is of use only when something was skipped.
    return QStringLiteral("not copied, not a file or a name the PC cannot hold: ") +
           names.join(QStringLiteral(", "));
}
// A folder of the data folder that the program would empty or replace is a link or no folder.
inline constexpr const char* NotARealFolder =
    "%1 is a link or not a folder: the program neither empties nor replaces it, and nothing was copied.";
// The receive button: the copy broke off.
inline QString ReceiveFailed(const QString& lastCopy) {
    // The promise that the last copy stays as it was holds only while the new copy is gathered
    // elsewhere and replaces the old one after all of it has arrived. A change that writes
    // straight into the last copy's folder would make this text untrue.
    return QStringLiteral(
               "The channel lists could not all be copied from the receiver, which was not changed.\n"
               "The last copy in \"") +
           lastCopy +
           QStringLiteral("\" stays as it was. Check the receiver and the network, then try again.");
}
// The new lists are in place at this point and only the clearing away of replaced ones fell short,
// so this is a notice about leftovers. SettingsNotReloaded likewise reports lists that are back,
// but which the receiver has not read again.
inline constexpr const char* SettingsOldNotRemoved =
    "The channel lists are back on the receiver, but not every old list they replace could be removed; "
    "the receiver may show a few old bouquets until they are sent again.";
inline constexpr const char* SettingsNotReloaded =
    "The channel lists are back on the receiver, but it was not told to reload them: restart the receiver "
    "to see them.";

// --- flash ---
inline constexpr const char* FlashNothingErased =
    "Nothing was erased: the receiver still runs its old image and keeps its channel lists.";
// The image's upload broke (or ew found it shorter than its cramfs part) before anything was erased.
inline constexpr const char* FlashImageNotWhole =
    "The image did not arrive whole on the receiver (the transfer broke), so nothing was written into the "
    "flash: the receiver still runs its old image and keeps its channel lists.\n"
    "Check the network and write the image again.";
// A failure before ew started.
inline QString FlashStopped(const QString& what) {
    // The failure text comes first on its own line, then the constant that states nothing was
    // erased. Use it only while that is true: once ew has started to write, FlashHalfWritten or
    // FlashEndUnseen applies. A placeholder in the given text must be filled beforehand, as no
    // arg() is called here.
    return what + QStringLiteral("\n") + FlashNothingErased +
           QStringLiteral("\nCheck the receiver and the network, then drop the image again.");
}
// Where the lists are once a flash could not put them back.
inline QString FlashListsKept(const QString& folder) {
    // Begins with "Its", so it has to follow a sentence that names the receiver, such as the one
    // from FlashListsNotBack. It tells where the lists are on the PC and how to send them later,
    // and nothing about why they are not back.
    return QStringLiteral("Its channel lists are kept in \"") + folder +
           QStringLiteral("\": send them with the send button of the configuration page once the receiver "
                          "runs.");
}
// ew stopped, or its connection went and the receiver did not restart: the flash may be half written.
inline QString FlashHalfWritten(const QString& what) {
    // The advice is the reverse of the earlier stages: the receiver must stay on, because a system
    // that is half written may not start again, while the running one can still take another
    // image. Giving this text too early would alarm the user for nothing; giving FlashStopped too
    // late could lead to a power-off.
    return what + QStringLiteral("\nDo not switch the receiver off: its flash may be half written. Write an "
                                 "image again now.");
}
// States as a fact that the receiver has not restarted, so it fits only after the wait for the
// restart brought nothing. EwLostSight below tells of the same loss but leaves the restart open.
inline constexpr const char* FlashLostDuringWrite =
    "The connection with the receiver was lost while ew was writing the image, and the receiver has not "
    "restarted.";
// The end of a flash whose write the program could not follow: the receiver restarted, but nothing
// says whether ew wrote the image to its end or died with the connection.
inline constexpr const char* FlashLostDuringWriteWarning =
    "The connection with the receiver was lost while ew was writing the image, so the program could not "
    "see the write end. The receiver has restarted since.\n"
    "Check that the receiver starts the new image. If it does not start, or still runs its old image, do "
    "not switch it off: write the image again.";
// The program lost sight of ew (connection lost, or nothing heard for the quiet limit): %1 says
// which. The receiver restarted since.
// restarted: false when the user stopped waiting for the restart.
inline QString FlashEndUnseen(const QString& what, bool restarted = true) {
    // Both variants begin with a space and go on in a new sentence, so the given text must end
    // with a full stop and hold no open placeholder. EwLostSight fits as it stands, EwSilent once
    // its seconds are filled in. With restarted true the text says the receiver has restarted,
    // with false that the waiting was given up; the advice after it is the same, since neither
    // case shows whether the write was complete.
    return what +
           (restarted ? QStringLiteral(" The program could not see the end of the write. The receiver has "
                                       "restarted since.\n")
                      : QStringLiteral(" The program could not see the end of the write, and stopped waiting "
                                       "for the receiver's restart.\n")) +
           QStringLiteral("Check first whether the receiver starts and runs the new image. If it does not "
                          "start, or still runs its old image, do not switch it off: write the image again.");
}
// Only the cause, with no word about the outcome. FlashEndUnseen adds what is known of the restart
// and what to do next, which is why this text stops after one sentence.
inline constexpr const char* EwLostSight =
    "The connection with the receiver was lost while ew was writing the image.";
// %1: seconds.
inline constexpr const char* EwSilent =
    "The receiver sent nothing for %1 seconds while ew was writing the image (the network may have "
    "stopped carrying its lines).";
// This text and the next both say that the image was written, so they need proof of a finished
// write. Here ew came to its end without a restart and the old system still runs. In the next one
// only the announcement of the restart is missing, so it makes no claim about which system runs.
inline constexpr const char* FlashNoRestart =
    "The image was written, but ew ended without restarting the receiver.\nThe receiver still runs its old "
    "system: restart it by hand.";
inline constexpr const char* FlashNoRestartAnnounced =
    "The image was written, but ew did not announce the restart of the receiver.\nRestart the receiver by "
    "hand.";
// By now the flash has succeeded and only the return of the lists is blocked. FtpLoginFailed would
// be wrong here, because it says that nothing was changed on the receiver.
inline constexpr const char* FlashFtpLoginFailed =
    "The image was written and the receiver restarted, but its FTP server did not take the login, so the "
    "channel lists were not put back.";
// The names are optional: without them the text still says that not all lists are back. It does
// not say where they are kept; FlashListsKept holds that sentence.
inline QString FlashListsNotBack(const QStringList& names) {
    QString text = QStringLiteral("The image was written and the receiver restarted, but the channel lists "
                                  "could not all be put back.");
    // The line end belongs to the added sentence, so an empty list leaves no blank last line. With
    // the names A and B the second line ends in "A, B."
    if (!names.isEmpty())
        text += QStringLiteral("\nThese lists are not on the receiver: ") + names.join(QStringLiteral(", ")) +
                QStringLiteral(".");
    return text;
}
// Both warnings belong to a flash that went through, and start with "Warning:" so they can stand
// beside a success text. This one is about the TV notice alone; the next one means that the
// receiver is without its own lists.
inline constexpr const char* FlashNoticeFailed =
    "Warning: the closing notice could not be shown on the TV; the flash itself is complete.";
inline constexpr const char* FlashListsNotPutBack = "Warning: the channel lists were not put back.";
// This is a question and not a report, so the answer has to be taken before the upload begins;
// otherwise "Nothing was sent to the receiver" would not be true. The name is joined by
// concatenation, which leaves percent signs in a file name untouched.
inline QString FlashImageDamaged(const QString& name) {
    return QStringLiteral("\"") + name +
           QStringLiteral(
               "\" is a damaged image: its cramfs checksum does not match its content.\n"
               "Nothing was sent to the receiver. A damaged image can leave the receiver unable to "
               "start; write it only if you patched it yourself and know it boots.\n"
               "Write it all the same?");
}

// --- flash backup and restore ---

// The save dialog gave a name without the extension and the archive of the whole name exists.
inline QString ReplaceArchive(const QString& path) {
    // Asks before the old archive is touched. The full path is shown because the extension was
    // added after the user had typed the name, so the file meant is not the one that was typed.
    return QStringLiteral("The backup archive \"") + path +
           QStringLiteral("\"") +
           QStringLiteral(" exists already.\nReplace it with the new backup?");
}

// A backup changes nothing in the flash: the end of every backup error box.
inline QString FlashBackupFailed(const QString& what, bool olderArchiveKept) {
    // The reason follows a colon, so it should be a lower-case clause with its own full stop. With
    // SvEndedEarly and olderArchiveKept true the box reads "error while backup: sv ended before it
    // had read the whole flash.", then that the flash was not changed and that the older archive
    // is kept. The flag picks the end of that sentence too: a semicolon clause when true, a plain
    // full stop when false. Pass true only if an archive of that name existed and is still whole.
    return QStringLiteral("error while backup: ") + what + QStringLiteral("\n") +
           QStringLiteral("The receiver's flash was not changed and no backup archive was written") +
           (olderArchiveKept ? QStringLiteral("; the older archive of that name is kept as it was.")
                             : QStringLiteral(".")) +
           QStringLiteral(" Try the backup again.");
}
// From here to FlashCleanupFailed the texts are clauses for the end of "error while backup: ".
// They begin in lower case and do not say what state the receiver is in, because the function
// around them adds that.
inline constexpr const char* ConnectionLostDuring = "the connection with the receiver was lost.";
inline constexpr const char* StepFailed = "a step on the receiver did not succeed.";
inline constexpr const char* LoginFailed = "the login on the receiver did not succeed.";
// The tool's own words go in at the end, and no full stop follows them. The quoted reason
// therefore has to bring its own punctuation if the sentence is to end in one.
inline constexpr const char* SvFailed = "sv stopped while reading the flash: %1";
inline constexpr const char* SvEndedEarly = "sv ended before it had read the whole flash.";
// The value here is a duration together with its unit, as in "5 minutes". EwSilent differs: it
// takes the bare number and has the word "seconds" in its text.
inline constexpr const char* SvSilent = "sv has sent nothing for %1.";
inline constexpr const char* SvConnectionLost =
    "the connection with the receiver was lost while sv was reading the flash.";
// The order is path, bytes that arrived, bytes expected. With 300 of 1000 bytes it reads "300 of
// 1000 bytes arrived". Use DownloadFailed when these numbers are not known.
inline constexpr const char* DownloadIncomplete = "the download of %1 is incomplete: %2 of %3 bytes arrived.";
inline constexpr const char* DownloadFailed = "the download of %1 failed.";
// An empty file is a failure of its own, because a transfer of 0 out of 0 bytes would pass a check
// that compares sizes alone.
inline constexpr const char* PartitionImageEmpty = "sv read nothing from the partition (%1 is empty).";
inline constexpr const char* ReceiverSizeUnknown = "the receiver did not tell the size of %1.";
inline constexpr const char* ArchiveNotWhole = "the backup archive could not be written whole.";
inline constexpr const char* ArchiveWriteFailed = "the backup archive could not be written.";
inline constexpr const char* FlashCleanupFailed =
    "the receiver's /tmp could not be cleared before sv started.";

// The archive is refused before anything goes to the receiver.
inline QString FlashArchiveRefused(const QString& reason) {
    // Suits refusals found before the first upload, since it ends with the promise of an unchanged
    // receiver. The reasons below begin with "it", meaning the archive named just before the
    // colon. The constant is plain ASCII, so reading it as Latin-1 changes nothing.
    return QStringLiteral("error while restore: the archive cannot be written back: ") + reason +
           QStringLiteral("\n") + QString::fromLatin1(ReceiverUntouched);
}
inline constexpr const char* ArchiveUnreadable = "it could not be opened.";
inline constexpr const char* ArchiveEntryMissing = "it holds no entry \"%1\".";
inline constexpr const char* ArchiveEntryTwice = "it holds the entry \"%1\" more than once.";
// The number in %2 is the method field of the ZIP entry. Such an entry may be quite intact; it is
// refused because it cannot be unpacked, which is why this text, unlike the CRC one, does not call
// it damaged.
inline constexpr const char* ArchiveEntryMethod =
    "the entry \"%1\" is packed with method %2, which this program cannot unpack.";
inline constexpr const char* ArchiveEntryCrc = "the entry \"%1\" is damaged: its CRC does not match.";
inline constexpr const char* ArchiveEntryShort = "the entry \"%1\" could not be unpacked whole.";
// The opposite of ArchiveEntryShort: the entry gives more data than its header promises. If the
// header says 1000 bytes and unpacking brings a 1001st, the entry counts as damaged.
inline constexpr const char* ArchiveEntryOverrun =
    "the entry \"%1\" is damaged: its data runs past the size its header gives.";
inline constexpr const char* ArchiveEntryEmpty = "the entry \"%1\" is empty.";
inline constexpr const char* ArchiveCutShort =
    "the archive is damaged or cut short: it could not be read to its end.";
// A cramfs image begins with four 32-bit fields, 4 times 4 making 16 bytes, and its signature text
// comes right after them. That is the offset named in the message, counted from 0.
inline constexpr const char* ArchiveNoCramfs =
    "the entry \"cimg\" holds no cramfs image (no \"Compressed ROMFS\" at byte 16).";
// Compares the entry with the partition size of the connected receiver, and
// ArchiveEntryBeyondNominal with the largest size such a partition can have. Both take entry,
// entry bytes, partition, partition bytes, in that order. Entry names come from the archive, so
// fill all four in one arg() call with several strings: chained calls would also search the text
// already put in.
inline constexpr const char* ArchiveEntryTooLarge =
    "the entry \"%1\" (%2 bytes) is larger than the receiver's partition %3 (%4 bytes).";
inline constexpr const char* ArchiveEntryBeyondNominal =
    "the entry \"%1\" (%2 bytes) is larger than partition %3 can be (%4 bytes).";
// Needed bytes come first and free bytes second, as in PcSpaceShort. InstallNotEnoughSpace has
// them the other way round.
inline constexpr const char* ArchiveNoRoomOnPc =
    "its entries need %1 bytes, and the PC's temporary folder has %2 bytes free.";
inline constexpr const char* PartitionSizesUnknown =
    "the receiver's partition sizes could not be read from /proc/mtd.";

// After the flag file the program lost sight of rs: %1 says how; the receiver restarted since.
inline QString FlashRestoreEndUnseen(const QString& what) {
    // The lead is "Flash restore: " and not "error while restore: ", as the result is unknown and
    // may well be good. The given reason has to be a lower-case sentence with a full stop, because
    // the next part starts with a space and a capital. RsLostSight is written for this place.
    return QStringLiteral("Flash restore: ") + what +
           QStringLiteral(
               " The program could not see the end of the restore. The receiver has restarted since.\n"
               "Check first whether the receiver starts and runs the restored system. If it does not "
               "start, do not switch it off: write the backup (or a flash image) again.");
}
// The same, when the user gave up waiting for the restart.
inline QString FlashRestoreEndNotSeen(const QString& what) {
    // No restart was seen here, so the user is told to check whether the receiver restarts at all
    // before looking at the restored system. FlashRestoreEndUnseen can leave that step out.
    return QStringLiteral("Flash restore: ") + what +
           QStringLiteral(
               " The program could not see the end of the restore, and stopped waiting for the "
               "receiver's restart.\n"
               "Check first whether the receiver restarts and runs the restored system. If it does not "
               "start, do not switch it off: write the backup (or a flash image) again.");
}
inline constexpr const char* RsLostSight =
    "the connection with the receiver was lost while rs was writing the system partition (cramfs).";
// Takes a duration with its unit, as SvSilent does, and it must be filled before the text is
// handed to one of the three functions about a restore whose end was not seen. Unlike RsSilent it
// names the system partition, so it belongs to the stage after the flag file.
inline constexpr const char* RsSilentSight =
    "rs sent nothing for %1 while it was writing the system partition (cramfs).";
// After the lost sight the receiver kept running: rs may have stopped, or may still be writing.
inline QString FlashRestoreNoRestartSeen(const QString& what) {
    // Warns against switching off and against acting too soon: if rs is still writing, a second
    // write would collide with the first. Hence the few minutes of waiting before a new restore.
    // FlashRestoreCramfsFailed asks for the repeat at once, as there the failure is known.
    return QStringLiteral("error while restore: ") + what +
           QStringLiteral(
               " The receiver has not restarted since, as rs does at its end: rs may have stopped, or may "
               "still be writing.\n"
               "Do not switch the receiver off. If it restarts by itself within a few minutes, check whether "
               "it starts. If it does not restart, its system partition (cramfs) may be half written: write "
               "the backup (or a flash image) again.");
}
// The sentence breaks off after "and then", so the filling must be a lower-case clause with its
// own full stop. RsLostSight gives "... and then the connection with the receiver was lost while
// rs was writing the system partition (cramfs)." The missing confirmation does not prove that the
// flag is absent, so the system partition cannot be called untouched here.
inline constexpr const char* FlagReplyLost =
    "the receiver did not confirm the flag file /tmp/goc, which lets rs write the system partition "
    "(cramfs), and then %1";
// Before rs starts: nothing has been erased.
inline QString FlashRestoreNotStarted(const QString& what) {
    // First of four texts that follow the stages of a restore: before rs starts, while it writes
    // jffs2, while it waits for the flag file, while it writes cramfs. Each makes a stronger
    // statement about damage than the one before, so the stage has to be tracked exactly. This one
    // promises an unchanged receiver and fits only until rs is started.
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QString::fromLatin1(ReceiverUntouched) + QStringLiteral(" Try the restore again.");
}
// rs erases and writes the settings partition (jffs2); the system partition is untouched.
inline QString FlashRestoreJffsFailed(const QString& what) {
    // Advises a restart, which is possible because the system partition that the receiver starts
    // from has not been touched at this stage. From the cramfs stage on, the same advice could
    // leave a receiver that does not start.
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QStringLiteral(
               "The receiver's settings partition (jffs2) may be half written; its system partition "
               "(cramfs) was not touched. Restart the receiver, then restore again.");
}
// The settings partition is written back, the system partition not yet begun.
inline QString FlashRestoreBeforeCramfs(const QString& what) {
    // Valid only if the flag file is known not to be on the receiver, as rs begins with the system
    // partition once it finds it. If the upload of the flag has no clear result, FlagReplyLost
    // describes the case instead.
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QStringLiteral("The receiver's system partition (cramfs) was not touched (rs waits for the flag "
                          "file /tmp/goc, which was not stored); its settings partition (jffs2) was written "
                          "back. Restart the receiver, then restore again.");
}
// rs erases and writes the system partition (cramfs).
inline QString FlashRestoreCramfsFailed(const QString& what) {
    // The last stage: switching off is the danger now, so the restart advice of the two texts
    // before is replaced by its opposite. A flash image is offered as a second way, since it too
    // brings a whole system partition.
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QStringLiteral("The receiver's system partition (cramfs) may be half written: do not switch the "
                          "receiver off, and repeat the restore (or write a flash image) at once.");
}
inline constexpr const char* RsFailed = "rs reported a failure: %1";
inline constexpr const char* RsEndedEarly = "rs ended before it had written the flash.";
// Names no partition, unlike RsSilentSight, so it can also serve while the settings partition is
// being written. The filling is a duration with its unit.
inline constexpr const char* RsSilent = "rs has sent nothing for %1.";
inline constexpr const char* RsConnectionLost =
    "the connection with the receiver was lost while rs was writing.";
// %1: bytes needed, %2: bytes free.
inline constexpr const char* PcSpaceShort =
    "this computer has not enough free space for the copy (%1 bytes needed, %2 bytes free).";
// Same order as DownloadIncomplete: path, bytes that arrived, bytes expected. Here the bytes are
// counted on the receiver's side.
inline constexpr const char* UploadIncomplete = "the upload of %1 is incomplete: %2 of %3 bytes arrived.";
inline constexpr const char* UploadFailed = "the upload of %1 failed.";

// --- multiboot device, plugin and USB stick ---
inline constexpr const char* BootMenuNotNumber =
    "The boot menu file %1 holds a value that is not a whole number on line %2: \"%3\".";
// The order of values changes within this group. Here %2 is the count and %3 the line, whereas
// BootMenuNotNumber and BootMenuFewNames have the line in %2. The bounds belong to the allowed
// range: 0 and 100 are accepted, -1 and 101 are refused.
inline constexpr const char* BootMenuBadCount =
    "The boot menu file %1 announces %2 menu entries on line %3; a boot menu holds 0 to 100.";
inline constexpr const char* BootMenuFewNames =
    "The boot menu file %1 names fewer menu entries on line %2 than the %3 it announces.";
// Has no line number, since no names were found that a line could be given for. %2 is the
// announced count, so a menu that announces 0 entries is not a case for this text.
inline constexpr const char* BootMenuNoNames =
    "The boot menu file %1 announces %2 menu entries but names none.";
inline constexpr const char* DetectFailed =
    "The multiboot device could not be detected.\nNothing was changed on the receiver; refresh the "
    "multiboot page to try again.";
// %1: the receiver folder.
inline constexpr const char* ListingFailed = "the receiver's FTP server did not list %1.";
// Not a failed detection but a contradiction: a multiboot image is running, yet neither device
// shows the boot menu file it should have. A device that is not mounted explains this, hence the
// advice, which differs from that of DetectFailed.
inline constexpr const char* DetectRunningNoSet =
    "The receiver runs a multiboot image, but neither the USB stick nor the hard disk holds a boot "
    "menu file (tools/lcdmenu.conf).\nCheck that the device is attached and mounted, then refresh.";
inline constexpr const char* DetectNoFreeSpace =
    "The free space of %1 could not be read: df shows no line for it.";
inline constexpr const char* BootMenuNoDevice =
    "The boot menu file cannot be written: no multiboot device is known. Nothing was changed on the "
    "receiver; refresh the multiboot page.";
// The check comes before the upload, so the old file on the receiver is still whole.
// InstallNoFlashEntry reports the same lack at the start of an install, where it would also leave
// the new image without a folder number.
inline constexpr const char* BootMenuNoFlashEntry =
    "The boot menu file cannot be written: the list holds no flash entry. The receiver's boot menu "
    "file is unchanged; refresh the multiboot page.";
inline constexpr const char* BootMenuUploadFailed =
    "The boot menu file could not be uploaded to the receiver. Its boot menu file is unchanged.\n"
    "Check the connection with the receiver and try again.";
// Both this text and BootMenuUploadFailed promise that the boot menu file is unchanged. That rests
// on uploading under another name and moving the finished file over the old one: uploading
// straight onto the old file would break the promise on a cut transfer.
inline constexpr const char* BootMenuNotReplaced =
    "The new boot menu file could not replace the old one on the receiver (mv ended with status %1). "
    "Its boot menu file is unchanged.\nRefresh the multiboot page and try again.";
inline constexpr const char* PluginFilesMissing =
    "The multiboot plugin cannot be installed: the folder %1 lacks %2. Nothing was uploaded.";
// May say that nothing was replaced because the uploads come before the first file is moved to its
// place. If uploading and placing were mixed file by file, a failure at the second file would make
// this untrue.
inline constexpr const char* PluginUploadFailed =
    "The multiboot plugin could not be installed: the upload of %1 failed.\nNothing on the receiver "
    "was replaced; install the plugin again.";
// Tells of one file and leaves the others open. PluginNothingPlaced or PluginPartlyPlaced has to
// follow, depending on whether an earlier file is in place already; the same goes for
// PluginPlacingCut.
inline constexpr const char* PluginNotPlaced =
    "The multiboot plugin could not be installed: %1 could not take its place on the receiver (mv "
    "ended with status %2).";
inline constexpr const char* PluginPlacingCut =
    "The multiboot plugin could not be installed: the connection with the receiver broke off while %1 "
    "took its place.";
inline constexpr const char* PluginNothingPlaced =
    "No other file of the plugin was replaced; install the plugin again.";
// The files in place are listed in %1. The statement about flash_setup.so depends on that file
// being placed after the others: if it went first, a half placed plugin would already count as
// installed.
inline constexpr const char* PluginPartlyPlaced =
    "In place already: %1. Install the plugin again: it counts as installed once flash_setup.so is in "
    "place too.";
inline constexpr const char* PluginLeftoverNotRemoved =
    "The old plugin file flash_install could not be removed (rm ended with status %1).\nNothing else "
    "was changed on the receiver; try again.";
// After text 170 when the connection failed.
inline constexpr const char* MountInterrupted =
    "The files on the stick were not changed. Check the connection with the receiver and try again.";
// Added to the format's question (text 172): the question alone does not say that every file on the
// stick goes, nor which device is meant.
inline constexpr const char* FormatLosesAll =
    "Everything on the USB stick %1 is lost: its partition table, its file system and every file.";
// The texts about a failed format divide at the first step that alters the stick. After it they
// call the stick wiped or half formatted, as here; before it they say that nothing on it was
// changed, as FormatStillMounted and FormatNotStarted do.
inline constexpr const char* FormatStepFailed =
    "The USB stick could not be formatted: %1 failed (exit status %2).\nThe stick is wiped or only "
    "half formatted and holds nothing usable; format it again.";
// The limit is a bare number of minutes, as the unit is in the text. It says "may be wiped" where
// FormatStepFailed says "is wiped", because a step that never reported its end may have done all,
// part or nothing.
inline constexpr const char* FormatStepSilent =
    "The USB stick could not be formatted: %1 did not end within %2 minutes.\nThe stick may be wiped "
    "or only half formatted; format it again.";
inline constexpr const char* FormatStillMounted =
    "The USB stick was not formatted: it is still mounted (%1).\nNothing on it was changed. Unmount "
    "it on the receiver (or restart the receiver) and format again.";
// An unknown mount state is treated like a mounted stick: no format is started. Formatting a stick
// that is still mounted would change the file system under the running receiver.
inline constexpr const char* FormatMountsUnknown =
    "The USB stick was not formatted: the receiver could not tell whether the stick is still "
    "mounted.\nNothing on it was changed; check the connection with the receiver and try again.";
inline constexpr const char* FormatNotStarted =
    "The USB stick was not formatted.\nNothing on it was changed; check the connection with the "
    "receiver and try again.";
inline constexpr const char* FormatInterrupted =
    "The format of the USB stick was interrupted.\nThe stick may be wiped or only half formatted and "
    "hold nothing usable; format it again.";
// The format itself succeeded, so the text says so first and asks for a refresh only. Asking for
// another format would erase the stick a second time without need.
inline constexpr const char* FormatNoFreeSpace =
    "The USB stick was formatted and mounted (%1), but its free space could not be read: df shows "
    "no line for /mnt/usb.\nRefresh the multiboot page to see it.";
// The command stands in quotes in %1, its exit status in %2. Removal goes step by step without a
// way back, so the text admits that earlier steps stay done. PluginRemoveNotStarted is the text
// for the time before the first step.
inline constexpr const char* PluginRemoveFailed =
    "The multiboot plugin could not be removed completely: \"%1\" failed (exit status %2).\nThe "
    "receiver was not restarted; what was removed before stays removed. Try the removal again.";
inline constexpr const char* PluginRemoveNotStarted =
    "The multiboot plugin was not removed.\nNothing was changed on the receiver; try again.";
inline constexpr const char* PluginRemoveInterrupted =
    "The removal of the multiboot plugin was interrupted.\nWhat was removed before stays removed and "
    "the receiver was not restarted; try the removal again.";
inline constexpr const char* PluginRemovedNoRestart =
    "The multiboot plugin and its images were removed, but the receiver could not be restarted.\n"
    "Restart it with the hard reboot or with its power switch.";
// For example "Test, new" is refused for its comma. The name has to be checked before the menu
// file is written.
inline constexpr const char* BootMenuBadName =
    "The image name \"%1\" cannot go into the boot menu file: it holds a comma or a line end.";

// --- multiboot install ---
inline constexpr const char* InstallLinkInTree =
    "The image was refused: its etc or var folder or its start script etc/init.d/rcS is a symbolic link, "
    "through which the program's files would be written outside the new image folder.";

// A multiboot image backup dropped or opened on the install page, while its restore is not built.

inline QString InstallDamagedImage(const QString& file, const QString& damage) {
    // Both values go in through one arg() call with two strings, which replaces the placeholders
    // in a single pass. With two chained calls, a file called "a%2.img" would have the second
    // value put into its own name. The damage text closes the first line, so it should bring its
    // own full stop.
    return QString("\"%1\" is a damaged flash image: %2\n"
                   "Nothing was sent to the receiver. Install a complete copy of the image.")
        .arg(file, damage);
}

inline constexpr const char* InstallNoFlashEntry =
    "The boot menu of the multiboot device names no flash entry, so the new image would get no "
    "folder number.\n"
    "Nothing was changed on the receiver. Detect the device again (the refresh button of the "
    "multiboot page), then install the image.";

// Free space is the first argument and needed space the second, both in Kb; they have the same
// type, so swapped values would compile and give a false message. The need is the sum of what lies
// on the device at one time: an image of 30000, its squashfs part of 25000 and 60000 unpacked make
// 115000 Kb. The chained arg() calls are harmless here, as numbers hold no percent sign.
inline QString InstallNotEnoughSpace(qint64 freeKb, qint64 neededKb) {
    return QString("There is not enough free space on the multiboot device for this image: %1 Kb "
                   "are free, %2 Kb are needed (the image, a copy of its squashfs part and the "
                   "unpacked image lie there together while it is unpacked).\n"
                   "Nothing was changed on the receiver. Delete an image to make room, then try again.")
        .arg(freeKb)
        .arg(neededKb);
}

// The settings are copied before the first upload, and the message depends on that order. If the
// copy came later, the working files would already be on the device and InstallNothingLeft or
// InstallLeftovers would have to tell the rest.
inline constexpr const char* InstallSettingsBackupFailed =
    "The channel settings could not be copied from the receiver to the PC.\n"
    "The install was stopped before anything was uploaded: nothing on the receiver was changed.";

inline constexpr const char* InstallNotStarted =
    "The install could not start: the free space of the multiboot device could not be read again.\n"
    "Nothing on the receiver was changed; try again.";

// The size check stands between upload and unpacking: a cut image is never handed to the unpack
// script, so no folder and no menu entry can come from it. InstallUploadFailed also covers the
// tools and does not claim to know that the image was cut.
inline constexpr const char* InstallImageBroke =
    "The image did not arrive whole on the multiboot device (the transfer broke), so it was not "
    "unpacked: nothing was installed and the boot menu is unchanged.\n"
    "Check the network and install the image again.";

inline constexpr const char* InstallUploadFailed =
    "The tools or the image could not be uploaded to the multiboot device.\n"
    "Nothing was installed and the boot menu is unchanged.";

// un's outcomes that end the install (they follow text 143, which says the image was not unpacked).
// The connection broke (or stopped answering) while the new folder was checked or completed: the
// image is not at fault.
inline constexpr const char* InstallFinishLost =
    "The image was unpacked, but the connection with the receiver broke (or it stopped answering) "
    "while its folder was being checked and completed; the image itself was not found at fault.";
inline constexpr const char* InstallUnpackEndedEarly =
    "The unpack script ended before it had unpacked the image (it could not start, or it stopped).";
// The start script serves as the sign of a complete image. A full device can cut the unpacking
// short with the same result, so the text names both causes.
inline constexpr const char* InstallNoStartScript =
    "The unpacked image holds no start script etc/init.d/rcS: the file is not a complete flash "
    "image, or the multiboot device is full.";
inline constexpr const char* InstallFinishFailed =
    "The image was unpacked, but its folder could not be completed (boot script, Image.info or "
    "start script).";
// At this point the image is whole on the device, but nothing in the menu leads to it. What became
// of its folder is told by one of the clean-up texts below, not here.
inline constexpr const char* InstallMenuFailed =
    "The image was unpacked, but the boot menu file could not be written, so the image was not "
    "added to it.";

// The folder is kept because the menu may already name it. Removing it on a guess could leave a
// menu entry with no image behind it, while an unlisted folder does no more than take up space
// until the next install replaces it.
inline QString InstallMenuUnknown(const QString& folder) {
    return QString("The image was unpacked into %1, but the connection with the receiver was lost while "
                   "the boot menu file was being replaced: it is not known whether the boot menu lists "
                   "the new image.\n"
                   "The folder was kept. The page now detects the device again to show what the boot "
                   "menu holds; if the image is not listed, install it again (its folder is replaced).")
        .arg(folder);
}

inline QString InstallQuiet(int seconds) {
    return QString("The unpack script has sent nothing for %1 seconds: the install was given up.")
        .arg(seconds);
}

// What the device holds after a failed install.
inline QString InstallNothingLeft(const QString& folder) {
    // The strongest of three texts about what is left after a failed install, to be used only when
    // the removal of the folder and the working files is confirmed. InstallSquashfsMounted is for
    // a part that is still mounted, InstallLeftovers for a clean-up whose result is not known.
    return QString("Nothing was installed: %1 and the working files were removed from the device, and "
                   "the boot menu is unchanged.")
        .arg(folder);
}
// The second placeholder occurs twice and both places get the base. With "/mnt/usb" they become
// /mnt/usb/sqshdir and /mnt/usb/sqsh.tmp, so the base must come without a closing slash. The file
// cannot be cleared away while the mount still reads from it, which is why a restart comes first.
inline QString InstallSquashfsMounted(const QString& folder, const QString& base) {
    return QString("The image is not in the boot menu and %1 was removed, but the image's squashfs part "
                   "is still mounted on %2/sqshdir: that folder and the file behind it, %2/sqsh.tmp, were "
                   "left on the device. Restart the receiver, then detect the device again (the refresh "
                   "button); the next install removes them.")
        .arg(folder, base);
}
// Speaks of what may be there, since the clean-up could not be confirmed. It still rules out a
// menu entry, so it must not be used when the replacing of the menu file was cut off;
// InstallMenuUnknown is for that.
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
    // The install itself succeeded, so this is only a warning. The new image starts without the
    // user's settings, and the place where they are kept on the PC is the one value it needs.
    return QString("Warning: the channel settings could not be copied into the new image; they are kept "
                   "in %1.")
        .arg(kept);
}

// --- multiboot list operations ---

// The receiver runs a multiboot image whose name the lists do not hold (another image started
// since the detection, or a renamed one): nothing is deleted on a guess.
inline constexpr const char* DeleteRunningNotRead =
    "The image was not deleted: the receiver could not be asked which image it runs.\n"
    "Nothing on the receiver was changed. Check the connection and delete again.";
// Here the receiver did answer, but with a name that the list does not hold. The image to be
// deleted could be the running one, so the delete stops before the first change.
inline constexpr const char* DeleteRunningUnknown =
    "Nothing was deleted: the receiver runs a multiboot image that the image list does not name.\n"
    "Refresh the multiboot page (the receiver may have started another image since), then delete "
    "again.";
// The boot menu is renamed first and Image.info second, so a failure between the two leaves the
// new name in the menu and the old one in the image. Repeating the rename brings both together
// again.
inline constexpr const char* RenameInfoFailed =
    "The boot menu shows the new name, but the image's own Image.info could not be written: it still "
    "holds the old name.\nRename the image again once the receiver answers.";

inline constexpr const char* ListNotFromMenu =
    "The image lists do not come whole from the boot menu file of the multiboot device, so this "
    "cannot be done safely.\n"
    "Nothing was changed on the receiver. Detect the device again (the refresh button of the "
    "multiboot page) and try again.";

// Removing the folder is the first step of a delete, ahead of renumbering and of writing the menu.
// A failure here therefore leaves all other folders and the menu as they were; only the folder
// named may have lost some of its files.
inline QString DeleteRemoveFailed(const QString& folder) {
    return QString("The image folder %1 could not be removed; it may be partly removed.\n"
                   "No folder was renumbered and the boot menu is unchanged. The page now detects the "
                   "device again; delete the folder by hand or try again.")
        .arg(folder);
}

// Say folders 1 to 5 exist and 2 is deleted: 3 becomes 2, but moving 4 to 3 fails. Then from is 4,
// to is 3, folders is "1, 2, 4, 5" and inMenu is "1, 2", the run before the gap. All four are
// strings, so a wrong order would compile and mislead the user, who has to rename by hand from
// this text.
inline QString DeleteMoveFailed(const QString& from, const QString& to, const QString& folders,
                                const QString& inMenu) {
    // One arg() call fills all four values in a single pass, so a percent sign in one value cannot
    // take in another.
    return QString("The image folder %1 could not be renumbered to %2, so the renumbering was stopped.\n"
                   "The device now holds the image folders %3. The boot menu was written for the "
                   "folders that follow each other without a gap: %4; the folders after the gap are kept "
                   "on the device but are not in the boot menu. The page now detects the device again; "
                   "rename the folders by hand to close the gap, then detect again.")
        .arg(from, to, folders, inMenu);
}

// Unlike DeleteMoveFailed, there was no answer that shows how far the work got, so no folder list
// can be given. The text names only the folder whose delete was asked for and sends the user to
// the newly detected list.
inline QString DeleteInterrupted(const QString& folder) {
    return QString("The delete of the image folder %1 broke off while the folders were being removed or "
                   "renumbered: the device may now hold a gap in its image folders, and the boot menu may "
                   "not match them.\n"
                   "The page now detects the device again. Check the images it lists (the size button "
                   "shows whether a folder is there) before you boot one.")
        .arg(folder);
}

// The menu file holds either the old or the new list, and the lost reply hides which. Detecting
// the device again reads the file itself; repeating the change blindly could apply it twice.
inline constexpr const char* ListMenuUnknown =
    "The connection with the receiver was lost while the boot menu file was being replaced: it is not "
    "known whether the receiver's boot menu has the change.\n"
    "The page now detects the device again to show what the boot menu holds; make the change again "
    "if it is not there.";

inline constexpr const char* ImageSizeUnknown = "The size of this image could not be measured.";
// The second half for ImageSizeUnknown, kept apart so that a cause can be set between the two.
// Measuring only reads, so its promise holds at whatever point the measurement failed.
inline constexpr const char* ImageSizeNothingChanged =
    "Nothing on the receiver was changed; try again when it answers.";

// --- multiboot backup and restore ---

inline QString MbBackupFailed(const QString& what, bool olderArchiveKept) {
    // Built like FlashBackupFailed, but it speaks of the image and not of the flash.
    // olderArchiveKept has the same meaning: true only if an archive of that name was there before
    // and was not replaced.
    return QStringLiteral("error while backup: ") + what + QStringLiteral("\n") +
           QStringLiteral("The image on the receiver was not changed and no backup archive was written") +
           (olderArchiveKept ? QStringLiteral("; the older archive of that name is kept as it was.")
                             : QStringLiteral(".")) +
           QStringLiteral(" Try the backup again.");
}
inline constexpr const char* DuNoSize = "du did not give the size of %1.";
// One exit status covers two steps, entering the folder and running tar, so the text names both
// possibilities and does not choose between them.
inline constexpr const char* TarFailed =
    "the image folder could not be entered or tar on the receiver failed (exit status %1).";
inline constexpr const char* TarTooLarge =
    "the image's tar file is too large for a backup archive (%1 bytes).";
// A sentence of its own with a capital, not a clause for the end of "error while backup: ". It is
// for the case where both devices gave no value; if one of them did, the restore still has a
// device to consider.
inline constexpr const char* NoDeviceFreeSpace =
    "The free space of neither the hard disk nor the usb stick could be read.";

inline QString MbArchiveRefused(const QString& reason) {
    // For faults found in the archive on the PC before the upload. The archive reasons fit after
    // the second colon; once something has been sent, MbRestoreFailed has to be used, as this text
    // promises an untouched receiver.
    return QStringLiteral("error while restore: the archive cannot be restored: ") + reason +
           QStringLiteral("\n") + QString::fromLatin1(ReceiverUntouched);
}
// Anything after the upload: the half folder is removed again, the boot menu stays as it was.
// folder: the new image folder on the receiver, empty when not known.
inline QString MbRestoreFailed(const QString& what, bool folderRemoved, const QString& folder = QString()) {
    // The folder name matters only when folderRemoved is false. Then "img3" gives "its folder
    // img3, perhaps half written", and an empty name gives "its folder, perhaps half written",
    // since the space is added together with the name. Both branches say that the menu was not
    // changed, so a cut during its replacement belongs to MbRestoreMenuUnknown. Pass true only
    // when the removal was confirmed.
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           (folderRemoved ? QStringLiteral("The image was not added: its folder was removed again and the "
                                           "boot menu was not changed. Try the restore again.")
                          : QStringLiteral("The image was not added and the boot menu was not changed, but "
                                           "its folder") +
                                (folder.isEmpty() ? QString() : QStringLiteral(" ") + folder) +
                                QStringLiteral(", perhaps half written, may be left on the multiboot device. "
                                               "The boot menu does not name it, and the next restore into "
                                               "that folder replaces it; try the restore "
                                               "again."));
}
// The connection went while the boot menu file was being replaced: whether it now lists the
// image is not known.
inline QString MbRestoreMenuUnknown(const QString& what, const QString& folder) {
    // Names the folder without conditions, because it was unpacked whole and is kept: the menu may
    // already refer to it. The way to get rid of it is the normal delete after a new detection,
    // which keeps folders and menu in step.
    return QStringLiteral("error while restore: ") + what + QStringLiteral("\n") +
           QStringLiteral("The image's folder ") + folder +
           QStringLiteral(" was unpacked, but whether the boot menu now lists it is not "
                          "known. Detect the multiboot device again to see the list as it is, and delete the "
                          "image there if it is not wanted.");
}
// The counted size comes first and the header's second: 900 bytes found against 1000 stated reads
// "holds 900 bytes, its header says 1000". If the stated value is no usable number, there is
// nothing to compare and ArchiveValueBad applies.
inline constexpr const char* ArchiveSizeMismatch = "the entry \"imgbkp\" holds %1 bytes, its header says %2.";
inline constexpr const char* ArchiveValueBad = "its header gives no size for the image (%1).";
inline constexpr const char* TarUnreadable = "the tar file could not be read.";
inline constexpr const char* TarNoHeader = "the entry \"imgbkp\" does not begin with a tar header.";
// The difference from TarNoHeader is the place of the fault: that one concerns the very beginning,
// this one a file that starts properly and then breaks off or stops making sense.
inline constexpr const char* TarCutShort = "the tar file in the entry \"imgbkp\" is damaged or cut short.";
// A member such as "../other/file" would leave the folder it is unpacked into. One such member is
// reason enough to refuse the archive, and it is named so that the user can find it.
inline constexpr const char* TarMemberOutside =
    "the tar file holds \"%1\", which would be written outside the image folder.";

// --- restarts ---
inline constexpr const char* RebootToolFailed =
    "The receiver did not restart: rb could not ask its front processor to reboot (rb ended with "
    "status %1).\nThe receiver runs as before; restart it with its power switch.";
// Leaves open whether the receiver restarts, because a lost connection may also mean that rb did
// its work. RebootToolFailed can be firm, as there rb reported its own failure through its exit
// status.
inline constexpr const char* RebootNotStarted =
    "The hard reboot could not be started: rb did not reach the receiver or did not start.\nIf the "
    "receiver does not restart by itself, try again or restart it with its power switch.";
// Here rb reported no failure, and the proof is the shell: one that still answers after the
// request shows that no restart took place. The answer must not be taken from the time before the
// reboot could begin.
inline constexpr const char* RebootStillAnswers =
    "The receiver did not restart: its shell still answers after rb asked for the reboot.\nIt runs "
    "as before; try again, or restart it with its power switch.";
// The soft restart goes through the receiver's web interface, so a failing wget points there. The
// hard reboot is offered because it takes another way and does not need that interface.
inline constexpr const char* SoftRestartRefused =
    "The receiver did not take the restart request: wget ended with status %1.\nThe receiver "
    "runs as before. Check that its web interface is on, or use the hard reboot.";
// The connection broke or went silent at the restart request, and then:
inline constexpr const char* RestartRequestLost =
    "The receiver did not restart: the connection broke as the restart was asked for, and the "
    "receiver still answers, so the request did not reach it.\nIt runs as before; restart it again.";
// Silence allows no conclusion: the receiver may be restarting or the network may be down.
// RestartRequestLost differs in that the receiver was reached afterwards, which shows that it
// never restarted.
inline constexpr const char* RestartUnseen =
    "The connection with the receiver went silent as the restart was asked for, so it is not known "
    "whether the receiver got the request.\nCheck whether the receiver restarts within a minute; if "
    "it does not, check the network and restart it again.";
inline constexpr const char* SoftRestartNotSent =
    "The restart request could not be sent to the receiver.\nIf the receiver does not restart by "
    "itself, try again or use the hard reboot.";

// --- help and update check ---
inline constexpr const char* CannotOpen = "Could not open %1: no program for it was found.";
// The refused address stands last with no full stop after it, so that no added character can be
// mistaken for a part of it.
inline constexpr const char* NotAnAddress = "Not a web or mail address, not opened: %1";
// Says outright that the result is unknown, so a failed check is not read as "no newer version".
// UpdateNotAVersion is for the case where an answer did arrive but could not be read as a version.
inline constexpr const char* UpdateFailed =
    "The update check could not be made, so it is not known whether a newer version exists. Check the "
    "connection to the Internet and try again later.";
inline constexpr const char* UpdateNotAVersion = "The answer of the web server holds no version text.";

} // namespace qb::msg
