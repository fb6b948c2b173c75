#pragma once

// Loopback sockets of the simulator's proxies: connect, listen and send whole, on 127.0.0.1 only.

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qb::sim {

// Sends all n bytes; false when the peer is gone.
inline bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A connection to 127.0.0.1:port, -1 when refused; setUp sees the socket before the connect.
inline int ConnectLoopback(int port, const std::function<void(int)>& setUp = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (setUp) setUp(fd);
    const sockaddr_in a = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on 127.0.0.1:port (0: any free port, told in *boundPort), -1 when it cannot be
// had; setUp sees the socket before the bind.
inline int ListenLoopback(int port, int* boundPort = nullptr, const std::function<void(int)>& setUp = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (setUp) setUp(fd);
    sockaddr_in a = LoopbackAddress(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 16) < 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (boundPort) *boundPort = ntohs(a.sin_port);
    return fd;
}

} // namespace qb::sim
