// The flash backup and restore: sv reads the receiver's two flash partitions into /tmp, the program
// fetches them and packs them into one archive; a restore checks such an archive whole, sends the
// two images back and rs writes them into the flash and restarts the receiver.
#include "core/backuparchive.h"
#include "core/imagefile.h"
#include "core/messages.h"
#include "core/tempfolder.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "riavvio.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::UiHost;

namespace {

const QString kSv = "/tmp/sv";
const QString kRs = "/tmp/rs";
const QString kRb = "/tmp/rb";
const QString kJimg = "/tmp/jimg";
const QString kCimg = "/tmp/cimg";
const QString kGoc = "/tmp/goc";
// A flag file or an image of an earlier failed run must never start a tool's second phase.
const QString kClearTmp = "rm -rf /tmp/goc /tmp/jimg /tmp/cimg";

// A failure in the workflow's own words; the caller adds the receiver's state. The technical
// detail, when there is one, goes last.
struct Stop : std::runtime_error {
    explicit Stop(const QString& reason, const QString& detail = QString(), bool lostSight = false)
        : std::runtime_error(reason.toStdString()), Reason(reason), Detail(detail), LostSight(lostSight) {}
    QString Reason;
    QString Detail;
    bool LostSight; // the tool may go on unseen: the connection went, or nothing came for its limit
};

// The archive was refused: the message is whole already.
struct Refused : std::runtime_error {
    explicit Refused(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// "2 minutes", "45 seconds": a limit in words.
QString Duration(int ms) {
    const int s = ms / 1000;
    if (s >= 60 && s % 60 == 0) return QString::number(s / 60) + (s == 60 ? " minute" : " minutes");
    return QString::number(s) + (s == 1 ? " second" : " seconds");
}

QString Local(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

} // namespace

// --- the save dialog of every backup ---

// The proposal is the bare name in the folder the user chose last (BackupFolder), not a path in the
// program's own folder: backups beside the executable would land where the user may not write and
// where an update of the program replaces files.
bool TForm1::SaveImageDialog(const QString& FileName) {
    QString picked =
        UiHost::SaveFileDialog(GetStr(241), "Dreambox backups (*.qbz)", BackupFolder, FileName, "qbz");
    if (picked.isEmpty()) return false;
    if (QFileInfo(picked).suffix().isEmpty()) {
        // A dialog that did not add the extension has not asked about the archive of that name
        // either: an older backup is never replaced without a question.
        picked += ".qbz";
        if (QFileInfo::exists(picked) &&
            UiHost::MessageBox(BoxKind::Confirmation, qb::msg::ReplaceArchive(QDir::toNativeSeparators(picked)),
                               BoxButtons::YesNoDefaultNo) != BoxResult::Yes)
            return false;
    }
    SaveDialogFileName = picked;
    BackupFolder = QDir::toNativeSeparators(QFileInfo(picked).absolutePath()) + QDir::separator();
    return true;
}

// --- progress of both archive components ---

namespace {
// Moving the gauge paints it at once: a few frames a second are enough for the eye, a hundred in
// a fraction of a second cost more than packing the bytes.
constexpr int kGaugeFrameMs = 40;
QElapsedTimer gaugeFrame;
} // namespace

void TForm1::Zip1Progress(qb::ArchiveComponent* /*Sender*/, std::int16_t AProgress) {
    // The components report every byte: the window moves only when the percentage does, and at
    // most once a frame (the first and the last value always).
    if (AProgress == LastZipProgress) return;
    const bool first = LastZipProgress < 0;
    LastZipProgress = AProgress;
    if (!first && AProgress < 100 && gaugeFrame.isValid() && gaugeFrame.elapsed() < kGaugeFrameMs) return;
    gaugeFrame.start();
    SetWaitGauge(AProgress);
    qb::ProcessMessages();
}

// --- following sv and rs ---

void TForm1::FollowFlashTool(bool restore, int untilPhase, int startTarget) {
    int& phase = restore ? Watch.FlashRestorePhase : Watch.FlashBackupPhase;
    ToolWatch w;
    w.done = [&] { return phase >= untilPhase; };
    w.failed = [&] { return phase < 0; };
    w.activity = [&] { return long(phase) * 1000L + (WAITform ? WAITform->GA->value() : 0); };
    w.startTarget = startTarget;
    w.quietLimitMs = FlashToolQuietLimitMs;
    const QString tool = restore ? "rs" : "sv";
    switch (FollowTool(w)) {
    case ToolEnd::Done:
        return;
    case ToolEnd::Failed:
        throw Stop(QString(restore ? qb::msg::RsFailed : qb::msg::SvFailed)
                       .arg(ReceiverReason()));
    case ToolEnd::PromptEarly:
        throw Stop(restore ? qb::msg::RsEndedEarly : qb::msg::SvEndedEarly);
    case ToolEnd::ConnectionLost:
        throw Stop(restore ? qb::msg::RsConnectionLost : qb::msg::SvConnectionLost, SilentNote(), true);
    case ToolEnd::Quiet:
        throw Stop(
            QString(restore ? qb::msg::RsSilent : qb::msg::SvSilent).arg(Duration(FlashToolQuietLimitMs)),
            QString(), true);
    }
}

// --- transfers, each checked whole by the receiver's own count ---

void TForm1::FetchPartitionImage(const QString& remote, const QString& local, qint64 nominal,
                                 qint64 ceiling) {
    TransferTotal = nominal;
    FtpProgress = true;
    SetWaitStatus(GetStr(243));
    qb::ProcessMessages();
    try {
        GetChecked(remote, local, ceiling);
    } catch (const std::exception& e) {
        FtpProgress = false;
        throw Stop(QString(qb::msg::DownloadFailed).arg(remote), QString::fromLocal8Bit(e.what()));
    }
    FtpProgress = false;
    if (QFileInfo(local).size() == 0) throw Stop(QString(qb::msg::PartitionImageEmpty).arg(remote));
}

void TForm1::SendPartitionImage(const QString& local, const QString& remote, qint64 nominal) {
    TransferTotal = nominal;
    FtpProgress = true;
    SetWaitStatus(GetStr(243));
    qb::ProcessMessages();
    try {
        PutChecked(local, remote);
    } catch (const std::exception& e) {
        FtpProgress = false;
        throw Stop(QString(qb::msg::UploadFailed).arg(remote), QString::fromLocal8Bit(e.what()));
    }
    FtpProgress = false;
    QFile::remove(local);
}

// --- the backup ---

void TForm1::FlashBackupEndSteps() {
    Watch.FlashBackupPhase = 0;
    FtpProgress = false;
    TempDirAndConnect(1);
    WaitProgressClose();
}

void TForm1::SB_flashBackupClick() {
    if (qb::OperationBusy::active()) return;
    qb::BusyScope busy;
    if (!SaveImageDialog(QString())) return;
    const QString archive = SaveDialogFileName;
    const bool olderArchive = QFileInfo::exists(archive);
    if (WAITform) {
        WAITform->setWindowTitle(GetStr(212));
        WAITform->LBL1->setText(GetStr(56));
        WAITform->GA->setVisible(false);
        WAITform->GALabel->setVisible(false);
        WAITform->show();
    }
    qb::ProcessMessages();
    QString message;
    try {
        FlashBackup(archive, olderArchive);
    } catch (const Stop& s) {
        message = qb::msg::Detail(qb::msg::FlashBackupFailed(s.Reason, olderArchive), s.Detail);
    } catch (const ConnectionLost&) {
        message = qb::msg::FlashBackupFailed(LostDuring(), olderArchive);
    } catch (const std::exception& e) {
        message = qb::msg::Detail(qb::msg::FlashBackupFailed(qb::msg::StepFailed, olderArchive),
                                  QString::fromLocal8Bit(e.what()));
    }
    FlashBackupEndSteps();
    if (!message.isEmpty()) {
        QbDebug("***ERROR: " + message.section('\n', 0, 0));
        throw ReceiverError(message.toStdString());
    }
}

void TForm1::FlashBackup(const QString& archive, bool olderArchive) {
    try {
        if (!TempDirAndConnect(0)) return; // it has shown its own message
    } catch (const std::exception& e) {
        throw Stop(qb::msg::LoginFailed, QString::fromLocal8Bit(e.what()));
    }

    InstallTool("SV", "sv", kSv);
    if (RunChecked(kClearTmp) != 0) throw Stop(qb::msg::FlashCleanupFailed, ReceiverReason());
    // Each partition image is bounded by the larger of its nominal size and the partition's own,
    // read now: the shell is sv's once it runs.
    const auto mtd = qb::ParseProcMtd(RunCaptured("cat /proc/mtd"));
    const auto bound = [&](int n, qint64 nominal) {
        return mtd.count(n) ? std::max(nominal, mtd.at(n)) : nominal;
    };

    // sv reads the jffs2 partition.
    WAITform->GA->setValue(0);
    WAITform->GA->setVisible(true);
    SetWaitStatus(GetStr(242));
    const int svTarget = ShellLine(kSv);
    ToolHoldsShell = true;
    Watch.armFlashBackup(svTarget);
    FollowFlashTool(false, 2, svTarget);

    const QString jimg = Local(TempFolder, "jimg");
    const QString cimg = Local(TempFolder, "cimg");
    FetchPartitionImage(kJimg, jimg, qb::kJffsNominalSize, bound(1, qb::kJffsNominalSize));
    IdFTP1.Delete(kJimg);

    // The flag file lets sv go on with the cramfs partition.
    const QString svLocal = Local(TempFolder, "sv");
    IdFTP1.Put(svLocal, kGoc); // a flag file: only its arrival counts, not its bytes
    QFile::remove(svLocal);
    SetWaitStatus(GetStr(244));
    FollowFlashTool(false, 3, svTarget);

    FetchPartitionImage(kCimg, cimg, qb::kCramfsNominalSize, bound(0, qb::kCramfsNominalSize));
    Watch.FlashBackupPhase = 0;
    ToolHoldsShell = false;

    RunCommand("rm -rf " + kCimg);
    RunCommand("rm -rf " + kGoc);
    RunCommand("rm -rf " + kSv);

    // The archive: written under a temporary name by the writer, renamed only when whole.
    Zip1.ArcMarker.fill(0);
    Zip1.ArcLabel.fill(0);
    std::copy_n(qb::kFlashBackupMarker, 16, Zip1.ArcMarker.begin());
    Zip1.ArcValue = 0;
    SetWaitStatus(GetStr(224));
    LastZipProgress = -1;
    bool whole = false;
    try {
        whole = Zip1.Compress(archive.toStdString(), {jimg.toStdString(), cimg.toStdString()}, "");
    } catch (const std::exception& e) {
        throw Stop(qb::msg::ArchiveWriteFailed, QString::fromLocal8Bit(e.what()));
    }
    const auto& report = Zip1.LastReport();
    if (!whole || !report.Whole || report.Entries != std::vector<std::string>{"cimg", "jimg"}) {
        // The writer keeps an older archive of that name; a new, partial one must not stay.
        if (!olderArchive) QFile::remove(archive);
        throw Stop(qb::msg::ArchiveNotWhole);
    }
    QbDebug("OK:  backup " + archive);

    WaitProgressClose(); // the end box stands alone, not in front of a full bar
    UiHost::Beep(0);
    UiHost::MessageBox(BoxKind::Information, GetStr(225));
}

// --- the restore ---

namespace {
enum class RestoreStage { BeforeRs, Jffs, BeforeCramfs, Cramfs };
}

void TForm1::Flash_Restore(const QString& Path) {
    const QString name = QFileInfo(Path).fileName();
    UiHost::Beep(64);
    if (UiHost::MessageBox(BoxKind::Confirmation, GetStr(230) + " \"" + name + "\"?", BoxButtons::YesNo) !=
        BoxResult::Yes)
        return;
    if (WAITform) {
        WAITform->setWindowTitle(GetStr(238));
        WAITform->LBL1->setText(GetStr(56));
        WAITform->GA->setVisible(false);
        WAITform->GALabel->setVisible(false);
        WAITform->show();
    }
    qb::ProcessMessages();
    auto endSteps = [this] {
        Watch.FlashRestorePhase = 0;
        FtpProgress = false;
        TempDirAndConnect(1); // never throws: the receiver may already be restarting
        WaitProgressClose();
    };
    try {
        FlashRestore(Path);
    } catch (...) {
        endSteps();
        throw;
    }
    endSteps();
}

void TForm1::FlashRestore(const QString& path) {
    try {
        if (!TempDirAndConnect(0)) return; // it has shown its own message
    } catch (const std::exception& e) {
        throw ReceiverError(qb::msg::Detail(qb::msg::FlashRestoreNotStarted(qb::msg::LoginFailed),
                                            QString::fromLocal8Bit(e.what()))
                                .toStdString());
    }
    RestoreStage stage = RestoreStage::BeforeRs;
    QString flagUnconfirmed; // why the flag file's upload was not confirmed; null when it was
    auto failed = [&](const QString& what) {
        switch (stage) {
        case RestoreStage::BeforeRs:
            return qb::msg::FlashRestoreNotStarted(what);
        case RestoreStage::Jffs:
            return qb::msg::FlashRestoreJffsFailed(what);
        case RestoreStage::BeforeCramfs:
            return qb::msg::FlashRestoreBeforeCramfs(what);
        case RestoreStage::Cramfs:
            break;
        }
        return qb::msg::FlashRestoreCramfsFailed(what);
    };

    try {
        // The archive is read and checked before anything goes to the receiver: the sizes its
        // headers claim first, then only the two entries the restore writes are unpacked.
        SetWaitStatus(GetStr(239));
        WAITform->GA->setValue(0);
        WAITform->GA->setVisible(true);
        const auto sizes = qb::ParseProcMtd(RunCaptured("cat /proc/mtd"));
        const auto sizeOf = [&](int n) { return sizes.count(n) ? sizes.at(n) : qint64(-1); };
        UnZip1.ArcName = path.toStdString();
        UnZip1.SetExtrPath(TempFolder.toStdString());
        UnZip1.Files = qb::kFlashArchiveEntries;
        UnZip1.List();
        QString problem = qb::FlashArchiveClaimProblem(UnZip1.LastReport(), sizeOf(0), sizeOf(1),
                                                       qb::FreeBytesOf(TempFolder));
        if (problem.isEmpty()) {
            LastZipProgress = -1;
            UnZip1.Extract();
            problem = qb::FlashArchiveProblem(UnZip1.LastReport(), TempFolder, sizeOf(0), sizeOf(1));
        }
        if (!problem.isEmpty()) {
            QbDebug("***ERROR: archive refused: " + problem);
            throw Refused(qb::msg::FlashArchiveRefused(problem));
        }

        InstallTool("RS", "rs", kRs);
        InstallTool("2", "dt.2", kRb);
        if (RunChecked(kClearTmp) != 0) throw Stop(qb::msg::FlashCleanupFailed, ReceiverReason());

        // jimg, then rs erases and writes the jffs2 partition.
        Watch.FlashRestorePhase = 1; // the transfer's progress goes to the wait window
        SendPartitionImage(Local(TempFolder, "jimg"), kJimg, qb::kJffsNominalSize);
        WAITform->GA->setValue(0);
        SetWaitStatus(GetStr(245));
        const int rsTarget = ShellLine(kRs);
        ToolHoldsShell = true;
        Watch.armFlashRestore(rsTarget);
        stage = RestoreStage::Jffs;
        FollowFlashTool(true, 2, rsTarget);
        SetWaitStatus(GetStr(246));
        WAITform->GA->setValue(0);
        FollowFlashTool(true, 3, rsTarget);

        // rs waits for the flag file, which goes up only once cimg is there whole.
        stage = RestoreStage::BeforeCramfs;
        IdFTP1.Delete(kJimg);
        SendPartitionImage(Local(TempFolder, "cimg"), kCimg, qb::kCramfsNominalSize);
        SetWaitStatus(GetStr(247));
        WAITform->GA->setValue(0);
        stage = RestoreStage::Cramfs; // even a half-sent flag file lets rs go on
        try {
            IdFTP1.Put(Local(TempFolder, "rs"), kGoc); // a flag file: its arrival is what counts
        } catch (const std::exception& e) {
            // A flag file that never came into being leaves the cramfs partition untouched; one
            // whose reply was lost may be there, and rs's own lines tell whether it took it.
            bool absent = false;
            try {
                // The session a timeout closed is opened again to ask.
                if (!IdFTP1.Connected() && TelnetConnected && IdTelnet1.Connected()) FTPConnect();
                absent = IdFTP1.Connected() && IdFTP1.Size(kGoc) < 0;
            } catch (const std::exception& again) {
                QbDebug(QString("WARN: whether the flag file is there is not known: ") + again.what());
            }
            if (absent) {
                stage = RestoreStage::BeforeCramfs;
                throw Stop(QString(qb::msg::UploadFailed).arg(kGoc), QString::fromLocal8Bit(e.what()));
            }
            flagUnconfirmed = QString::fromLocal8Bit(e.what());
            QbDebug("WARN: the flag file was not confirmed, rs is followed on: " + flagUnconfirmed);
        }
        FollowFlashTool(true, 4, rsTarget);
        SetWaitStatus(GetStr(248));
        WAITform->GA->setValue(0);
        FollowFlashTool(true, 5, rsTarget);
        Watch.FlashRestorePhase = 0;
    } catch (const Refused& r) {
        throw ReceiverError(r.what());
    } catch (const Stop& s) {
        if (stage == RestoreStage::Cramfs && s.LostSight) {
            // rs may well have written everything: follow the restart it makes at its end.
            QString what = s.Reason;
            if (s.Reason == qb::msg::RsConnectionLost) what = qb::msg::RsLostSight;
            if (s.Reason == QString(qb::msg::RsSilent).arg(Duration(FlashToolQuietLimitMs)))
                what = QString(qb::msg::RsSilentSight).arg(Duration(FlashToolQuietLimitMs));
            if (!flagUnconfirmed.isNull()) what = QString(qb::msg::FlagReplyLost).arg(what);
            FollowRestoreRestart(what, flagUnconfirmed);
            return;
        }
        throw ReceiverError(qb::msg::Detail(failed(s.Reason), s.Detail).toStdString());
    } catch (const ConnectionLost&) {
        throw ReceiverError(failed(LostDuring()).toStdString());
    } catch (const std::exception& e) {
        throw ReceiverError(
            qb::msg::Detail(failed(qb::msg::StepFailed), QString::fromLocal8Bit(e.what())).toStdString());
    }

    // rs announces the restart and runs rb; the receiver restarts on its own.
    QbDebug("OK:  flash restored from " + path);
    WaitProgressClose();
    UiHost::Beep(0);
    UiHost::MessageBox(BoxKind::Information, GetStr(240) + CR + CR + GetStr(249) + CR + GetStr(250));
}

void TForm1::FollowRestoreRestart(const QString& what, const QString& detail) {
    QbDebug("***ERROR: restore: " + what);
    Watch.FlashRestorePhase = 0;
    FtpProgress = false;
    DropLogins();
    FtpConnected = false;
    TelnetConnected = false;
    WaitProgressClose();
    Settle(kSettlePolls);
    WND_RIAVVIO->AbortRequested = false;
    WND_RIAVVIO->show();
    qb::ProcessMessages();
    const Restart restart = WaitRestartedReceiver();
    WND_RIAVVIO->close();
    try {
        IdTelnet1.Disconnect(); // the probe connection has not logged in
    } catch (...) {
    }
    TelnetConnected = false;
    switch (restart) {
    case Restart::NeverDown:
        // rs restarts the receiver at its end: it has not come to it yet, or never will.
        throw ReceiverError(qb::msg::Detail(qb::msg::FlashRestoreNoRestartSeen(what), detail).toStdString());
    case Restart::Back:
        QbDebug("WARN: the receiver restarted after the restore was lost sight of");
        UiHost::Beep(0);
        UiHost::MessageBox(BoxKind::Warning, qb::msg::Detail(qb::msg::FlashRestoreEndUnseen(what), detail));
        return;
    case Restart::Aborted:
        UiHost::Beep(0);
        UiHost::MessageBox(BoxKind::Warning, qb::msg::Detail(qb::msg::FlashRestoreEndNotSeen(what), detail));
        return;
    }
}

// --- wiring ---

void TForm1::ConnectFlashBackupHandlers() {
    Zip1.Overwrite = true;
    UnZip1.Overwrite = true;
    // Zip1Progress acts only on a new percentage: the components give nothing else, which spares
    // a call for every byte.
    Zip1.ProgressChangesOnly = true;
    UnZip1.ProgressChangesOnly = true;
    Zip1.OnProgress = [this](qb::ArchiveComponent* sender, std::int16_t p) { Zip1Progress(sender, p); };
    UnZip1.OnProgress = Zip1.OnProgress;
    connect(SB_flashBackup, &QToolButton::clicked, this, qb::Guarded([this] { SB_flashBackupClick(); }));
}
