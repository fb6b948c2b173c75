// The flash page: a dropped image is classified, confirmed and written into the receiver's flash
// by ew; the receiver restarts, the program logs in again and puts the channel settings back.
#include "core/imagefile.h"
#include "core/messages.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "riavvio.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <tuple>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::Quoted;
using qb::UiHost;

namespace {

// Runs the flash from the dropped file to the closing message. DragDropPanel1FileDropped holds the
// busy state, FlashDroppedFile sorts the file by kind, and FlashImage works through steps 0 to 7.
// The steps share one telnet and one FTP connection, which TempDirAndConnect(0) opens and
// TempDirAndConnect(1) closes, also after an exception. While ew works, the waiting loops read its
// progress from Watch, which must be armed after ew is started. Settings are copied from the
// receiver before ew runs and go back only after a new login to the restarted system.
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

} // namespace

// --- timers ---

void TForm1::Timer1Timer() {
    // One tick counts as one second, since ElapsedText splits the count into minutes and seconds;
    // the times shown are right only while the timer fires every 1000 ms.
    ++ElapsedSeconds;
}

void TForm1::flashtimerTimer() {
    // isHidden reports the label's own flag, so the toggle also works while the page around it is
    // not shown; isVisible would then stay false and the label would never be switched off.
    LB_flash->setVisible(LB_flash->isHidden());
}

// Called on each way out of a flash that has started blinking. The timer stops first, so no later
// tick can hide the line again.
void TForm1::EndBlink() {
    // The line always stays visible after a flash.
    flashtimer->stop();
    LB_flash->setVisible(true);
}

QString TForm1::ElapsedText() const {
    // With ElapsedSeconds at 125 this gives 2 for the minutes (125 / 60) and 5 for the seconds
    // (125 % 60), each followed by its language text.
    return GetStr(40) + " " + QString::number(ElapsedSeconds / 60) + " " + GetStr(41) + " " +
           QString::number(ElapsedSeconds % 60) + " " + GetStr(42);
}

// --- step list ---

void TForm1::StepBegin(QLabel* label, QLabel* image) {
    // Picture 0 marks a running step, 1 a finished one and 2 a failed one. The labels are placed
    // again after each change of style.
    setImageBitmap(image, 0);
    SetLabelStyle(label, true);
    placeStepLabels();
}

void TForm1::StepDone(QLabel* label, QLabel* image) {
    SetLabelStyle(label, false);
    setImageBitmap(image, 1);
    placeStepLabels();
}

// Only the picture changes. The label keeps the style StepBegin gave it, so the step at which the
// flash stopped still stands out.
void TForm1::StepFailed(QLabel* image) {
    setImageBitmap(image, 2);
}

// --- notices on the TV ---

QString TForm1::NoticeCommand(int timeoutSeconds, const QString& body, bool trailingCr) {
    // The URL stands in double quotes because the shell would otherwise read each & as the end of
    // a command. The body goes in as it is, so callers must percent-encode it first.
    return "wget -O /dev/null \"http://" + ReceiverAddress() +
           "/cgi-bin/xmessage?timeout=" + QString::number(timeoutSeconds) +
           "&caption=Quillbarrow&body=" + body + "\"" + (trailingCr ? "\r" : "");
}

// --- drop panel ---

bool TForm1::DragDropPanel1DragOver(QObject* source) {
    // Only rows dragged from the recent list are accepted here; a file from outside the program
    // arrives through the panel's OnFileDropped signal instead.
    return source == LB_recent;
}

void TForm1::DragDropPanel1DragDrop(QObject* /*source*/) {
    // The row is the index into RecentPaths, so the two lists must keep the same order. With no
    // row selected currentRow is -1, which the test below turns away.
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
        UiHost::Beep(16);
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
    FlashImage(filename, name, info.size, info.crc);
}

// --- the flash ---

QString TForm1::EwFailureMessage(const QString& what) const {
    return qb::msg::FlashHalfWritten(what);
}

// ew's failure line for an image cut short on its way.
constexpr const char* kEwImageShort = "IMG TOO SHORT!";

bool TForm1::FollowEw(int untilPhase, int startTarget) {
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
    w.quietLimitMs = EwQuietLimitMs;
    w.sleepMs = 100;
    switch (FollowTool(w)) {
    case ToolEnd::Done:
        return true;
    case ToolEnd::Failed:
        // ew refused an image shorter than its cramfs part, before it erased anything.
        if (Watch.ToolFailure.find(kEwImageShort) != std::string::npos)
            throw WordedError(qb::msg::Detail(qb::msg::FlashImageNotWhole,
                                              "ew: " + ReceiverReason())
                                  .toStdString());
        throw ReceiverError(
            EwFailureMessage("ew stopped: " + ReceiverReason()).toStdString());
    case ToolEnd::PromptEarly:
        throw ReceiverError(EwFailureMessage("ew ended before the image was written.").toStdString());
    case ToolEnd::ConnectionLost:
        // ew goes on without its terminal and restarts the receiver: the caller waits for that.
        EwLostSight = qb::msg::EwLostSight;
        return false;
    case ToolEnd::Quiet:
        // A silent link looks the same as a silent ew; ew goes on either way and restarts the
        // receiver at its end, so the program cannot tell a half write from a whole one here.
        EwLostSight = QString(qb::msg::EwSilent).arg(EwQuietLimitMs / 1000);
        return false;
    }
    return false;
}

