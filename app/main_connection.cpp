// The receiver connection: local temporary folder, telnet and FTP logins, transfer progress,
// remote listings, free space and the carried tools.
#include "core/dfline.h"
#include "core/messages.h"
#include "core/tempfolder.h"
#include "core/textutil.h"
#include "latin1input.h"
#include "main.h"
#include "platform/pump.h"
#include "platform/resources.h"
#include "platform/uihost.h"
#include "receivererror.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QProgressBar>
#include <QRegularExpression>

#include <algorithm>

using qb::BoxButtons;
using qb::BoxKind;
using qb::UiHost;

// Accepts a dotted IPv4 address or a host name of at most 253 characters that starts with a letter
// or digit. An IPv6 literal such as "fe80::1" parses as an address but fails the protocol test,
// and its colons fail the pattern, so it throws.
QString TForm1::ReceiverAddress() const {
    const QString text = IP->text().trimmed();
    QHostAddress address;
    const bool literal = address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
    static const QRegularExpression hostName("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$");
    if (!literal && !hostName.match(text).hasMatch())
        throw ReceiverError(("\"" + text + "\" is not a receiver address.").toStdString());
    return text;
}

void TForm1::InitFtp() {
    // What the user types here travels to the receiver, which reads Latin-1 only.
    qb::AcceptLatin1Only(IP, "receiver address");
    qb::AcceptLatin1Only(Login, "login name");
    qb::AcceptLatin1Only(Password, "password");
    connect(
        &IdFTP1, &qb::FtpClient::OnConnected, this, [this] { IdFTP1Connected(); }, Qt::DirectConnection);
    connect(
        &IdFTP1, &qb::FtpClient::OnDisconnected, this, [this] { IdFTP1Disconnected(); },
        Qt::DirectConnection);
    connect(
        &IdFTP1, &qb::FtpClient::OnWork, this, [this](qint64 count) { IdFTP1Work(count); },
        Qt::DirectConnection);
    FtpKeepAlive = new QTimer(this);
    FtpKeepAlive->setInterval(1000);
    connect(FtpKeepAlive, &QTimer::timeout, this, [this] { FtpKeepAliveTimer(); });
    FtpKeepAlive->start();
}

void TForm1::FtpKeepAliveTimer() {
    // Only between calls: a call's own waits run this timer too.
    if (!IdFTP1.Connected() || IdFTP1.Busy() || IdFTP1.IdleMs() < FtpKeepAliveMs) return;
    try {
        IdFTP1.Noop();
    } catch (const std::exception& e) {
        // The next FTP call reports a lost session; nothing to do here.
        QbDebug(QString("WARN: FTP keepalive: ") + e.what());
    }
}

bool TForm1::TempDirAndConnect(int mode) {
    if (mode == 0) {
        TEMP_DIR(true);
        // Values read from the INI file never went through the boxes' check.
        if (!qb::IsLatin1(Login->text()) || !qb::IsLatin1(Password->text())) {
            UiHost::Beep(16);
            UiHost::MessageBox(BoxKind::Error, qb::msg::LoginNotLatin1);
            return false;
        }
        const int r = TELNETConnect();
        if (r == 0) {
            try {
                FTPConnect();
            } catch (const std::exception& e) {
                // Leave nothing half open: the next operation starts from a clean state.
                CloseConnection();
                // No refusing reply (or the server closing) means the connection broke or went
                // silent: that is not the login name's or the password's fault.
                const auto* ftp = dynamic_cast<const qb::FtpError*>(&e);
                const bool lost = ftp && (ftp->ReplyCode() < 400 || ftp->ReplyCode() == 421);
                throw FtpLoginFailed(e.what(), lost);
            }
            setEnabled(false);
            return true;
        }
        QString text;
        if (r == 1)
            text = GetStr(33) + " " + IP->text() + CR + GetStr(37);
        else if (r == 4)
            text = QString(qb::msg::LoginConnectionLost) + CR + "(" + IP->text() + ")";
        else if (r == 3)
            text = GetStr(33) + " " + IP->text() + CR + qb::msg::LoginNotFinished + CR + GetStr(37);
        else
            text = GetStr(33) + " " + IP->text() + CR + GetStr(34) + CR + GetStr(37);
        if (QuietDetect) {
            QbDebug("***ERROR: " + text);
            return false;
        }
        UiHost::Beep(16);
        UiHost::MessageBox(BoxKind::Error, text);
        return false;
    }
    CloseConnection();
    return true;
}

void TForm1::DropLogins() {
    try {
        IdFTP1.Quit();
    } catch (...) {
    }
    try {
        IdTelnet1.Disconnect();
    } catch (...) {
    }
}

