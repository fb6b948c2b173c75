#include "platform/ftp.h"

#include "platform/linkwatch.h"
#include "platform/netguard.h"
#include "platform/pump.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb {

FtpError::FtpError(const QString& message, int replyCode, bool bound)
    : std::runtime_error(message.toStdString()), replyCode_(replyCode), bound_(bound) {}

namespace {

// Get throws this text both from its check beforehand and from a failed create, so the caller sees
// one and the same error.
const char* const kDestinationExists = "Destination file already exists.";

// curl_global_init must run once per process before a handle is made; call_once holds even if
// clients are constructed in several threads at once.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasLineBreakOrNul(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// The receiver reads every name and argument as Latin-1.
void refuseUnsafe(const QString& text) {
    if (hasLineBreakOrNul(text))
        throw FtpError(QStringLiteral("An FTP path or argument may not hold a line break or NUL."));
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            throw FtpError(QStringLiteral("An FTP path or argument may hold only Latin-1 characters."));
}

// A final reply line: three digits and a blank (or nothing) after them.
bool finalReply(const QByteArray& line, int* code) {
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) ||
        !std::isdigit(static_cast<unsigned char>(line[2])))
        return false;
    if (line.size() > 3 && line[3] != ' ') return false;
    *code = line.left(3).toInt();
    return true;
}

// The data port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply; -1 when unreadable.
int passivePort(const QByteArray& line) {
    const int open = line.indexOf('(', 4);
    const int close = line.indexOf(')', open + 1);
    if (open < 0 || close < 0) return -1;
    const QList<QByteArray> fields = line.mid(open + 1, close - open - 1).split(',');
    if (fields.size() != 6) return -1;
    bool ok1 = false, ok2 = false;
    const int p1 = fields[4].trimmed().toInt(&ok1), p2 = fields[5].trimmed().toInt(&ok2);
    if (!ok1 || !ok2 || p1 < 0 || p1 > 255 || p2 < 0 || p2 > 255) return -1;
    return p1 * 256 + p2;
}

int addressPort(const sockaddr* address) {
    if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return -1;
}

// How often a waiting request hands the user-interface thread its events.
constexpr int kPumpIntervalMs = 10;
// How long Quit waits for the server's goodbye: a receiver that is going down gives none.
constexpr int kQuitReplyLimitMs = 500;
// Transfers move in pieces this large: libcurl's 16 KB default makes a 6 MB download a third slower.
constexpr long kReceiveBufferBytes = 256 * 1024;

QByteArray chomp(QByteArray line) {
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The folder that a 257 reply names between its first two quotes (a quote inside is sent doubled).
bool folderOfReply(const QString& line, QString* folder) {
    const int open = line.indexOf(QLatin1Char('"'));
    if (open < 0) return false;
    folder->clear();
    for (int i = open + 1; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('"')) {
            if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                *folder += QLatin1Char('"');
                ++i;
                continue;
            }
            return true;
        }
        *folder += line[i];
    }
    return false;
}

} // namespace

struct FtpClient::Request {
    QByteArray url;
    QStringList quote;
    QByteArray customRequest; // a listing command
    bool nobody = true;
    QFile* upload = nullptr;
    QFile* download = nullptr;
    QByteArray* listing = nullptr;
    qint64 limit = -1; // the most bytes the download or listing may bring; -1: no bound
    QString what;      // the file or folder, for the bound's message
};

struct FtpClient::State {
    // Connecting covers the login, during which onOpenSocket must let the control connection
    // through. LoggedIn is set only when Connect has succeeded.
    enum class Phase { Closed, Connecting, LoggedIn };

    FtpClient* owner = nullptr;
    CURL* curl = nullptr;
    CURLM* multi = nullptr; // holds the control connection between requests
    Phase phase = Phase::Closed;
    QByteArray baseUrl;
    curl_socket_t controlFd = CURL_SOCKET_BAD;
    curl_socket_t lastSocket = CURL_SOCKET_BAD; // the connection the last request used
    bool busy = false;
    QElapsedTimer sinceCall; // restarted as each call ends
    bool quiet = false;      // no signals any more

