// The multiboot image backup and restore: tar packs an image folder on the receiver, the tar file
// travels by FTP and goes into one archive on the PC; a restore checks such an archive whole,
// sends the tar back and unpacks it into a new image folder with its boot menu entry.
#include "core/backuparchive.h"
#include "core/clean_strtoint.h"
#include "core/imagefile.h"
#include "core/mbinstall.h"
#include "core/messages.h"
#include "core/tempfolder.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "simplewait.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::UiHost;

namespace {

QString DeviceWord(const QString& path) {
    return path == "/hdd" ? "hard disk" : "usb stick";
}

// A failure in the workflow's own words, the technical detail apart.
struct MbStop : std::runtime_error {
    explicit MbStop(const QString& reason, const QString& detail = QString())
        : std::runtime_error(reason.toStdString()), Reason(reason), Detail(detail) {}
    QString Reason;
    QString Detail;
};

} // namespace

int TForm1::FreeKb(const QString& path) {
    const QString text = MB_FREE_SPACE(path);
    if (text.isEmpty()) return -1;
    const qint64 v = text.trimmed().toLongLong();
    return int(qBound(qint64(0), v, qint64(std::numeric_limits<int>::max())));
}

int TForm1::RunTar(const QString& command) {
    // The member names that tar lists go to the wait window's status line.
    const int target = ShellLine(command, true);
    Watch.armMbTransfer(target);
    Watch.armExitStatus(target);
    Watch.ToolFailure.clear();
    AwaitPrompt(target, Span::Long, command);
    Watch.MbTransferPhase = 0;
    if (Watch.ExitStatus < 0)
        throw ReceiverError(
            QString("The receiver did not report how this command ended: %1").arg(command).toStdString());
    QbDebug(QString("OK:  exit status %1: %2").arg(Watch.ExitStatus).arg(command));
    return Watch.ExitStatus;
}

// --- the backup ---

// The closing steps of a multiboot backup or restore, on every way out; then its error, if any.
void TForm1::MbClosingSteps(const QString& message) {
    if (SimpleWaitForm) SimpleWaitForm->close();
    Watch.MbTransferPhase = 0;
    FtpProgress = false;
    WaitProgressClose();
    TempDirAndConnect(1);
    if (!message.isEmpty()) {
        QbDebug("***ERROR: " + message.section('\n', 0, 0));
        throw ReceiverError(message.toStdString());
    }
}

void TForm1::SBbackupClick() {
    if (qb::OperationBusy::active()) return;
    const int k = LB_img->currentRow();
    if (k < 0 || k >= LB_img->count() || MountPoint.isEmpty()) return;
    qb::BusyScope busy;
    const QString name = LB_img->item(k)->text();

    if (SimpleWaitForm) SimpleWaitForm->ShowLine(GetStr(218));
    auto closeSimpleWait = [] {
        if (SimpleWaitForm) SimpleWaitForm->close();
    };
    bool open = false;
    try {
        open = TempDirAndConnect(0);
    } catch (const std::exception& e) {
        closeSimpleWait();
        throw ReceiverError(qb::msg::Detail(qb::msg::MbBackupFailed(qb::msg::LoginFailed, false),
                                            QString::fromLocal8Bit(e.what()))
                                .toStdString());
    }
    if (!open) {
        closeSimpleWait();
        return;
    }
    QString message;
    bool olderArchive = false;
    try {
        MbBackup(k, name, olderArchive);
    } catch (const MbStop& s) {
        message = qb::msg::Detail(qb::msg::MbBackupFailed(s.Reason, olderArchive), s.Detail);
    } catch (const ConnectionLost&) {
        message = qb::msg::MbBackupFailed(LostDuring(), olderArchive);
    } catch (const std::exception& e) {
        message = qb::msg::Detail(qb::msg::MbBackupFailed(qb::msg::StepFailed, olderArchive),
                                  QString::fromLocal8Bit(e.what()));
    }
    MbClosingSteps(message);
}

