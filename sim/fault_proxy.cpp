/*
 * Carries loopback connections through threads that can slow, stall or cut them at a chosen byte.
 * listen() starts a thread in acceptLoop(), which pairs each accepted socket with a new one to the
 * target and gives the pair to a thread in pump(). The pump queues what it reads, sends it when
 * due, and rewrites FTP passive replies through dataListen(), whose thread runs dataAccept() and
 * then pump() for the data connection. The settings, the fault, the counts and the lists are
 * shared under mutex_. Once a pair is registered, its pump alone closes the sockets; other threads
 * set closing and shut them down to wake it.
 */
#include "fault_proxy.h"

#include "loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::sim {

namespace {

using Clock = std::chrono::steady_clock;

// What a slow link holds on its way, besides the pieces in the pump: the sockets' buffers are kept
// as small, so a sender on a slow link finds itself waiting, not done.
constexpr int kSlowHold = 32 * 1024;

void smallBuffers(int fd) {
    const int size = kSlowHold;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

int connectLoopback(int port) {
    const int fd = ConnectLoopback(port, smallBuffers);
    if (fd < 0) return -1;
    // Without TCP_NODELAY the kernel could hold small pieces back, and the pump's own timing would
    // no longer decide when they leave.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A listening socket on 127.0.0.1:port (0: any free port); its small buffers go to the accepted
// sockets.
int listenLoopback(int port, int* boundPort) {
    return ListenLoopback(port, boundPort, smallBuffers);
}

// Linger on with a time of zero makes close() drop unsent bytes and send RST instead of FIN.
void resetAndClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Milliseconds for poll(), rounded up so that it does not wake just before t and spin: 2.4 ms left
// gives 3. A time already past gives 0, and a wait is cut at 1000.
int msUntil(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms <= 0 ? 0 : int(std::min<long long>(ms + 1, 1000));
}

} // namespace

const char* netKindName(NetKind k) {
    switch (k) {
    case NetKind::Telnet:
        return "telnet";
    case NetKind::Ftp:
        return "ftp";
    case NetKind::Data:
        return "data";
    }
    return "?";
}

const char* netDirName(NetDir d) {
    return d == NetDir::ToReceiver ? "to_receiver" : "to_program";
}

NetFault NetFault::parse(const std::string& text) {
    NetFault f;
    std::istringstream in(text);
    std::string action, kind, dir;
    if (!(in >> action)) return f; // empty: none
    // All five fields are required here, as in "fin data 2 to_program 1000": cut the second data
    // connection once 1000 bytes have gone to the program.
    if (!(in >> kind >> f.n >> dir >> f.after) || f.n < 1 || f.after < 0)
        throw std::invalid_argument("a fault is \"ACTION KIND N DIR BYTES\", not \"" + text + "\"");
    std::string rest;
    if (in >> rest) throw std::invalid_argument("more than a fault: \"" + text + "\"");
    if (action == "stall") {
        f.action = NetAction::Stall;
    } else if (action.rfind("stall=", 0) == 0) {
        f.action = NetAction::Pause;
        // stoi throws on a missing or too large number; both become -1, so they end in the same
        // message as a negative time.
        try {
            f.pauseMs = std::stoi(action.substr(6));
        } catch (...) {
            f.pauseMs = -1;
        }
        if (f.pauseMs < 0) throw std::invalid_argument("stall=MS: not a time: " + action);
    } else if (action == "fin") {
        f.action = NetAction::Fin;
    } else if (action == "rst") {
        f.action = NetAction::Rst;
    } else {
        throw std::invalid_argument("unknown action " + action + " (stall, stall=MS, fin or rst)");
    }
    if (kind == "telnet")
        f.kind = NetKind::Telnet;
    else if (kind == "ftp")
        f.kind = NetKind::Ftp;
    else if (kind == "data")
        f.kind = NetKind::Data;
    else
        throw std::invalid_argument("unknown connection kind " + kind + " (telnet, ftp or data)");
    if (dir == "to_receiver")
        f.dir = NetDir::ToReceiver;
    else if (dir == "to_program")
        f.dir = NetDir::ToProgram;
    else
        throw std::invalid_argument("unknown direction " + dir + " (to_receiver or to_program)");
    return f;
}

// The inverse of parse(): a pause of 500 ms on the first FTP connection gives "stall=500 ftp 1
// to_program 0", and no fault gives the empty text that parse() reads as none.
std::string NetFault::text() const {
    if (action == NetAction::None) return "";
    std::string a = action == NetAction::Stall   ? "stall"
                    : action == NetAction::Pause ? "stall=" + std::to_string(pauseMs)
                    : action == NetAction::Fin   ? "fin"
                                                 : "rst";
    return a + " " + netKindName(kind) + " " + std::to_string(n) + " " + netDirName(dir) + " " +
           std::to_string(after);
}

// Held by both listeners_ and its accept thread, so it outlives its removal from the map. The
// thread closes fd after it sees closing.
struct FaultProxy::Listener {
    int fd = -1;
    int port = 0, target = 0;
    NetKind kind = NetKind::Telnet;
    std::atomic<bool> closing{false};
};

// Shared by conns_, its pump and, for an FTP control connection, the threads waiting for its data
// connections, which give up when closing is set.
struct FaultProxy::Conn {
    int client = -1, server = -1;
    NetKind kind = NetKind::Telnet;
    // A data connection takes over the owner of its control connection, so unlisten() finds both
    // under one port.
    int owner = 0; // the listener's port
    // Also held by stats_, so the counts can still be read after the connection is gone.
    std::shared_ptr<NetConnection> stats;
    std::atomic<bool> closing{false};
};

FaultProxy::~FaultProxy() {
    // The threads use this object, and destroying a std::thread that was not joined would end the
    // process.
    stop();
}

// Makes up to 40 tries, 25 ms apart, so it can block for about a second before it throws.
void FaultProxy::listen(int listenPort, int targetPort, NetKind kind) {
    auto l = std::make_shared<Listener>();
    // A listener just closed may still hold the port for one round of its thread.
    for (int i = 0; i < 40 && (l->fd = listenLoopback(listenPort, nullptr)) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (l->fd < 0) throw std::runtime_error("fault proxy: cannot listen on 127.0.0.1:" + std::to_string(listenPort));
    l->port = listenPort;
    l->target = targetPort;
    l->kind = kind;
    std::lock_guard<std::mutex> lock(mutex_);
    // Lets the proxy be used again after stop(); with the flag still set, acceptLoop() would drop
    // its first connection and end.
    stopping_ = false;
    listeners_[listenPort] = l;
    threads_.emplace_back([this, l] { acceptLoop(l); });
}

bool FaultProxy::listening(int listenPort) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listeners_.count(listenPort) != 0;
}

// Only flags the listener; its thread wakes from poll() within about 50 ms and frees the port
// then. Connections are matched by port, so they are dropped even if the listener itself was
// closed before.
void FaultProxy::unlisten(int listenPort, bool dropConnections) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = listeners_.find(listenPort);
    if (it != listeners_.end()) {
        it->second->closing = true;
        listeners_.erase(it);
    }
    if (!dropConnections) return;
    // exchange() lets just the first caller shut the sockets down. They are not closed here,
    // because the pump still uses the descriptors, and a closed number could be given to another
    // socket.
    for (auto& c : conns_)
        if (c->owner == listenPort && !c->closing.exchange(true)) {
            ::shutdown(c->client, SHUT_RDWR);
            ::shutdown(c->server, SHUT_RDWR);
        }
}

void FaultProxy::closeListeners() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& l : listeners_)
        l.second->closing = true;
    listeners_.clear();
}

