// The install page: a flash image dropped or opened becomes a new multiboot image folder on the
// multiboot device (un unpacks it there), with its boot script, Image.info, the patched start
// script and a boot menu entry; the open button of both pages.
#include "core/bootmenu.h"
#include "core/mbinstall.h"
#include "core/messages.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::Quoted;
using qb::UiHost;

namespace {

QString Detailed(const QString& message, const std::exception& e) {
    return qb::msg::Detail(message, QString::fromUtf8(e.what()));
}

} // namespace

// --- timers and options ---

void TForm1::MBFlashTimerTimer() {
    ST_mbinstall->setVisible(ST_mbinstall->isHidden());
}

void TForm1::TaroccoTimer1Timer() {
    ++Watch.FakeProgress;
}

void TForm1::MB_chkboxCOPYClick() {
    for (QLabel* im : installStepImages())
        clearImageBitmap(im);
    LBL_MB_transf->clear();
    const bool copy = MB_chkboxCOPY->isChecked();
    for (QLabel* label : {MB_step0b, MB_step4})
        SetLabelStyle(label, false, !copy, copy ? QColor(Qt::black) : QColor(128, 128, 128));
    placeStepLabels();
}

QString TForm1::InstallSettingsFolder() {
    return DataPath("settings") + QDir::separator();
}

// --- the open button of both pages ---

void TForm1::SB_MBopenImageClick(QObject* sender) {
    const QString file =
        UiHost::OpenFileDialog(GetStr(119), "Dreambox Images & backups (*.img *.qbz)", ImageFolder);
    if (file.isEmpty()) return;
    ImageFolder = QDir::toNativeSeparators(QFileInfo(file).absolutePath()) + QDir::separator();
    if (sender == SB_MBopenImage)
        DragDropPanel2FileDropped(file);
    else
        DragDropPanel1FileDropped(file);
}

// --- the install page's drop panel ---

void TForm1::InstallClosingSteps() {
    TaroccoTimer1->stop();
    FtpProgress = false;
    Watch.MbInstallStage = 0;
    TempDirAndConnect(1);
    MBFlashTimer->stop();
    ST_mbinstall->setText(QString());
    ST_mbinstall->setVisible(true);
}

void TForm1::DragDropPanel2FileDropped(const QString& filename) {
    if (qb::OperationBusy::active()) return; // a drop that arrives while an operation runs
    bool restart = false;
    {
        qb::BusyScope busy;
        for (QLabel* im : installStepImages())
            clearImageBitmap(im);
        LBL_MB_transf->clear();
        placeStepLabels();
        if (MountPoint.isEmpty()) return;
        if (FreeSpaceKb < qb::kMbMinFreeKb) {
            UiHost::Beep(16);
            UiHost::MessageBox(BoxKind::Error, GetStr(138) + CR + GetStr(139));
            return;
        }
        InstallDetectAgain = false;
        try {
            restart = InstallDroppedFile(filename);
        } catch (const std::exception& e) {
            InstallClosingSteps();
            if (!InstallDetectAgain) throw;
            // The message first, then the page shows what the receiver holds.
            UiHost::Beep(16);
            UiHost::MessageBox(BoxKind::Error, QString::fromUtf8(e.what()));
        } catch (...) {
            InstallClosingSteps();
            throw;
        }
        if (!InstallDetectAgain) InstallClosingSteps();
    }
    if (InstallDetectAgain) {
        DetectAfterFailure();
        return;
    }
    // The restart opens a connection of its own, after the install's is closed.
    if (restart) RIAVVIASOFT();
}

std::optional<bool> TForm1::MB_ReceiverMenuHasNewImage(const QString& name) {
    if (!TelnetConnected || !IdTelnet1.Connected()) return std::nullopt;
    try {
        const QString local = QDir(TempFolder).filePath("lc");
        QFile::remove(local);
        GetChecked(MountPoint + "/tools/lcdmenu.conf", local, kSmallFileCeiling);
        QFile f(local);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const qb::BootMenu menu = qb::ReadBootMenu(f.readAll(), "lcdmenu.conf", [](const QString&) {});
        f.close();
        QFile::remove(local);
        if (menu.names.isEmpty()) return std::nullopt;
        return int(menu.names.size()) == ImageCount + 1 && menu.names.last() == name;
    } catch (const std::exception& e) {
        QbDebug(QString("WARN: boot menu file not read back: ") + e.what());
        return std::nullopt;
    }
}

