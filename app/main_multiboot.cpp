// The multiboot page's base: detecting the multiboot device, the running image and the boot menu;
// writing the boot menu file; installing the plugin; mounting the USB stick.
#include "core/bootmenu.h"
#include "core/messages.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "simplewait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::UiHost;

namespace {

// Common start of the stick's device names: "disc" after it is the whole device, "part1" its first
// partition.
const QString kUsbNode = QStringLiteral("/dev/scsi/host0/bus0/target0/lun0/");
// The status line is blue while the detection runs and black once a device is found.
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);

// Throws instead of giving back empty bytes, so a file that cannot be opened is not read as an
// empty boot menu or info file.
QByteArray readLocal(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ReceiverError(("The downloaded file " + path + " cannot be read.").toStdString());
    return f.readAll();
}

// The wait window may not exist yet, so both helpers do nothing without it.
void setSimpleWaitLine(const QString& text) {
    if (SimpleWaitForm) SimpleWaitForm->LBL_simplewait->setText(text);
}

void closeSimpleWait() {
    if (SimpleWaitForm) SimpleWaitForm->close();
}

} // namespace

// --- showing the page ---

void TForm1::SB_MultibootClick() {
    for (QLabel* l : {MB_step0, MB_step0b, MB_step1, MB_step2, MB_step3, MB_step4})
        SetLabelStyle(l, false);
    placeStepLabels();
    PageControl2->setCurrentIndex(0);
    SB_Multiboot->setChecked(true);
    PageControl1->setCurrentIndex(1);
    // A known mount point means the page is already filled, so only the tab is switched. Whoever
    // wants a fresh detection has to reset the mount point first.
    if (!MountPoint.isEmpty()) return;
    // While another operation runs the page still comes to the front, but no second detection
    // starts on the same connection.
    if (qb::OperationBusy::active()) return;
    qb::BusyScope busy;

    setEnabled(false);
    MB_RefreshSB->setIcon(QIcon());
    SetLabelStyle(ST_bcautodetect, ST_bcautodetect->font().bold(), false, kBlue);
    SetCaption(ST_bcautodetect, GetStr(70));
    ST_bcautodetect->setVisible(true);
    // The two icons start in opposite states, so the timer's toggling shows them in turn.
    IM_hdd->setVisible(false);
    IM_usbpen->setVisible(true);
    MbImagesTimer->start();

    QString r;
    QString failure;
    try {
        // MountPoint stays empty during the whole call. PluginInstall, which the detection may
        // start, relies on that, as it refuses to run once a device is known.
        r = GETmountPoint();
    } catch (const std::exception& e) {
        failure = e.what();
        // A failure takes the same path as "no device found", so the page is cleared in one place;
        // the reason is kept for the box at the end.
        r = "***";
    }
    MbImagesTimer->stop();
    if (r == "***") {
        MB_RefreshSB->setIcon(QIcon(Refresh->pixmap()));
        IM_usbpen->setVisible(false);
        IM_hdd->setVisible(false);
        MountPoint.clear();
        ST_bcautodetect->setVisible(false);
    } else {
        MountPoint = r;
        SetLabelStyle(ST_bcautodetect, ST_bcautodetect->font().bold(), false, kBlack);
        // The timer may have stopped in the hidden half of a blink, so the label and both icons
        // are set outright.
        ST_bcautodetect->setVisible(true);
        IM_usbpen->setVisible(false);
        IM_hdd->setVisible(false);
        if (r == "/hdd") {
            IM_hdd->setVisible(true);
            MountDevice = "hard disk";
        } else {
            IM_usbpen->setVisible(true);
            MountDevice = "usb stick";
        }
        SetCaption(ST_bcautodetect, GetStr(71) + " " + MountDevice + ".");
    }
    setEnabled(true);
    if (!failure.isEmpty()) {
        QbDebug("***ERROR: " + failure);
        // The user has just seen the message for the failure that led here, so a second one only
        // goes to the log.
        if (QuietDetect) return;
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, qb::msg::Detail(qb::msg::DetectFailed, failure));
    }
}

