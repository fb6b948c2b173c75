#pragma once

#include <QString>

namespace qb {

// How soon a connection whose peer went silent (Wi-Fi gone, a cable out, the receiver hung: no
// FIN, no RST) fails on its own: keepalive probes while it is idle, and a bound on how long sent
// data may stay unacknowledged. A read or write then fails with ETIMEDOUT.
struct LinkTimes {
    int idleSec = 10;          // quiet this long before the first probe
    int intervalSec = 5;       // between probes
    int probes = 6;            // unanswered probes that end the connection
    int userTimeoutMs = 45000; // longest time sent data or probes may go unanswered
};

// The times every socket gets. Test builds take QB_TEST_LINK_MS (the user timeout; the probes
// scaled to fit) from the environment so a dead link fails within seconds.
LinkTimes CurrentLinkTimes();

// Sets keepalive and the user timeout on a connected or connecting TCP socket; false when the
// system refused one of them (the connection still works, it is only noticed later).
bool WatchLink(int fd);

// A new TCP socket (close-on-exec) with WatchLink applied, -1 on failure: the FTP sockets.
int OpenWatchedSocket(int family, int type, int protocol);

// A failed FTP request ended by silence: libcurl's own timeout, or a socket that timed out.
bool LinkTimedOut(bool curlTimedOut, const char* curlError);
// What an FTP failure through silence says.
QString SilentLinkText();

} // namespace qb
