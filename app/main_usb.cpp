// The plugin and USB stick page and the restarts of the configuration page: mounting and
// formatting the stick, removing the plugin with every image, the soft and the hard restart.
#include "core/messages.h"
#include "core/textutil.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "simplewait.h"
#include "wait.h"

#include <QElapsedTimer>

using qb::BoxButtons;
using qb::BoxKind;
using qb::BoxResult;
using qb::UiHost;

namespace {

const QString kUsbDisc = QStringLiteral("/dev/scsi/host0/bus0/target0/lun0/disc");
const QString kUsbPart1 = QStringLiteral("/dev/scsi/host0/bus0/target0/lun0/part1");

void simpleWaitLine(const QString& text) {
    if (SimpleWaitForm) SimpleWaitForm->LBL_simplewait->setText(text);
    qb::ProcessMessages();
}

void closeSimpleWait() {
    if (SimpleWaitForm) SimpleWaitForm->close();
}

} // namespace

// --- shared waits ---

std::optional<int> TForm1::CheckedWithin(const QString& command, int limitMs,
                                         const std::function<void(int)>& arm) {
    const int target = ShellLine(command, true);
    Watch.armExitStatus(target);
    Watch.ToolFailure.clear();
    if (arm) arm(target);
    bool back = false;
    try {
        back = PollUntil([&] { return Watch.promptReached(target); }, limitMs, 10);
    } catch (...) {
        Watch.MkfsStep = 0;
        Watch.SfdiskStep = 0;
        throw;
    }
    if (!back) {
        // A question answered later would go to whatever runs then.
        Watch.MkfsStep = 0;
        Watch.SfdiskStep = 0;
        GiveUpShell(command);
        return std::nullopt;
    }
    if (Watch.ExitStatus < 0)
        throw ReceiverError(
            QString("The receiver did not report how this command ended: %1").arg(command).toStdString());
    QbDebug(QString("OK:  exit status %1: %2").arg(Watch.ExitStatus).arg(command));
    return Watch.ExitStatus;
}

QStringList TForm1::StickMountedAt() {
    // By device numbers, not names: a 2.6 kernel lists the stick as /dev/sda1 where the devfs
    // path is used here. Every partition of the device counts (16 minors to a SCSI disk).
    const QString line =
        "( set -- $(stat -L -c '%t %T' " + qb::ShellQuote(kUsbDisc) +
        ") && [ $# -eq 2 ] && while read s m r; do case \"$s\" in /*) [ -b \"$s\" ] && set -- $1 $2 "
        "$(stat -L -c '%t %T' \"$s\") && [ $# -eq 4 ] && [ \"$3\" = \"$1\" ] && "
        "[ $((0x$4 / 16)) -eq $((0x$2 / 16)) ] && echo \"" +
        kMountedTag + " $s $m\"; set -- $1 $2 ;; esac; done < /proc/mounts )";
    const std::optional<int> rc = CheckedWithin(line, MountLimitMs, [this](int t) { Watch.armCapture(t); });
    if (!rc || *rc != 0) throw WordedError(qb::msg::FormatMountsUnknown);
    QStringList mounted;
    for (const std::string& l : Watch.Captured) {
        const QString text = QString::fromLatin1(l.c_str()).trimmed();
        if (text.startsWith(QString(kMountedTag) + " "))
            mounted << text.section(' ', 1, 1) + " on " + text.section(' ', 2, 2);
    }
    return mounted;
}

bool TForm1::ShellAnswers(int limitMs) {
    const int target = ShellLine("echo alive");
    return PollUntil([&] { return Watch.promptReached(target); }, limitMs, 10);
}

