// The flash page: a dropped image is classified, confirmed and written into the receiver's flash
// by ew; the receiver restarts, the program logs in again and puts the channel settings back.
#include "core/imagefile.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "riavvio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <tuple>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::UiHost;

namespace {

const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

QString Quoted(const QString& s) {
    return "\"" + s + "\"";
}

} // namespace

// --- timers ---

void TForm1::Timer1Timer() {
    ++ElapsedSeconds;
}

void TForm1::flashtimerTimer() {
    LB_flash->setVisible(LB_flash->isHidden());
}

void TForm1::EndBlink() {
    // The line always stays visible after a flash.
    flashtimer->stop();
    LB_flash->setVisible(true);
}

QString TForm1::ElapsedText() const {
    return GetStr(40) + " " + QString::number(ElapsedSeconds / 60) + " " + GetStr(41) + " " +
           QString::number(ElapsedSeconds % 60) + " " + GetStr(42);
}

// --- step list ---

void TForm1::StepBegin(QLabel* label, QLabel* image) {
    setImageBitmap(image, 0);
    SetLabelStyle(label, true);
    placeStepLabels();
}

void TForm1::StepDone(QLabel* label, QLabel* image) {
    SetLabelStyle(label, false);
    setImageBitmap(image, 1);
    placeStepLabels();
}

void TForm1::StepFailed(QLabel* image) {
    setImageBitmap(image, 2);
}

// --- notices on the TV ---

QString TForm1::NoticeCommand(int timeoutSeconds, const QString& body, bool trailingCr) {
    return "wget -O /dev/null \"http://" + ReceiverAddress() +
           "/cgi-bin/xmessage?timeout=" + QString::number(timeoutSeconds) +
           "&caption=Quillbarrow&body=" + body + "\"" + (trailingCr ? "\r" : "");
}

// --- drop panel ---

bool TForm1::DragDropPanel1DragOver(QObject* source) {
    return source == LB_recent;
}

void TForm1::DragDropPanel1DragDrop(QObject* /*source*/) {
    const int row = LB_recent->currentRow();
    if (row < 0 || row >= RecentPaths.count()) return;
    DragDropPanel1FileDropped(RecentPaths.pathAt(row));
}

void TForm1::DragDropPanel1FileDropped(const QString& filename) {
    if (qb::OperationBusy::active()) return; // a drop that arrives while an operation runs
    qb::BusyScope busy;
    try {
        FlashDroppedFile(filename);
    } catch (...) {
        // The closing steps run before the error is shown.
        Timer1->stop();
        EndBlink();
        LB_flash->setText(QString());
        Watch.EraseWriteWatch = false;
        FtpProgress = false;
        if (WND_RIAVVIO) WND_RIAVVIO->close();
        TempDirAndConnect(1);
        throw;
    }
    TempDirAndConnect(1);
}

void TForm1::FlashDroppedFile(const QString& filename) {
    SetPercento(0);
    LB_flash->setText(QString());
    LBL_step_0B->setText(QString());
    LBL_step_2B->setText(QString());
    placeStepLabels();
    for (QLabel* im : {IM_step1, IM_step2, IM_step3, IM_step4, IM_step5, IM_step6, IM_step7})
        clearImageBitmap(im);
    ResetMOUNTPOINT();

    const QString name = QFileInfo(filename).fileName();
    const qb::ImageFileInfo info = qb::ClassifyImageFile(filename);
    switch (info.kind) {
    case qb::ImageKind::FlashBackup:
        Flash_Restore(filename);
        return;
    case qb::ImageKind::MultibootBackup:
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, Quoted(name) + CR + GetStr(228) + CR + GetStr(229));
        return;
    case qb::ImageKind::TooLarge:
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, Quoted(name) + " " + GetStr(30) + CR + GetStr(31));
        QbDebug("***ERROR: immagine troppo grande!");
        return;
    case qb::ImageKind::Invalid:
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, Quoted(name) + " " + GetStr(29));
        QbDebug("***ERROR: immagine non valida!");
        return;
    case qb::ImageKind::FlashImage:
        break;
    }
    FlashImage(filename, name, info.size);
}

// --- the flash ---

QString TForm1::EwFailureMessage(const QString& what) const {
    return what + CR +
           "Do not switch the receiver off: its flash is not written. Write an image again first.";
}

