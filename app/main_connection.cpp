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

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>

using qb::BoxButtons;
using qb::BoxKind;
using qb::UiHost;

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
                throw FtpLoginFailed(e.what());
            }
            setEnabled(false);
            return true;
        }
        QString text;
        if (r == 1)
            text = GetStr(33) + " " + IP->text() + CR + GetStr(37);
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
    try {
        TEMP_DIR(false);
    } catch (...) {
    }
    setEnabled(true);
}

bool TForm1::TEMP_DIR(bool create) {
    if (create) {
        if (!qb::CreateLocalTempFolder(TempFolder)) {
            UiHost::Beep(16);
            UiHost::MessageBox(BoxKind::Error, GetStr(114) + CR + GetStr(115) + CR + GetStr(116));
            QbDebug("***ERROR: TMPDIR non creata!");
            return false;
        }
        // A connection starts with an empty folder, so no file of an earlier run is taken for ours.
        qb::EmptyLocalTempFolder(TempFolder);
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

void TForm1::IdFTP1Work(qint64 count) {
    if (!FtpProgress) return;
    const int pct = TransferPercent(count, TransferTotal);
    if (SB_Multiboot->isChecked()) {
        if (Watch.MbTransferPhase > 0) {
            SetWaitGauge(pct);
        } else {
            MB_SetPercento(pct);
            LBL_MB_transf->setText("(" + GroupedNumber(double(count) / 1024.0) + " Kb)");
        }
    } else if (Watch.FlashBackupPhase > 0 || Watch.FlashRestorePhase > 0) {
        SetWaitGauge(pct);
    } else {
        SetPercento(pct);
        LBL_step_2B->setText("(" + GroupedNumber(double(count)) + " " + GetStr(117) + ")");
    }
    qb::ProcessMessages();
}

void TForm1::SetPercento(int n) {
    n = qBound(0, n, 100);
    Lab_percento->setText(QString::number(n) + " %");
    PBar_percento->setValue(n);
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
        WaitUntil([this] { return Watch.DfState <= 0; }, kQueryLimitMs, 1, "df");
        if (Watch.DfState != 0) return QString();
        auto field = qb::DfAvailableField(Watch.DfLine);
        if (!field) return QString();
        // FreeSpaceKb is the room of the multiboot device only: a query of the other device (the
        // backups look at both) must not make the next install measure against the wrong one.
        if (path == MountPoint) FreeSpaceKb = QString::fromStdString(*field).trimmed().toLongLong();
        return QString::fromStdString(*field);
    } catch (const ConnectionLost&) {
        // Not an unknown free space: the operation cannot go on.
        Watch.DfState = 0;
        throw;
    } catch (const std::exception& e) {
        Watch.DfState = 0;
        QbDebug(QString("WARN: free space of ") + path + " unknown: " + e.what());
        return QString();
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
    IdFTP1.Put(local, remotePath);
    const qint64 stored = IdFTP1.Size(remotePath);
    if (stored < 0)
        QbDebug("WARN: the FTP server did not tell the size of " + remotePath + ": not compared");
    else if (stored != tool.size())
        throw ReceiverError(
            QString(qb::msg::ToolCutOff).arg(remotePath).arg(stored).arg(tool.size()).toStdString());
    try {
        IdFTP1.Site("chmod 755 " + remotePath);
        QbDebug("OK:  chmod 755 " + remotePath + " by FTP SITE");
    } catch (const qb::FtpError& e) {
        if (e.ReplyCode() < 500 || e.ReplyCode() > 599) throw;
        // A server without SITE (busybox ftpd): the shell that is open does it.
        const int status = RunChecked("chmod 755 " + qb::ShellQuote(remotePath));
        if (status != 0)
            throw ReceiverError(
                qb::msg::Detail(QString(qb::msg::ToolNotExecutable).arg(remotePath).arg(status),
                                ReceiverReason())
                    .toStdString());
        QbDebug("OK:  chmod 755 " + remotePath + " by the shell (the FTP server refused SITE: " + e.what() +
                ")");
    }
    return local;
}