    // Per request.
    // The server's passive reply came in this request: the next socket is its data connection
    // (to this port, -1 when the reply did not say). Any other socket would be a new control connection.
    bool passiveReplied = false;
    int passiveDataPort = -1;
    bool controlLost = false;
    bool reconnectRefused = false;
    bool transfer = false;
    bool upload = false;
    qint64 lastWork = -1;
    qint64 moved = 0; // bytes read from or written to the local file
    std::atomic<bool> abortRequested{false};
    QString localError;
    bool passedBound = false; // localError is the bound's
    std::exception_ptr callbackError;
    QList<QPair<int, QByteArray>> replies; // final reply lines of this request
    QString loginFolder;                   // named in the login's PWD reply; empty when none was
    // The server is in binary mode for sure: our TYPE I or libcurl's before a binary transfer was
    // the last TYPE it took. A listing (libcurl's TYPE A) or any failed request forgets it.
    bool binary = false;
    QByteArray lastReplyLine;
    int lastReplyCode = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Request* request = nullptr;

    void log(const QString& line) {
        if (quiet) return;
        try {
            emit owner->OnLog(line);
        } catch (...) {
            if (!callbackError) callbackError = std::current_exception();
        }
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<State*>(self);
        const QByteArray line = chomp(QByteArray(data, static_cast<qsizetype>(size * count)));
        int code = 0;
        if (finalReply(line, &code)) {
            if (code == 227) {
                s->passiveReplied = true;
                s->passiveDataPort = passivePort(line);
            }
            s->replies.append({code, line});
            s->lastReplyLine = line;
            s->lastReplyCode = code;
        }
        return size * count;
    }

    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
        auto* s = static_cast<State*>(self);
        if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
        const QList<QByteArray> lines = QByteArray(data, static_cast<qsizetype>(size)).split('\n');
        for (QByteArray line : lines) {
            line = chomp(line);
            if (line.isEmpty()) continue;
            if (type == CURLINFO_HEADER_OUT) {
                if (line.left(4).toUpper() == "PASS") line = "PASS ***";
                s->log(QStringLiteral("> ") + QString::fromLatin1(line));
            } else {
                s->log(QStringLiteral("< ") + QString::fromLatin1(line));
            }
        }
        return 0;
    }

    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
        auto* s = static_cast<State*>(self);
        if (!NetAddressAllowed(&address->addr)) return CURL_SOCKET_BAD;
        // libcurl would log in anew when the control connection is gone; that would silently
        // put the session back in the login folder, so it is refused and the session ends. The
        // data connection is told by the passive reply before it, never by the log.
        if (s->phase == Phase::LoggedIn) {
            const bool data = s->passiveReplied &&
                              (s->passiveDataPort < 0 || s->passiveDataPort == addressPort(&address->addr));
            s->passiveReplied = false;
            if (!data) {
                s->reconnectRefused = true;
                return CURL_SOCKET_BAD;
            }
        }
        // Control and passive data alike: a silent server fails the transfer within a minute.
        return OpenWatchedSocket(address->family, address->socktype, address->protocol);
    }

    static int onCloseSocket(void* self, curl_socket_t fd) {
        auto* s = static_cast<State*>(self);
        // Only the control socket ends the session; data sockets are closed after each transfer as
        // a matter of course.
        if (fd == s->controlFd) {
            s->controlFd = CURL_SOCKET_BAD;
            s->controlLost = true;
        }
        return ::close(fd);
    }

    static int onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* s = static_cast<State*>(self);
        if (s->abortRequested.load()) return 1;
        if (!s->transfer) return 0;
        const qint64 now = s->upload ? ulnow : dlnow;
        if (now != s->lastWork) {
            s->lastWork = now;
            try {
                emit s->owner->OnWork(now);
            } catch (...) {
                s->callbackError = std::current_exception();
                return 1;
            }
        }
        return s->abortRequested.load() ? 1 : 0;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<State*>(self);
        const qint64 n = static_cast<qint64>(size * count);
        Request* r = s->request;
        // The bound holds as the data arrives: an endless answer stops here, not in memory or on disk.
        const qint64 had = r->listing ? r->listing->size() : s->moved;
        if (r->limit >= 0 && had + n > r->limit) {
            s->passedBound = true;
            s->localError =
                r->listing
                    ? QStringLiteral("The listing of the receiver's folder %1 passed %2 bytes, more than any "
                                     "receiver folder holds, and was stopped.")
                          .arg(r->what)
                          .arg(r->limit)
                    : QStringLiteral("The download of %1 passed its bound of %2 bytes and was stopped; the "
                                     "partial file on this computer was removed.")
                          .arg(r->what)
                          .arg(r->limit);
            return 0;
        }
        if (r->listing) {
            r->listing->append(data, n);
            return size * count;
        }
        if (!s->request->download) return size * count;
        s->moved += n;
        if (s->request->download->write(data, n) != n) {
            s->localError = QStringLiteral("Cannot write %1: %2")
                                .arg(s->request->download->fileName(), s->request->download->errorString());
            return 0;
        }
        return size * count;
    }

    // A result of 0 tells libcurl that the file is at its end, so a read error needs the separate
    // abort value, or a cut-off upload would look complete.
    static size_t onRead(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<State*>(self);
        const qint64 n = s->request->upload->read(data, static_cast<qint64>(size * count));
        if (n < 0) {
            s->localError = QStringLiteral("Cannot read %1: %2")
                                .arg(s->request->upload->fileName(), s->request->upload->errorString());
            return CURL_READFUNC_ABORT;
        }
        s->moved += n;
        return static_cast<size_t>(n);
    }
};