void TForm1::FollowEw(int untilPhase, int startTarget) {
    ToolWatch w;
    w.done = [&] { return Watch.EraseWritePhase >= untilPhase; };
    w.failed = [this] { return !Watch.ToolFailure.empty(); };
    w.activity = [this] {
        return long(Watch.EraseWritePhase) * 1000000L + long(Watch.EraseWritePercent) * 1000L +
               long(Watch.EraseFailures);
    };
    w.show = [&] {
        if (untilPhase == 2)
            SetPercento(Watch.EraseWritePhase == 1 ? Watch.EraseWritePercent : 100);
        else if (Watch.EraseWritePhase >= 2)
            SetPercento(Watch.EraseWritePercent);
    };
    w.startTarget = startTarget;
    w.quietLimitMs = kEwQuietLimitMs;
    w.sleepMs = 100;
    switch (FollowTool(w)) {
    case ToolEnd::Done:
        return;
    case ToolEnd::Failed:
        throw ReceiverError(
            EwFailureMessage("ew stopped: " + QString::fromStdString(Watch.ToolFailure)).toStdString());
    case ToolEnd::PromptEarly:
        throw ReceiverError(EwFailureMessage("ew ended before the image was written.").toStdString());
    case ToolEnd::ConnectionLost:
        throw ReceiverError(
            EwFailureMessage("The connection with the receiver was lost while ew was working.")
                .toStdString());
    case ToolEnd::Quiet:
        throw ReceiverError(EwFailureMessage("ew has sent nothing for " +
                                             QString::number(kEwQuietLimitMs / 1000) + " seconds.")
                                .toStdString());
    }
}

void TForm1::WaitRebootAnnouncement(int startTarget) {
    // The settings must go into the restarted system, not into the one still running: ew first
    // says that it restarts the receiver.
    QElapsedTimer clock;
    clock.start();
    while (!Watch.RebootAnnounced) {
        if (!TelnetConnected || !IdTelnet1.Connected()) return; // the restart is under way
        if (Watch.promptReached(startTarget))
            throw ReceiverError(
                "The image was written, but ew ended without restarting the receiver. Restart the "
                "receiver by hand; its channel settings were not put back.");
        if (clock.elapsed() > kRebootAnnounceLimitMs)
            throw ReceiverError(
                "The image was written, but ew did not announce the restart of the receiver. Restart "
                "the receiver by hand; its channel settings were not put back.");
        qb::WaitEvents(100); // the announcement ends it at once
    }
}

bool TForm1::WaitRestartedReceiver() {
    QElapsedTimer clock;
    clock.start();
    bool seenDown = false;
    auto aborted = [this] { return WND_RIAVVIO->AbortRequested; };
    while (!aborted()) {
        // A pending connect is abandoned at once, so the abort button acts within a second.
        if (!TelnetConnectAttempt(kReconnectPolls, aborted)) {
            seenDown = true; // refused, failed or not answered: the receiver is down
            continue;
        }
        if (aborted()) break;
        if (seenDown || clock.elapsed() >= RestartSeenLimitMs) return true;
        // Still the old system: the receiver has not gone down yet. The probe is held until the
        // old system drops it as it goes down (at most 100 polls), and the next attempt follows.
        QbDebug("The receiver still runs its old system: waiting for its restart...");
        QElapsedTimer held;
        held.start();
        while (IdTelnet1.Connected() && !aborted() && held.elapsed() < 100 * kPollMs)
            qb::WaitEvents(kPollMs);
        try {
            IdTelnet1.Disconnect();
        } catch (...) {
        }
        TelnetConnected = false;
    }
    return false;
}