// A restart's end: the connection closed, then its error or, when it was asked for, its notice.
// The box comes after the close (so too for the format and the plugin install): a box left open
// while the receiver goes down would keep a dead connection and the window disabled behind it.
void TForm1::RestartEnd(const QString& failure, const QString& notice, const QString& warning) {
    TempDirAndConnect(1);
    // After a restart the receiver may run another image, from the other device: what the
    // detection found no longer holds (also after a failure: the request may have gone out).
    ResetMOUNTPOINT();
    RunningImage = 0;
    if (!failure.isEmpty()) {
        QbDebug("***ERROR: " + failure);
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, failure);
    } else if (!warning.isEmpty()) {
        QbDebug("WARN: " + warning.section('\n', 0, 0));
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Warning, warning);
    } else if (!notice.isEmpty()) {
        QbDebug("OK:  " + notice.section('\n', 0, 0));
        UiHost::Beep(0);
        UiHost::MessageBox(BoxKind::Information, notice);
    }
}

void TForm1::ConfirmRestart(int windowMs, bool& restarted, QString& failure, QString& warning) {
    // A restart ends every session of the receiver: an FTP session that goes on answering through
    // the whole window means the request never arrived (only the shell's connection broke).
    QElapsedTimer clock;
    clock.start();
    const int replyTimeout = IdFTP1.ReplyTimeoutSec;
    IdFTP1.ReplyTimeoutSec = std::max(1, std::min(replyTimeout, windowMs / 1000));
    bool ftpStands = IdFTP1.Connected();
    while (ftpStands && clock.elapsed() < windowMs) {
        try {
            IdFTP1.Noop();
        } catch (const std::exception&) {
            ftpStands = false;
            break;
        }
        const qint64 pause = clock.elapsed() + 500;
        while (clock.elapsed() < pause)
            qb::WaitEvents(50);
    }
    IdFTP1.ReplyTimeoutSec = replyTimeout;
    if (ftpStands) {
        QbDebug("WARN: the receiver's FTP session still answers after the restart request");
        failure = qb::msg::RestartRequestLost;
        return;
    }
    // Its sessions are gone: down, or already back (a port that speaks), unless the link itself is
    // what went quiet (a port that takes connections and says nothing).
    const qb::PortProbe probe = qb::ProbeTelnetPort(ReceiverAddress(), IdTelnet1.Port, kRestartProbeMs);
    if (probe != qb::PortProbe::Silent) {
        restarted = true;
        return;
    }
    QbDebug("WARN: the receiver's telnet port takes connections but says nothing after the restart request");
    warning = qb::msg::RestartUnseen;
}

// --- hard reboot ---

void TForm1::SpeedButton1Click() {
    if (qb::OperationBusy::active()) return;
    qb::BusyScope busy;
    if (UiHost::MessageBox(BoxKind::Confirmation, GetStr(166), BoxButtons::YesNo) == BoxResult::Yes)
        RIAVVIA();
}

void TForm1::RIAVVIA() {
    QString failure;
    bool restarting = false;
    bool lostSight = false; // the connection broke or went silent at the request
    bool connected = false;
    try {
        connected = TempDirAndConnect(0);
    } catch (const std::exception& e) {
        failure = FailureText(e, qb::msg::RebootNotStarted);
    }
    if (connected) {
        try {
            InstallTool("2", "dt.2", "/tmp/rb");
            // rb's reset cuts the power: the connection goes silent or drops, and the marker
            // never comes. Its failure lines come with its exit status 1 or 2.
            try {
                const std::optional<int> rc = CheckedWithin("./tmp/rb", RebootSettleMs + RebootProbeMs);
                if (rc && *rc != 0) {
                    failure = QString(qb::msg::RebootToolFailed).arg(*rc);
                } else if (rc) {
                    // rb returned: the receiver must be gone a moment later.
                    PollUntil([] { return false; }, RebootSettleMs, 10);
                    bool answers = false;
                    try {
                        answers = ShellAnswers(RebootProbeMs);
                    } catch (const qb::TelnetError&) {
                        // The connection closed before the probe went out: the receiver went down.
                    }
                    if (answers)
                        failure = qb::msg::RebootStillAnswers;
                    else
                        restarting = true;
                } else {
                    lostSight = true; // silent: rb's reset, or a link gone dead
                }
            } catch (const ConnectionLost&) {
                lostSight = true;
            }
        } catch (const std::exception& e) {
            failure = FailureText(e, qb::msg::RebootNotStarted);
        }
    }
    QString warning;
    if (lostSight) ConfirmRestart(RebootSettleMs + RebootProbeMs, restarting, failure, warning);
    RestartEnd(failure, restarting ? GetStr(145) : QString(), warning);
}

