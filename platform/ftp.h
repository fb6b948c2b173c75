#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace qb {

// An FTP failure. The message is the server's last reply line when the server refused, else a
// description of what failed on the way (connection, local file, abort).
class FtpError : public std::runtime_error {
  public:
    explicit FtpError(const QString& message, int replyCode = 0, bool bound = false);
    int ReplyCode() const { return replyCode_; } // the refusing reply's code, 0 when none
    // The answer passed its bound and was stopped here (the control connection goes with it).
    bool PassedBound() const { return bound_; }
  private:
    int replyCode_;
    bool bound_;
};

// The receiver's FTP session over libcurl: one control connection from Connect to Quit, passive
// (PASV, never EPSV), binary. The session has a real current folder on the server: ChangeDir sends
// CWD, RetrieveCurrentDir sends PWD, and a relative path is relative to the server's current
// folder (libcurl itself never changes folder). Every call is synchronous on the calling thread.
// Paths and arguments holding CR, LF or NUL are refused before anything is sent. Every text the
// server sees or sends (login, paths, names, replies) is Latin-1; other characters are refused.
// While a call waits for a reply or a transfer, it handles the thread's pending events every 10 ms
// (so the window repaints and timers run); another FTP call made from such an event is refused.
class FtpClient : public QObject {
    Q_OBJECT
  public:
    QString Host;
    quint16 Port = 21;
    QString Username;
    QString Password;
    int ConnectTimeoutMs = 15000;
    int ReplyTimeoutSec = 60; // longest wait for a reply, and for a stalled transfer to move
    bool Verbose = true; // OnLog lines of every command and reply, when OnLog is connected (read at Connect)
    // The most a name listing may bring: far above a real receiver's folders (tens of thousands of
    // names), so a server that never ends its listing cannot fill the PC's memory.
    qint64 ListLimitBytes = 8 * 1024 * 1024;

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    // Logs in (USER, PASS, TYPE I); OnConnected fires inside. Throws on any refusal.
    void Connect();
    bool Connected() const;
    // STOR: replaces a remote file of that name.
    void Put(const QString& localPath, const QString& remotePath);
    // RETR: never overwrites; an existing local file throws "Destination file already exists.".
    // A failed download leaves no partial local file. limitBytes >= 0: the download stops and
    // fails as soon as more bytes arrive than that.
    void Get(const QString& remotePath, const QString& localPath, qint64 limitBytes = -1);
    void Delete(const QString& remotePath);
    // CWD; the server's folder changes only when it accepts.
    void ChangeDir(const QString& path);
    // PWD: the folder in the double quotes of the 257 reply.
    QString RetrieveCurrentDir();
    // The folder the server named right after the login, as RetrieveCurrentDir would have then;
    // empty when its answer named none.
    QString LoginFolder() const;
    // NLST: bare names (a leading "./" or "dir/" taken off); empty dir means ".". Fails once the
    // listing passes ListLimitBytes.
    QStringList List(const QString& dir = QString());
    // "SITE " + command; throws unless the reply is 200.
    void Site(const QString& command);
    // TYPE I, SIZE: the size in bytes, -1 unless the reply is 213.
    qint64 Size(const QString& remotePath);
    // NOOP: keeps an idle control connection open (servers drop one after a few minutes).
    void Noop();
    // A call is running (its waits handle events; another call from there is refused).
    bool Busy() const;
    // Milliseconds since the last call ended (or the login), -1 when not connected.
    qint64 IdleMs() const;
    // Sends QUIT and closes without waiting for the reply; nothing when not connected.
    void Quit();
    // Thread-safe: the running transfer fails ("Transfer aborted."). The control connection
    // does not survive an aborted transfer.
    void Abort();
#ifdef QB_TEST_HOOKS
    // Called as Put begins, with its arguments (for replaying a workflow's uploads).
    std::function<void(const QString& localPath, const QString& remotePath)> TestPutting;
#endif

  signals:
    void OnConnected();
    void OnDisconnected();           // after Quit, or when the control connection was found lost
    void OnWork(qint64 bytesSoFar);  // during Put and Get, on the calling thread
    void OnLog(const QString& line); // "> command" and "< reply" lines; the password masked

  private:
    struct State;
    struct Request;
    void perform(Request& request);
    int run(); // the request's transfer loop; its libcurl result
    QStringList quote(const QStringList& commands, int* lastCode);
    void requireConnected();
    void closeHandle(bool sendQuit);
    void finishLost();
    std::unique_ptr<State> d_;
};

} // namespace qb
