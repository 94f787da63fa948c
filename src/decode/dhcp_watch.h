// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "base/address.h"
#include "base/bytes.h"

// DHCP seen on the way to TFTP: what a server tells a booting client (its
// next server, its boot file) is the other half of the story its TFTP
// transfers tell.
//
// A datagram to or from the DHCP ports (67, 68 and ProxyDHCP's 4011; 546 and
// 547 over IPv6) that parses as DHCP is taken here and goes no further: no
// TFTP message starts as a DHCP message does. A client's request leaves its
// architecture and vendor class in a bounded table by transaction id; a
// reply that tells a client where to boot from takes them from there,
// becomes a report line (report/dhcp_record.h) and what that client was told
// last (report/dhcp_told.h).
//
// True when the payload was a DHCP message.
bool watch_dhcp(bytes_t payload, const datagram_ends &ends, bool ipv6);

// Forgets the pending requests (between runs of the tests and the fuzzer).
void dhcp_watch_clear();

// How many requests the table keeps; past that the oldest is forgotten.
inline constexpr std::size_t DHCP_PENDING_REQUESTS = 4096;