// Sets stopping_ under the lock before taking the threads. The places that start a thread for a
// connection check it under the same lock, so none is added after the swap and missed by the join.
void FaultProxy::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& l : listeners_)
            l.second->closing = true;
        listeners_.clear();
        for (auto& c : conns_)
            if (!c->closing.exchange(true)) {
                ::shutdown(c->client, SHUT_RDWR); // a send blocked on a full peer fails at once
                ::shutdown(c->server, SHUT_RDWR);
            }
        threads.swap(threads_);
    }
    // Joined without the lock, since the pumps take mutex_ on their way out and would otherwise
    // wait for this thread forever.
    for (auto& t : threads)
        t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    conns_.clear();
    stalledForGood_ = false;
}

// Clearing fired_ arms the new fault, and clearing both stall marks lets waiting pumps go on at
// their next look. Connection numbers and byte counts are kept, so the fault is measured against
// them.
void FaultProxy::setFault(const NetFault& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = f;
    fired_ = false;
    stalledForGood_ = false;
    stallUntil_ = {};
}

// Negative values become 0, and maxMs is raised to minMs when it is smaller, so the range drawn
// from in pump() is never empty: 50 and 20 give exactly 50.
void FaultProxy::setSlow(int kbitPerSec, int minMs, int maxMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    kbit_ = std::max(0, kbitPerSec);
    minMs_ = std::max(0, minMs);
    maxMs_ = std::max(minMs_, maxMs);
}

