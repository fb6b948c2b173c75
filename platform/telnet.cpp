#include "platform/telnet.h"

#include "platform/linkwatch.h"
#include "platform/netguard.h"
#include "platform/pump.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>
#include <QTcpSocket>
#include <QThread>

#include <cstddef> // libtelnet.h needs size_t but does not include it
#include <libtelnet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb {

namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// Bounds a write to a peer that stopped reading, so WriteLn can never hang.
constexpr int kSendTimeoutSec = 30;

QString errnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Frees the resolver's list on each way out of Connect, the throws included.
struct AddrInfoList {
    addrinfo* list = nullptr;
    ~AddrInfoList() {
        if (list) freeaddrinfo(list);
    }
};

// busybox telnetd holds its next small write until the last one is acknowledged; a delayed
// acknowledgement then costs about 40 ms per answer. The kernel drops quick-ack mode by itself, so
// it is asked for again after every read.
void quickAck(int fd) {
#ifdef TCP_QUICKACK
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    (void)fd;
#endif
}

// Relies on EFD_NONBLOCK: once the count is zero the read fails and the loop ends, where a
// blocking descriptor would hang.
void drainEventFd(int fd) {
    uint64_t value;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

} // namespace

TelnetClient::TelnetClient(QObject* parent) : QObject(parent) {
    cancelFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TelnetClient::~TelnetClient() {
    // CancelConnect signals without waiting, so a Connect on another thread must have returned
    // before the object goes. The reader is joined here, before the members it uses are destroyed.
    CancelConnect();
    closeConnection();
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

void TelnetClient::Connect() {
    {
        std::lock_guard<std::mutex> lock(connectMutex_);
        if (connecting_) throw TelnetError("A telnet connect is already running.");
        if (connected_.load()) throw TelnetError("Already connected.");
        connecting_ = true;
        cancelRequested_ = false;
        drainEventFd(cancelFd_);
    }
    struct Done {
        TelnetClient* self;
        ~Done() {
            std::lock_guard<std::mutex> lock(self->connectMutex_);
            self->connecting_ = false;
        }
    } done{this};

    // A connection closed by the peer but never disconnected still holds its socket and reader.
    closeConnection();

    const QByteArray host = Host.trimmed().toUtf8();
    if (host.isEmpty()) throw TelnetError("No receiver address.");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList found;
    const int gai =
        ::getaddrinfo(host.constData(), QByteArray::number(Port).constData(), &hints, &found.list);
    if (gai != 0)
        throw TelnetError(QStringLiteral("Cannot resolve %1: %2")
                              .arg(QString::fromUtf8(host), QString::fromLocal8Bit(gai_strerror(gai)))
                              .toStdString());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
    QString lastError = QStringLiteral("no address");
    int fd = -1;
    for (addrinfo* ai = found.list; ai && fd < 0; ai = ai->ai_next) {
        if (!NetAddressAllowed(ai->ai_addr)) {
            lastError = QStringLiteral("address refused in test builds");
            continue;
        }
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            lastError = errnoText(errno);
            continue;
        }
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        int err = rc == 0 ? 0 : errno;
        while (err == EINPROGRESS || err == EINTR) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                err = ETIMEDOUT;
                break;
            }
            pollfd fds[2] = {{s, POLLOUT, 0}, {cancelFd_, POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            {
                std::lock_guard<std::mutex> lock(connectMutex_);
                if (cancelRequested_) {
                    ::close(s);
                    throw TelnetError("Telnet connect cancelled.");
                }
            }
            if (n > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                socklen_t len = sizeof err;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
                break;
            }
        }
        if (err != 0) {
            lastError = errnoText(err);
            ::close(s);
            continue;
        }
        fd = s;
    }
    if (fd < 0)
        throw TelnetError(QStringLiteral("Cannot connect to %1 port %2: %3")
                              .arg(QString::fromUtf8(host))
                              .arg(Port)
                              .arg(lastError)
                              .toStdString());

    // Blocking from here on: the reader blocks in poll, writes are bounded by the send timeout.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The receiver's shell answers in small writes: neither side may hold them back.
#ifdef TCP_NODELAY
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#endif
    quickAck(fd);
    // A silent link (no FIN, no RST) fails the reader within a minute instead of never.
    WatchLink(fd);
    timeval tv{kSendTimeoutSec, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    quint64 generation;
    {
        std::lock_guard<std::mutex> lock(connectMutex_);
        if (cancelRequested_) {
            ::close(fd);
            throw TelnetError("Telnet connect cancelled.");
        }
        std::lock_guard<std::mutex> io(ioMutex_);
        fd_ = fd;
        writeFailed_ = false;
        binaryOut_ = false;
        lostErrno_.store(0);
        telnet_ = telnet_init(kOptions, &TelnetClient::eventThunk, 0, this);
        // 8-bit both ways, so a Latin-1 password or name arrives whole where the server honours
        // the protocol. Never waited for: older servers do not answer option requests at all.
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        flushOut();
        generation = generation_.fetch_add(1) + 1;
        connected_.store(true);
        reader_ = std::thread([this, fd, generation] { readerLoop(fd, generation); });
    }
    emit OnConnected();
    // The owner's thread polls for the connection: it need not wait for its next round to see it.
    QMetaObject::invokeMethod(
        this, [] {}, Qt::QueuedConnection);
}

void TelnetClient::CancelConnect() {
    std::lock_guard<std::mutex> lock(connectMutex_);
    if (!connecting_) return;
    cancelRequested_ = true;
    // The eventfd stays readable until drained, so a cancel that arrives before the poll still
    // wakes it.
    const uint64_t one = 1;
    (void)!::write(cancelFd_, &one, sizeof one);
}

void TelnetClient::Disconnect() {
    CancelConnect();
    // The reader posts for the same generation as it ends; the call delivered first emits and the
    // other is dropped.
    if (const quint64 generation = closeConnection()) postDisconnected(generation);
}

quint64 TelnetClient::closeConnection() {
    std::lock_guard<std::mutex> closing(closeMutex_);
    std::thread reader;
    quint64 closed = 0;
    {
        std::lock_guard<std::mutex> lock(connectMutex_);
        std::lock_guard<std::mutex> io(ioMutex_);
        connected_.store(false);
        closedGeneration_.store(generation_.load());
        if (fd_ >= 0) {
            closed = generation_.load();
            ::shutdown(fd_, SHUT_RDWR); // wakes the reader
        }
        reader = std::move(reader_);
    }
    {
        std::lock_guard<std::mutex> flow(flowMutex_); // a reader waiting for room sees the close
    }
    flowCv_.notify_all();
    if (reader.joinable()) {
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach(); // cannot happen through the public interface; never join oneself
        else
            reader.join();
    }
    std::lock_guard<std::mutex> io(ioMutex_);
    if (telnet_) {
        telnet_free(telnet_);
        telnet_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return closed;
}

void TelnetClient::WriteLn(const QByteArray& text) {
    std::lock_guard<std::mutex> io(ioMutex_);
    if (!connected_.load() || fd_ < 0 || !telnet_) throw TelnetError("Telnet connection is closed.");
    writeFailed_ = false;
    telnet_send(telnet_, text.constData(), static_cast<size_t>(text.size())); // doubles 0xFF
    // With BINARY in effect from us to the server the pty sees our bytes as they are and turns
    // CR into a line end, so CR LF would count twice; until the server agrees, the NVT CR LF.
    if (binaryOut_)
        telnet_send(telnet_, "\r", 1);
    else
        telnet_send(telnet_, "\r\n", 2);
    flushOut();
    if (writeFailed_)
        throw TelnetError(
            QStringLiteral("Telnet write failed: %1").arg(errnoText(writeErrno_)).toStdString());
}

void TelnetClient::eventThunk(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetClient*>(self)->onTelnetEvent(event);
}

// Runs under ioMutex_ (inside telnet_recv or telnet_send).
void TelnetClient::onTelnetEvent(telnet_event_t* event) {
    switch (event->type) {
    case TELNET_EV_DATA:
        if (collecting_) collecting_->append(event->data.buffer, static_cast<qsizetype>(event->data.size));
        break;
    case TELNET_EV_SEND:
        sendRaw(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_DO:
        if (event->neg.telopt == TELNET_TELOPT_NAWS) sendNaws();
        if (event->neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = true;
        break;
    case TELNET_EV_DONT:
        if (event->neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = false;
        break;
    case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, Terminal.constData());
        break;
    default:
        break; // data is collected by the reader; errors end in the reader's next read
    }
}

void TelnetClient::sendNaws() {
    // Width then height, each as two bytes with the high one first: 250 x 50 becomes 0, 250, 0,
    // 50.
    const unsigned char size[4] = {NawsColumns >> 8, NawsColumns & 0xFF, NawsRows >> 8, NawsRows & 0xFF};
    telnet_begin_sb(telnet_, TELNET_TELOPT_NAWS);
    telnet_send(telnet_, reinterpret_cast<const char*>(size), sizeof size);
    telnet_finish_sb(telnet_);
}

void TelnetClient::sendRaw(const char* data, size_t size) {
    // Gathered and sent in one write per operation: busybox telnetd takes a subnegotiation that
    // arrives in two reads for data, which would reach the login prompt as garbage.
    out_.append(data, static_cast<qsizetype>(size));
}

void TelnetClient::flushOut() {
    QByteArray bytes = out_;
    out_.clear();
    // busybox telnetd drops a NUL byte that ends one of its reads. Ours (the option BINARY, number
    // 0, ends our requests) would cut an option command short, so the next one read with it would
    // reach the login prompt as text. A NOP after it keeps the NUL from being last.
    if (bytes.endsWith('\0')) bytes.append("\xff\xf1", 2);
    const char* data = bytes.constData();
    size_t size = static_cast<size_t>(bytes.size());
    if (writeFailed_ || fd_ < 0) return;
    while (size > 0) {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            writeFailed_ = true;
            writeErrno_ = errno;
            if (errno == ETIMEDOUT) lostErrno_.store(ETIMEDOUT);
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void TelnetClient::readerLoop(int fd, quint64 generation) {
    char buffer[4096];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int n = ::poll(&pfd, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int expected = 0;
            lostErrno_.compare_exchange_strong(expected, errno);
        }
        if (got <= 0) break;
        quickAck(fd);
        QByteArray piece;
        {
            std::lock_guard<std::mutex> io(ioMutex_);
            if (!telnet_) break;
            // Data events arrive inside telnet_recv; gather them into one piece per read.
            collecting_ = &piece;
            telnet_recv(telnet_, buffer, static_cast<size_t>(got));
            collecting_ = nullptr;
            flushOut();
        }
        if (piece.isEmpty()) continue;
#ifdef QB_TEST_HOOKS
        if (TestPieceArrived) TestPieceArrived(piece);
#endif
        postPiece(generation, piece);
        waitForRoom(generation);
    }
#ifdef QB_TEST_HOOKS
    if (TestReaderEnding) TestReaderEnding();
#endif
    connected_.store(false);
    postDisconnected(generation);
}

void TelnetClient::waitForRoom(quint64 generation) {
    std::unique_lock<std::mutex> lock(flowMutex_);
    flowCv_.wait(lock, [&] {
        return inFlight_ < kMaxInFlight || !connected_.load() || generation != generation_.load() ||
               generation <= closedGeneration_.load();
    });
}

void TelnetClient::postPiece(quint64 generation, const QByteArray& piece) {
    {
        std::lock_guard<std::mutex> lock(flowMutex_);
        inFlight_ += piece.size();
    }
    QMetaObject::invokeMethod(
        this,
        [this, generation, piece] {
            {
                std::lock_guard<std::mutex> lock(flowMutex_);
                inFlight_ -= piece.size();
            }
            flowCv_.notify_all();
            if (generation == generation_.load() && generation > closedGeneration_.load() &&
                generation > reportedGeneration_)
                emit OnDataAvailable(piece);
        },
        Qt::QueuedConnection);
}

void TelnetClient::postDisconnected(quint64 generation) {
    if (generation == 0) return;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != generation_.load() || generation <= reportedGeneration_) return;
            // Set before the signal, so a slot that runs an event loop cannot get the second
            // queued report for the same connection.
            reportedGeneration_ = generation;
            emit OnDisconnected();
        },
        Qt::QueuedConnection);
}

PortProbe ProbeTelnetPort(const QString& host, quint16 port, int timeoutMs) {
    // The same guard as every connection of the program: a numeric IPv4 address it may reach.
    QHostAddress address(host);
    if (address.isNull())
        for (const QHostAddress& a : QHostInfo::fromName(host).addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv4Protocol ||
        !NetAddressAllowed(reinterpret_cast<const sockaddr*>(&sa)))
        return PortProbe::Gone;
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(address, port);
    while (socket.state() != QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        if (socket.state() == QAbstractSocket::UnconnectedState) return PortProbe::Gone; // refused
        WaitEvents(10);
    }
    if (socket.state() != QAbstractSocket::ConnectedState) {
        socket.abort();
        return PortProbe::Gone; // nothing took the connection: the host is not there
    }
    while (socket.bytesAvailable() == 0 && socket.state() == QAbstractSocket::ConnectedState &&
           clock.elapsed() < timeoutMs)
        WaitEvents(10);
    const bool spoke = socket.bytesAvailable() > 0;
    // Taken and closed again without a word: nothing serves the port (a relay in front of a
    // receiver that is down does this).
    const bool closed = !spoke && socket.state() != QAbstractSocket::ConnectedState;
    socket.abort();
    if (closed) return PortProbe::Gone;
    return spoke ? PortProbe::Answers : PortProbe::Silent;
}

} // namespace qb