bool TForm1::InstallDroppedFile(const QString& filename) {
    const QString name = QFileInfo(filename).fileName();
    const qb::InstallFileInfo info = qb::ClassifyInstallFile(filename);
    switch (info.kind) {
    case qb::InstallFileKind::FlashImage:
        return MB_InstallImage(filename, name, info.size);
    case qb::InstallFileKind::DamagedImage:
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, qb::msg::InstallDamagedImage(name, info.damage));
        QbDebug("***ERROR: immagine danneggiata: " + info.damage);
        return false;
    case qb::InstallFileKind::MultibootBackup:
        Multiboot_Restore(filename);
        return false;
    case qb::InstallFileKind::FlashBackup:
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, Quoted(name) + CR + GetStr(226) + CR + GetStr(227));
        return false;
    case qb::InstallFileKind::Invalid:
        break;
    }
    UiHost::Beep(16);
    UiHost::MessageBox(BoxKind::Error, Quoted(name) + " " + GetStr(29));
    QbDebug("***ERROR: immagine non valida!");
    return false;
}

// --- pieces shared with the multiboot restore ---

int TForm1::MB_NewFolderNumber() const {
    // The new folder must follow the ones the boot menu lists, which it can only do when the lists
    // came whole from the boot menu file, the flash entry first.
    if (MountPoint.isEmpty() || LB_inflash->count() != 1 || ImageCount < 1 ||
        ImageCount != LB_img->count() + 1)
        throw ReceiverError(qb::msg::InstallNoFlashEntry);
    return ImageCount - 1;
}

void TForm1::MB_AddBootEntry(const QString& name, bool makeDefault) {
    const int oldCount = ImageCount;
    const int oldBoot = BootImage;
    LB_img->addItem(name);
    ImageCount = LB_img->count() + 1;
    if (makeDefault) BootImage = ImageCount - 1;
    try {
        PrepareAndWriteLcdmenuConf(BootImage, ImageCount, TextAlign, MenuColor);
    } catch (...) {
        delete LB_img->takeItem(LB_img->count() - 1);
        ImageCount = oldCount;
        BootImage = oldBoot;
        LB_inflash->viewport()->update();
        LB_img->viewport()->update();
        throw;
    }
    SetCaption(ST_immagini, GetStr(74) + " " + QString::number(ImageCount));
    LB_inflash->viewport()->update();
    LB_img->viewport()->update();
}