void TForm1::MbBackup(int k, const QString& name, bool& olderArchive) {
    qb::ProcessMessages();
    const int H = FreeKb("/hdd");
    const int U = FreeKb("/mnt/usb");

    // The folder's size; an answer of du that is not its size line never counts.
    const QString folder = MountPoint + "/image/" + QString::number(k);
    const std::string path = folder.toLatin1().toStdString();
    Watch.armDu(path, ShellLine("du -s " + qb::ShellQuote(folder)));
    WaitUntil([this] { return Watch.DuWait == 0; }, LongCommandLimitMs, 1, "du");
    const auto size = qb::DuFolderSizeKb(Watch.DuLine, path);
    if (SimpleWaitForm) SimpleWaitForm->close();
    if (!size) throw MbStop(QString(qb::msg::DuNoSize).arg(folder));
    const qint64 S = *size;

    if (H < 0 && U < 0) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error,
                           QString(qb::msg::NoDeviceFreeSpace) + CR + qb::msg::ReceiverUntouched);
        return;
    }
    if (qMax(H, U) < S) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, GetStr(213) + CR + GetStr(214) + " " + QString::number(S) + " Kb");
        return;
    }
    const QString D = (H >= 0 && U >= 0) ? (H >= U ? "/hdd" : "/mnt/usb") : (H >= 0 ? "/hdd" : "/mnt/usb");
    QString question = GetStr(219) + " \"" + name + "\"" + CR + CR + GetStr(220) + ": " + QString::number(S) +
                       " Kb" + CR + CR;
    if (H >= 0 && U >= 0)
        question += GetStr(221) + " hard disk: " + QString::number(H) + " Kb" + CR + GetStr(221) +
                    " usb stick: " + QString::number(U) + " Kb" + CR + CR + GetStr(222) + " " + DeviceWord(D);
    else
        question +=
            GetStr(221) + " " + DeviceWord(D) + ": " + QString::number(D == "/hdd" ? H : U) + " Kb" + CR;
    UiHost::Beep(0);
    if (UiHost::MessageBox(BoxKind::Information, question, BoxButtons::OKCancel) != BoxResult::OK) return;

    if (!SaveImageDialog(name)) return;
    const QString archive = SaveDialogFileName;
    olderArchive = QFileInfo::exists(archive);

    // The status line follows what happens: tar's members, then the transfer (text 223).
    if (WAITform) WAITform->ShowProgress(GetStr(212), QString(), false);
    WAITform->GA->setVisible(false);
    const QString T = D + "/img";
    // From here on the receiver's tar file goes again, whatever happens.
    auto cleanUp = [&] {
        Watch.MbTransferPhase = 0;
        if (!TelnetConnected || !IdTelnet1.Connected()) return;
        try {
            RunCommand("rm -rf " + qb::ShellQuote(T));
        } catch (const std::exception& e) {
            QbDebug(QString("WARN: ") + T + " not removed: " + e.what());
        }
    };
    try {
        // Never tar another folder: the cd must have succeeded.
        const int rc =
            RunTar("cd " + qb::ShellQuote(folder + "/") + " && tar -cvf " + qb::ShellQuote(T) + " .");
        if (rc != 0) throw MbStop(QString(qb::msg::TarFailed).arg(rc), ReceiverReason());

        const qint64 tarSize = ReceiverFileSize(T);
        if (tarSize <= 0) throw MbStop(QString(qb::msg::ReceiverSizeUnknown).arg(T));
        if (tarSize > std::numeric_limits<std::int32_t>::max())
            throw MbStop(QString(qb::msg::TarTooLarge).arg(tarSize));
        TransferTotal = tarSize;
        Zip1.ArcMarker.fill(0);
        std::copy_n(qb::kMultibootBackupMarker, 16, Zip1.ArcMarker.begin());
        Zip1.ArcLabel = qb::MultibootArchiveLabel(name);
        Zip1.ArcValue = std::int32_t(tarSize);

        const QString local = QDir(TempFolder).filePath("imgbkp");
        // The copy lies on this computer whole before the archive is written: room first.
        const qint64 room = qb::FreeBytesOf(TempFolder);
        if (room >= 0 && room < tarSize) throw MbStop(QString(qb::msg::PcSpaceShort).arg(tarSize).arg(room));
        SetWaitStatus(GetStr(223));
        Watch.MbTransferPhase = 2;
        WAITform->GA->setVisible(true);
        FtpProgress = true;
        try {
            GetChecked(T, local, tarSize, tarSize); // its size was asked just above
        } catch (const std::exception& e) {
            FtpProgress = false;
            throw MbStop(QString(qb::msg::DownloadFailed).arg(T), QString::fromLocal8Bit(e.what()));
        }
        FtpProgress = false;

        SetWaitStatus(GetStr(224));
        LastZipProgress = -1;
        bool whole = false;
        try {
            whole = Zip1.Compress(archive.toStdString(), {local.toStdString()}, "");
        } catch (const std::exception& e) {
            throw MbStop(qb::msg::ArchiveWriteFailed, QString::fromLocal8Bit(e.what()));
        }
        const auto& report = Zip1.LastReport();
        if (!whole || !report.Whole || report.Entries != std::vector<std::string>{"imgbkp"}) {
            if (!olderArchive) QFile::remove(archive);
            throw MbStop(qb::msg::ArchiveNotWhole);
        }
        QbDebug("OK:  backup " + archive);
        WaitProgressClose(); // the end box stands alone, not in front of a full bar
        UiHost::Beep(0);
        UiHost::MessageBox(BoxKind::Information, GetStr(225));
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}

