// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "base/bytes.h"
#include "base/dhcp_message.h"

// Recognising a DHCP message is a pure function over the UDP payload, apart
// from what is done with it (decode/dhcp_watch.h).

// A BOOTP or DHCPv4 message: op 1 or 2 and the whole fixed header (236
// bytes). Fills `m` from the fixed fields and, after the magic cookie, the
// options (those in sname and file too when option 52 says so). False when
// the payload is no such message; a TFTP message, whose first byte is 0,
// never is one.
bool parse_dhcp(bytes_t payload, dhcp_message_t &m);

// A DHCPv6 message: a message type from 1 to 13. Relay messages (12, 13)
// are recognised but not read into `m`. False for anything else.
bool parse_dhcp6(bytes_t payload, dhcp_message_t &m);