// --- soft restart ---

void TForm1::SpeedButton2Click() {
    if (qb::OperationBusy::active()) return;
    qb::BusyScope busy;
    if (UiHost::MessageBox(BoxKind::Confirmation, GetStr(166), BoxButtons::YesNo) == BoxResult::Yes)
        RIAVVIASOFT();
}

void TForm1::RIAVVIASOFT() {
    QString failure;
    bool requested = false;
    bool lostSight = false; // the connection broke or went silent at the request
    bool connected = false;
    try {
        connected = TempDirAndConnect(0);
    } catch (const std::exception& e) {
        failure = FailureText(e, qb::msg::SoftRestartNotSent);
    }
    if (connected) {
        try {
            const QString url = "http://" + ReceiverAddress() + "/cgi-bin/admin?command=reboot";
            try {
                const std::optional<int> rc =
                    CheckedWithin("wget -O /dev/null " + qb::ShellQuote(url), RestartRequestLimitMs);
                // Silent or gone: the restart is under way. A refusal only from a shell that
                // still answers.
                if (rc && *rc != 0 && ShellAnswers(RebootProbeMs))
                    failure = QString(qb::msg::SoftRestartRefused).arg(*rc);
                else if (rc)
                    requested = true;
                else
                    lostSight = true;
            } catch (const ConnectionLost&) {
                lostSight = true;
            }
        } catch (const std::exception& e) {
            failure = FailureText(e, qb::msg::SoftRestartNotSent);
        }
    }
    qb::ProcessMessages();
    QString warning;
    if (lostSight) ConfirmRestart(RestartRequestLimitMs, requested, failure, warning);
    RestartEnd(failure, requested ? GetStr(167) + CR + GetStr(168) : QString(), warning);
}

// --- mounting the stick ---

void TForm1::MountUsbStickClick() {
    if (qb::OperationBusy::active()) return;
    qb::BusyScope busy;
    QString r = "***";
    QString failure;
    if (SimpleWaitForm) SimpleWaitForm->ShowLine(GetStr(173));
    bool connected = false;
    try {
        // A connection that could not be made has told why in its own box.
        connected = TempDirAndConnect(0);
        if (connected) r = MOUNT_USB_STICK(true);
    } catch (const std::exception& e) {
        failure = FailureText(e, GetStr(170) + CR + qb::msg::MountInterrupted);
        r = "***";
    }
    closeSimpleWait();
    TempDirAndConnect(1);
    if (!connected && failure.isEmpty()) return;
    if (r == "***") {
        if (!failure.isEmpty()) QbDebug("***ERROR: " + failure);
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, failure.isEmpty() ? GetStr(170) : failure);
    } else {
        UiHost::Beep(0);
        UiHost::MessageBox(BoxKind::Information, GetStr(169) + " (" + r + ").");
    }
}

// --- formatting the stick ---