// Returns copies made under the lock, because the pumps go on changing the counts.
std::vector<NetConnection> FaultProxy::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<NetConnection> out;
    for (const auto& s : stats_)
        out.push_back(*s);
    return out;
}

// Numbering starts again at 1 for each kind. Connections still running keep their old number and
// count on, but are no longer listed.
void FaultProxy::clearCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.clear();
    numbers_.clear();
}

// A stall holds every connection of the proxy, not just the one the fault named. Takes mutex_,
// which is not recursive, so it must not be called with the lock held.
bool FaultProxy::stalled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalledForGood_ || Clock::now() < stallUntil_;
}

// The caller holds mutex_ and hands over both sockets. The server's side already has TCP_NODELAY
// from connectLoopback().
std::shared_ptr<FaultProxy::Conn> FaultProxy::addConn(int client, int server, NetKind kind, int owner) {
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Conn>();
    c->client = client;
    c->server = server;
    c->kind = kind;
    c->owner = owner;
    // A kind not yet in the map starts at 0, so its first connection gets number 1.
    c->stats = std::make_shared<NetConnection>(NetConnection{kind, ++numbers_[kind]});
    stats_.push_back(c->stats);
    conns_.push_back(c);
    return c;
}

void FaultProxy::acceptLoop(std::shared_ptr<Listener> l) {
    while (!l->closing) {
        pollfd pf{l->fd, POLLIN, 0};
        // The short wait bounds how long a closing flag goes unseen.
        if (::poll(&pf, 1, 50) <= 0 || !(pf.revents & POLLIN)) continue;
        int client = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Connected before anything is registered: when the target refuses, the client is closed
        // and no connection number is used up.
        int server = connectLoopback(l->target);
        if (server < 0) {
            ::close(client);
            continue;
        }
        // Held from the check to the start of the thread, so stop() either finds both the
        // connection and its thread or is seen here.
        std::lock_guard<std::mutex> lock(mutex_);
        if (l->closing || stopping_) {
            ::close(client);
            ::close(server);
            break;
        }
        auto c = addConn(client, server, l->kind, l->port);
        threads_.emplace_back([this, c] { pump(c); });
    }
    ::close(l->fd); // gone from the port: a listener that only stops accepting still looks up
}

// Called by the control connection's pump without the lock. The socket is listening before the
// port is returned, so a program that connects at once waits in the backlog until dataAccept()
// takes it. A result of 0 leaves the reply unchanged.
int FaultProxy::dataListen(const std::shared_ptr<Conn>& control, int serverPort) {
    int port = 0;
    const int fd = listenLoopback(0, &port);
    if (fd < 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        ::close(fd);
        return 0;
    }
    threads_.emplace_back([this, control, fd, serverPort] { dataAccept(control, fd, serverPort); });
    return port;
}