FtpClient::FtpClient(QObject* parent) : QObject(parent), d_(new State) {
    d_->owner = this;
    globalInit();
}

FtpClient::~FtpClient() {
    d_->quiet = true; // the receivers of our signals may be gone already
    closeHandle(true);
}

bool FtpClient::Connected() const {
    return d_->phase == State::Phase::LoggedIn;
}

void FtpClient::requireConnected() {
    if (d_->busy) throw FtpError(QStringLiteral("Another FTP operation is still running."));
    if (d_->phase != State::Phase::LoggedIn)
        throw FtpError(QStringLiteral("Not connected to the FTP server."));
}

void FtpClient::Connect() {
    if (d_->busy) throw FtpError(QStringLiteral("Another FTP operation is still running."));
    if (d_->phase == State::Phase::LoggedIn) throw FtpError(QStringLiteral("Already connected."));
    refuseUnsafe(Host);
    refuseUnsafe(Username);
    refuseUnsafe(Password);
    const QString host = Host.trimmed();
    if (host.isEmpty()) throw FtpError(QStringLiteral("No FTP server address."));
    for (const QChar c : host) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
              c == QLatin1Char(':')) ||
            c.unicode() > 127)
            throw FtpError(QStringLiteral("Invalid FTP server address: %1").arg(host));
    }

    closeHandle(false);
    d_->curl = curl_easy_init();
    d_->multi = curl_multi_init();
    if (!d_->curl || !d_->multi) {
        closeHandle(false);
        throw FtpError(QStringLiteral("Cannot start the FTP client."));
    }
    CURL* c = d_->curl;
    const QByteArray hostPart =
        host.contains(QLatin1Char(':')) ? "[" + host.toLatin1() + "]" : host.toLatin1();
    d_->baseUrl = "ftp://" + hostPart + ":" + QByteArray::number(Port) + "/";
    const QByteArray user = Username.toLatin1();
    const QByteArray pass = Password.toLatin1();
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, pass.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L); // old receivers know only PASV
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPRT, 0L);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(ReplyTimeoutSec));
    // libcurl retires a connection idle for two minutes by default; the session must outlive the
    // long telnet phases of a workflow (a flash erase), so only the server may end it.
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 30L * 24 * 3600);
    // libcurl would ask SIZE before each download and stop reading at its answer, so a wrong
    // answer would pass for the file: the transfer check asks it and bounds the download itself.
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(ReplyTimeoutSec));
    // The log lines cost libcurl's formatting of every step: only when someone reads them.
    const bool logged = Verbose && isSignalConnected(QMetaMethod::fromSignal(&FtpClient::OnLog));
    curl_easy_setopt(c, CURLOPT_VERBOSE, logged ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &State::onDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, d_.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &State::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, d_.get());
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &State::onOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, d_.get());
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &State::onCloseSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, d_.get());
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &State::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, d_.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &State::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, d_.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &State::onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, d_.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, d_->errorBuffer);

    d_->phase = State::Phase::Connecting;
    d_->controlFd = CURL_SOCKET_BAD;
    try {
        Request request;
        request.url = d_->baseUrl;
        request.quote = {QStringLiteral("TYPE I")};
        perform(request);
        if (d_->lastReplyCode != 200)
            throw FtpError(QString::fromLatin1(d_->lastReplyLine), d_->lastReplyCode);
        const curl_socket_t fd = d_->lastSocket;
        if (fd == CURL_SOCKET_BAD) throw FtpError(QStringLiteral("The FTP server closed the connection."));
        d_->controlFd = fd;
        // libcurl asks the server's folder right after the login: its answer saves a PWD.
        d_->loginFolder.clear();
        for (const auto& [code, line] : d_->replies) {
            QString folder;
            if (code == 257 && folderOfReply(QString::fromLatin1(line), &folder)) {
                d_->loginFolder = folder;
                break;
            }
        }
    } catch (...) {
        closeHandle(false);
        throw;
    }
    d_->phase = State::Phase::LoggedIn;
    d_->binary = true; // the login's TYPE I was taken
    d_->sinceCall.start();
    emit OnConnected();
}