void TForm1::FlashImage(const QString& path, const QString& name, qint64 size) {
    QbDebug("Immagine valida: " + path);
    ElapsedSeconds = 0;
    if (UiHost::MessageBox(BoxKind::Confirmation, GetStr(28) + " " + Quoted(name) + "?", BoxButtons::YesNo) !=
        BoxResult::Yes) {
        QbDebug("WARN: Quillbarrow aborted");
        return;
    }
    SetCaption(LB_flash, GetStr(38) + " " + Quoted(name));
    flashtimer->start();
    Timer1->start();
    Watch.EraseWriteWatch = false;

    // Step 0: the receiver connection.
    StepBegin(LBL_step_0, IM_step0);
    auto step0Failed = [this] {
        StepFailed(IM_step0);
        SetCaption(LBL_step_0B, GetStr(32));
        SetLabelStyle(LBL_step_0B, true, false, kRed);
    };
    bool open = false;
    try {
        open = TempDirAndConnect(0);
    } catch (...) {
        step0Failed();
        throw;
    }
    if (!open) {
        step0Failed();
        Timer1->stop();
        EndBlink();
        LB_flash->setText(QString());
        QbDebug("***ERROR: ");
        return;
    }
    SetCaption(LBL_step_0B, GetStr(39) + " " + IP->text());
    SetLabelStyle(LBL_step_0B, true, false, kGreen);
    StepDone(LBL_step_0, IM_step0);
    QbDebug("Connessioni effettuate.");
    FirmRecenti(path, true);

    // The settings steps follow the mode; with the copy box unticked there are none.
    const bool copySettings = CopiaSettingsCheckBox->isChecked();
    const bool backupFirst = copySettings && SettingsFromReceiver;
    const bool withTimers = TimerLbox->isChecked();
    if (backupFirst) {
        StepBegin(LBL_step_1, IM_step1);
        SetPercento(0);
    }

    // ew and the reboot program it runs at its end.
    const QString ew = InstallTool("1", "dt.1", "/tmp/ew");
    QbDebug("OK:  copiato ew");
    if (backupFirst) SetPercento(10);
    const QString rb = InstallTool("2", "dt.2", "/tmp/rb");
    QbDebug("OK:  copiato rb");
    if (backupFirst) SetPercento(20);
    QFile::remove(ew);
    QFile::remove(rb);

    // Step 1: nothing is erased unless the user's settings are safe on the PC.
    if (backupFirst) {
        try {
            BACKUP_SETTINGS(SettingsSource, PBar_percento, Lab_percento, withTimers);
        } catch (const std::exception& e) {
            StepFailed(IM_step1);
            throw ReceiverError(
                ("The channel settings could not be copied from the receiver: " + QString(e.what()) + CR +
                 "The flash was stopped; nothing on the receiver was changed.")
                    .toStdString());
        }
        StepDone(LBL_step_1, IM_step1);
    }

    RunCommand(NoticeCommand(360,
                             qb::PercentEncode(GetStr(47)) + "%20" + qb::PercentEncode(name) +
                                 ".%20%20%20%20" + qb::PercentEncode(GetStr(48)),
                             true));

    // Step 2: the image.
    StepBegin(LBL_step_2, IM_step2);
    SetPercento(0);
    TransferTotal = size;
    FtpProgress = true;
    QbDebug("Invio l'immagine: " + name);
    try {
        IdFTP1.Put(path, "tmp/img");
    } catch (...) {
        FtpProgress = false;
        throw;
    }
    FtpProgress = false;
    StepDone(LBL_step_2, IM_step2);
    QbDebug("OK:  immagine inviata");

    // Step 3: the multiboot plugin's boot hooks.
    StepBegin(LBL_step_3, IM_step3);
    RunCommand("rm -rf /var/.init");
    RunCommand("rm -rf /var/tmp/init");
    StepDone(LBL_step_3, IM_step3);

    // Step 4: ew erases.
    SetPercento(0);
    setImageBitmap(IM_step4, 0);
    const int ewTarget = ShellLine("/tmp/ew");
    Watch.armEraseWrite(ewTarget);
    SetLabelStyle(LBL_step_4, true);
    placeStepLabels();
    try {
        FollowEw(2, ewTarget);
    } catch (...) {
        StepFailed(IM_step4);
        throw;
    }
    StepDone(LBL_step_4, IM_step4);

    // Step 5: ew writes.
    StepBegin(LBL_step_5, IM_step5);
    try {
        FollowEw(3, ewTarget);
    } catch (...) {
        StepFailed(IM_step5);
        throw;
    }
    StepDone(LBL_step_5, IM_step5);
    SetPercento(100);
    const int eraseFailures = Watch.EraseFailures;

    QStringList settingsNotSent;

    // Step 6: the restart.
    StepBegin(LBL_step_6, IM_step6);
    WaitRebootAnnouncement(ewTarget);
    Watch.EraseWriteWatch = false;
    try {
        IdFTP1.Quit();
    } catch (...) {
    }
    try {
        IdTelnet1.Disconnect();
    } catch (...) {
    }
    Settle(kSettlePolls);
    for (int i = 0; FtpConnected && i < 50; ++i) {
        qb::ProcessMessages();
        qb::SleepMs(100);
    }
    FtpConnected = false;
    WND_RIAVVIO->AbortRequested = false;
    WND_RIAVVIO->show();
    qb::ProcessMessages();
    QbDebug("Connessioni perse...");
    QbDebug("...");
    QbDebug("...");
    TelnetConnected = false;
    const bool back = WaitRestartedReceiver();
    WND_RIAVVIO->close();

    if (back) {
        try {
            IdTelnet1.Disconnect(); // the probe connection has not logged in
        } catch (...) {
        }
        Settle(kSettlePolls);
        if (TELNETConnect() != 0) {
            StepFailed(IM_step6);
            const QString message = GetStr(35) + " " + IP->text() + CR + GetStr(36);
            Timer1->stop();
            EndBlink();
            LB_flash->setText(QString());
            UiHost::Beep(16);
            UiHost::MessageBox(BoxKind::Error, message);
            QbDebug("***ERROR: " + message);
            return;
        }
        if (!FTPConnect())
            throw ReceiverError(
                "The FTP login after the restart did not succeed; the channel settings were not put back.");
        UiHost::Beep(0);
        QbDebug("OK:  Riconnesso");
        StepDone(LBL_step_6, IM_step6);

        // Step 7: the channel settings back, then the closing notice.
        if (copySettings) {
            StepBegin(LBL_step_7, IM_step7);
            try {
                settingsNotSent = RESTORE_SETTINGS(SettingsSource, "/", PBar_percento, Lab_percento,
                                                   HelpLabel, withTimers, false, false);
            } catch (const std::exception& e) {
                StepFailed(IM_step7);
                throw ReceiverError(
                    ("The image was written and the receiver restarted, but the channel settings could "
                     "not be put back: " +
                     QString(e.what()) + CR + "They are kept in " + SettingsSource)
                        .toStdString());
            }
        }
        Timer1->stop();
        RunCommand(
            NoticeCommand(10,
                          qb::PercentEncode(GetStr(49)) + "%20" + QString::number(ElapsedSeconds / 60) +
                              "%20" + qb::PercentEncode(GetStr(50)) + "%20" +
                              QString::number(ElapsedSeconds % 60) + "%20" + qb::PercentEncode(GetStr(51)),
                          false));
        if (copySettings) {
            if (settingsNotSent.isEmpty())
                StepDone(LBL_step_7, IM_step7);
            else
                StepFailed(IM_step7);
        }
    }

    // The end message, also after the user gave up waiting for the receiver.
    Timer1->stop();
    EndBlink();
    const QString time = ElapsedText();
    SetCaption(LB_flash, time);
    QbDebug(time);
    QString message = GetStr(43) + " " + Quoted(name) + " " + GetStr(44) + CR + time;
    if (eraseFailures > 0)
        message += CR + CR + "Warning: ew could not erase " + QString::number(eraseFailures) +
                   (eraseFailures == 1 ? " flash block" : " flash blocks") + " (\"*** MTD ERASE FAILURE!\").";
    if (!settingsNotSent.isEmpty())
        message +=
            CR + CR + "Warning: " + NotSentText(settingsNotSent) + " They are kept in " + SettingsSource;
    UiHost::Beep(0);
    UiHost::MessageBox(BoxKind::Information, message);
}

// --- wiring ---

void TForm1::ConnectFlashHandlers() {
    connect(Timer1, &QTimer::timeout, this, qb::Guarded([this] { Timer1Timer(); }));
    connect(flashtimer, &QTimer::timeout, this, qb::Guarded([this] { flashtimerTimer(); }));
    DragDropPanel1->OnDragOver = [this](QObject* source) { return DragDropPanel1DragOver(source); };
    connect(DragDropPanel1, &TDragDropPanel::OnFileDropped, this, [this](const QString& filename) {
        qb::RunGuarded([&] { DragDropPanel1FileDropped(filename); });
    });
    connect(DragDropPanel1, &TDragDropPanel::OnDragDrop, this,
            [this](QObject* source) { qb::RunGuarded([&] { DragDropPanel1DragDrop(source); }); });
}