void TForm1::MB_WriteImageInfo(const QString& dir, const QString& name) {
    const QString local = QDir(TempFolder).filePath("Image.info");
    QFile f(local);
    const QByteArray text = qb::ImageInfoText(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        throw std::runtime_error(("Cannot write " + local).toStdString());
    f.close();
    // Under a name of its own first, and moved over the old file only when whole: a rename whose
    // upload breaks off keeps the old Image.info, never a cut one.
    const QString fresh = dir + ".qbnew.Image.info";
    ClearWriteTargets({dir + "Image.info", fresh});
    PutChecked(local, fresh);
    QFile::remove(local);
    const int rc = RunChecked("mv -f " + qb::ShellQuote(fresh) + " " + qb::ShellQuote(dir + "Image.info"));
    if (rc != 0)
        throw ReceiverError(QString("The image's Image.info could not be put in place (mv ended with status %1).")
                                .arg(rc)
                                .toStdString());
}

QStringList TForm1::MB_CopySettingsIntoImage(const QString& dir) {
    RunCommand("mkdir -p " + dir + "var/etc");
    RunCommand("mkdir -p " + dir + "var/tuxbox/config/enigma");
    // The restore leaves the FTP session in the image's enigma folder: back to where it was, so
    // relative paths after it still mean what they did.
    const QString previous = IdFTP1.RetrieveCurrentDir();
    const QStringList notSent = RESTORE_SETTINGS(InstallSettingsFolder(), dir, MB_PBar_percento,
                                                 MB_LB_percento, HelpLabel, true, true, true);
    IdFTP1.ChangeDir(previous);
    return notSent;
}

bool TForm1::RemoveInstallLeftovers(int folder, bool withFolder) {
    // MountPoint is one of the device folders the detection knows; the names are our own. A failed
    // unpack can leave the squashfs mounted on sqshdir: it is unmounted first, and while it stays
    // mounted nothing descends into it (nor removes the file behind the loop).
    LeftoversMounted = false;
    const QString mp = qb::ShellQuote(MountPoint);
    bool unmounted = false;
    try {
        unmounted =
            RunChecked("( cd " + mp +
                       " && qbm=`pwd -P`/sqshdir && { qbn=0; while mount | grep -qF \" on $qbm type \" && "
                       "[ $qbn -lt 5 ]; do umount \"$qbm\"; qbn=$((qbn + 1)); done; "
                       "! mount | grep -qF \" on $qbm type \"; } )") == 0;
    } catch (const std::exception& e) {
        QbDebug(QString("***ERROR: the squashfs mount on sqshdir not checked: ") + e.what());
        if (!IdTelnet1.Connected()) return false;
    }
    LeftoversMounted = !unmounted;
    QString line = "rm -rf";
    for (const char* f : {"img", "un", "unc", "sqsh.tmp", "sqshdir"})
        if (unmounted || (QString(f) != "sqsh.tmp" && QString(f) != "sqshdir"))
            line += " " + MountPoint + "/" + f;
    if (withFolder) line += " " + MountPoint + "/image/" + QString::number(folder);
    try {
        return RunChecked(line, withFolder ? Span::Long : Span::Short) == 0 && unmounted;
    } catch (const std::exception& e) {
        QbDebug(QString("***ERROR: working files not removed: ") + e.what());
        return false;
    }
}

QString TForm1::InstallLeftoversText(const QString& folderShown, bool clean) const {
    if (clean) return qb::msg::InstallNothingLeft(folderShown);
    if (LeftoversMounted) return qb::msg::InstallSquashfsMounted(folderShown, MountPoint);
    return qb::msg::InstallLeftovers(folderShown, MountPoint);
}

// --- the install ---

bool TForm1::MB_InstallImage(const QString& path, const QString& fileName, qint64 size) {
    LeftoversMounted = false;
    const int n = MB_NewFolderNumber();
    const qint64 neededKb = qb::InstallSpaceNeededKb(size);
    if (FreeSpaceKb < neededKb) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, qb::msg::InstallNotEnoughSpace(FreeSpaceKb, neededKb));
        return false;
    }
    if (UiHost::MessageBox(BoxKind::Confirmation, GetStr(28) + " " + Quoted(fileName) + "?",
                           BoxButtons::YesNo) != BoxResult::Yes) {
        QbDebug("WARN: Multiboot install aborted");
        return false;
    }
    const QString name =
        qb::CheckString(qb::LeftChars(WaitAskName(140, 142, qb::ProposedImageName(path)), qb::kImageNameMax));
    SetCaption(ST_mbinstall, GetStr(38) + " " + Quoted(fileName));
    MBFlashTimer->start();

    const QString folderName = "image/" + QString::number(n);
    const QString dir = MountPoint + "/" + folderName + "/";
    const QString folderShown = MountPoint + "/" + folderName;

    // Step 0: the receiver connection; a failed open has shown its own message.
    StepBegin(MB_step0, MB_img0);
    if (!TempDirAndConnect(0)) return false;
    StepDone(MB_step0, MB_img0);

    // The space may have gone since the detection: look again before anything is uploaded.
    QString free;
    try {
        free = MB_FREE_SPACE(MountPoint);
    } catch (const std::exception& e) {
        throw WordedError(
            qb::msg::Detail(qb::msg::InstallNotStarted, QString::fromUtf8(e.what())).toStdString());
    }
    if (!free.isEmpty()) {
        SetCaption(ST_MBfreeSpace, GetStr(75) + " " + QString::number(FreeSpaceKb) + " Kb");
        if (FreeSpaceKb < neededKb)
            throw ReceiverError(qb::msg::InstallNotEnoughSpace(FreeSpaceKb, neededKb).toStdString());
    }

    // Step 0b: the running system's channel settings to the PC.
    const bool copySettings = MB_chkboxCOPY->isChecked();
    if (copySettings) {
        StepBegin(MB_step0b, MB_img0b);
        try {
            BACKUP_SETTINGS(InstallSettingsFolder(), MB_PBar_percento, MB_LB_percento, true);
        } catch (const std::exception& e) {
            StepFailed(MB_img0b);
            throw ReceiverError(Detailed(qb::msg::InstallSettingsBackupFailed, e).toStdString());
        }
        StepDone(MB_step0b, MB_img0b);
    }

    // Step 1: un, unc and the image into the device's base folder.
    StepBegin(MB_step1, MB_img1);
    try {
        QFile::remove(InstallTool("UN", "un", MountPoint + "/un"));
        QFile::remove(InstallTool("UNC", "unc", MountPoint + "/unc"));
        RunCommand("mkdir " + MountPoint + "/image");
        MB_SetPercento(0);
        TransferTotal = size;
        FtpProgress = true;
        PutChecked(path, MountPoint + "/img");
        FtpProgress = false;
    } catch (const std::exception& e) {
        FtpProgress = false;
        StepFailed(MB_img1);
        const bool clean = IdTelnet1.Connected() && RemoveInstallLeftovers(n, false);
        const bool broke = dynamic_cast<const TransferBroke*>(&e) != nullptr;
        throw ReceiverError(
            Detailed(QString(broke ? qb::msg::InstallImageBroke : qb::msg::InstallUploadFailed) +
                         (clean ? QString() : "\n" + InstallLeftoversText(folderShown, false)),
                     e)
                .toStdString());
    }
    placeStepLabels();
    StepDone(MB_step1, MB_img1);

    // Step 2: un unpacks; a pseudo-progress runs meanwhile. Step 3 begins once the cramfs part is
    // being extracted.
    StepBegin(MB_step2, MB_img2);
    SkipSettingsCopy = false;
    const int unTarget = ShellLine(MountPoint + "/un " + folderName + " " + MountPoint, true);
    Watch.armMbInstall(unTarget);
    TaroccoTimer1->start();
    bool step3 = false;
    auto moveToStep3 = [&] {
        if (step3 || !Watch.MbUncSeen) return;
        step3 = true;
        if (Watch.MbInstallResult == 2) Watch.MbInstallResult = 3;
        StepDone(MB_step2, MB_img2);
        StepBegin(MB_step3, MB_img3);
    };
    ToolWatch w;
    w.done = [this] { return Watch.MbInstallStage == 0 && Watch.MbInstallResult != 255; };
    w.failed = [this] { return Watch.MbInstallResult == 255; };
    w.activity = [this] { return long(Watch.MbInstallStage) * 1000 + long(Watch.MbInstallResult); };
    w.show = [&] {
        const int p = qMin(100, Watch.FakeProgress);
        MB_LB_percento->setText(QString::number(p) + " %");
        MB_PBar_percento->setValue(p);
        moveToStep3();
    };
    w.startTarget = unTarget;
    w.quietLimitMs = UnQuietLimitMs;
    w.sleepMs = 5;
    const ToolEnd end = FollowTool(w);
    TaroccoTimer1->stop();
    Watch.MbInstallStage = 0;
    moveToStep3();

    // un's failure line, before the clean-up's commands run
    const QString unReason = ReceiverReason();
    // A failed unpack leaves no half image behind.
    auto unpackFailed = [&](const QString& why) {
        StepFailed(MB_img3);
        UiHost::Beep(16);
        const bool clean = RemoveInstallLeftovers(n, true);
        QString message = GetStr(143);
        if (!why.isEmpty()) message += CR + why;
        message += CR + CR + InstallLeftoversText(folderShown, clean);
        message = qb::msg::Detail(message, unReason);
        UiHost::MessageBox(BoxKind::Error, message);
        QbDebug("***ERROR: " + message);
    };
    switch (end) {
    case ToolEnd::Done:
        break;
    case ToolEnd::Failed:
        unpackFailed(QString());
        return false;
    case ToolEnd::PromptEarly:
        unpackFailed(qb::msg::InstallUnpackEndedEarly);
        return false;
    case ToolEnd::ConnectionLost:
        StepFailed(MB_img3);
        throw ReceiverError((GetStr(143) + CR + qb::msg::InstallConnectionLost +
                             (SilentNote().isEmpty() ? QString() : CR + SilentNote()) + CR + CR +
                             qb::msg::InstallLeftovers(folderShown, MountPoint))
                                .toStdString());
    case ToolEnd::Quiet:
        // un may still be working: nothing is removed under it.
        StepFailed(MB_img3);
        throw ReceiverError((GetStr(143) + CR + qb::msg::InstallQuiet(UnQuietLimitMs / 1000) + CR + CR +
                             qb::msg::InstallLeftovers(folderShown, MountPoint))
                                .toStdString());
    }
    MB_LB_percento->setText("100 %");
    MB_PBar_percento->setValue(100);
    if (Watch.MbInstallResult == 127) {
        UiHost::MessageBox(BoxKind::Information, GetStr(180) + CR + GetStr(181) + CR + GetStr(182) + CR +
                                                     GetStr(183) + CR + CR + GetStr(184) + CR + GetStr(185));
        SkipSettingsCopy = true;
        StepFailed(MB_img4);
    }

    // Step 3: the image's start script must be there (a full device makes un's copies fail
    // without a word); then the boot script, Image.info and the patched start script.
    const QString rcsLocal = QDir(TempFolder).filePath("rcS");
    const QString rcsPatched = QDir(TempFolder).filePath("rcS2");
    // The image is blamed only on the receiver's own answer: the link check's exit status, or the
    // FTP server's "no such file" for the start script. Anything else is the connection's doing.
    QString failure = qb::msg::InstallFinishLost;
    try {
        // What the program writes into the new folder goes through etc and var: in a crafted
        // image they could be links into the receiver's own system.
        QString links = "cd " + qb::ShellQuote(dir);
        for (const char* p : {"etc", "etc/init.d", "etc/init.d/rcS", "var", "var/etc", "var/tuxbox",
                              "var/tuxbox/config", "var/tuxbox/config/enigma"})
            links += QString(" && test ! -L ") + p;
        if (RunChecked(links) != 0) {
            failure = qb::msg::InstallLinkInTree;
            throw std::runtime_error("a symbolic link in etc or var");
        }
        QFile::remove(rcsLocal);
        try {
            GetChecked(dir + "etc/init.d/rcS", rcsLocal, kSmallFileCeiling);
        } catch (const qb::FtpError& e) {
            if (e.ReplyCode() == 550 && IdFTP1.Connected()) failure = qb::msg::InstallNoStartScript;
            throw;
        }
        QFile in(rcsLocal);
        if (!in.open(QIODevice::ReadOnly))
            throw std::runtime_error(("Cannot read " + rcsLocal).toStdString());
        const QByteArray rcs = in.readAll();
        in.close();
        // The names written below are the image's too: each is made absent or a regular file first
        // (InstallTool and MB_WriteImageInfo do it for theirs).
        ClearWriteTargets({dir + "etc/init.d/rcS_org"});
        QFile::remove(InstallTool("GO", "go", dir + "go"));
        MB_WriteImageInfo(dir, name);
        QFile out(rcsPatched);
        const QByteArray patched = qb::PatchRcS(rcs);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(patched) != patched.size())
            throw std::runtime_error(("Cannot write " + rcsPatched).toStdString());
        out.close();
        PutChecked(rcsLocal, dir + "etc/init.d/rcS_org");
        ChmodExecutable(dir + "etc/init.d/rcS_org");
        PutChecked(rcsPatched, dir + "etc/init.d/rcS");
        ChmodExecutable(dir + "etc/init.d/rcS");
    } catch (const std::exception& e) {
        StepFailed(MB_img3);
        // A step the receiver refused, with both connections standing, is no lost connection.
        if (failure == qb::msg::InstallFinishLost && TelnetConnected && IdTelnet1.Connected() &&
            IdFTP1.Connected() && !dynamic_cast<const ConnectionLost*>(&e))
            failure = qb::msg::InstallFinishFailed;
        const bool clean = IdTelnet1.Connected() && RemoveInstallLeftovers(n, true);
        const QString head = failure == qb::msg::InstallNoStartScript ? GetStr(143) + CR + failure : failure;
        throw ReceiverError(
            Detailed(head + CR + CR + InstallLeftoversText(folderShown, clean), e).toStdString());
    }

    // The boot menu entry. When the file's replacement broke off, the receiver's menu may list the
    // image or not: its own file says which.
    try {
        MB_AddBootEntry(name, MB_chkbox5->isChecked());
    } catch (const std::exception& e) {
        const std::optional<bool> listed = MB_ReceiverMenuHasNewImage(name);
        if (listed && *listed) {
            // Replaced after all: the lists follow the receiver's file.
            LB_img->addItem(name);
            ImageCount = LB_img->count() + 1;
            if (MB_chkbox5->isChecked()) BootImage = ImageCount - 1;
            SetCaption(ST_immagini, GetStr(74) + " " + QString::number(ImageCount));
            LB_inflash->viewport()->update();
            LB_img->viewport()->update();
        } else if (listed) {
            StepFailed(MB_img3);
            const bool clean = RemoveInstallLeftovers(n, true);
            throw ReceiverError(Detailed(QString(qb::msg::InstallMenuFailed) + CR + CR +
                                             InstallLeftoversText(folderShown, clean),
                                         e)
                                    .toStdString());
        } else {
            // Nothing is removed that the menu may name; the page shows what the receiver holds.
            StepFailed(MB_img3);
            InstallDetectAgain = true;
            throw ReceiverError(Detailed(qb::msg::InstallMenuUnknown(folderShown), e).toStdString());
        }
    }
    StepDone(MB_step3, MB_img3);

    // Step 4: the running system's channel settings into the new image. The image is installed
    // whatever happens here: a failure is a warning of the end message.
    QString warning;
    if (!SkipSettingsCopy && copySettings) {
        StepBegin(MB_step4, MB_img4);
        try {
            const QStringList notSent = MB_CopySettingsIntoImage(dir);
            if (notSent.isEmpty()) {
                StepDone(MB_step4, MB_img4);
            } else {
                StepFailed(MB_img4);
                warning = "Warning: " + NotSentText(notSent) + " They are kept in " + InstallSettingsFolder();
            }
        } catch (const std::exception& e) {
            StepFailed(MB_img4);
            warning = Detailed(qb::msg::InstallSettingsNotCopied(InstallSettingsFolder()), e);
        }
    }

    // The free space after the install; a failure leaves the old value.
    try {
        if (!MB_FREE_SPACE(MountPoint).isEmpty())
            SetCaption(ST_MBfreeSpace, GetStr(75) + " " + QString::number(FreeSpaceKb) + " Kb");
    } catch (...) {
    }

    UiHost::Beep(0);
    UiHost::MessageBox(BoxKind::Information, warning.isEmpty() ? GetStr(83) : GetStr(83) + CR + CR + warning);
    return MB_chkbox6->isChecked();
}

// --- wiring ---

void TForm1::ConnectInstallHandlers() {
    connect(MBFlashTimer, &QTimer::timeout, this, qb::Guarded([this] { MBFlashTimerTimer(); }));
    connect(TaroccoTimer1, &QTimer::timeout, this, qb::Guarded([this] { TaroccoTimer1Timer(); }));
    connect(MB_chkboxCOPY, &QCheckBox::clicked, this, qb::Guarded([this] { MB_chkboxCOPYClick(); }));
    for (QToolButton* b : {SB_MBopenImage, SB_FlashOpenImage})
        connect(b, &QToolButton::clicked, this, qb::Guarded([this, b] { SB_MBopenImageClick(b); }));
    connect(DragDropPanel2, &TDragDropPanel::OnFileDropped, this, [this](const QString& filename) {
        qb::RunGuarded([&] { DragDropPanel2FileDropped(filename); });
    });
}