void FtpClient::perform(Request& request) {
    State& s = *d_;
    CURL* c = s.curl;
    s.busy = true;
    struct Idle {
        State& s;
        ~Idle() {
            s.busy = false;
            s.sinceCall.start();
            s.request = nullptr;
        }
    } idle{s};
    s.request = &request;
    s.passiveReplied = false;
    s.passiveDataPort = -1;
    s.controlLost = false;
    s.reconnectRefused = false;
    s.transfer = request.upload || request.download;
    s.upload = request.upload != nullptr;
    s.lastWork = -1;
    s.moved = 0;
    s.localError.clear();
    s.passedBound = false;
    s.callbackError = nullptr;
    s.replies.clear();
    s.lastReplyLine.clear();
    s.lastReplyCode = 0;
    s.lastSocket = CURL_SOCKET_BAD;
    s.errorBuffer[0] = 0;
    if (s.transfer) s.abortRequested.store(false);
    // A listing goes in ASCII mode; a transfer leaves binary mode only when it ends well.
    const bool keepsType = !s.transfer && request.customRequest.isEmpty();
    if (!keepsType) s.binary = false;
    for (const QString& command : request.quote)
        if (command.left(4).toUpper() == QLatin1String("TYPE")) s.binary = false;

    // Quote commands are sent with "*" so that a refusal does not make libcurl drop the control
    // connection (and with it the current folder); each reply is checked here instead.
    curl_slist* quote = nullptr;
    for (const QString& command : request.quote)
        quote = curl_slist_append(quote, ("*" + command.toLatin1()).constData());
    struct SlistFree {
        curl_slist* list;
        ~SlistFree() { curl_slist_free_all(list); }
    } freeQuote{quote};

    curl_easy_setopt(c, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(c, CURLOPT_QUOTE, quote);
    curl_easy_setopt(c, CURLOPT_NOBODY, request.nobody ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST,
                     request.customRequest.isEmpty() ? nullptr : request.customRequest.constData());
    curl_easy_setopt(c, CURLOPT_UPLOAD, request.upload ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE,
                     request.upload ? static_cast<curl_off_t>(request.upload->size()) : curl_off_t(-1));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, s.transfer ? 0L : 1L);

    const CURLcode rc = static_cast<CURLcode>(run());
    curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);

    if (s.phase == State::Phase::LoggedIn && (s.controlLost || s.reconnectRefused)) finishLost();
    if (s.callbackError) std::rethrow_exception(s.callbackError);
    if (rc == CURLE_OK) {
        if (s.transfer) s.binary = true; // libcurl sent TYPE I before it, or it was in force
        if (s.transfer && s.lastWork != s.moved)
            emit OnWork(s.moved); // the last count is always the whole file
        return;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && s.abortRequested.load())
        throw FtpError(QStringLiteral("Transfer aborted."));
    if (!s.localError.isEmpty()) throw FtpError(s.localError, 0, s.passedBound);
    if (s.lastReplyCode >= 400) throw FtpError(QString::fromLatin1(s.lastReplyLine), s.lastReplyCode);
    if (LinkTimedOut(rc == CURLE_OPERATION_TIMEDOUT, s.errorBuffer)) {
        // A session that went silent is given up: the next call must not wait on it again.
        if (s.phase == State::Phase::LoggedIn) finishLost();
        throw FtpError(SilentLinkText());
    }
    if (s.reconnectRefused || s.controlLost)
        throw FtpError(QStringLiteral("The connection to the FTP server was lost."));
    const QString detail =
        s.errorBuffer[0] ? QString::fromUtf8(s.errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
    throw FtpError(detail, s.lastReplyCode);
}