void TForm1::CloseConnection() {
    // Never throws, always gives the window back.
    try {
        IdTelnet1.Disconnect();
    } catch (...) {
    }
    TelnetConnected = false;
    try {
        IdFTP1.Quit();
    } catch (...) {
    }
    FtpConnected = false;
    ToolHoldsShell = false;
    try {
        TEMP_DIR(false);
    } catch (...) {
    }
    setEnabled(true);
}

bool TForm1::TEMP_DIR(bool create) {
    if (create) {
        bool made = false;
        if (!qb::CreateLocalTempFolder(TempFolder, nullptr, &made)) {
            UiHost::Beep(16);
            UiHost::MessageBox(BoxKind::Error, GetStr(114) + CR + GetStr(115) + CR + GetStr(116));
            QbDebug("***ERROR: TMPDIR non creata!");
            return false;
        }
        // A connection starts with an empty folder, so no file of an earlier run is taken for ours;
        // one made just now is empty already.
        if (!made) qb::EmptyLocalTempFolder(TempFolder);
        return true;
    }
    qb::RemoveLocalTempFolder(TempFolder);
    return true;
}

bool TForm1::FTPConnect() {
    FtpConnected = false;
    IdFTP1.Host = ReceiverAddress();
    IdFTP1.Username = Login->text();
    IdFTP1.Password = Password->text();
    IdFTP1.Port = 21;
    IdFTP1.Connect();
    // Relative paths (the flash image's "tmp/img") count from the root: a server whose login folder
    // is another one is moved there first.
    QString folder = IdFTP1.LoginFolder();
    if (folder.isEmpty()) {
        try {
            folder = IdFTP1.RetrieveCurrentDir();
        } catch (const qb::FtpError& e) {
            QbDebug(QString("WARN: the FTP server did not name its folder: ") + e.what());
        }
    }
    if (folder != "/") {
        try {
            IdFTP1.ChangeDir("/");
        } catch (const qb::FtpError& e) {
            throw ReceiverError(qb::msg::Detail(qb::msg::FtpRootRefused, e.what()).toStdString());
        }
        QbDebug("OK:  FTP login folder " + (folder.isEmpty() ? QString("unknown") : "\"" + folder + "\"") +
                ", changed to \"/\"");
    }
    for (int i = 0; i < 20 && !FtpConnected; ++i) {
        qb::SleepMs(100);
        qb::ProcessMessages();
    }
    return FtpConnected;
}

void TForm1::IdFTP1Connected() {
    FtpConnected = true;
}
void TForm1::IdFTP1Disconnected() {
    FtpConnected = false;
}

int TForm1::TransferPercent(qint64 count, qint64 total) {
    if (total <= 0) return count > 0 ? 100 : 0;
    if (count < 0) count = 0;
    // Rounded up, like the share done; 64-bit so large files stay right.
    qint64 pct = 100 - ((total - count) * 100) / total;
    return int(qBound(qint64(0), pct, qint64(100)));
}

QString TForm1::GroupedNumber(double value) {
    const qint64 rounded = qRound64(value);
    if (rounded == 0) return QString(); // the picture "#,##" shows nothing for zero
    return QLocale::system().toString(rounded);
}

namespace {
// QProgressBar paints itself at once on every visible change, and the transfer calls in here many
// times a second: the bar is painted with the next events, which the transfer's own wait handles
// every few milliseconds.
void SetBarLater(QProgressBar* bar, int value) {
    const bool updates = bar->updatesEnabled();
    bar->setUpdatesEnabled(false);
    bar->setValue(qBound(0, value, 100));
    bar->setUpdatesEnabled(updates);
    if (updates) bar->update();
}
} // namespace

void TForm1::IdFTP1Work(qint64 count) {
    if (!FtpProgress) return;
    const int pct = TransferPercent(count, TransferTotal);
    if (SB_Multiboot->isChecked()) {
        if (Watch.MbTransferPhase > 0) {
            if (WAITform) SetBarLater(WAITform->GA, pct);
        } else {
            MB_LB_percento->setText(QString::number(pct) + " %");
            SetBarLater(MB_PBar_percento, pct);
            LBL_MB_transf->setText("(" + GroupedNumber(double(count) / 1024.0) + " Kb)");
        }
    } else if (Watch.FlashBackupPhase > 0 || Watch.FlashRestorePhase > 0) {
        if (WAITform) SetBarLater(WAITform->GA, pct);
    } else {
        Lab_percento->setText(QString::number(pct) + " %");
        SetBarLater(PBar_percento, pct);
        LBL_step_2B->setText("(" + GroupedNumber(double(count)) + " " + GetStr(117) + ")");
    }
}