void TForm1::FormatUsbStickClick() {
    if (qb::OperationBusy::active()) return;
    qb::BusyScope busy;
    const QString refusal = GetStr(177) + CR + GetStr(178) + CR + CR + GetStr(179);
    if (RunningImage != 0 && MountPoint == "/mnt/usb") {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, refusal);
        return;
    }
    if (UiHost::MessageBox(BoxKind::Confirmation,
                           GetStr(172) + CR + CR + QString(qb::msg::FormatLosesAll).arg(kUsbDisc),
                           BoxButtons::YesNoDefaultNo) != BoxResult::Yes)
        return;
    // The choice gets the button's own caption as its title, not whatever the window showed last.
    if (WAITform) WAITform->setWindowTitle(GetStr(80));
    const bool part1 = WaitAskDevice(GetStr(109) + ":") == 1;
    const QString node = part1 ? kUsbPart1 : kUsbDisc;

    if (SimpleWaitForm) SimpleWaitForm->ShowLine(GetStr(173));
    enum class End { None, Refused, NoStick, Formatted, NotMounted } end = End::None;
    qint64 formattedFreeKb = 0; // the new file system's room, for the end box only
    QString failure;
    QString d;
    bool erasing = false; // from dd on the stick holds nothing usable until the format is through
    try {
        if (TempDirAndConnect(0)) {
            // A multiboot image that runs from the stick (or from a set not yet detected) would
            // lose its own system under it.
            listOrThrow(QString());
            if (RemoteListHas("Image.info") && MountPoint != "/hdd") {
                end = End::Refused;
            } else {
                const QString prefix = "Format Usb Stick: ";
                simpleWaitLine(prefix + "umount");
                SMONTA_USB_STICK();

                simpleWaitLine(prefix + "verify");
                Watch.armLs(ShellLine("ls " + kUsbDisc));
                try {
                    WaitUntil([this] { return Watch.LsWait == 0; }, MountLimitMs, 10, "ls");
                } catch (...) {
                    Watch.LsWait = 0;
                    throw;
                }
                if (Watch.NoUsbDevice != 0) {
                    end = End::NoStick;
                } else {
                    // dd zeroes the start of the whole device: nothing of it may stay mounted
                    // anywhere (a stick the receiver also mounted as /hdd, a partition the umount
                    // left busy).
                    const QStringList still = StickMountedAt();
                    if (!still.isEmpty())
                        throw WordedError(
                            QString(qb::msg::FormatStillMounted).arg(still.join(", ")).toStdString());

                    auto step = [&](const QString& name, const QString& command,
                                    const std::function<void(int)>& arm) {
                        const std::optional<int> rc = CheckedWithin(command, FormatStepLimitMs, arm);
                        if (!rc)
                            throw WordedError(QString(qb::msg::FormatStepSilent)
                                                  .arg(name)
                                                  .arg(std::max(1, FormatStepLimitMs / 60000))
                                                  .toStdString());
                        if (*rc != 0)
                            throw WordedError(
                                qb::msg::Detail(QString(qb::msg::FormatStepFailed).arg(name).arg(*rc),
                                                ReceiverReason())
                                    .toStdString());
                    };
                    simpleWaitLine(prefix + "erasing");
                    // From here the set on the stick is gone: no list operation may write for it.
                    if (MountPoint == "/mnt/usb") ResetMOUNTPOINT();
                    erasing = true;
                    step("dd (erasing)", "dd if=/dev/zero of=" + kUsbDisc + " count=512", {});
                    if (part1) {
                        simpleWaitLine(prefix + "partitioning");
                        step("sfdisk (partitioning)", "sfdisk " + kUsbDisc,
                             [this](int t) { Watch.armSfdisk(t); });
                    }
                    simpleWaitLine(prefix + "formatting");
                    step("mkfs.ext3 (formatting)", "mkfs.ext3 -q " + node,
                         [this](int t) { Watch.armMkfs(t); });
                    simpleWaitLine(prefix + "mounting");
                    d = MOUNT_USB_STICK(true);
                    if (d == "***") {
                        end = End::NotMounted;
                    } else {
                        const QString s = MB_FREE_SPACE("/mnt/usb");
                        if (s.isEmpty())
                            throw WordedError(QString(qb::msg::FormatNoFreeSpace).arg(d).toStdString());
                        formattedFreeKb = s.trimmed().toLongLong();
                        end = End::Formatted;
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        failure = FailureText(e, erasing ? qb::msg::FormatInterrupted : qb::msg::FormatNotStarted);
    }
    closeSimpleWait();
    TempDirAndConnect(1);
    if (!failure.isEmpty()) {
        QbDebug("***ERROR: " + failure);
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, failure);
        return;
    }
    switch (end) {
    case End::Refused:
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, refusal);
        break;
    case End::NoStick:
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, GetStr(176));
        break;
    case End::NotMounted:
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, GetStr(175));
        break;
    case End::Formatted:
        UiHost::Beep(0);
        UiHost::MessageBox(BoxKind::Information, GetStr(174) + " (" + d + ")." + CR + GetStr(75) + " " +
                                                     QString::number(formattedFreeKb) + " Kbytes");
        break;
    case End::None:
        break;
    }
}