int FtpClient::run() {
    // The request runs in our own loop rather than curl_easy_perform, so that the user-interface
    // thread handles its events (repaints, timers, received telnet text) while a reply or a
    // transfer is awaited. A second FTP call from such an event is refused by the busy flag.
    State& s = *d_;
    CURL* c = s.curl;
    if (curl_multi_add_handle(s.multi, c) != CURLM_OK) return CURLE_FAILED_INIT;
    struct Detach {
        State& s;
        ~Detach() { curl_multi_remove_handle(s.multi, s.curl); }
    } detach{s};
    CURLcode rc = CURLE_OK;
    bool done = false;
    QElapsedTimer sincePump;
    sincePump.start();
    int pollMs = 1;
    while (!done) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(s.multi, &running);
        if (mc != CURLM_OK) return CURLE_FAILED_INIT;
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(s.multi, &queued)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == c) {
                rc = m->data.result;
                done = true;
            }
        }
        if (done) break;
        if (running == 0) return CURLE_FAILED_INIT; // ended without telling how: never a success
        // The events are handled here, after libcurl has sent what it had to send: their repaints
        // then overlap the server's answer instead of holding up the next command.
        if (sincePump.elapsed() >= kPumpIntervalMs) {
            try {
                ProcessMessages();
            } catch (...) {
                // Event handlers are guarded; should one throw anyway, the request ends with it.
                if (!s.callbackError) s.callbackError = std::current_exception();
                return CURLE_ABORTED_BY_CALLBACK;
            }
            sincePump.restart();
        }
        // libcurl 7.88 does not always hand us the data connection while it connects, and would
        // then sleep out the poll: short polls after activity, growing to the pump interval.
        int ready = 0;
        curl_multi_poll(s.multi, nullptr, 0, pollMs, &ready);
        pollMs = ready > 0 ? 1 : std::min(pollMs * 2, kPumpIntervalMs);
    }
    // The control connection's socket, while the handle still belongs to the request.
    curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &s.lastSocket);
    return rc;
}

// Sends no QUIT, since the connection is already gone.
void FtpClient::finishLost() {
    closeHandle(false);
    emit OnDisconnected();
}