// --- the restore ---

void TForm1::Multiboot_Restore(const QString& FileName) {
    if (MountPoint.isEmpty()) return;
    qb::BackupHeader header;
    if (!qb::ReadBackupHeader(FileName.toStdString(), header))
        throw ReceiverError(qb::msg::MbArchiveRefused(qb::msg::ArchiveUnreadable).toStdString());
    const QString name = qb::CleanArchiveLabel(QByteArray(header.Label.data(), int(header.Label.size())));
    const qint64 V = header.Value;
    if (V <= 0)
        throw ReceiverError(
            qb::msg::MbArchiveRefused(QString(qb::msg::ArchiveValueBad).arg(V)).toStdString());
    TransferTotal = V;
    const qint64 K = V / 1024;
    UiHost::Beep(64);
    if (UiHost::MessageBox(BoxKind::Confirmation,
                           GetStr(230) + " \"" + name + "\"?" + CR + GetStr(231) + " " + QString::number(K) +
                               " Kb",
                           BoxButtons::YesNo) != BoxResult::Yes)
        return;
    try {
        if (!TempDirAndConnect(0)) return;
    } catch (const std::exception& e) {
        throw ReceiverError(qb::msg::Detail(qb::msg::FlashRestoreNotStarted(qb::msg::LoginFailed),
                                            QString::fromLocal8Bit(e.what()))
                                .toStdString());
    }
    QString message;
    try {
        MbRestore(FileName, name, V);
    } catch (const ConnectionLost&) {
        // Lost before the upload: the steps after it word their own failures.
        message = qb::msg::FlashRestoreNotStarted(LostDuring());
    } catch (const ReceiverError& e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (const std::exception& e) {
        message = qb::msg::Detail(qb::msg::MbRestoreFailed(qb::msg::StepFailed, false),
                                  QString::fromLocal8Bit(e.what()));
    }
    MbClosingSteps(message);
}

void TForm1::MbRestore(const QString& fileName, const QString& name, qint64 V) {
    const qint64 K = V / 1024;
    if (SimpleWaitForm) SimpleWaitForm->ShowLine(GetStr(144));
    int H = FreeKb("/hdd");
    int U = FreeKb("/mnt/usb");
    if (SimpleWaitForm) SimpleWaitForm->close();
    if (H < 0 && U < 0) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error,
                           QString(qb::msg::NoDeviceFreeSpace) + CR + qb::msg::ReceiverUntouched);
        return;
    }
    // The image is unpacked on the multiboot device; what is left there is the room for the tar.
    if (MountPoint == "/hdd" || MountPoint == "/mnt/usb") {
        int& room = MountPoint == "/hdd" ? H : U;
        if (room < K) {
            UiHost::MessageBox(BoxKind::Error,
                               GetStr(232) + (MountPoint == "/hdd" ? " hard disk." : " usb stick.") + CR +
                                   GetStr(233) + " " + QString::number(K) + " Kb " + GetStr(234));
            return;
        }
        room -= int(K);
    }
    QString D;
    int F;
    if (H >= 0 && U >= 0) {
        D = U > H ? "/mnt/usb" : "/hdd";
        F = qMax(H, U);
    } else {
        D = H >= 0 ? "/hdd" : "/mnt/usb";
        F = H >= 0 ? H : U;
    }
    if (F < K) {
        UiHost::MessageBox(BoxKind::Error, GetStr(237) + " " + DeviceWord(D) + ".");
        return;
    }
    QString question = GetStr(235) + " \"" + name + "\"" + CR + CR + GetStr(236) + ": " + QString::number(K) +
                       " Kb" + CR + CR;
    if (H >= 0 && U >= 0)
        question += GetStr(221) + " hard disk: " + QString::number(H) + " Kb" + CR + GetStr(221) +
                    " usb stick: " + QString::number(U) + " Kb" + CR + CR + GetStr(222) + " " + DeviceWord(D);
    else
        question += GetStr(221) + " " + DeviceWord(D) + ": " + QString::number(F) + " Kb" + CR;
    if (UiHost::MessageBox(BoxKind::Information, question, BoxButtons::OKCancel) != BoxResult::OK) return;

    // The archive is read and checked before anything goes to the receiver: the size its
    // headers claim first, then only imgbkp is unpacked.
    WaitProgressShow(238, 239);
    UnZip1.ArcName = fileName.toStdString();
    UnZip1.SetExtrPath(TempFolder.toStdString());
    UnZip1.Files = qb::kMultibootArchiveEntries;
    UnZip1.List();
    QString problem = qb::MultibootArchiveClaimProblem(UnZip1.LastReport(), V, qb::FreeBytesOf(TempFolder));
    if (problem.isEmpty()) {
        LastZipProgress = -1;
        UnZip1.Extract();
        problem = qb::MultibootArchiveProblem(UnZip1.LastReport(), TempFolder, V);
    }
    if (!problem.isEmpty()) throw ReceiverError(qb::msg::MbArchiveRefused(problem).toStdString());

    const QString T = D + "/img.tar";
    const int N = MB_NewFolderNumber();
    const QString images = MountPoint + "/image";
    const QString folder = images + "/" + QString::number(N);
    bool folderMade = false;
    bool menuBegun = false;
    auto removeTar = [&] {
        if (!TelnetConnected || !IdTelnet1.Connected()) return;
        try {
            RunCommand("rm -rf " + qb::ShellQuote(T));
        } catch (const std::exception& e) {
            QbDebug(QString("WARN: ") + T + " not removed: " + e.what());
        }
    };
    auto fail = [&](const QString& what, const QString& detail) {
        // Without the connection the menu's replacement may or may not have happened: the folder
        // stays, so the menu never names a missing one.
        if (menuBegun && (!TelnetConnected || !IdTelnet1.Connected()))
            return ReceiverError(
                qb::msg::Detail(qb::msg::MbRestoreMenuUnknown(what, folder), detail).toStdString());
        removeTar();
        bool removed = !folderMade;
        if (folderMade && TelnetConnected && IdTelnet1.Connected()) {
            try {
                removed = RunChecked("rm -rf " + qb::ShellQuote(folder), Span::Long) == 0;
            } catch (const std::exception&) {
            }
        }
        return ReceiverError(
            qb::msg::Detail(qb::msg::MbRestoreFailed(what, removed, folder), detail).toStdString());
    };
    try {
        SetWaitStatus(GetStr(223));
        Watch.MbTransferPhase = 2;
        FtpProgress = true;
        const QString local = QDir(TempFolder).filePath("imgbkp");
        ClearWriteTargets({T});
        try {
            PutChecked(local, T);
        } catch (const std::exception& e) {
            FtpProgress = false;
            throw MbStop(QString(qb::msg::UploadFailed).arg(T), QString::fromLocal8Bit(e.what()));
        }
        FtpProgress = false;
        WAITform->GA->setVisible(false);
        Watch.MbTransferPhase = 0;
        const qint64 sent = QFileInfo(local).size();
        if (sent != V) throw MbStop(QString(qb::msg::UploadIncomplete).arg(T).arg(sent).arg(V));

        // A fresh folder: a stale one of the same number goes first.
        if (RunChecked("mkdir -p " + qb::ShellQuote(images)) != 0)
            throw MbStop(qb::msg::StepFailed, ReceiverReason());
        folderMade = true;
        if (RunChecked("rm -rf " + qb::ShellQuote(folder) + " && mkdir " + qb::ShellQuote(folder),
                       Span::Long) != 0)
            throw MbStop(qb::msg::StepFailed, ReceiverReason());
        // Never unpack anywhere else: the cd must have succeeded.
        const int rc = RunTar("cd " + qb::ShellQuote(folder) + " && tar -xvf " + qb::ShellQuote(T));
        if (rc != 0) throw MbStop(QString(qb::msg::TarFailed).arg(rc), ReceiverReason());
        RunCommand("rm -rf " + qb::ShellQuote(T));

        // The list and the boot menu; on a failure the menu on the receiver stays as it was.
        menuBegun = true;
        MB_AddBootEntry(name, MB_chkbox5->isChecked());
    } catch (const MbStop& s) {
        throw fail(s.Reason, s.Detail);
    } catch (const ConnectionLost&) {
        throw fail(LostDuring(), QString());
    } catch (const std::exception& e) {
        throw fail(qb::msg::StepFailed, QString::fromLocal8Bit(e.what()));
    }
    QbDebug("OK:  image restored into " + folder);
    WaitProgressClose();
    UiHost::Beep(0);
    UiHost::MessageBox(BoxKind::Information, GetStr(240));
}

// --- wiring ---

void TForm1::ConnectMbBackupHandlers() {
    connect(SBbackup, &QPushButton::clicked, this, qb::Guarded([this] { SBbackupClick(); }));
}
