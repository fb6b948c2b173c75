// Channel settings: the copy between the receiver and a settings folder on the PC, the settings
// mode of the flash page and the send and receive buttons of the configuration page.
#include "core/messages.h"
#include "core/settingsset.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

#include <future>

using qb::BoxKind;
using qb::UiHost;

namespace {

// Copies the channel settings between the receiver and a folder on the PC, over FTP for the files
// and telnet commands for deleting and reloading. BACKUP_SETTINGS and RESTORE_SETTINGS do the
// transfers for both the flash page and the two buttons of the configuration page, and need
// connections opened by TempDirAndConnect(0). SettingsFromReceiver, SettingsFolder and
// SettingsSource hold the chosen mode and its folder; the click handlers keep them in step and
// SB_FlashClick redraws the flash page from them.
const QString kEnigma = QStringLiteral("var/tuxbox/config/enigma");

// The folder path with exactly one separator at its end.
QString WithSeparator(const QString& folder) {
    if (folder.endsWith('/') || folder.endsWith('\\')) return folder;
    return folder + QDir::separator();
}

// Every entry of a local folder as the settings scans see it: "." and ".." included, by name.
QFileInfoList FolderEntries(const QString& folder) {
    // A missing folder gives an empty list, while an existing folder without files still lists "."
    // and "..", so callers must pass over these two.
    QDir dir(folder);
    if (!dir.exists()) return {};
    return dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
}

// Why a folder the program empties or replaces must be left alone: it is a link (to a folder of
// the user's, maybe) or no folder at all. Empty for a real folder or a missing one.
QString FolderRefusal(const QString& folder) {
    const QString path = QDir::cleanPath(folder); // "link/" would be followed
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return QString();
    if (info.isSymLink() || !info.isDir() || info.isJunction())
        return QString(qb::msg::NotARealFolder).arg(QDir::toNativeSeparators(path));
    return QString();
}

// Deletes the files of a folder (a link as itself), never a sub-folder or what it holds, nor
// anything when the folder itself is a link. False when one stays.
bool RemoveFilesOf(const QString& folder) {
    if (!FolderRefusal(folder).isEmpty()) return false;
    bool all = true;
    for (const QFileInfo& e :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (e.isDir() && !e.isSymLink()) continue;
        all = QFile::remove(e.absoluteFilePath()) && all;
    }
    return all;
}

// Moves the files of one folder into another (on the same disk).
bool MoveFiles(const QString& from, const QString& to) {
    bool all = true;
    for (const QFileInfo& e : QDir(from).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        all = QFile::rename(e.absoluteFilePath(), QDir(to).filePath(e.fileName())) && all;
    return all;
}

// The replaced copy's files are deleted on a thread of their own: the new copy is in place by
// then, and the window need not wait for the disk. The next replacement waits for it first.
std::future<void>& OldCopyRemoval() {
    static std::future<void> removal;
    return removal;
}

// Puts a complete new copy (its own folder beside) in the place of the last one. A last copy that
// holds no folder of the user's is swapped whole, two renames; otherwise only its files are
// replaced and its folders stay. False when the new copy could not take its place.
bool ReplaceLastCopy(const QString& fresh, const QString& last) {
    if (OldCopyRemoval().valid()) OldCopyRemoval().get();
    if (!FolderRefusal(last).isEmpty() || !FolderRefusal(last + ".old").isEmpty()) return false;
    const QFileInfo lastInfo(last);
    if (!lastInfo.exists() && !lastInfo.isSymLink()) return QDir().rename(fresh, last);
    const bool onlyFiles =
        lastInfo.isDir() && !lastInfo.isSymLink() &&
        QDir(last)
            .entryList(QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .isEmpty();
    const QString old = last + ".old";
    if (onlyFiles) {
        RemoveFilesOf(old); // left by an earlier run that was cut short
        QDir().rmdir(old);
    }
    if (onlyFiles && !QFileInfo::exists(old) && QDir().rename(last, old)) {
        if (!QDir().rename(fresh, last)) {
            QDir().rename(old, last);
            return false;
        }
        OldCopyRemoval() = std::async(std::launch::async, [old] {
            RemoveFilesOf(old);
            QDir().rmdir(old);
        });
        return true;
    }
    if (!QDir().mkpath(last) || !RemoveFilesOf(last) || !MoveFiles(fresh, last)) return false;
    QDir().rmdir(fresh);
    return true;
}

} // namespace

// --- the two transfers ---

QStringList TForm1::ListSettingsFolder(const QString& path) {
    // Unlike the general listing, a folder that cannot be listed is an error here: an empty copy
    // taken for a complete one would lose the user's channel lists at the next flash.
    QStringList names;
    RemoteListRefused.clear();
    try {
        for (const QString& n : IdFTP1.List(path)) {
            if (SafeRemoteName(n))
                names << n;
            else if (n != "." && n != "..")
                RemoteListRefused << n;
        }
    } catch (const std::exception& e) {
        throw ReceiverError(
            ("The receiver's folder " + path + " could not be listed: " + e.what()).toStdString());
    }
    RemoteList = names;
    return names;
}

void TForm1::BACKUP_SETTINGS(const QString& folder, QProgressBar* bar, QLabel* percentLabel,
                             bool withTimers) {
    const QString dest = WithSeparator(folder);
    const QString refused = FolderRefusal(dest);
    if (!refused.isEmpty()) throw ReceiverError(refused.toStdString());
    QDir().mkdir(dest);
    for (const QFileInfo& e : FolderEntries(dest)) {
        if (e.fileName() == "." || e.fileName() == "..") continue;
        // a file that stays makes its download fail below; a link goes as itself
        if (e.isSymLink() || e.isFile()) QFile::remove(e.absoluteFilePath());
    }
    auto show = [&](int p) {
        // QProgressBar paints itself at once on every visible change, and a paint costs as much
        // as a small file's download: the bar is painted with the next events instead.
        const bool updates = bar->updatesEnabled();
        bar->setUpdatesEnabled(false);
        bar->setValue(p);
        bar->setUpdatesEnabled(updates);
        if (updates) bar->update();
        percentLabel->setText(QString::number(p));
    };
    show(20);

    SettingsSkipped.clear();
    auto skip = [&](const QString& path, const QString& why) {
        const QString shown = qb::PrintableName(path);
        QbDebug("WARN: " + shown + " not copied: " + why);
        SettingsSkipped << shown;
    };
    // A name the listing gives that is no file there (a folder, or a piece of a name cut at a
    // line feed) is passed over; any other failed download fails the copy.
    auto get = [&](const QString& path, const QString& local) {
        try {
            GetChecked(path, local, kSettingsFileCeiling);
        } catch (const std::exception&) {
            if (!TelnetConnected || !IdTelnet1.Connected() || !IdFTP1.Connected()) throw;
            if (RunChecked("[ -f " + qb::ShellQuote(path) + " ]") == 0) throw;
            QFile::remove(local); // nothing of it came
            skip(path, "not a file");
        }
    };

    ListSettingsFolder("/var/etc/");
    if (RemoteListHas("satellites.xml")) get("/var/etc/satellites.xml", dest + "satellites.xml");
    show(28);

    int p = 36;
    for (const QString& name : ListSettingsFolder("/" + kEnigma + "/")) {
        if (qb::SettingsBackupTakes(name, withTimers)) get("/" + kEnigma + "/" + name, dest + name);
        show(p);
        p = std::min(100, p + 2);
    }
    for (const QString& name : RemoteListRefused)
        skip("/" + kEnigma + "/" + name, "its name holds a control character or a separator");
    show(100);
}

// p belongs to the caller and is passed by reference, so each call can go on from the last value.
// Messages are processed here to keep the window drawn during the transfer.
void TForm1::SettingsDisplayStep(int& p, int value, QProgressBar* bar, QLabel* percentLabel) {
    p = value;
    percentLabel->setText(QString::number(p) + " %");
    bar->setValue(p);
    qb::ProcessMessages();
}

QStringList TForm1::RESTORE_SETTINGS(const QString& folder, const QString& root, QProgressBar* bar,
                                     QLabel* percentLabel, QLabel* statusLabel, bool withTimers,
                                     bool noReload, bool allFiles) {
    // Every file goes up under a temporary name beside the one it replaces; only when every file
    // of a kind has arrived are they moved over the old ones, so each settings file on the
    // receiver holds either its old or its new bytes, whatever breaks off when.
    const QString source = WithSeparator(folder);
    SettingsWarning.clear();
    const QFileInfoList entries = FolderEntries(source);
    int p = 0;
    SettingsDisplayStep(p, 1, bar, percentLabel);
    statusLabel->setText("deleteOldSettings");

    const QString etc = root + "var/etc/";
    const QString enigma = root + kEnigma + "/";
    const bool hasSatellites = QFileInfo(source + "satellites.xml").isFile();

    // The plan: the kinds in the order they go up, with their files and folders.
    QStringList kinds;
    QMap<QString, QStringList> kindNames;
    QMap<QString, QString> kindFolder;
    auto plan = [&](const QString& name, const QString& dir) {
        const QString kind = dir == etc ? name : qb::SettingsKind(name);
        if (!kindNames.contains(kind)) kinds << kind;
        kindNames[kind] << name;
        kindFolder[kind] = dir;
    };
    if (hasSatellites) plan("satellites.xml", etc);
    for (const QFileInfo& e : entries)
        if (e.isFile() && qb::SettingsRestoreTakes(e.fileName(), withTimers, allFiles))
            plan(e.fileName(), enigma);

    QStringList placedKinds;
    QSet<QString> failedKinds;
    auto notBack = [&] {
        QStringList names;
        for (const QString& kind : kinds)
            if (!placedKinds.contains(kind)) names << kindNames[kind];
        return names;
    };
    // Why the restore stops: the connection went (either of the two), or the receiver did not
    // answer as it should.
    auto lost = [&](const QString& detail) {
        QbDebug("***ERROR: " + detail);
        const bool connected = IdFTP1.Connected() && TelnetConnected && IdTelnet1.Connected();
        const QString where = QDir::toNativeSeparators(source);
        return SettingsNotBack(connected ? qb::msg::SettingsStopped(notBack(), where)
                                         : qb::msg::SettingsLost(notBack(), where),
                               notBack(), where, detail);
    };

    // What the receiver holds now, for the old files that the new ones do not replace.
    QStringList receiverNames;
    if (QDir(source).exists() && !entries.isEmpty()) {
        try {
            receiverNames = ListSettingsFolder(enigma);
        } catch (const std::exception& e) {
            throw lost(e.what());
        }
    }
    SettingsDisplayStep(p, p + 2, bar, percentLabel);

    // An image folder's names come from the image: a link there would take the upload or the move
    // elsewhere on the receiver.
    if (root != "/") {
        QStringList targets;
        for (const QString& kind : kinds)
            for (const QString& name : kindNames[kind])
                targets << kindFolder[kind] + name << kindFolder[kind] + qb::SettingsUploadName(name);
        try {
            ClearWriteTargets(targets);
        } catch (const std::exception& e) {
            throw lost(e.what());
        }
    }

    QbDebug("Ripristino i settings:");
    statusLabel->setText("Settings FTP");
    auto upload = [&](const QString& name, const QString& dir) {
        const QString kind = dir == etc ? name : qb::SettingsKind(name);
        try {
            PutChecked(source + name, dir + qb::SettingsUploadName(name));
            QbDebug((dir == etc ? "  Copiato " : "  copiato ") + name);
        } catch (const std::exception& e) {
            // A lost connection ends the restore at once: nothing more can go over. A server that
            // broke off the transfer may close the connection right after its reply: ask it.
            if (IdFTP1.Connected()) {
                try {
                    IdFTP1.RetrieveCurrentDir();
                } catch (...) {
                }
            }
            if (!IdFTP1.Connected()) throw lost(e.what());
            QbDebug(QString("***ERROR: ") + e.what());
            UiHost::MessageBox(BoxKind::Error, "Eroor copying file " + name);
            failedKinds << kind;
        }
    };
    if (hasSatellites) {
        upload("satellites.xml", etc);
    } else {
        UiHost::MessageBox(BoxKind::Warning, GetStr(162));
        QbDebug("  Non c'era il file satellites.xml!");
    }
    SettingsDisplayStep(p, p + 1, bar, percentLabel);

    if (entries.isEmpty()) {
        QbDebug("WARNING: Cartella " + source + " vuota!");
        return {};
    }
    for (const QFileInfo& e : entries) {
        // Only files travel: a sub-folder with a matching name has nothing to upload.
        if (e.isFile() && qb::SettingsRestoreTakes(e.fileName(), withTimers, allFiles))
            upload(e.fileName(), enigma);
        SettingsDisplayStep(p, std::min(80, p + 1), bar, percentLabel);
    }

    // Each complete kind over its old files, then the old files of that kind that it does not
    // replace away. A kind with a failed upload leaves the receiver's old files as they are.
    auto movedAfterAll = [&](const QString& kind) {
        if (!IdFTP1.Connected()) return false;
        try {
            const QStringList names = IdFTP1.List(kindFolder[kind]);
            for (const QString& name : kindNames[kind])
                if (names.contains(qb::SettingsUploadName(name)) || !names.contains(name)) return false;
            return true;
        } catch (...) {
            return false;
        }
    };
    QStringList leftovers; // uploads of the kinds that stay as they were
    for (const QString& kind : kinds) {
        const QString dir = kindFolder[kind];
        if (failedKinds.contains(kind)) {
            for (const QString& name : kindNames[kind])
                leftovers << dir + qb::SettingsUploadName(name);
            continue;
        }
        QStringList moves;
        for (const QString& name : kindNames[kind])
            moves << "mv -f " + qb::ShellQuote(dir + qb::SettingsUploadName(name)) + " " +
                         qb::ShellQuote(dir + name);
        try {
            bool moved = true;
            for (const QString& command : ShellChunks(moves, " && "))
                if (RunChecked(command) != 0) {
                    moved = false;
                    break;
                }
            if (!moved) {
                QbDebug("***ERROR: the receiver could not put the new " + kind + " files in place");
                failedKinds << kind;
                continue;
            }
        } catch (const std::exception& e) {
            // The shell went while this kind was being moved: whether its moves ran, only the
            // receiver's folder can tell (moved kinds have no upload name left).
            if (!movedAfterAll(kind)) throw lost(e.what());
            placedKinds << kind;
            for (const QString& rest : kinds.mid(kinds.indexOf(kind) + 1))
                if (!failedKinds.contains(rest)) throw lost(e.what());
            // Every list is back; only the clean-up and the reload are missing.
            SettingsWarning = qb::msg::Detail(qb::msg::SettingsNotReloaded, e.what());
            QbDebug(QString("WARN: ") + e.what());
            return notBack();
        }
        placedKinds << kind;
    }
    const QStringList notSent = notBack();

    // From here on the lists are back: what fails now is told as a warning, never as a failure.
    auto warn = [&](const QString& what, const std::exception& e) {
        QbDebug(QString("WARN: ") + e.what());
        if (SettingsWarning.isEmpty()) SettingsWarning = qb::msg::Detail(what, e.what());
    };
    try {
        QStringList stale = leftovers;
        for (const QString& kind : placedKinds) {
            if (kind != "bouquet" && kind != "service") continue;
            for (const QString& name : receiverNames)
                if (name.contains(kind) && !qb::IsSettingsUploadName(name) && !kindNames[kind].contains(name))
                    stale << kindFolder[kind] + name;
        }
        QStringList removals;
        for (const QString& path : stale)
            removals << qb::ShellQuote(path);
        for (const QString& command : ShellChunks(removals, " ", "rm -rf "))
            if (RunChecked(command) != 0) QbDebug("WARN: not every old channel list could be removed");
    } catch (const std::exception& e) {
        warn(qb::msg::SettingsOldNotRemoved, e);
        return notSent;
    }

    if (!noReload) {
        try {
            const QString u = "wget -O /dev/null http://" + ReceiverAddress() + "/cgi-bin/";
            statusLabel->setText("reloadSettings");
            ShellLine(u + "reloadSettings");
            QElapsedTimer clock;
            clock.start();
            while (!WaitPrompt(10000)) {
                SettingsDisplayStep(p, std::min(95, p + 1), bar, percentLabel);
                if (clock.elapsed() > ReloadLimitMs)
                    throw ReceiverError(
                        qb::msg::ShellSilent("reloadSettings", ReloadLimitMs / 1000).toStdString());
            }
            QbDebug("OK:  reloadSettings");
            statusLabel->setText("reloadUserBouquets");
            RunCommand(u + "reloadUserBouquets");
            QbDebug("OK:  reloadUserBouquets");
            SettingsDisplayStep(p, std::min(100, p + 10), bar, percentLabel);
            if (withTimers) {
                statusLabel->setText("reloadTimerList");
                RunCommand(u + "reloadTimerList");
                QbDebug("OK:  reloadTimerList");
            }
        } catch (const std::exception& e) {
            warn(qb::msg::SettingsNotReloaded, e);
        }
    }

    percentLabel->setText("100 %");
    bar->setValue(100);
    Settle(kSettingsSettlePolls);
    statusLabel->setText(QString());
    return notSent;
}

QStringList TForm1::ShellChunks(const QStringList& parts, const QString& joint, const QString& head) {
    // The receiver's shell edits a line in a buffer of about a thousand characters.
    constexpr int kMaxLine = 700;
    QStringList lines;
    QString line;
    for (const QString& part : parts) {
        if (!line.isEmpty() && line.size() + joint.size() + part.size() > kMaxLine) {
            lines << line;
            line.clear();
        }
        line = line.isEmpty() ? head + part : line + joint + part;
    }
    if (!line.isEmpty()) lines << line;
    return lines;
}

QString TForm1::NotSentText(const QStringList& names) {
    return qb::msg::SettingsNotSent(names);
}

// --- the settings mode and its controls ---

void TForm1::SB_SETTINGSDIRClick() {
    // The user picks a file but its folder is what counts. Cancelling the dialog drops any earlier
    // choice and goes back to settings from the receiver.
    const QString picked = UiHost::OpenFileDialog(
        GetStr(118), "Dreambox Bouquets & Settings (*.xml *.tv *.radio *.epl)", SettingsDialogFolder);
    if (picked.isEmpty()) {
        SettingsFolder.clear();
        SB_SETTINGS1->setChecked(true);
        SB_SETTINGS1Click();
    } else {
        const QString dir = QFileInfo(picked).absolutePath();
        // The dialog opens in this folder next time, even if the folder is refused below.
        SettingsDialogFolder = WithSeparator(dir);
        // Cuts off the one separator WithSeparator made sure of: SettingsFolder is kept without
        // it, SettingsSource with it.
        SettingsFolder = SettingsDialogFolder.left(SettingsDialogFolder.size() - 1);
        const bool hasSat = QFileInfo::exists(SettingsFolder + QDir::separator() + "satellites.xml");
        bool accepted = false;
        // One name with "bouquet" or "service" in it is enough. A folder with satellites.xml alone
        // is refused, while a missing satellites.xml only brings a warning.
        for (const QFileInfo& e : FolderEntries(SettingsFolder))
            if (e.fileName().contains("bouquet") || e.fileName().contains("service")) accepted = true;
        if (!accepted) {
            UiHost::Beep(16);
            UiHost::MessageBox(BoxKind::Error, GetStr(100) + CR + GetStr(101));
            SettingsFolder.clear();
            SB_SETTINGS1->setChecked(true);
            SB_SETTINGS1Click();
        } else {
            if (!hasSat) UiHost::MessageBox(BoxKind::Warning, GetStr(102));
            SetCaption(LBL_settingspath, qb::ShortFolderLabel(SettingsFolder));
            LBL_settingspath->setToolTip(SettingsFolder);
            // While the receiver mode is on, the source stays as it is; SB_SETTINGS2Click sets it
            // when the user changes the mode.
            if (!SettingsFromReceiver) SettingsSource = SettingsFolder + QDir::separator();
        }
    }
    // Redraws the flash page only if it is the current one, because SB_FlashClick also switches to
    // it.
    if (SB_Flash->isChecked()) SB_FlashClick();
}

void TForm1::SB_SETTINGS1Click() {
    settingpanel->setVisible(false);
    SettingsFromReceiver = true;
    // The same folder serves as the target of the copy in step 1 and as the source in step 7.
    SettingsSource = DataPath("settings") + QDir::separator();
    SB_FlashClick();
}

void TForm1::SB_SETTINGS2Click() {
    // The dialog may end without a folder, so the next line tests again. In that case
    // SB_SETTINGS1Click has already gone back to the receiver mode and nothing is changed here.
    if (SettingsFolder.isEmpty()) SB_SETTINGSDIRClick();
    if (!SettingsFolder.isEmpty()) {
        SettingsSource = SettingsFolder + QDir::separator();
        SettingsFromReceiver = false;
        settingpanel->setVisible(true);
    }
    SB_FlashClick();
}

void TForm1::SB_ScegliSettingsClick() {
    SB_SETTINGSDIRClick();
    // Refusing or cancelling the folder ends in SB_FlashClick, which shows the flash page, so the
    // configuration page is brought back here. This also updates its folder name and send button.
    SB_configureClick();
}

// Serves as the page button and as the redraw after each change of mode. The mode is applied first
// and the copy box second, because an unticked box overrides the captions of steps 1 and 7;
// ticking it again brings back those of the mode.
void TForm1::SB_FlashClick() {
    SB_Flash->setChecked(true);
    PageControl1->setCurrentIndex(0);
    const QColor grey(128, 128, 128);
    if (SettingsFromReceiver) {
        SetCaption(LBL_step_7, GetStr(21));
        LBL_step_7B->setVisible(false);
        SetCaption(LBL_step_1, GetStr(24));
        SetLabelStyle(LBL_step_1, false, false, Qt::black);
    } else {
        SetCaption(LBL_step_7, GetStr(23));
        SetCaption(LBL_step_7B, "\"" + CaptionOf(LBL_settingspath) + "\"");
        LBL_step_7B->setVisible(true);
        SetCaption(LBL_step_1, GetStr(25));
        SetLabelStyle(LBL_step_1, false, true, grey);
    }
    if (CopiaSettingsCheckBox->isChecked()) {
        SB_SETTINGS1->setEnabled(true);
        SB_SETTINGS2->setEnabled(true);
        TimerLbox->setEnabled(true);
        SetLabelStyle(LBL_step_7, false, false, Qt::black);
        // The folder panel depends on the button, so it comes back by itself when the copy box is
        // ticked again in folder mode.
        settingpanel->setVisible(SB_SETTINGS2->isChecked());
    } else {
        SB_SETTINGS1->setEnabled(false);
        SB_SETTINGS2->setEnabled(false);
        TimerLbox->setEnabled(false);
        settingpanel->setVisible(false);
        SetCaption(LBL_step_1, GetStr(25));
        SetLabelStyle(LBL_step_1, false, true, grey);
        SetCaption(LBL_step_7, GetStr(22));
        SetLabelStyle(LBL_step_7, false, true, grey);
        SetCaption(LBL_step_7B, QString());
    }
    placeStepLabels();
}

void TForm1::CopiaSettingsCheckBoxClick() {
    SB_FlashClick();
}

void TForm1::SB_configureClick() {
    SB_configure->setChecked(true);
    PageControl1->setCurrentIndex(2);
    // Sending needs a folder, so the button is enabled only while one is chosen;
    // SB_inviaSettingsClick checks this once more.
    if (!SettingsFolder.isEmpty()) {
        SetCaption(LB_cartellaSettings, qb::ShortFolderLabel(SettingsFolder));
        LB_cartellaSettings->setToolTip(SettingsFolder);
        SB_inviaSettings->setEnabled(true);
    } else {
        SB_inviaSettings->setEnabled(false);
    }
}

// --- send and receive ---

void TForm1::SB_inviaSettingsClick() {
    if (qb::OperationBusy::active() || SettingsFolder.isEmpty()) return;
    qb::BusyScope busy;
    WaitProgressShow(120, 121, true);
    QString failure;
    try {
        if (TempDirAndConnect(0)) {
            try {
                const QStringList notSent =
                    RESTORE_SETTINGS(SettingsFolder + QDir::separator(), "/", WAITform->GA, WAITform->GALabel,
                                     WAITform->LBL1, CB_Tlist1->isChecked(), false, false);
                // Only a complete copy is reported as sent.
                if (!notSent.isEmpty())
                    throw ReceiverError(
                        qb::msg::SettingsSendIncomplete(notSent, QDir::toNativeSeparators(SettingsFolder))
                            .toStdString());
                WaitProgressClose(); // the end box stands alone, not in front of a full bar
                UiHost::Beep(0);
                UiHost::MessageBox(BoxKind::Information,
                                   SettingsWarning.isEmpty()
                                       ? GetStr(122)
                                       : GetStr(122) + CR + CR + "Warning: " + SettingsWarning);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
    } catch (const std::exception& e) {
        failure = e.what(); // the open itself (FTP login) failed
    }
    WaitProgressClose();
    TempDirAndConnect(1);
    if (!failure.isEmpty()) {
        QbDebug("***ERROR: " + failure);
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, failure);
    }
}

void TForm1::SB_riceviSettingsClick() {
    if (qb::OperationBusy::active()) return;
    qb::BusyScope busy;
    // The new copy goes into a fresh folder and replaces the last one only when it is complete.
    const QString last = DataPath("My Last Settings");
    const QString fresh = DataPath("My Last Settings.new");
    WaitProgressShow(24, 24, true);
    QString failure;
    bool copied = false;
    try {
        for (const QString& folder : {last, fresh, last + ".old"}) {
            const QString refused = FolderRefusal(folder);
            if (!refused.isEmpty()) throw ReceiverError(refused.toStdString());
        }
        if (TempDirAndConnect(0)) {
            RemoveFilesOf(fresh);
            if (!QDir().mkpath(fresh))
                throw ReceiverError(("The folder " + fresh + " could not be created.").toStdString());
            try {
                BACKUP_SETTINGS(fresh + QDir::separator(), WAITform->GA, WAITform->GALabel,
                                CB_Tlist2->isChecked());
            } catch (const std::exception& e) {
                RemoveFilesOf(fresh); // its own files only: nothing through a link
                QDir().rmdir(fresh);
                throw ReceiverError(
                    qb::msg::Detail(qb::msg::ReceiveFailed(QDir::toNativeSeparators(last)), e.what())
                        .toStdString());
            }
            // Only the files of the last copy go: folders the user keeps in it stay.
            if (!ReplaceLastCopy(fresh, last))
                throw ReceiverError(
                    ("The copy is in " + fresh + "; it could not replace " + last + ".").toStdString());
            copied = true;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Also after a failed open: a refused login may leave the telnet connection standing. The
    // closing steps come before any message.
    TempDirAndConnect(1);
    WaitProgressClose();
    if (!failure.isEmpty()) {
        QbDebug("***ERROR: " + failure);
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, failure);
    } else if (copied) {
        UiHost::Beep(0);
        UiHost::MessageBox(BoxKind::Information,
                           SettingsSkipped.isEmpty()
                               ? GetStr(259)
                               : qb::msg::Detail(GetStr(259), qb::msg::SettingsSkipped(SettingsSkipped)));
    }
}

// --- wiring ---

void TForm1::ConnectSettingsHandlers() {
    // clicked comes from the user's action and not from setChecked, which is why the handlers call
    // each other directly after changing a button in code.
    connect(SB_SETTINGS1, &QToolButton::clicked, this, qb::Guarded([this] { SB_SETTINGS1Click(); }));
    connect(SB_SETTINGS2, &QToolButton::clicked, this, qb::Guarded([this] { SB_SETTINGS2Click(); }));
    connect(SB_SETTINGSDIR, &QToolButton::clicked, this, qb::Guarded([this] { SB_SETTINGSDIRClick(); }));
    connect(SB_ScegliSettings, &QToolButton::clicked, this,
            qb::Guarded([this] { SB_ScegliSettingsClick(); }));
    connect(SB_Flash, &QToolButton::clicked, this, qb::Guarded([this] { SB_FlashClick(); }));
    connect(CopiaSettingsCheckBox, &QCheckBox::clicked, this,
            qb::Guarded([this] { CopiaSettingsCheckBoxClick(); }));
    connect(SB_configure, &QToolButton::clicked, this, qb::Guarded([this] { SB_configureClick(); }));
    connect(SB_inviaSettings, &QPushButton::clicked, this, qb::Guarded([this] { SB_inviaSettingsClick(); }));
    connect(SB_riceviSettings, &QPushButton::clicked, this,
            qb::Guarded([this] { SB_riceviSettingsClick(); }));
}