void TForm1::WaitRebootAnnouncement(int startTarget) {
    // The settings must go into the restarted system, not into the one still running: ew first
    // says that it restarts the receiver.
    QElapsedTimer clock;
    clock.start();
    while (!Watch.RebootAnnounced) {
        if (!TelnetConnected || !IdTelnet1.Connected()) return; // the restart is under way
        if (Watch.promptReached(startTarget)) throw ReceiverError(qb::msg::FlashNoRestart);
        if (clock.elapsed() > kRebootAnnounceLimitMs) throw ReceiverError(qb::msg::FlashNoRestartAnnounced);
        qb::WaitEvents(100); // the announcement ends it at once
    }
}

TForm1::Restart TForm1::WaitRestartedReceiver() {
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
        if (seenDown) return Restart::Back;
        if (clock.elapsed() >= RestartSeenLimitMs) return Restart::NeverDown;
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
    return Restart::Aborted;
}

void TForm1::FlashImage(const QString& path, const QString& name, qint64 size, qb::CramfsCrc crc) {
    QbDebug("Immagine valida: " + path);
    ElapsedSeconds = 0;
    if (crc == qb::CramfsCrc::Bad) {
        // A hand-patched image may still boot, so the user may go on; the default is not to.
        QbDebug("WARN: immagine danneggiata (CRC)");
        UiHost::Beep(16);
        if (UiHost::MessageBox(BoxKind::Warning, qb::msg::FlashImageDamaged(name),
                               BoxButtons::YesNoDefaultNo) != BoxResult::Yes) {
            QbDebug("WARN: Quillbarrow aborted");
            return;
        }
    }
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
    } catch (const FtpLoginFailed& e) {
        step0Failed();
        throw ReceiverError(qb::msg::Detail(qb::msg::FlashStopped(
                                                e.Lost ? "The connection with the receiver's FTP server "
                                                         "broke during the login."
                                                       : "The receiver's FTP server did not take the login."),
                                            e.Why)
                                .toStdString());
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

    // Until ew starts nothing is changed on the receiver: a failure says so.
    auto beforeErase = [](const QString& what, const std::function<void()>& step) {
        try {
            step();
        } catch (const WordedError&) {
            throw;
        } catch (const std::exception& e) {
            throw ReceiverError(qb::msg::Detail(qb::msg::FlashStopped(what), e.what()).toStdString());
        }
    };

    if (backupFirst) {
        StepBegin(LBL_step_1, IM_step1);
        SetPercento(0);
    }

    // ew and the reboot program it runs at its end.
    beforeErase("The flash tools could not be sent to the receiver.", [&] {
        const QString ew = InstallTool("1", "dt.1", "/tmp/ew");
        QbDebug("OK:  copiato ew");
        if (backupFirst) SetPercento(10);
        const QString rb = InstallTool("2", "dt.2", "/tmp/rb");
        QbDebug("OK:  copiato rb");
        if (backupFirst) SetPercento(20);
        QFile::remove(ew);
        QFile::remove(rb);
    });

    // Step 1: nothing is erased unless the user's settings are safe on the PC.
    QStringList skippedSettings;
    if (backupFirst) {
        try {
            BACKUP_SETTINGS(SettingsSource, PBar_percento, Lab_percento, withTimers);
            skippedSettings = SettingsSkipped;
        } catch (const std::exception& e) {
            StepFailed(IM_step1);
            throw ReceiverError(
                qb::msg::Detail(
                    qb::msg::FlashStopped("The channel settings could not be copied from the receiver, "
                                          "so the flash was stopped; nothing on the receiver was changed."),
                    e.what())
                    .toStdString());
        }
        StepDone(LBL_step_1, IM_step1);
    }

    beforeErase("The notice could not be shown on the TV.", [&] {
        RunCommand(NoticeCommand(360,
                                 qb::PercentEncode(GetStr(47)) + "%20" + qb::PercentEncode(name) +
                                     ".%20%20%20%20" + qb::PercentEncode(GetStr(48)),
                                 true));
    });

    // Step 2: the image.
    StepBegin(LBL_step_2, IM_step2);
    SetPercento(0);
    TransferTotal = size;
    FtpProgress = true;
    QbDebug("Invio l'immagine: " + name);
    try {
        beforeErase("The image could not be sent to the receiver.", [&] {
            try {
                PutChecked(path, "tmp/img");
            } catch (const TransferBroke& e) {
                throw WordedError(qb::msg::Detail(qb::msg::FlashImageNotWhole, e.Why).toStdString());
            }
        });
    } catch (...) {
        FtpProgress = false;
        StepFailed(IM_step2);
        throw;
    }
    FtpProgress = false;
    StepDone(LBL_step_2, IM_step2);
    QbDebug("OK:  immagine inviata");

    // Step 3: the multiboot plugin's boot hooks.
    StepBegin(LBL_step_3, IM_step3);
    beforeErase("The multiboot boot hooks could not be removed.", [&] {
        RunCommand("rm -rf /var/.init");
        RunCommand("rm -rf /var/tmp/init");
    });
    StepDone(LBL_step_3, IM_step3);

    // From here on the receiver's lists may be gone with its flash: whenever they are not put back,
    // the copy on the PC is kept under a name of its own, so the next flash cannot empty it.
    QString keptFolder;
    auto keepLists = [&]() -> QString {
        if (!copySettings) return QString();
        if (keptFolder.isEmpty()) {
            const QString source = QDir::cleanPath(SettingsSource);
            keptFolder = QDir::toNativeSeparators(source);
            if (backupFirst) {
                const QString kept =
                    DataPath("settings " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH.mm.ss"));
                if (QDir().rename(source, kept))
                    keptFolder = QDir::toNativeSeparators(kept);
                else
                    QbDebug("WARN: the settings folder could not be renamed: " + source);
            }
        }
        return keptFolder;
    };
    auto withLists = [&](const QString& message) {
        const QString folder = keepLists();
        return folder.isEmpty() ? message : message + CR + qb::msg::FlashListsKept(folder);
    };
    auto failWithLists = [&](const QString& message, const QString& detail = QString()) {
        QbDebug("***ERROR: " + message);
        throw ReceiverError(qb::msg::Detail(withLists(message), detail).toStdString());
    };

    // Step 4: ew erases.
    SetPercento(0);
    setImageBitmap(IM_step4, 0);
    int ewTarget = 0;
    beforeErase("ew could not be started.", [&] { ewTarget = ShellLine("/tmp/ew"); });
    Watch.armEraseWrite(ewTarget);
    SetLabelStyle(LBL_step_4, true);
    placeStepLabels();
    bool lostDuringWrite = false;
    EwLostSight.clear();
    try {
        lostDuringWrite = !FollowEw(2, ewTarget);
    } catch (const WordedError&) {
        StepFailed(IM_step4); // ew refused the image before it erased: the lists are still there
        throw;
    } catch (const std::exception& e) {
        StepFailed(IM_step4);
        failWithLists(e.what());
    }
    if (lostDuringWrite) {
        StepFailed(IM_step4);
    } else {
        StepDone(LBL_step_4, IM_step4);
        // Step 5: ew writes.
        StepBegin(LBL_step_5, IM_step5);
        try {
            lostDuringWrite = !FollowEw(3, ewTarget);
        } catch (const std::exception& e) {
            StepFailed(IM_step5);
            failWithLists(e.what());
        }
        if (lostDuringWrite) {
            StepFailed(IM_step5);
        } else {
            StepDone(LBL_step_5, IM_step5);
            SetPercento(100);
        }
    }
    const int eraseFailures = Watch.EraseFailures;
    if (lostDuringWrite) QbDebug("***ERROR: connessione persa durante la scrittura: " + EwLostSight);

    QStringList warnings;

    // Step 6: the restart.
    StepBegin(LBL_step_6, IM_step6);
    if (!lostDuringWrite) {
        try {
            WaitRebootAnnouncement(ewTarget);
        } catch (const std::exception& e) {
            StepFailed(IM_step6);
            failWithLists(e.what());
        }
    }
    Watch.EraseWriteWatch = false;
    DropLogins();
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
    const Restart restart = WaitRestartedReceiver();
    WND_RIAVVIO->close();

    QStringList settingsNotSent;
    if (restart != Restart::Aborted) {
        try {
            IdTelnet1.Disconnect(); // the probe connection has not logged in
        } catch (...) {
        }
        TelnetConnected = false;
        if (lostDuringWrite && restart == Restart::NeverDown) {
            // ew may have died with its terminal: nothing says the image is whole.
            StepFailed(IM_step6);
            failWithLists(qb::msg::FlashHalfWritten(EwLostSight == qb::msg::EwLostSight
                                                        ? QString(qb::msg::FlashLostDuringWrite)
                                                        : EwLostSight + " The receiver has not restarted."));
        }
        Settle(kSettlePolls);
        if (TELNETConnect() != 0) {
            StepFailed(IM_step6);
            Timer1->stop();
            EndBlink();
            LB_flash->setText(QString());
            failWithLists(GetStr(35) + " " + IP->text() + CR + GetStr(36));
        }
        bool ftpIn = false;
        QString ftpDetail;
        try {
            ftpIn = FTPConnect();
        } catch (const std::exception& e) {
            ftpDetail = e.what();
        }
        if (!ftpIn) {
            StepFailed(IM_step6);
            failWithLists(qb::msg::FlashFtpLoginFailed, ftpDetail);
        }
        UiHost::Beep(0);
        QbDebug("OK:  Riconnesso");
        StepDone(LBL_step_6, IM_step6);

        // Step 7: the channel settings back, then the closing notice.
        if (copySettings) {
            StepBegin(LBL_step_7, IM_step7);
            try {
                settingsNotSent = RESTORE_SETTINGS(SettingsSource, "/", PBar_percento, Lab_percento,
                                                   HelpLabel, withTimers, false, false);
            } catch (const SettingsNotBack& e) {
                StepFailed(IM_step7);
                failWithLists(qb::msg::FlashListsNotBack(e.NotSent), e.Why);
            } catch (const std::exception& e) {
                StepFailed(IM_step7);
                failWithLists(qb::msg::FlashListsNotBack({}), e.what());
            }
            if (!SettingsWarning.isEmpty()) warnings << "Warning: " + SettingsWarning;
        }
        if (!skippedSettings.isEmpty()) warnings << "Detail: " + qb::msg::SettingsSkipped(skippedSettings);
        Timer1->stop();
        try {
            RunCommand(NoticeCommand(
                10,
                qb::PercentEncode(GetStr(49)) + "%20" + QString::number(ElapsedSeconds / 60) + "%20" +
                    qb::PercentEncode(GetStr(50)) + "%20" + QString::number(ElapsedSeconds % 60) + "%20" +
                    qb::PercentEncode(GetStr(51)),
                false));
        } catch (const std::exception& e) {
            // The flash is done: a notice that cannot be shown is worth a warning only.
            QbDebug(QString("WARN: ") + e.what());
            warnings << qb::msg::FlashNoticeFailed;
        }
        if (copySettings) {
            if (settingsNotSent.isEmpty())
                StepDone(LBL_step_7, IM_step7);
            else
                StepFailed(IM_step7);
        }
    } else if (copySettings) {
        warnings << withLists(qb::msg::FlashListsNotPutBack);
    }

    // The end message, also after the user gave up waiting for the receiver.
    Timer1->stop();
    EndBlink();
    const QString time = ElapsedText();
    SetCaption(LB_flash, time);
    QbDebug(time);
    // A write the program could not follow to its end is not reported as written.
    QString message;
    if (!lostDuringWrite)
        message = GetStr(43) + " " + Quoted(name) + " " + GetStr(44) + CR + time;
    else if (restart == Restart::Aborted)
        message = qb::msg::FlashEndUnseen(EwLostSight, false) + CR + time;
    else if (EwLostSight == qb::msg::EwLostSight)
        message = QString(qb::msg::FlashLostDuringWriteWarning) + CR + time;
    else
        message = qb::msg::FlashEndUnseen(EwLostSight) + CR + time;
    if (eraseFailures > 0)
        message += CR + CR + "Warning: ew could not erase " + QString::number(eraseFailures) +
                   (eraseFailures == 1 ? " flash block" : " flash blocks") + " (\"*** MTD ERASE FAILURE!\").";
    if (!settingsNotSent.isEmpty())
        message += CR + CR + "Warning: " + withLists(NotSentText(settingsNotSent));
    for (const QString& w : warnings)
        message += CR + CR + w;
    UiHost::Beep(0);
    UiHost::MessageBox(lostDuringWrite ? BoxKind::Warning : BoxKind::Information, message);
}

// --- wiring ---

void TForm1::ConnectFlashHandlers() {
    connect(Timer1, &QTimer::timeout, this, qb::Guarded([this] { Timer1Timer(); }));
    connect(flashtimer, &QTimer::timeout, this, qb::Guarded([this] { flashtimerTimer(); }));
    // Assigned as a function, not connected as a signal, because the panel needs the answer
    // whether it may accept the drag.
    DragDropPanel1->OnDragOver = [this](QObject* source) { return DragDropPanel1DragOver(source); };
    connect(DragDropPanel1, &TDragDropPanel::OnFileDropped, this, [this](const QString& filename) {
        // An exception must not leave a slot and run into Qt's event loop, so each handler is
        // called through the guard.
        qb::RunGuarded([&] { DragDropPanel1FileDropped(filename); });
    });
    connect(DragDropPanel1, &TDragDropPanel::OnDragDrop, this,
            [this](QObject* source) { qb::RunGuarded([&] { DragDropPanel1DragDrop(source); }); });
}