// --- removing the plugin ---

void TForm1::RemoveBootcarrelClick() {
    if (qb::OperationBusy::active()) return;
    qb::BusyScope busy;
    if (RunningImage != 0) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, GetStr(147) + CR + GetStr(148));
        return;
    }
    // Only a detected device's folders are removed: never "rm -rf /image" from an empty one.
    if (MountPoint != "/mnt/usb" && MountPoint != "/hdd") {
        UiHost::MessageBox(BoxKind::Warning, GetStr(134));
        return;
    }
    if (UiHost::MessageBox(BoxKind::Confirmation, GetStr(136) + CR + GetStr(137), BoxButtons::YesNoDefaultNo) !=
        BoxResult::Yes)
        return;
    if (SimpleWaitForm) SimpleWaitForm->ShowLine(GetStr(146));
    QString failure;
    bool refused = false;
    int removed = -1; // rm lines sent; -1 before the first
    try {
        if (!TempDirAndConnect(0)) {
            closeSimpleWait();
        } else if (RootImageInfoLine()) {
            // A multiboot image runs now (a restart since the detection may have started one):
            // removing the set would pull its own system away.
            refused = true;
        } else {
            const QStringList commands = {
                "rm -rf /var/.init",
                "rm -rf /var/tmp/init",
                "rm -rf " + qb::ShellQuote(MountPoint + "/image"),
                "rm -rf " + qb::ShellQuote(MountPoint + "/tools"),
                "rm -rf /var/tuxbox/plugins/flash_*.*", // the shell expands it
                "rm -rf /var/etc/menu",
                "rm -rf /var/etc/go",
            };
            for (const QString& c : commands) {
                removed = std::max(removed, 0);
                ResetMOUNTPOINT(); // part of the set may be gone from here on
                // The image folders and the tools may hold thousands of files on a slow stick.
                const int rc = RunChecked(c, c.contains(MountPoint) ? Span::Long : Span::Short);
                if (rc != 0)
                    throw WordedError(QString(qb::msg::PluginRemoveFailed).arg(c).arg(rc).toStdString());
                ++removed;
            }
            InstallTool("2", "dt.2", "/tmp/rb");
            closeSimpleWait();
            UiHost::MessageBox(BoxKind::Confirmation, GetStr(149) + CR + GetStr(150) + CR + GetStr(151));
            ShellLine("./tmp/rb");
            ResetMOUNTPOINT();
            qb::ProcessMessages();
            qb::SleepMs(500);
            // On a slow link the line may still be on its way: closing now would end the shell
            // before rb ran. rb's restart drops the connection.
            try {
                PollUntil([] { return false; }, RebootSettleMs, 10);
            } catch (const ConnectionLost&) {
            }
        }
    } catch (const std::exception& e) {
        failure = FailureText(e, removed < 0    ? qb::msg::PluginRemoveNotStarted
                                 : removed == 7 ? qb::msg::PluginRemovedNoRestart
                                                : qb::msg::PluginRemoveInterrupted);
    }
    closeSimpleWait();
    TempDirAndConnect(1);
    if (!failure.isEmpty()) {
        QbDebug("***ERROR: " + failure);
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, failure);
    } else if (refused) {
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, GetStr(147) + CR + GetStr(148));
    }
}

// --- wiring ---

void TForm1::ConnectUsbHandlers() {
    connect(SpeedButton1, &QPushButton::clicked, this, qb::Guarded([this] { SpeedButton1Click(); }));
    connect(SpeedButton2, &QPushButton::clicked, this, qb::Guarded([this] { SpeedButton2Click(); }));
    connect(MountUsbStick, &QPushButton::clicked, this, qb::Guarded([this] { MountUsbStickClick(); }));
    connect(FormatUsbStick, &QPushButton::clicked, this, qb::Guarded([this] { FormatUsbStickClick(); }));
    connect(RemoveBootcarrel, &QPushButton::clicked, this, qb::Guarded([this] { RemoveBootcarrelClick(); }));
}