void TForm1::SetPercento(int n) {
    n = qBound(0, n, 100);
    Lab_percento->setText(QString::number(n) + " %");
    PBar_percento->setValue(n);
    // Pending events run here, so other handlers may have changed the form's state by the time
    // this returns.
    qb::ProcessMessages();
}

void TForm1::MB_SetPercento(int n) {
    n = qBound(0, n, 100);
    MB_LB_percento->setText(QString::number(n) + " %");
    MB_PBar_percento->setValue(n);
    qb::ProcessMessages();
}

bool TForm1::SafeRemoteName(const QString& name) {
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\') ||
        name.contains(".."))
        return false;
    for (QChar c : name)
        if (c.unicode() < 32 || c.unicode() == 127) return false;
    return true;
}

void TForm1::GetRemoteDirLIST(const QString& path) {
    RemoteList.clear();
    RemoteListFailed = false;
    RemoteListTooLong = false;
    QString previous;
    bool changed = false;
    bool absent = false; // the folder is not there: an empty listing is the answer
    try {
        QStringList names;
        if (!path.isEmpty()) {
            previous = IdFTP1.RetrieveCurrentDir();
            try {
                IdFTP1.ChangeDir(path);
            } catch (const qb::FtpError&) {
                // FTP refuses a folder that is not there and one it will not enter alike; only the
                // first is an empty listing. The shell tells them apart.
                if (IdFTP1.Connected()) {
                    try {
                        absent = RunChecked("test -d " + qb::ShellQuote(path)) != 0;
                    } catch (...) {
                    }
                }
                throw;
            }
            changed = true;
            qb::SleepMs(100);
        }
        names = IdFTP1.List(".");
        for (const QString& n : names)
            if (SafeRemoteName(n)) RemoteList << n;
    } catch (const qb::FtpError& e) {
        QbDebug(QString("WARN: listing of ") + path + " failed: " + e.what());
        RemoteListTooLong = e.PassedBound();
        if (!absent) RemoteListFailed = true;
    } catch (const std::exception& e) {
        QbDebug(QString("WARN: listing of ") + path + " failed: " + e.what());
        // Anything but a folder that is not there leaves nothing known about it.
        if (!absent) RemoteListFailed = true;
    }
    if (!IdFTP1.Connected()) RemoteListFailed = true;
    // Back to where we were even when the listing failed: later relative paths depend on it.
    if (changed) {
        try {
            IdFTP1.ChangeDir(previous);
        } catch (const std::exception& e) {
            QbDebug(QString("WARN: could not return to ") + previous + ": " + e.what());
            RemoteListFailed = true; // what is listed next would be another folder
        }
    }
}

bool TForm1::RemoteListHas(const QString& name) const {
    return RemoteList.contains(name, Qt::CaseInsensitive);
}

QString TForm1::MB_FREE_SPACE(const QString& path) {
    try {
        Watch.armDf(path.toLatin1().toStdString(), ShellLine("df"));
        WaitUntil([this] { return Watch.DfState <= 0; }, QueryLimitMs, 1, "df");
        if (Watch.DfState != 0) return QString();
        auto field = qb::DfAvailableField(Watch.DfLine);
        if (!field) return QString();
        // FreeSpaceKb is the room of the multiboot device only: a query of the other device (the
        // backups look at both) must not make the next install measure against the wrong one.
        if (path == MountPoint) FreeSpaceKb = QString::fromStdString(*field).trimmed().toLongLong();
        return QString::fromStdString(*field);
    } catch (const std::exception& e) {
        // A connection lost or silent is not an unknown free space (that is df's answer without the
        // line): the operation cannot go on, and says why.
        Watch.DfState = 0;
        QbDebug(QString("WARN: free space of ") + path + " not read: " + e.what());
        throw;
    }
}

QString TForm1::InstallTool(const QString& resource, const QString& localName, const QString& remotePath) {
    const QString local = QDir(TempFolder).filePath(localName);
    const QByteArray tool = qb::CarriedTool(resource);
    // A copy cut off by a full disk must never reach the receiver, where it would be run: the write,
    // its flush and the close all count.
    QFile f(local);
    bool saved =
        f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(tool) == tool.size() && f.flush();
    f.close();
    saved = saved && f.error() == QFileDevice::NoError;
    if (!saved) {
        const QString why = f.errorString();
        QFile::remove(local);
        throw ReceiverError(qb::msg::Detail(QString(qb::msg::ToolNotSaved).arg(local), why).toStdString());
    }
    ClearWriteTargets({remotePath}); // STOR follows a link
    try {
        PutChecked(local, remotePath);
    } catch (const TransferBroke& e) {
        throw ReceiverError(
            qb::msg::Detail(QString(qb::msg::ToolCutOff).arg(remotePath), e.Why).toStdString());
    }
    ChmodExecutable(remotePath);
    return local;
}