void TForm1::DetectAfterFailure() {
    QuietDetect = true;
    // Has to come before the click handler, which would otherwise find a known mount point and
    // only show the page.
    ResetMOUNTPOINT();
    try {
        SB_MultibootClick();
    } catch (...) {
        // The flag must fall on the way out through an exception too, or the next detection asked
        // for by hand would hide its errors.
        QuietDetect = false;
        throw;
    }
    QuietDetect = false;
}

void TForm1::MB_RefreshSBClick() {
    // Tested before the reset, because a running operation builds its paths from the mount point.
    if (qb::OperationBusy::active()) return;
    ResetMOUNTPOINT();
    SB_MultibootClick();
}

void TForm1::MbImagesTimerTimer() {
    for (QWidget* w : {static_cast<QWidget*>(IM_usbpen), static_cast<QWidget*>(IM_hdd),
                       static_cast<QWidget*>(ST_bcautodetect)})
        w->setVisible(!w->isVisibleTo(w->parentWidget()));
}

// --- detection ---

void TForm1::listOrThrow(const QString& path) {
    // The result is left in RemoteList, where RemoteListHas() looks names up; each call replaces
    // the list of the one before. A lost connection is reported as such, other failures with the
    // path.
    GetRemoteDirLIST(path);
    // A listing that failed is no answer: the plugin's or the set's files may well be there.
    if (RemoteListFailed && !RemoteListTooLong &&
        (!IdFTP1.Connected() || !TelnetConnected || !IdTelnet1.Connected()))
        throw ConnectionLost();
    if (RemoteListFailed)
        throw ReceiverError(QString(qb::msg::ListingFailed).arg(path.isEmpty() ? "/" : path).toStdString());
}