void FaultProxy::dataAccept(std::shared_ptr<Conn> control, int fd, int serverPort) {
    // One connection, taken while its control connection lasts (at most a minute).
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!control->closing && Clock::now() < until) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 50) <= 0 || !(pf.revents & POLLIN)) continue;
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = connectLoopback(serverPort);
        if (server < 0) {
            ::close(client);
            break;
        }
        std::shared_ptr<Conn> c;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked again under the lock, since the control connection may have been dropped
            // while this thread was connecting; the data connection would otherwise escape that
            // drop.
            if (stopping_ || control->closing) {
                ::close(client);
                ::close(server);
                break;
            }
            c = addConn(client, server, NetKind::Data, control->owner);
        }
        ::close(fd);
        // Marks the listener as closed, so the last line does not close a number that may by now
        // belong to another socket.
        fd = -1;
        // Runs in this thread until the data connection ends, so stop() waits for it through the
        // same join.
        pump(c);
        break;
    }
    if (fd >= 0) ::close(fd);
}

// Each round sends what is due, then polls, reads and queues. One thread serves both directions,
// so a blocked send in one also holds up the other.
void FaultProxy::pump(std::shared_ptr<Conn> c) {
    // Direction 0: program to receiver; 1: receiver to program.
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    // The queues and flags below belong to this thread alone and need no lock.
    std::deque<Piece> queue[2];
    size_t queued[2] = {0, 0};
    bool eof[2] = {false, false}, shut[2] = {false, false};
    // The earliest time the rate limit allows the next send in each direction.
    Clock::time_point nextFree[2] = {Clock::now(), Clock::now()};
    const int from[2] = {c->client, c->server}, to[2] = {c->server, c->client};
    std::string controlLine; // the FTP control connection's reply text not yet ended by LF
    static const std::regex pasv("^227 .*\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)");
    enum class End { No, Fin, Rst, Closed } end = End::No;
    // Set when a side was reset: its queued bytes go out first, then both sockets are closed with
    // RST.
    bool resetAfter = false;
    char buf[16384];

    // Forwards one piece, with the fault when it is this connection's; false when the connection ended.
    auto forward = [&](int d, std::string& bytes) -> bool {
        size_t n = bytes.size();
        NetAction act = NetAction::None;
        int pauseMs = 0;
        {
            // The test, the count and fired_ change under one lock, so two pumps cannot both act
            // on one fault.
            std::lock_guard<std::mutex> lock(mutex_);
            long long& done = d == 0 ? c->stats->toReceiver : c->stats->toProgram;
            const NetFault& f = fault_;
            if (f.action != NetAction::None && !fired_ && f.kind == c->kind && f.n == c->stats->n &&
                int(f.dir) == d && done + (long long)n >= f.after) {
                // Sends just up to the fault's byte. With after 1000, 900 already sent and a piece
                // of 1460, 100 go out; the other 1360 stay in bytes, to follow after a pause or be
                // dropped by a cut.
                n = size_t(f.after - done);
                act = f.action;
                pauseMs = f.pauseMs;
                fired_ = true;
                if (act == NetAction::Stall) stalledForGood_ = true;
                if (act == NetAction::Pause) stallUntil_ = Clock::now() + std::chrono::milliseconds(pauseMs);
            }
            done += (long long)n;
        }
        // Sent without the lock: a send can block on a full peer, and stop() needs mutex_ to shut
        // the socket down and free it.
        if (n > 0 && !SendAll(to[d], bytes.data(), n)) {
            end = End::Closed;
            return false;
        }
        bytes.erase(0, n);
        int kbit;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kbit = kbit_;
        }
        // Bytes times 8000 over kbit/s gives microseconds: 1460 bytes at 1000 kbit/s take 11680.
        // Starting from now at the earliest keeps an idle link from saving up time for a burst.
        if (kbit > 0)
            nextFree[d] = std::max(nextFree[d], Clock::now()) +
                          std::chrono::microseconds((long long)n * 8000 / kbit);
        if (act == NetAction::Fin) end = End::Fin;
        if (act == NetAction::Rst) end = End::Rst;
        return end == End::No;
    };

    while (end == End::No && !c->closing) {
        if (stalled()) {
            // Nothing moves; the sockets stay open and unread, so the senders' windows fill.
            pollfd pf[2] = {{c->client, 0, 0}, {c->server, 0, 0}};
            ::poll(pf, 2, 50);
            if ((pf[0].revents | pf[1].revents) & (POLLHUP | POLLERR)) {
                if (c->closing) break;
            }
            continue;
        }
        // What is due goes out.
        int timeout = -1;
        for (int d = 0; d < 2 && end == End::No; ++d) {
            while (!queue[d].empty() && end == End::No) {
                Piece& p = queue[d].front();
                const auto now = Clock::now();
                // A piece waits for both its drawn delay and the rate limit. Only the front is
                // looked at, as due times never decrease along the queue.
                const auto at = std::max(p.due, nextFree[d]);
                if (at > now) {
                    const int ms = msUntil(at);
                    timeout = timeout < 0 ? ms : std::min(timeout, ms);
                    break;
                }
                // A slow link sends a limited piece at a time, so its rate holds within a piece.
                int kbit;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    kbit = kbit_;
                }
                std::string part = kbit > 0 && p.bytes.size() > 1460 ? p.bytes.substr(0, 1460) : p.bytes;
                const size_t before = part.size();
                forward(d, part);
                // forward() erases what it sent, so the difference is what left; a fault can make
                // it less than the whole part, and the rest stays at the front.
                const size_t sent = before - part.size();
                queued[d] -= sent;
                p.bytes.erase(0, sent);
                if (p.bytes.empty()) queue[d].pop_front();
                if (stalled()) break;
            }
            if (queue[d].empty() && eof[d] && !shut[d] && end == End::No) {
                if (resetAfter) {
                    end = End::Closed;
                    break;
                }
                ::shutdown(to[d], SHUT_WR); // the sender's end reaches the other side after its bytes
                shut[d] = true;
            }
        }
        // Back to the loop's condition and the stall check, so nothing more is read once the link
        // is cut or stalled.
        if (end != End::No || stalled()) continue;
        if (shut[0] && shut[1]) break;
        // A slow link holds little: its sender waits, as behind a real one.
        size_t cap;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The limit is tested before a read, so a queue can pass it by up to one buffer.
            // Without a rate limit it is 1 MiB.
            cap = kbit_ > 0 ? size_t(kSlowHold) : size_t(1) << 20;
        }
        // A full queue stops the reading, so the socket's buffer fills and TCP makes the sender
        // wait.
        pollfd pf[2] = {{c->client, short(!eof[0] && queued[0] < cap ? POLLIN : 0), 0},
                        {c->server, short(!eof[1] && queued[1] < cap ? POLLIN : 0), 0}};
        if (!pf[0].events && !pf[1].events && timeout < 0) timeout = 50;
        // Never waits without end, so closing, a stall or new settings are noticed even on an idle
        // link.
        const int r = ::poll(pf, 2, timeout < 0 ? 100 : timeout);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        for (int d = 0; d < 2; ++d) {
            // POLLHUP and POLLERR are reported even when not asked for; recv() then tells an end
            // from a reset.
            if (eof[d] || !(pf[d].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(from[d], buf, sizeof buf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                // A reset: what was already on its way still arrives, then the other side is reset.
                if (n < 0) resetAfter = true;
                eof[d] = true;
                // A last reply without LF would otherwise be lost, as only whole lines are queued
                // below.
                if (c->kind == NetKind::Ftp && d == 1 && !controlLine.empty()) {
                    queue[1].push_back({Clock::now(), controlLine});
                    queued[1] += controlLine.size();
                    controlLine.clear();
                }
                continue;
            }
            std::string bytes(buf, size_t(n));
            // A 227 reply can be split over several reads, so replies are gathered and passed on
            // by whole lines.
            if (c->kind == NetKind::Ftp && d == 1) {
                // Passive replies name a port of the proxy, so the data connection comes through it.
                controlLine += bytes;
                bytes.clear();
                size_t lf;
                while ((lf = controlLine.find('\n')) != std::string::npos) {
                    std::string line = controlLine.substr(0, lf + 1);
                    controlLine.erase(0, lf + 1);
                    std::smatch m;
                    if (std::regex_search(line, m, pasv)) {
                        // The last two numbers are the port's high and low byte: 200,10 gives 200
                        // * 256 + 10 = 51210.
                        const int serverPort = std::stoi(m[5]) * 256 + std::stoi(m[6]);
                        const int port = dataListen(c, serverPort);
                        // Port 40001 is written as 156,65. The new line may differ in length from
                        // the server's, and the byte counts follow the new one.
                        if (port > 0)
                            line = "227 Entering passive mode (127,0,0,1," + std::to_string(port / 256) + "," +
                                   std::to_string(port % 256) + ").\r\n";
                    }
                    bytes += line;
                }
                if (bytes.empty()) continue;
            }
            Clock::time_point due = Clock::now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Both ends are included: 20 and 50 draw 0 to 30 on top of 20. The lock also
                // covers seed_, which all pumps share.
                if (maxMs_ > 0) due += std::chrono::milliseconds(minMs_ + int(rand_r(&seed_) % unsigned(maxMs_ - minMs_ + 1)));
            }
            if (!queue[d].empty()) due = std::max(due, queue[d].back().due); // order kept
            queued[d] += bytes.size();
            queue[d].push_back({due, std::move(bytes)});
        }
    }
    {
        // Set under the lock before any close, so unlisten() and stop() cannot shut down a
        // descriptor number that has since been reused.
        std::lock_guard<std::mutex> lock(mutex_);
        c->closing = true;
    }
    if (end == End::Rst) {
        resetAndClose(c->client);
        resetAndClose(c->server);
    } else if (end == End::Fin) {
        // Both sides see the end. What the program still sends is read and dropped for a while, so
        // it sees the FIN and not a reset; the receiver's side is closed soon, and a server still
        // sending then meets a reset, as behind a cut link.
        ::shutdown(c->client, SHUT_WR);
        ::shutdown(c->server, SHUT_WR);
        bool open[2] = {true, true};
        const auto start = Clock::now();
        // Indexed like from: 2000 ms for the program's side, 100 ms for the receiver's.
        const std::chrono::milliseconds keep[2] = {std::chrono::milliseconds(2000), std::chrono::milliseconds(100)};
        while (open[0] || open[1]) {
            for (int d = 0; d < 2; ++d)
                if (open[d] && Clock::now() - start > keep[d]) {
                    ::close(from[d]);
                    open[d] = false;
                }
            // poll() skips a negative descriptor, so a side already closed is left out.
            pollfd pf[2] = {{open[0] ? c->client : -1, POLLIN, 0}, {open[1] ? c->server : -1, POLLIN, 0}};
            if (::poll(pf, 2, 20) <= 0) continue;
            for (int d = 0; d < 2; ++d)
                if (open[d] && pf[d].revents && ::recv(from[d], buf, sizeof buf, 0) <= 0) {
                    ::close(from[d]);
                    open[d] = false;
                }
        }
    } else if (end == End::Closed) {
        resetAndClose(c->client);
        resetAndClose(c->server);
    } else {
        ::close(c->client);
        ::close(c->server);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops the list's hold on the connection; its counts stay in stats_.
    conns_.erase(std::remove(conns_.begin(), conns_.end(), c), conns_.end());
}

} // namespace qb::sim
