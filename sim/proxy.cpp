#include "proxy.h"

#include "loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::sim {

namespace {

void sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// An unknown name gives Off as well, so the caller has to look at *ok to tell it from a real
// "off".
ProxyMode proxyModeFromName(const std::string& name, bool* ok) {
    *ok = true;
    if (name == "off") return ProxyMode::Off;
    if (name == "onebyte") return ProxyMode::OneByte;
    if (name == "random") return ProxyMode::Random;
    if (name == "coalesce") return ProxyMode::Coalesce;
    *ok = false;
    return ProxyMode::Off;
}

FragmentingProxy::~FragmentingProxy() {
    stop();
}

void FragmentingProxy::start(int listenPort, int targetPort) {
    stop();
    targetPort_ = targetPort;
    const int fd = ListenLoopback(listenPort);
    if (fd < 0) throw std::runtime_error("proxy: cannot listen on 127.0.0.1:" + std::to_string(listenPort));
    if (::pipe2(wakeFd_, O_CLOEXEC) < 0) {
        ::close(fd);
        throw std::runtime_error("proxy: pipe failed");
    }
    listenFd_ = fd;
    stopping_ = false;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void FragmentingProxy::stop() {
    if (listenFd_ < 0) return;
    stopping_ = true;
    char c = 1;
    (void)!::write(wakeFd_[1], &c, 1); // never read: every poll sees it from now on
    // Joined before the pumps are collected, so no new pump can appear after the swap below.
    acceptThread_.join();
    std::vector<std::thread> pumps;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pumps.swap(pumps_);
        for (int fd : sockets_)
            ::shutdown(fd, SHUT_RDWR); // a send blocked on a full client fails at once
    }
    // Joined without the lock: a pump takes mutex_ at its end to remove its sockets, so holding it
    // here would deadlock.
    for (auto& t : pumps)
        t.join();
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    listenFd_ = -1;
    wakeFd_[0] = wakeFd_[1] = -1;
}

void FragmentingProxy::acceptLoop() {
    for (;;) {
        pollfd pf[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(pf, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (pf[1].revents) return;
        if (!(pf[0].revents & POLLIN)) continue;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = ConnectLoopback(targetPort_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
}

void FragmentingProxy::sendServerData(int client, const char* data, size_t n, unsigned& seed) {
    auto piece = [&](const char* p, size_t len) {
        if (stopping_) return false;
        sleepMs(delayMs_);
        ++pieces_;
        return SendAll(client, p, len);
    };
    switch (mode_.load()) {
    case ProxyMode::OneByte:
        for (size_t i = 0; i < n; ++i) {
            if (!piece(data + i, 1)) return;
            sleepMs(1); // lets each byte travel as its own segment
        }
        return;
    case ProxyMode::Random: {
        size_t i = 0;
        while (i < n) {
            size_t len = 1 + rand_r(&seed) % 16;
            if (len > n - i) len = n - i;
            if (!piece(data + i, len)) return;
            i += len;
            sleepMs(rand_r(&seed) % 6);
        }
        return;
    }
    default:
        piece(data, n);
        return;
    }
}

void FragmentingProxy::pump(int client, int server) {
    unsigned seed = unsigned(client * 7919 + server);
    std::string held; // coalesce mode: server output not yet sent
    char buf[16384];
    for (;;) {
        const bool coalescing = mode_ == ProxyMode::Coalesce;
        pollfd pf[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        int timeout = (!held.empty()) ? coalesceMs_.load() : -1;
        int r = ::poll(pf, 3, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pf[2].revents) break;
        if (r == 0 || (!coalescing && !held.empty())) {
            ++pieces_;
            sleepMs(delayMs_);
            if (!SendAll(client, held.data(), held.size())) break;
            held.clear();
            continue;
        }
        if (pf[0].revents) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (!SendAll(server, buf, size_t(n))) break;
        }
        if (pf[1].revents) {
            ssize_t n = ::recv(server, buf, sizeof buf, 0);
            if (n <= 0) {
                if (!held.empty()) SendAll(client, held.data(), held.size());
                break;
            }
            if (coalescing) {
                held.append(buf, size_t(n));
                if (held.size() > 65536) {
                    ++pieces_;
                    if (!SendAll(client, held.data(), held.size())) break;
                    held.clear();
                }
            } else {
                sendServerData(client, buf, size_t(n), seed);
            }
        }
    }
    {
        // Out of stop's reach before the numbers can be reused.
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.erase(std::remove_if(sockets_.begin(), sockets_.end(),
                                      [&](int fd) { return fd == client || fd == server; }),
                       sockets_.end());
    }
    ::close(client);
    ::close(server);
}

} // namespace qb::sim