// Gives "/mnt/usb", "/hdd" or "***" for nothing usable. On success the lists, counts and markers
// are filled as well. Each way out ends the session with TempDirAndConnect(1).
QString TForm1::GETmountPoint() {
    QString result;
    if (!TempDirAndConnect(0)) {
        TempDirAndConnect(1); // a refused login may leave the telnet connection standing
        return "***";
    }
    try {
        // USB stick first; both holding a boot menu file: the stick.
        if (MOUNT_USB_STICK(true) != "***") {
            listOrThrow("/mnt/usb/tools/");
            if (RemoteListHas("lcdmenu.conf")) result = "/mnt/usb";
        }
        if (result.isEmpty()) {
            listOrThrow("/hdd/tools/");
            if (RemoteListHas("lcdmenu.conf")) result = "/hdd";
        }

        // 0 is the flash image, the right answer if no info file turns up below.
        RunningImage = 0;
        QString infoLine;
        if (const std::optional<QString> running = RootImageInfoLine()) {
            // A multiboot image runs: its plugin is there by definition.
            infoLine = *running;
            // An image runs but neither device holds a boot menu file, so there is nothing to show
            // or to write to.
            if (result.isEmpty()) throw ReceiverError(qb::msg::DetectRunningNoSet);
        } else {
            listOrThrow("/var/tuxbox/plugins/");
            const bool install = RemoteListHas("flash_install.so");
            if (install && result.isEmpty()) {
                // An install of the plugin that never finished: offer to start again.
                UiHost::Beep(64);
                if (UiHost::MessageBox(BoxKind::Warning, GetStr(131) + CR + GetStr(132) + CR + GetStr(133),
                                       BoxButtons::YesNo) == BoxResult::Yes) {
                    const int rc = RunChecked("rm -rf /var/tuxbox/plugins/flash_install.*");
                    if (rc != 0)
                        throw ReceiverError(QString(qb::msg::PluginLeftoverNotRemoved).arg(rc).toStdString());
                    // PluginInstall opens its own session, so this one has to end first.
                    TempDirAndConnect(1);
                    PluginInstall();
                }
                TempDirAndConnect(1);
                // Even after a successful upload the result is "no device", because there is still
                // no boot menu file to read.
                return "***";
            }
            if (!install) {
                listOrThrow("/var/tuxbox/plugins/");
                // The uploaded plugin is in place but flash_install.so is not, so the box only
                // tells the user what comes next.
                if (RemoteListHas("flash_setup.so")) {
                    UiHost::Beep(64);
                    UiHost::MessageBox(BoxKind::Warning,
                                       GetStr(123) + CR + CR + GetStr(124) + CR + GetStr(125));
                    TempDirAndConnect(1);
                    return "***";
                }
                // A boot menu file without any plugin on the receiver: the upload is offered, and
                // the device is not shown in this pass whatever the answer.
                if (!result.isEmpty()) {
                    UiHost::Beep(64);
                    const BoxResult answer = UiHost::MessageBox(BoxKind::Confirmation,
                                                                GetStr(128) + " \"" + result + "\"," + CR +
                                                                    GetStr(129) + CR + GetStr(130),
                                                                BoxButtons::YesNo);
                    TempDirAndConnect(1);
                    if (answer == BoxResult::Yes) PluginInstall();
                    return "***";
                }
                TempDirAndConnect(1);
                return "***";
            }
        }

        // The boot menu file.
        const QString remote = result + "/tools/lcdmenu.conf";
        const QString local = QDir(TempFolder).filePath("lc");
        // Clears a leftover of an earlier run, so that only what this download brings can be read.
        QFile::remove(local);
        GetChecked(remote, local, kSmallFileCeiling);
        const QByteArray bytes = readLocal(local);
        QFile::remove(local);
        const qb::BootMenu menu = qb::ReadBootMenu(bytes, remote, [this](const QString& l) { QbDebug(l); });
        // A value the file does not give leaves the member as it was.
        if (menu.defaultEntry) BootImage = *menu.defaultEntry;
        // Without a count there are no names: the count goes with the (empty) lists.
        ImageCount = menu.entryCount ? *menu.entryCount : 0;
        if (menu.textAlign) TextAlign = *menu.textAlign;
        if (menu.menuColor) MenuColor = *menu.menuColor;
        SetCaption(ST_immagini, GetStr(74) + " " + QString::number(ImageCount));

        const QString free = MB_FREE_SPACE(result);
        if (free.isEmpty())
            throw ReceiverError(QString(qb::msg::DetectNoFreeSpace).arg(result).toStdString());
        FreeSpaceKb = free.trimmed().toLongLong();
        SetCaption(ST_MBfreeSpace, GetStr(75) + " " + QString::number(FreeSpaceKb) + " Kb");

        // The lists change only after the menu and the free space have been read, so a failure in
        // those steps does not leave them half filled.
        LB_inflash->clear();
        LB_img->clear();
        // Name 0 is the flash entry. Name 1 becomes row 0 of LB_img, which is entry 1 and folder
        // image/0.
        for (int i = 0; i < menu.names.size(); ++i)
            (i == 0 ? LB_inflash : LB_img)->addItem(menu.names[i]);
        // With the flash image running, infoLine is still empty here; otherwise the running image
        // is looked up by its name.
        RunningImage = qb::RunningEntry(menu.names, infoLine);
        QbDebug(QString("OK:  multiboot device %1, %2 entries, running entry %3")
                    .arg(result)
                    .arg(ImageCount)
                    .arg(RunningImage));
    } catch (...) {
        TempDirAndConnect(1);
        throw;
    }
    TempDirAndConnect(1);
    return result.isEmpty() ? "***" : result;
}

// --- boot menu file ---

