// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// What one DHCP (or BOOTP, or DHCPv6) message says about booting: the
// decoder fills it (decode/dhcp.h), the report writes it and the store of
// what each client was told keeps it. Texts point into the datagram, or
// into the table of requests for what came from the client's request; an
// empty text is one the message did not carry. They are kept as sent:
// whoever prints them escapes them.

enum class dhcp_family : std::uint8_t { v4, v6 };

// An address as stored on the wire: 4 bytes, 16, or none (size 0).
struct dhcp_address {
  std::uint8_t size = 0;
  std::array<std::uint8_t, 16> bytes{};
  bool present() const { return size != 0; }
};

struct dhcp_message_t {
  dhcp_family family = dhcp_family::v4;
  bool reply = false;      // a BOOTREPLY, an ADVERTISE or a REPLY
  std::uint8_t type = 0;   // option 53, or the DHCPv6 message type; 0 for plain BOOTP
  std::uint32_t xid = 0;   // 24 bits for DHCPv6
  bool has_mac = false;    // chaddr of 6 bytes, or a DUID of an Ethernet address
  std::array<std::uint8_t, 6> mac{};
  dhcp_address server;       // option 54; for DHCPv6 the datagram's source
  dhcp_address client_ip;    // yiaddr, or the first IA_NA address
  dhcp_address next_server;  // siaddr
  std::string_view server_name;   // option 66, else sname
  std::string_view bootfile;      // option 67, else file; option 59 for DHCPv6
  std::string_view vendor_class;  // option 60 (DHCPv6: 16), from the request
  std::optional<std::uint16_t> arch;  // option 93 (DHCPv6: 61), from the request
};

// DHCPv4 message types (option 53) and the DHCPv6 ones a record can have.
inline constexpr std::uint8_t DHCP_OFFER = 2;
inline constexpr std::uint8_t DHCP_ACK = 5;
inline constexpr std::uint8_t DHCP6_ADVERTISE = 2;
inline constexpr std::uint8_t DHCP6_REPLY = 7;

// The message type's name as the report writes it: "offer", "ack",
// "bootp" for a reply without option 53, "advertise", "reply"; "other"
// for the rest.
inline const char *dhcp_message_name(const dhcp_message_t &m) {
  if (m.family == dhcp_family::v6) {
    return m.type == DHCP6_ADVERTISE ? "advertise" : m.type == DHCP6_REPLY ? "reply" : "other";
  }
  return m.type == 0 ? "bootp" : m.type == DHCP_OFFER ? "offer" : m.type == DHCP_ACK ? "ack" : "other";
}

// A reply that tells a client where to boot from: an offer, an ack or a
// plain BOOTP reply (an advertise or a reply for DHCPv6) naming a next
// server, a server name or a boot file.
inline bool tells_boot(const dhcp_message_t &m) {
  if (!m.reply) return false;
  const bool kind = m.family == dhcp_family::v6 ? (m.type == DHCP6_ADVERTISE || m.type == DHCP6_REPLY)
                                                : (m.type == 0 || m.type == DHCP_OFFER || m.type == DHCP_ACK);
  return kind && (m.next_server.present() || !m.server_name.empty() || !m.bootfile.empty());
}
