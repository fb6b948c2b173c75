// Channel settings: the copy between the receiver and a settings folder on the PC, the settings
// mode of the flash page and the send and receive buttons of the configuration page.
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

using qb::BoxKind;
using qb::UiHost;

namespace {

const QString kEnigma = QStringLiteral("var/tuxbox/config/enigma");

// The folder path with exactly one separator at its end.
QString WithSeparator(const QString& folder) {
    if (folder.endsWith('/') || folder.endsWith('\\')) return folder;
    return folder + QDir::separator();
}

// Every entry of a local folder as the settings scans see it: "." and ".." included, by name.
QFileInfoList FolderEntries(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists()) return {};
    return dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
}

// A receiver root as one shell word. The program's own roots ("/", an image folder) need no quotes;
// anything else is quoted so it cannot change the command.
QString RootWord(const QString& path) {
    for (QChar c : path)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '/' && c != '.' && c != '_' && c != '-')
            return qb::ShellQuote(path);
    return path;
}

} // namespace

// --- the two transfers ---

QStringList TForm1::ListSettingsFolder(const QString& path) {
    // Unlike the general listing, a folder that cannot be listed is an error here: an empty copy
    // taken for a complete one would lose the user's channel lists at the next flash.
    QStringList names;
    try {
        for (const QString& n : IdFTP1.List(path))
            if (SafeRemoteName(n)) names << n;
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
    QDir().mkdir(dest);
    for (const QFileInfo& e : FolderEntries(dest)) {
        if (e.fileName() == "." || e.fileName() == "..") continue;
        if (e.isSymLink() || !e.isDir())
            QFile::remove(e.absoluteFilePath()); // a file that stays makes its download fail below
    }
    auto show = [&](int p) {
        bar->setValue(p);
        percentLabel->setText(QString::number(p));
    };
    show(20);

    ListSettingsFolder("/var/etc/");
    if (RemoteListHas("satellites.xml")) IdFTP1.Get("/var/etc/satellites.xml", dest + "satellites.xml");
    show(28);

    int p = 36;
    for (const QString& name : ListSettingsFolder("/" + kEnigma + "/")) {
        if (qb::SettingsBackupTakes(name, withTimers)) IdFTP1.Get("/" + kEnigma + "/" + name, dest + name);
        show(p);
        p = std::min(100, p + 2);
    }
    show(100);
}

void TForm1::SettingsDisplayStep(int& p, int value, QProgressBar* bar, QLabel* percentLabel) {
    p = value;
    percentLabel->setText(QString::number(p) + " %");
    bar->setValue(p);
    qb::ProcessMessages();
}

QStringList TForm1::RESTORE_SETTINGS(const QString& folder, const QString& root, QProgressBar* bar,
                                     QLabel* percentLabel, QLabel* statusLabel, bool withTimers,
                                     bool noReload, bool allFiles) {
    const QString source = WithSeparator(folder);
    QStringList notSent;
    const QFileInfoList entries = FolderEntries(source);
    int p = 0;
    SettingsDisplayStep(p, 1, bar, percentLabel);
    statusLabel->setText("deleteOldSettings");

    // What the folder will put back; a kind of file is deleted on the receiver only when the
    // folder holds a replacement of that kind.
    const bool hasSatellites = QFileInfo(source + "satellites.xml").isFile();
    bool hasBouquets = false, hasServices = false;
    for (const QFileInfo& e : entries) {
        if (!e.isFile() || !qb::SettingsRestoreTakes(e.fileName(), withTimers, allFiles)) continue;
        hasBouquets = hasBouquets || e.fileName().contains("bouquet");
        hasServices = hasServices || e.fileName().contains("service");
    }
    const QString enigma = RootWord(root + kEnigma);
    if (QDir(source).exists()) {
        if (hasSatellites) RunCommand("rm -rf " + RootWord(root + "var/etc/satellites.xml"));
        if (hasBouquets) RunCommand("rm -rf " + enigma + "/*bouquet*");
        SettingsDisplayStep(p, p + 2, bar, percentLabel);
        if (hasServices) RunCommand("rm -rf " + enigma + "/*service*");
        if (hasBouquets) RunCommand("rm -rf " + enigma + "/*bouquet*.*");
        if (hasServices) RunCommand("rm -rf " + enigma + "/*service*.*");
    }

    QbDebug("Ripristino i settings:");
    statusLabel->setText("Settings FTP");
    if (hasSatellites) {
        try {
            IdFTP1.ChangeDir(root + "var/etc");
            IdFTP1.Put(source + "satellites.xml", "satellites.xml");
            QbDebug("  Copiato satellites.xml");
        } catch (const std::exception& e) {
            QbDebug(QString("***ERROR: ") + e.what());
            UiHost::MessageBox(BoxKind::Error, "Eroor copying file satellites.xml");
            notSent << "satellites.xml";
        }
    } else {
        UiHost::MessageBox(BoxKind::Warning, GetStr(162));
        QbDebug("  Non c'era il file satellites.xml!");
    }
    SettingsDisplayStep(p, p + 1, bar, percentLabel);

    IdFTP1.ChangeDir(root + kEnigma);
    if (entries.isEmpty()) {
        QbDebug("WARNING: Cartella " + source + " vuota!");
        return notSent;
    }
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        // Only files travel: a sub-folder with a matching name has nothing to upload.
        if (e.isFile() && qb::SettingsRestoreTakes(name, withTimers, allFiles)) {
            try {
                IdFTP1.Put(source + name, name);
                QbDebug("  copiato " + name);
            } catch (const std::exception& ex) {
                QbDebug(QString("***ERROR: ") + ex.what());
                UiHost::MessageBox(BoxKind::Error, "Eroor copying file " + name);
                notSent << name;
            }
        }
        SettingsDisplayStep(p, std::min(80, p + 1), bar, percentLabel);
    }

    if (!noReload) {
        const QString u = "wget -O /dev/null http://" + ReceiverAddress() + "/cgi-bin/";
        statusLabel->setText("reloadSettings");
        ShellLine(u + "reloadSettings");
        QElapsedTimer clock;
        clock.start();
        while (!WaitPrompt(10000)) {
            SettingsDisplayStep(p, std::min(95, p + 1), bar, percentLabel);
            if (clock.elapsed() > kReloadLimitMs)
                throw ReceiverError(
                    "The receiver did not finish reloading its settings (reloadSettings) in time.");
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
    }

    percentLabel->setText("100 %");
    bar->setValue(100);
    Settle(kSettingsSettlePolls);
    statusLabel->setText(QString());
    return notSent;
}

QString TForm1::NotSentText(const QStringList& names) {
    return "These channel settings files did not reach the receiver: " + names.join(", ") + ".";
}

// --- the settings mode and its controls ---

void TForm1::SB_SETTINGSDIRClick() {
    const QString picked = UiHost::OpenFileDialog(
        GetStr(118), "Dreambox Bouquets & Settings (*.xml *.tv *.radio *.epl)", SettingsDialogFolder);
    if (picked.isEmpty()) {
        SettingsFolder.clear();
        SB_SETTINGS1->setChecked(true);
        SB_SETTINGS1Click();
    } else {
        const QString dir = QFileInfo(picked).absolutePath();
        SettingsDialogFolder = WithSeparator(dir);
        SettingsFolder = SettingsDialogFolder.left(SettingsDialogFolder.size() - 1);
        const bool hasSat = QFileInfo::exists(SettingsFolder + QDir::separator() + "satellites.xml");
        bool accepted = false;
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
            if (!SettingsFromReceiver) SettingsSource = SettingsFolder + QDir::separator();
        }
    }
    if (SB_Flash->isChecked()) SB_FlashClick();
}

void TForm1::SB_SETTINGS1Click() {
    settingpanel->setVisible(false);
    SettingsFromReceiver = true;
    SettingsSource = DataPath("settings") + QDir::separator();
    SB_FlashClick();
}

void TForm1::SB_SETTINGS2Click() {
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
    SB_configureClick();
}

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
                if (!notSent.isEmpty()) throw ReceiverError(NotSentText(notSent).toStdString());
                UiHost::Beep(0);
                UiHost::MessageBox(BoxKind::Information, GetStr(122));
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
        if (TempDirAndConnect(0)) {
            QDir(fresh).removeRecursively();
            if (!QDir().mkdir(fresh))
                throw ReceiverError(("The folder " + fresh + " could not be created.").toStdString());
            try {
                BACKUP_SETTINGS(fresh + QDir::separator(), WAITform->GA, WAITform->GALabel,
                                CB_Tlist2->isChecked());
            } catch (...) {
                QDir(fresh).removeRecursively();
                throw;
            }
            QDir(last).removeRecursively();
            if (!QDir().rename(fresh, last))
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
        UiHost::MessageBox(BoxKind::Information, GetStr(259));
    }
}

// --- wiring ---

void TForm1::ConnectSettingsHandlers() {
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