void TForm1::PrepareAndWriteLcdmenuConf(int DefaultEntry, int EntryCount, int TextAlign, int MenuColor) {
    // Accepts only the two places the detection can return, so an empty or odd mount point never
    // becomes part of a path on the receiver.
    if (MountPoint != "/mnt/usb" && MountPoint != "/hdd") throw ReceiverError(qb::msg::BootMenuNoDevice);
    if (LB_inflash->count() == 0) throw ReceiverError(qb::msg::BootMenuNoFlashEntry);
    QStringList images;
    // The names come from the rows as they stand, so a caller that renames or deletes must update
    // the lists before calling. The parameters TextAlign and MenuColor hide the members of the
    // same names.
    for (int i = 0; i < LB_img->count(); ++i)
        images << LB_img->item(i)->text();
    const QByteArray bytes = qb::WriteBootMenu(DefaultEntry, EntryCount, LB_inflash->item(0)->text(), images,
                                               TextAlign, MenuColor);
    const QString local = QDir(TempFolder).filePath("lcd");
    QFile f(local);
    // A short write, as on a full disk, counts as a failure too, so no truncated file is uploaded.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw ReceiverError(("The boot menu file cannot be written to " + local + ".").toStdString());
    // Flushes the buffered bytes to disk; the upload below reads the file by its path.
    f.close();

    // An upload that breaks off must never leave the plugin a truncated menu: the new file goes
    // beside the old one and replaces it in one step.
    const QString target = MountPoint + "/tools/lcdmenu.conf";
    const QString fresh = target + ".new";
    // Neither name may be a link or a folder (mv moves into one).
    ClearWriteTargets({fresh, target});
    try {
        PutChecked(local, fresh);
    } catch (const std::exception& e) {
        // Removes what arrived of the new file. A failure of this step is swallowed, so the reason
        // of the upload is the one reported. The old menu is untouched so far.
        try {
            IdFTP1.Delete(fresh);
        } catch (...) {
        }
        throw ReceiverError(qb::msg::Detail(qb::msg::BootMenuUploadFailed, e.what()).toStdString());
    }
    // Both names are in the same folder, so mv only renames: the plugin finds either the old menu
    // or the new one, never a part.
    const int rc = RunChecked("mv -f " + qb::ShellQuote(fresh) + " " + qb::ShellQuote(target));
    if (rc != 0)
        throw ReceiverError(
            qb::msg::Detail(QString(qb::msg::BootMenuNotReplaced).arg(rc), ReceiverReason()).toStdString());
    QbDebug("OK:  boot menu file written: " + target);
}

// --- plugin install ---

void TForm1::InstallBootcarrelClick() {
    if (qb::OperationBusy::active()) return;
    // The busy mark is set here and not in PluginInstall, which the detection also calls while it
    // holds its own.
    qb::BusyScope busy;
    PluginInstall();
}

