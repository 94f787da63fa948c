// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/dhcp_message.h"
#include "base/fixed_text.h"

// What DHCP last told each client, by its Ethernet address: the latest
// reply that told it where to boot from, with what its request said of it.
// For the lines that compare what a client was told with what it asked for.
// Bounded: past DHCP_TOLD_CLIENTS clients, the one told longest ago is
// forgotten.

inline constexpr std::size_t DHCP_TOLD_CLIENTS = 4096;
// Longer texts are kept cut to this many bytes (an option holds 255; a
// DHCPv6 URL may be longer).
inline constexpr std::size_t DHCP_TOLD_TEXT = 255;

struct dhcp_told_t {
  std::int64_t ts_us = 0;  // the reply's capture time
  dhcp_family family = dhcp_family::v4;
  std::uint8_t type = 0;  // as in dhcp_message_t
  dhcp_address server;
  dhcp_address next_server;
  fixed_text<DHCP_TOLD_TEXT> server_name;
  fixed_text<DHCP_TOLD_TEXT> bootfile;
  std::optional<std::uint16_t> arch;
  fixed_text<DHCP_TOLD_TEXT> vendor_class;
};

// Keeps `m`, a reply with an Ethernet address, as what its client was told
// last. Nothing for a message without one.
void dhcp_told_remember(const dhcp_message_t &m, std::int64_t ts_us);

// What the client with Ethernet address `mac` was told last, or null.
const dhcp_told_t *dhcp_told(const std::array<std::uint8_t, 6> &mac);

// What it was told first in the run, or null. A boot loader's own DHCP
// exchange may lack the firmware's architecture and be given another boot
// file: what the firmware was told before its first request is the boot
// this client set out on, and by the time its transfers are summed up only
// the first and the last reply are at hand to choose from.
const dhcp_told_t *dhcp_told_first(const std::array<std::uint8_t, 6> &mac);

// Forgets every client (between runs of the tests and the fuzzer).
void dhcp_told_clear();
