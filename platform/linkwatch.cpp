#include "platform/linkwatch.h"

#ifdef _WIN32
#include <mstcpip.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qb {

LinkTimes CurrentLinkTimes() {
    LinkTimes times;
#ifdef QB_TEST_HOOKS
    if (const char* text = std::getenv("QB_TEST_LINK_MS")) {
        const int ms = std::atoi(text);
        if (ms > 0) {
            times.userTimeoutMs = ms;
            times.idleSec = 1;
            times.intervalSec = 1;
            times.probes = std::max(1, ms / 1000);
        }
    }
#endif
    return times;
}

bool WatchLink(int fd) {
    const LinkTimes t = CurrentLinkTimes();
    bool ok = true;
#ifdef _WIN32
    const SOCKET s = static_cast<SOCKET>(fd);
    DWORD on = 1;
    ok &= ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) == 0;
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    DWORD idle = t.idleSec, interval = t.intervalSec, probes = t.probes;
    ok &= ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, reinterpret_cast<const char*>(&idle), sizeof idle) == 0;
    ok &= ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, reinterpret_cast<const char*>(&interval),
                       sizeof interval) == 0;
    ok &=
        ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes) == 0;
#else
    tcp_keepalive ka{1, ULONG(t.idleSec) * 1000, ULONG(t.intervalSec) * 1000};
    DWORD got = 0;
    ok &= ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got, nullptr, nullptr) == 0;
#endif
#ifdef TCP_MAXRT
    DWORD maxRt = DWORD(std::max(1, t.userTimeoutMs / 1000)); // seconds
    ok &= ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxRt), sizeof maxRt) == 0;
#endif
#else
    int on = 1;
    ok &= ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
#ifdef TCP_KEEPIDLE
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &t.idleSec, sizeof t.idleSec) == 0;
#elif defined(TCP_KEEPALIVE) // macOS names the idle time so
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &t.idleSec, sizeof t.idleSec) == 0;
#endif
#ifdef TCP_KEEPINTVL
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &t.intervalSec, sizeof t.intervalSec) == 0;
#endif
#ifdef TCP_KEEPCNT
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &t.probes, sizeof t.probes) == 0;
#endif
#ifdef TCP_USER_TIMEOUT
    const unsigned int userTimeout = static_cast<unsigned int>(t.userTimeoutMs);
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) == 0;
#endif
#endif
    return ok;
}

bool LinkTimedOut(bool curlTimedOut, const char* curlError) {
    return curlTimedOut || (curlError && std::strstr(curlError, std::strerror(ETIMEDOUT)));
}

QString SilentLinkText() {
    return QStringLiteral("The connection to the receiver's FTP server went silent: it stopped "
                          "answering without closing (the network or the receiver is gone).");
}

int OpenWatchedSocket(int family, int type, int protocol) {
#ifdef _WIN32
    const SOCKET s = ::socket(family, type, protocol);
    if (s == INVALID_SOCKET) return -1;
    const int fd = static_cast<int>(s);
#else
#ifdef SOCK_CLOEXEC
    type |= SOCK_CLOEXEC;
#endif
    const int fd = ::socket(family, type, protocol);
    if (fd < 0) return -1;
#endif
    WatchLink(fd);
    return fd;
}

} // namespace qb