void TForm1::PluginInstall() {
    if (!MountPoint.isEmpty()) {
        UiHost::MessageBox(BoxKind::Warning, GetStr(135));
        return;
    }
    const QString chosen = UiHost::OpenFileDialog(GetStr(93), "Bootcarrel Plugin (*.so *.SO)", PluginFolder);
    if (chosen.isEmpty()) return;
    const QDir folder = QFileInfo(chosen).absoluteDir();
    PluginFolder = folder.absolutePath() + "/";
    // Only the folder counts: the plugin's three files by their fixed names.
    const QStringList names = {"flash_setup.so", "flash_setup.cfg", "tools.tar.gz"};
    const QStringList remotes = {"/var/tuxbox/plugins/flash_setup.so", "/var/tuxbox/plugins/flash_setup.cfg",
                                 "/tmp/tools.tar.gz"};
    QStringList missing;
    for (const QString& n : names)
        if (!QFileInfo(folder.filePath(n)).isFile()) missing << n;
    if (!missing.isEmpty()) {
        UiHost::Beep(16);
        UiHost::MessageBox(
            BoxKind::Error,
            QString(qb::msg::PluginFilesMissing).arg(folder.absolutePath(), missing.join(", ")));
        return;
    }

    if (SimpleWaitForm) SimpleWaitForm->ShowLine(GetStr(94));
    QString failure;
    bool done = false;
    try {
        // If no connection comes about, done stays false and failure empty, so no box follows from
        // here.
        if (TempDirAndConnect(0)) {
            // A file cut off on its way must never stand under its own name (the detection takes a
            // flash_setup.so for an installed plugin): each goes up beside its place, and they take
            // their places once all three have arrived, flash_setup.so last.
            for (int i = 0; i < names.size(); ++i) {
                try {
                    PutChecked(folder.filePath(names[i]), remotes[i] + ".new");
                } catch (const std::exception& e) {
                    // Runs up to and including i, as the file that just failed may have arrived in
                    // part. Each delete has its own try, so one that fails does not keep the
                    // others from being removed.
                    for (int j = 0; j <= i; ++j) {
                        try {
                            IdFTP1.Delete(remotes[j] + ".new");
                        } catch (...) {
                        }
                    }
                    throw ReceiverError(
                        qb::msg::Detail(QString(qb::msg::PluginUploadFailed).arg(names[i]), e.what())
                            .toStdString());
                }
            }
            QStringList placed;
            // The order is tools.tar.gz, flash_setup.cfg, flash_setup.so. If the second one fails,
            // the archive is in place but the detection still finds no flash_setup.so.
            for (int i = int(names.size()) - 1; i >= 0; --i) {
                // Stays -1 if the command throws, so a cut connection and an mv that reports an
                // error share the branch below. A filled why tells them apart and picks the
                // wording.
                int rc = -1;
                QString why;
                try {
                    rc = RunChecked("mv -f " + qb::ShellQuote(remotes[i] + ".new") + " " +
                                    qb::ShellQuote(remotes[i]));
                } catch (const std::exception& e) {
                    why = e.what();
                }
                if (rc != 0) {
                    const QString what = why.isEmpty()
                                             ? QString(qb::msg::PluginNotPlaced).arg(names[i]).arg(rc)
                                             : QString(qb::msg::PluginPlacingCut).arg(names[i]);
                    // Tells the user which files already stand under their final names, for
                    // example only tools.tar.gz.
                    const QString state = placed.isEmpty()
                                              ? QString(qb::msg::PluginNothingPlaced)
                                              : QString(qb::msg::PluginPartlyPlaced).arg(placed.join(", "));
                    throw ReceiverError(qb::msg::Detail(what + CR + state, why).toStdString());
                }
                placed << names[i];
                QbDebug("OK:  " + remotes[i]);
            }
            done = true;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Reached after a failure too, since the handler above only keeps the text. The box thus opens
    // after the session and the wait window are closed.
    TempDirAndConnect(1);
    closeSimpleWait();
    if (!failure.isEmpty()) {
        QbDebug("***ERROR: " + failure);
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, failure);
    } else if (done) {
        UiHost::Beep(0);
        UiHost::MessageBox(BoxKind::Information, GetStr(126) + CR + GetStr(127) + CR + GetStr(125));
    }
}

// --- the image the receiver runs ---

std::optional<QString> TForm1::RootImageInfoLine() {
    listOrThrow(QString());
    if (!RemoteListHas("Image.info")) return std::nullopt;
    const QString local = QDir(TempFolder).filePath("Image.info");
    QFile::remove(local);
    GetChecked("Image.info", local, kSmallFileCeiling);
    const QString line = qb::ImageInfoFirstLine(readLocal(local));
    QFile::remove(local);
    QbDebug("Image.info: " + line);
    return line;
}

// Gives 0 for the flash image, the entry number for a listed image and -1 for one that is not in
// the lists. MB_DeleteImage refuses to go on with -1.
int TForm1::ReceiverRunningImage() {
    const std::optional<QString> line = RootImageInfoLine();
    if (!line) return 0;
    QStringList names;
    // The flash entry takes place 0 even when its list is empty, so that row i of LB_img stays at
    // entry i + 1.
    names << (LB_inflash->count() > 0 ? LB_inflash->item(0)->text() : QString());
    for (int i = 0; i < LB_img->count(); ++i)
        names << LB_img->item(i)->text();
    const int running = qb::RunningEntry(names, *line);
    // A multiboot image runs, but none of the lists' names is it.
    return running > 0 ? running : -1;
}

// --- mounting the USB stick ---

int TForm1::MountCommand(const QString& line) {
    // The exit status decides; the words only say what kind of refusal it was. A mount that fails
    // in words the watcher does not know ("No such device") is no success.
    std::optional<int> rc;
    try {
        // No value in rc means the command gave no status within the limit, which is an error of
        // its own and not a refused mount.
        rc = CheckedWithin(line, MountLimitMs, [this](int target) { Watch.armMount(target); });
    } catch (...) {
        Watch.MountWait = 0;
        throw;
    }
    // Cleared on the way out here as in the handler above, so the watcher does not read later
    // output as a mount's answer.
    Watch.MountWait = 0;
    if (!rc)
        throw ReceiverError(
            QString("The receiver did not answer in time (%1).").arg(line.section(' ', 0, 0)).toStdString());
    if (*rc == 0) return 0;
    // 1 means busy to both callers. kMountFailedOtherwise must be 2 or more, because
    // MOUNT_USB_STICK takes anything below 2 as mounted.
    return Watch.MountResult != 0 ? Watch.MountResult : kMountFailedOtherwise;
}

void TForm1::SMONTA_USB_STICK() {
    // Busy: something uses the stick, and its whole device stays as it is.
    if (MountCommand("umount " + kUsbNode + "part1") == 1) return;
    // Tried whatever else the first umount said, since a stick may be mounted by either node. This
    // result is ignored: a node that was not mounted is no error.
    MountCommand("umount " + kUsbNode + "disc");
}

// Gives the node that was mounted, "disc" or "part1", or "***" if neither could be. ConnectionOpen
// says who owns the session: with true the caller opened it and must close it, also after an
// exception.
QString TForm1::MOUNT_USB_STICK(bool ConnectionOpen) {
    QString result = "***";
    if (!ConnectionOpen) {
        if (SimpleWaitForm) SimpleWaitForm->ShowLine(GetStr(173));
        if (!TempDirAndConnect(0)) {
            closeSimpleWait();
            TempDirAndConnect(1);
            return result;
        }
    }
    try {
        SMONTA_USB_STICK();
        setSimpleWaitLine("Mount usb stick");
        // No complaint, or busy (mounted already): that node.
        for (const QString& d : {QString("disc"), QString("part1")}) {
            if (MountCommand("mount " + kUsbNode + d + " /mnt/usb") < 2) {
                result = d;
                break;
            }
        }
    } catch (...) {
        // Only a session opened by this method is closed here. Closing the caller's would cut its
        // remaining steps off.
        if (!ConnectionOpen) {
            closeSimpleWait();
            TempDirAndConnect(1);
        }
        throw;
    }
    if (!ConnectionOpen) {
        closeSimpleWait();
        TempDirAndConnect(1);
    }
    QbDebug("mount usb stick: " + result);
    return result;
}

// --- wiring ---

void TForm1::ConnectMultibootHandlers() {
    // To be called once, as a second call would connect each button and the timer twice.
    connect(SB_Multiboot, &QToolButton::clicked, this, qb::Guarded([this] { SB_MultibootClick(); }));
    connect(MB_RefreshSB, &QToolButton::clicked, this, qb::Guarded([this] { MB_RefreshSBClick(); }));
    connect(MbImagesTimer, &QTimer::timeout, this, qb::Guarded([this] { MbImagesTimerTimer(); }));
    connect(InstallBootcarrel, &QPushButton::clicked, this,
            qb::Guarded([this] { InstallBootcarrelClick(); }));
    ConnectUsbHandlers(); // the same page's stick and plugin buttons
}
