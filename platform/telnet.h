#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

struct telnet_t;
union telnet_event_t;

namespace qb {

class TelnetError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// The receiver's shell connection: libtelnet on our own socket, a reader thread, and the received
// text handed to the owner's (user-interface) thread as queued signals, in order, so that every
// pass of event processing takes in all pieces already received.
//
// Negotiation: terminal type Terminal, a window of NawsColumns x NawsRows (wide, so the shell never
// wraps an echoed line), the server's WILL ECHO and WILL SGA accepted, BINARY asked for both ways
// at connect (and never waited for), everything else refused.
class TelnetClient : public QObject {
    Q_OBJECT
  public:
    static constexpr int NawsColumns = 250;
    static constexpr int NawsRows = 50;

    QString Host;
    quint16 Port = 23;
    QByteArray Terminal = "dumb";
    int ConnectTimeoutMs = 30000; // a connect never waits longer than this, even uncancelled

    explicit TelnetClient(QObject* parent = nullptr);
    ~TelnetClient() override;

    // Blocking; meant for a worker thread. Once the TCP connection stands and the reader runs,
    // emits OnConnected on the calling thread and returns. Throws TelnetError on failure, on
    // cancel and when already connected.
    void Connect();
    // Thread-safe: a Connect running now returns at once (throwing there). Does nothing when none runs.
    void CancelConnect();
    // Cancels a running Connect, closes the connection and stops the reader. Safe at any time and
    // from any thread. Pieces not yet handled are dropped; OnDisconnected follows once per connection.
    void Disconnect();
    // Sends text + CR LF (0xFF doubled) on the calling thread; + CR alone once the server agreed
    // to BINARY from us, so the line still ends once. Throws TelnetError when the
    // connection is gone; never raises SIGPIPE.
    void WriteLn(const QByteArray& text);
    bool Connected() const { return connected_.load(); }
    // The last connection ended because the peer stopped answering (keepalive or the bound on
    // unacknowledged data), not because it closed.
    bool WentSilent() const { return lostErrno_.load() == ETIMEDOUT; }
    // The server agreed to take our bytes as 8-bit data: lines end with CR alone.
    bool BinaryOut() {
        std::lock_guard<std::mutex> io(ioMutex_);
        return binaryOut_;
    }
#ifdef QB_TEST_HOOKS
    // Lets a test break the connection under the client.
    int TestSocket() const {
        return fd_;
    }
    // Runs on the reader thread as it ends, before the connection is marked down.
    std::function<void()> TestReaderEnding;
    // Runs on the reader thread with each piece as it arrives (telnet commands removed), before the
    // owner's thread sees it: for timing what the receiver sent apart from how fast it is handled.
    std::function<void(const QByteArray&)> TestPieceArrived;
#endif

  signals:
    void OnConnected();
    // Queued to the owner's thread, after the last piece of that connection. A disconnect whose
    // report is still queued when a new connection stands is not reported any more.
    void OnDisconnected();
    // On the owner's thread, in order; telnet commands removed.
    void OnDataAvailable(const QByteArray& piece);

  private:
    static void eventThunk(telnet_t* telnet, telnet_event_t* event, void* self);
    void onTelnetEvent(telnet_event_t* event);
    void sendRaw(const char* data, size_t size);
    void flushOut();
    void sendNaws();
    void readerLoop(int fd, quint64 generation);
    void postPiece(quint64 generation, const QByteArray& piece);
    void postDisconnected(quint64 generation);
    quint64 closeConnection(); // the connection closed, 0 when there was none

    // Protects the socket, the libtelnet state and the write error; held while libtelnet runs.
    std::mutex ioMutex_;
    int fd_ = -1;
    telnet_t* telnet_ = nullptr;
    bool writeFailed_ = false;
    bool binaryOut_ = false; // the server answered DO BINARY to our WILL BINARY
    QByteArray out_; // bytes of the libtelnet operation in progress, sent together
    int writeErrno_ = 0;
    QByteArray* collecting_ = nullptr; // the piece that data events go to, while the reader parses

    // Held through a whole close, so that a second closer (a Disconnect while a Connect clears the
    // last connection) waits until the reader is joined instead of closing its socket under it.
    std::mutex closeMutex_;

    // Connect bookkeeping.
    std::mutex connectMutex_;
    bool connecting_ = false;
    bool cancelRequested_ = false;
    int cancelFd_ = -1; // eventfd that wakes a waiting connect

    std::thread reader_;
    std::atomic<bool> connected_{false};
    std::atomic<int> lostErrno_{0}; // why the last connection's reader ended, 0 when closed cleanly
    std::atomic<quint64> generation_{0};       // one per connection
    std::atomic<quint64> closedGeneration_{0}; // last connection closed (its pieces are dropped)
    quint64 reportedGeneration_ = 0;           // owner's thread only: last connection reported down

    // Bytes read and not yet handed to the owner's thread: the reader stops reading (and so the
    // receiver's sending) while they exceed kMaxInFlight, whatever a command prints.
    static constexpr qint64 kMaxInFlight = 1 << 20;
    std::mutex flowMutex_;
    std::condition_variable flowCv_;
    qint64 inFlight_ = 0;
    void waitForRoom(quint64 generation);
};

// What a fresh connection to a telnet port finds, within timeoutMs: the port refused or did not
// take the connection (Gone), took it but sent nothing (Silent), or took it and spoke (Answers: a
// telnet server sends its option requests or its login prompt at once). The caller's thread handles
// its events meanwhile. Nothing is sent; the connection is closed again.
enum class PortProbe { Gone, Silent, Answers };
PortProbe ProbeTelnetPort(const QString& host, quint16 port, int timeoutMs);

} // namespace qb