namespace {
// The receiver's path of an FTP path, for the shell: a relative one counts from the FTP folder.
QString ShellPathOf(qb::FtpClient& ftp, const QString& remote) {
    if (remote.startsWith('/')) return remote;
    QString folder = ftp.RetrieveCurrentDir();
    if (!folder.endsWith('/')) folder += '/';
    return folder + remote;
}
} // namespace

qint64 TForm1::ReceiverFileSize(const QString& remote) {
    const qint64 size = IdFTP1.Size(remote);
    if (size >= 0 || ToolHoldsShell) return size;
    // A server without SIZE: the shell counts (wc prints the number alone when it reads stdin).
    const auto lines = RunCaptured("wc -c < " + qb::ShellQuote(ShellPathOf(IdFTP1, remote)));
    if (Watch.ExitStatus != 0 || lines.empty()) return -1;
    const QString count = QString::fromStdString(lines.back()).trimmed();
    if (count.isEmpty() || count.size() > 18 ||
        !std::all_of(count.begin(), count.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
        return -1;
    QbDebug("OK:  size of " + remote + " counted by the shell (the FTP server told none)");
    return count.toLongLong();
}

// Throws TransferBroke unless the receiver holds remote with exactly bytes bytes. known: the SIZE
// answer already asked for (-1: none).
void TForm1::CheckReceiverCount(const QString& remote, qint64 bytes, qint64 known, bool upload) {
    qb::FtpClient& ftp = IdFTP1;
    const qint64 size = known >= 0 ? known : ftp.Size(remote);
    const QString what = QString(upload ? qb::msg::UploadBroke : qb::msg::DownloadBroke).arg(remote);
    if (size >= 0) {
        if (size != bytes)
            throw TransferBroke(what + " " +
                                QString(upload ? qb::msg::ReceiverHolds : qb::msg::PcHolds)
                                    .arg(upload ? size : bytes)
                                    .arg(upload ? bytes : size));
        return;
    }
    if (ToolHoldsShell) throw TransferBroke(what + " " + QString(qb::msg::ReceiverSizeUnknown).arg(remote));
    // A server without SIZE (busybox ftpd may lack it): the shell counts.
    const QString path = ShellPathOf(ftp, remote);
    const int rc =
        RunChecked("[ $(wc -c < " + qb::ShellQuote(path) + ") -eq " + QString::number(bytes) + " ]");
    if (rc != 0) throw TransferBroke(what + " " + QString(qb::msg::ShellCountDiffers).arg(bytes));
    QbDebug("OK:  size of " + remote + " checked by the shell (the FTP server told none)");
}

void TForm1::PutChecked(const QString& local, const QString& remote) {
    const qint64 bytes = QFileInfo(local).size();
    IdFTP1.Put(local, remote);
    CheckReceiverCount(remote, bytes, -1, true);
}

void TForm1::GetChecked(const QString& remote, const QString& local, qint64 ceiling, qint64 known) {
    const qint64 size = known >= 0 ? known : IdFTP1.Size(remote);
    if (size > ceiling)
        throw TransferBroke(QString(qb::msg::DownloadTooLarge).arg(remote).arg(size).arg(ceiling));
    IdFTP1.Get(remote, local, size >= 0 ? size : ceiling);
    try {
        CheckReceiverCount(remote, QFileInfo(local).size(), size, false);
    } catch (...) {
        QFile::remove(local); // a short copy must never pass for the file
        throw;
    }
}

void TForm1::ChmodExecutable(const QString& remotePath) {
    const QString p = qb::ShellQuote(remotePath);
    const int status = RunChecked("[ -f " + p + " ] && [ ! -L " + p + " ] && chmod 755 " + p);
    if (status != 0)
        throw ReceiverError(
            qb::msg::Detail(QString(qb::msg::ToolNotExecutable).arg(remotePath).arg(status), ReceiverReason())
                .toStdString());
    QbDebug("OK:  chmod 755 " + remotePath + " by the shell");
}

void TForm1::ClearWriteTargets(const QStringList& remotePaths) {
    QStringList parts;
    for (const QString& path : remotePaths) {
        const QString p = qb::ShellQuote(path);
        // [ -f ] follows a link: the link test comes first. rm never follows one.
        parts << "{ [ ! -L " + p + " ] && { [ ! -e " + p + " ] || [ -f " + p + " ]; } || rm -rf " + p + "; }";
    }
    for (const QString& command : ShellChunks(parts, " && ")) {
        const int status = RunChecked(command);
        if (status != 0)
            throw ReceiverError(
                qb::msg::Detail(QString(qb::msg::WriteTargetNotCleared).arg(status), ReceiverReason())
                    .toStdString());
    }
}
