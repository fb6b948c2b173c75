#pragma once

// A byte-level proxy on loopback between the program and the receiver's telnet and FTP servers
// (the passive data connections too: it rewrites each 227 reply so they come through it), which
// does to the traffic what home networks do: a link that stalls (for good or for a while, the
// sockets kept open), a connection cut after a given byte with FIN or RST, a slow link.
// It counts every connection's bytes in each direction, so a test can aim at a point in them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::sim {

enum class NetKind { Telnet, Ftp, Data };
enum class NetDir { ToReceiver, ToProgram };
enum class NetAction { None, Stall, Pause, Fin, Rst };

const char* netKindName(NetKind k); // "telnet", "ftp", "data"
const char* netDirName(NetDir d);   // "to_receiver", "to_program"

// What to do, to which connection and after how many of its bytes in one direction. Written as
// "ACTION KIND N DIR BYTES": ACTION stall (for good) | stall=MS (a pause) | fin | rst; KIND telnet
// | ftp (control) | data (passive data); N the connection of that kind, counted from 1 since the
// receiver started (restarts included); DIR to_receiver | to_program; BYTES forwarded before it
// acts (0: at that direction's first byte). "" is no fault.
struct NetFault {
    NetAction action = NetAction::None;
    int pauseMs = 0;
    NetKind kind = NetKind::Telnet;
    int n = 1;
    NetDir dir = NetDir::ToProgram;
    long long after = 0;
    // Empty text: none. Throws std::invalid_argument on anything else it cannot read.
    static NetFault parse(const std::string& text);
    std::string text() const;
};

// One connection as the proxy saw it: its bytes forwarded so far in each direction.
struct NetConnection {
    NetKind kind;
    int n;
    long long toReceiver = 0, toProgram = 0;
};

class FaultProxy {
  public:
    FaultProxy() = default;
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // Listens on 127.0.0.1:listenPort and forwards each connection to 127.0.0.1:targetPort as a
    // connection of that kind (Telnet or Ftp). Throws std::runtime_error when the port cannot be taken.
    void listen(int listenPort, int targetPort, NetKind kind);
    // Closes that listener and, with dropConnections, every connection it accepted (their data
    // connections included).
    void unlisten(int listenPort, bool dropConnections = true);
    bool listening(int listenPort) const;
    // Closes every listener; the connections go on until their ends close them, and what the
    // proxy holds of them is still delivered (a restart of the receiver: what it sent is on its way).
    void closeListeners();
    // Closes every listener and connection at once, whatever the pumps are doing.
    void stop();

    // A new fault replaces the last one (fired or not); a link stalled for good goes on again.
    void setFault(const NetFault& f);
    // A slow link: this many kbit/s each way (0: no limit) and each piece delayed by a time drawn
    // between minMs and maxMs (order kept).
    void setSlow(int kbitPerSec, int minMs, int maxMs);
    // The fault has acted.
    bool faultFired() const { return fired_; }
    // Every connection so far, in the order they came, since the counts were last cleared.
    std::vector<NetConnection> connections() const;
    void clearCounts();

  private:
    struct Listener;
    struct Conn;
    void acceptLoop(std::shared_ptr<Listener> l);
    std::shared_ptr<Conn> addConn(int client, int server, NetKind kind, int owner);
    void pump(std::shared_ptr<Conn> c);
    // A listener for one passive data connection to serverPort; its port, or 0.
    int dataListen(const std::shared_ptr<Conn>& control, int serverPort);
    void dataAccept(std::shared_ptr<Conn> control, int fd, int serverPort);
    bool stalled();
    bool stopping_ = false;

    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<Listener>> listeners_;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<NetConnection>> stats_; // in arrival order
    std::map<NetKind, int> numbers_;
    NetFault fault_;
    std::atomic<bool> fired_{false};
    bool stalledForGood_ = false;
    std::chrono::steady_clock::time_point stallUntil_{};
    int kbit_ = 0, minMs_ = 0, maxMs_ = 0;
    unsigned seed_ = 12345;
};

} // namespace qb::sim
