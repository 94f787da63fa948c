// SPDX-License-Identifier: BSD-2-Clause
#include "decode/dhcp_watch.h"

#include "base/bounded_map.h"
#include "base/capture_clock.h"
#include "base/fixed_text.h"
#include "decode/dhcp.h"
#include "report/dhcp_record.h"
#include "report/dhcp_told.h"
#include "tftp/held_stories.h"

namespace {

constexpr std::uint16_t BOOTP_SERVER_PORT = 67;
constexpr std::uint16_t BOOTP_CLIENT_PORT = 68;
constexpr std::uint16_t PXE_BOOT_SERVER_PORT = 4011;
constexpr std::uint16_t DHCP6_CLIENT_PORT = 546;
constexpr std::uint16_t DHCP6_SERVER_PORT = 547;

bool dhcp_port(std::uint16_t port, bool ipv6) {
  if (ipv6) return port == DHCP6_CLIENT_PORT || port == DHCP6_SERVER_PORT;
  return port == BOOTP_SERVER_PORT || port == BOOTP_CLIENT_PORT || port == PXE_BOOT_SERVER_PORT;
}

// What a client's request said of it, kept for the reply with its
// transaction id. An option holds at most 255 bytes, so nothing is cut
// from a DHCPv4 vendor class.
struct pending_request {
  bool has_mac = false;
  std::array<std::uint8_t, 6> mac{};
  std::optional<std::uint16_t> arch;
  fixed_text<255> vendor_class;
};

bounded_map<pending_request, DHCP_PENDING_REQUESTS> pending;

// The two families' transaction ids apart.
std::uint64_t key_of(const dhcp_message_t &m) {
  return static_cast<std::uint64_t>(m.family == dhcp_family::v6) << 32 | m.xid;
}

void remember_request(const dhcp_message_t &m) {
  if (!m.arch && m.vendor_class.empty()) return;
  pending_request &p = pending.write(key_of(m));
  p.has_mac = m.has_mac;
  p.mac = m.mac;
  p.arch = m.arch;
  p.vendor_class.assign(m.vendor_class);
}

// A reply carries what the request with its transaction id said, unless
// both name a client and they are not the same one.
void join_request(dhcp_message_t &m) {
  const pending_request *p = pending.find(key_of(m));
  if (p == nullptr || (p->has_mac && m.has_mac && p->mac != m.mac)) {
    m.arch.reset();
    m.vendor_class = {};
    return;
  }
  m.arch = p->arch;
  m.vendor_class = p->vendor_class.view();
  if (!m.has_mac && p->has_mac) m.has_mac = true, m.mac = p->mac;
}

}  // namespace

bool watch_dhcp(bytes_t payload, const datagram_ends &ends, bool ipv6) {
  if (!dhcp_port(ends.sport, ipv6) && !dhcp_port(ends.dport, ipv6)) return false;
  dhcp_message_t m;
  if (!(ipv6 ? parse_dhcp6(payload, m) : parse_dhcp(payload, m))) return false;
  if (!m.reply) {
    remember_request(m);
    return true;
  }
  // Architecture and vendor class are the client's to say: a reply's own
  // (a ProxyDHCP server sends "PXEClient") would be the server's.
  join_request(m);
  if (!tells_boot(m)) return true;
  if (ends.src.is_v6()) {
    const ip_address::v6_bytes_t &source = ends.src.v6_bytes();
    m.server.size = 16;
    for (std::size_t i = 0; i < source.size(); ++i) m.server.bytes[i] = source[i];
  }
  dhcp_told_remember(m, capture_now_us);
  // In the order things happened: a transfer's line that waits goes first.
  stories_tell_held();
  report_dhcp(m, capture_now_us);
  return true;
}

void dhcp_watch_clear() {
  pending.clear();
  dhcp_told_clear();
}