QStringList FtpClient::quote(const QStringList& commands, int* lastCode) {
    for (const QString& command : commands)
        refuseUnsafe(command);
    requireConnected();
    Request request;
    request.url = d_->baseUrl;
    request.quote = commands;
    perform(request);
    if (d_->replies.size() < commands.size())
        throw FtpError(d_->lastReplyLine.isEmpty() ? QStringLiteral("The FTP server did not answer.")
                                                   : QString::fromLatin1(d_->lastReplyLine),
                       d_->lastReplyCode);
    *lastCode = d_->lastReplyCode;
    QStringList lines;
    for (const auto& reply : d_->replies)
        lines.append(QString::fromLatin1(reply.second));
    return lines;
}

namespace {
QByteArray pathUrl(const QByteArray& base, const QString& path) {
    return base + path.toLatin1().toPercentEncoding("/");
}

// libcurl takes a URL that ends in a slash for a folder and would not transfer a file.
void requireFileName(const QString& path) {
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        throw FtpError(QStringLiteral("Invalid remote file name: %1").arg(path));
}
} // namespace

void FtpClient::Put(const QString& localPath, const QString& remotePath) {
    refuseUnsafe(remotePath);
    requireFileName(remotePath);
    requireConnected();
#ifdef QB_TEST_HOOKS
    if (TestPutting) TestPutting(localPath, remotePath);
#endif
    QFile in(localPath);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) // libcurl reads in large pieces
        throw FtpError(QStringLiteral("Cannot open %1: %2").arg(localPath, in.errorString()));
    Request request;
    request.url = pathUrl(d_->baseUrl, remotePath);
    request.nobody = false; // libcurl sends TYPE I itself before a binary transfer
    request.upload = &in;
    perform(request);
}

void FtpClient::Get(const QString& remotePath, const QString& localPath, qint64 limitBytes) {
    refuseUnsafe(remotePath);
    requireFileName(remotePath);
    requireConnected();
    // NewOnly creates exclusively: whatever stands at the path, a link included, is refused.
    QFile out(localPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QFileInfo info(localPath);
        if (info.exists() || info.isSymLink()) throw FtpError(QString::fromLatin1(kDestinationExists));
        throw FtpError(QStringLiteral("Cannot create %1: %2").arg(localPath, out.errorString()));
    }
    Request request;
    request.url = pathUrl(d_->baseUrl, remotePath);
    request.nobody = false;
    request.download = &out;
    request.limit = limitBytes;
    request.what = remotePath;
    try {
        perform(request);
        if (!out.flush())
            throw FtpError(QStringLiteral("Cannot write %1: %2").arg(localPath, out.errorString()));
        out.close();
    } catch (...) {
        out.close();
        out.remove(); // a partial file must never pass for a download
        throw;
    }
}

void FtpClient::Delete(const QString& remotePath) {
    int code = 0;
    const QStringList replies = quote({QStringLiteral("DELE ") + remotePath}, &code);
    if (code / 100 != 2) throw FtpError(replies.last(), code);
}

void FtpClient::ChangeDir(const QString& path) {
    int code = 0;
    const QStringList replies = quote({QStringLiteral("CWD ") + path}, &code);
    if (code / 100 != 2) throw FtpError(replies.last(), code);
}

QString FtpClient::RetrieveCurrentDir() {
    int code = 0;
    const QStringList replies = quote({QStringLiteral("PWD")}, &code);
    const QString line = replies.last();
    QString folder;
    if (code != 257 || !folderOfReply(line, &folder)) throw FtpError(line, code);
    return folder;
}

QString FtpClient::LoginFolder() const {
    return d_->loginFolder;
}

