#pragma once

struct sockaddr;

namespace qb {

// True when a connection to this address may be made. Test builds allow loopback only
// (127.0.0.0/8 and ::1), so no test can ever reach a real receiver; release builds allow all.
bool NetAddressAllowed(const sockaddr* address);

} // namespace qb
