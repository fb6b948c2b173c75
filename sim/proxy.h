#pragma once

// A TCP proxy on loopback that hands the server's output to the client in awkward pieces, so the
// client's line splitting is tried against what slow links and busy receivers really deliver.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::sim {

enum class ProxyMode {
    Off,      // pass pieces on as they come
    OneByte,  // one byte per piece
    Random,   // random cuts (1 to 16 bytes) with small random pauses
    Coalesce, // hold output until the server has been quiet a while, then send it in one piece
};

ProxyMode proxyModeFromName(const std::string& name, bool* ok);

class FragmentingProxy {
  public:
    FragmentingProxy() = default;
    ~FragmentingProxy();
    FragmentingProxy(const FragmentingProxy&) = delete;
    FragmentingProxy& operator=(const FragmentingProxy&) = delete;

    // Listens on 127.0.0.1:listenPort and forwards each connection to 127.0.0.1:targetPort.
    // Throws std::runtime_error when the port cannot be taken.
    void start(int listenPort, int targetPort);
    // Closes the listener and every connection, and joins the threads; at once, even while a pump
    // is in the middle of a slow piece-by-piece send or blocked on a client that does not read.
    void stop();
    bool running() const { return listenFd_ >= 0; }

    void setMode(ProxyMode m) { mode_ = m; }
    void setDelayMs(int ms) { delayMs_ = ms; }
    // Quiet time that ends a coalesced piece.
    void setCoalesceMs(int ms) { coalesceMs_ = ms; }
    // Pieces sent to clients so far (for tests of the proxy itself).
    long piecesSent() const { return pieces_; }

  private:
    void acceptLoop();
    void pump(int client, int server);
    void sendServerData(int client, const char* data, size_t n, unsigned& seed);

    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    int targetPort_ = 0;
    std::atomic<ProxyMode> mode_{ProxyMode::Off};
    std::atomic<int> delayMs_{0};
    std::atomic<int> coalesceMs_{150};
    std::atomic<long> pieces_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> pumps_;
    std::vector<int> sockets_; // of the running pumps, so that stop can break a blocked send
};

} // namespace qb::sim