QStringList FtpClient::List(const QString& dir) {
    refuseUnsafe(dir);
    requireConnected();
    const QString target = dir.isEmpty() ? QStringLiteral(".") : dir;
    QByteArray listing;
    Request request;
    request.url = d_->baseUrl;
    request.customRequest = "NLST " + target.toLatin1();
    request.nobody = false;
    request.listing = &listing;
    request.limit = ListLimitBytes;
    request.what = target;
    perform(request);
    // Every name ends its line: a listing cut inside a name (the server may not have seen the
    // cut) would pass for a shorter one.
    if (!listing.isEmpty() && !listing.endsWith('\n'))
        throw FtpError(QStringLiteral("The listing of %1 broke off.").arg(target));
    QString prefix;
    if (target != QLatin1String(".")) {
        prefix = target;
        while (prefix.endsWith(QLatin1Char('/')))
            prefix.chop(1);
        prefix += QLatin1Char('/');
    }
    QStringList names;
    for (QByteArray line : listing.split('\n')) {
        line = chomp(line);
        QString name = QString::fromLatin1(line);
        if (name.startsWith(QLatin1String("./")))
            name = name.mid(2);
        else if (!prefix.isEmpty() && prefix != QLatin1String("/") && name.startsWith(prefix))
            name = name.mid(prefix.size());
        if (!name.isEmpty()) names.append(name);
    }
    return names;
}

void FtpClient::Noop() {
    int code = 0;
    const QStringList replies = quote({QStringLiteral("NOOP")}, &code);
    if (code / 100 != 2) throw FtpError(replies.last(), code);
}

bool FtpClient::Busy() const {
    return d_->busy;
}

qint64 FtpClient::IdleMs() const {
    if (d_->phase != State::Phase::LoggedIn || !d_->sinceCall.isValid()) return -1;
    return d_->sinceCall.elapsed();
}

void FtpClient::Site(const QString& command) {
    int code = 0;
    const QStringList replies = quote({QStringLiteral("SITE ") + command}, &code);
    if (code != 200) throw FtpError(replies.last(), code);
}

qint64 FtpClient::Size(const QString& remotePath) {
    int code = 0;
    // SIZE is refused in ASCII mode by many servers; TYPE I only when the mode is not known to be
    // binary already (a round trip per file otherwise).
    QStringList commands;
    if (!d_->binary) commands << QStringLiteral("TYPE I");
    commands << QStringLiteral("SIZE ") + remotePath;
    const QStringList replies = quote(commands, &code);
    if (commands.size() == 2 && d_->replies.size() == 2 && d_->replies.first().first == 200) d_->binary = true;
    if (code != 213) return -1;
    bool ok = false;
    const qint64 size = replies.last().mid(4).trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

void FtpClient::Quit() {
    if (d_->busy) throw FtpError(QStringLiteral("Another FTP operation is still running."));
    const bool wasConnected = d_->phase == State::Phase::LoggedIn;
    closeHandle(true);
    if (wasConnected) emit OnDisconnected();
}

void FtpClient::Abort() {
    d_->abortRequested.store(true);
}

void FtpClient::closeHandle(bool sendQuit) {
    State& s = *d_;
    if (sendQuit && s.phase == State::Phase::LoggedIn && s.controlFd != CURL_SOCKET_BAD) {
        // QUIT goes out at once and the server's goodbye is awaited a moment, so that the session
        // has ended on its side too when Quit returns; then the socket is shut, so that libcurl's
        // own QUIT on cleanup fails at once instead of waiting for a reply.
        static const char quit[] = "QUIT\r\n";
        if (::send(s.controlFd, quit, sizeof quit - 1, MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
            s.log(QStringLiteral("> QUIT"));
            pollfd p{s.controlFd, POLLIN, 0};
            char reply[512];
            if (::poll(&p, 1, kQuitReplyLimitMs) > 0)
                (void)!::recv(s.controlFd, reply, sizeof reply, MSG_DONTWAIT);
        }
        ::shutdown(s.controlFd, SHUT_RDWR);
    } else if (s.controlFd != CURL_SOCKET_BAD) {
        ::shutdown(s.controlFd, SHUT_RDWR);
    }
    s.phase = State::Phase::Closed;
    s.binary = false;
    s.loginFolder.clear();
    if (s.curl) {
        curl_easy_setopt(s.curl, CURLOPT_VERBOSE, 0L);
        curl_easy_cleanup(s.curl);
        s.curl = nullptr;
    }
    if (s.multi) {
        curl_multi_cleanup(s.multi); // closes the kept connection
        s.multi = nullptr;
    }
    s.controlFd = CURL_SOCKET_BAD;
}

} // namespace qb
