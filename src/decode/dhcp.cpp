// SPDX-License-Identifier: BSD-2-Clause
#include "decode/dhcp.h"

#include <cstring>

#include "base/cursor.h"

namespace {

// The fixed header (RFC 2131 section 2), then the options.
constexpr std::size_t BOOTP_OP = 0;
constexpr std::size_t BOOTP_HLEN = 2;
constexpr std::size_t BOOTP_XID = 4;
constexpr std::size_t BOOTP_YIADDR = 16;
constexpr std::size_t BOOTP_SIADDR = 20;
constexpr std::size_t BOOTP_CHADDR = 28;
constexpr std::size_t BOOTP_SNAME = 44;
constexpr std::size_t BOOTP_SNAME_LEN = 64;
constexpr std::size_t BOOTP_FILE = 108;
constexpr std::size_t BOOTP_FILE_LEN = 128;
constexpr std::size_t BOOTP_FIXED_LEN = 236;
constexpr std::uint32_t DHCP_MAGIC_COOKIE = 0x63825363;
constexpr std::uint8_t BOOTREQUEST = 1;
constexpr std::uint8_t BOOTREPLY = 2;

enum class dhcp_option : std::uint8_t {
  pad = 0,
  vendor_class = 60,
  overload = 52,
  message_type = 53,
  server_id = 54,
  tftp_server_name = 66,
  bootfile_name = 67,
  client_arch = 93,
  end = 255,
};
// Option 52's bits: which of the fixed text fields hold options instead.
constexpr std::uint8_t OVERLOAD_FILE = 1;
constexpr std::uint8_t OVERLOAD_SNAME = 2;

// Text up to its first NUL, if it has one: the fixed fields are padded with
// NULs, and some servers end an option's text with one.
std::string_view wire_string(bytes_t b) {
  const char *text = reinterpret_cast<const char *>(b.data());
  const void *nul = b.empty() ? nullptr : std::memchr(text, 0, b.size());
  const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - text) : b.size();
  return length == 0 ? std::string_view{} : std::string_view(text, length);
}

dhcp_address address_at(bytes_t b, std::size_t at, std::size_t size) {
  dhcp_address a;
  if (size > a.bytes.size() || b.size() < size || at > b.size() - size) return a;
  bool zero = true;
  for (std::size_t i = 0; i < size; ++i) zero = zero && b[at + i] == 0;
  if (zero) return a;  // 0.0.0.0 and :: say "none"
  a.size = static_cast<std::uint8_t>(size);
  for (std::size_t i = 0; i < size; ++i) a.bytes[i] = b[at + i];
  return a;
}

// The options of one area, the first of each kind kept (a repeated option
// is ignored rather than joined).
struct v4_options {
  std::uint8_t overload = 0;
  bool has_type = false, has_server = false, has_name = false, has_file = false, has_vendor = false;
  std::uint8_t type = 0;
  dhcp_address server;
  std::string_view name, file, vendor;
  std::optional<std::uint16_t> arch;

  void take(std::uint8_t code, bytes_t value, bool main_area) {
    switch (static_cast<dhcp_option>(code)) {
      case dhcp_option::overload:
        if (main_area && !value.empty()) overload = value[0] & (OVERLOAD_FILE | OVERLOAD_SNAME);
        break;
      case dhcp_option::message_type:
        if (!has_type && !value.empty()) has_type = true, type = value[0];
        break;
      case dhcp_option::server_id:
        if (!has_server && value.size() == 4) has_server = true, server = address_at(value, 0, 4);
        break;
      case dhcp_option::tftp_server_name:
        if (!has_name) has_name = true, name = wire_string(value);
        break;
      case dhcp_option::bootfile_name:
        if (!has_file) has_file = true, file = wire_string(value);
        break;
      case dhcp_option::vendor_class:
        if (!has_vendor) has_vendor = true, vendor = wire_string(value);
        break;
      case dhcp_option::client_arch:
        // A list of types; the first is the client's own.
        if (!arch && value.size() >= 2) arch = load_be16(value, 0);
        break;
      default:
        break;
    }
  }

  // Reads options up to END or the area's end. An option whose length runs
  // past the area ends the walk; what came before it stands.
  void walk(bytes_t area, bool main_area) {
    wire_cursor c(area);
    while (c.remaining() > 0) {
      const std::uint8_t code = c.u8();
      if (code == static_cast<std::uint8_t>(dhcp_option::pad)) continue;
      if (code == static_cast<std::uint8_t>(dhcp_option::end)) return;
      const std::uint8_t length = c.u8();
      if (!c.ok() || length > c.remaining()) return;
      take(code, c.rest().first(length), main_area);
      c.skip(length);
    }
  }
};

}  // namespace

bool parse_dhcp(bytes_t payload, dhcp_message_t &m) {
  if (payload.size() < BOOTP_FIXED_LEN) return false;
  const std::uint8_t op = load_u8(payload, BOOTP_OP);
  if (op != BOOTREQUEST && op != BOOTREPLY) return false;
  m = {};
  m.reply = op == BOOTREPLY;
  m.xid = load_be32(payload, BOOTP_XID);
  if (load_u8(payload, BOOTP_HLEN) == m.mac.size()) {
    m.has_mac = true;
    m.mac = load_array<6>(payload, BOOTP_CHADDR);
  }
  m.client_ip = address_at(payload, BOOTP_YIADDR, 4);
  m.next_server = address_at(payload, BOOTP_SIADDR, 4);
  const bytes_t sname = sub_bytes(payload, BOOTP_SNAME, BOOTP_SNAME_LEN);
  const bytes_t file = sub_bytes(payload, BOOTP_FILE, BOOTP_FILE_LEN);

  v4_options o;
  wire_cursor after(payload.subspan(BOOTP_FIXED_LEN));
  if (after.be32() == DHCP_MAGIC_COOKIE) {
    o.walk(after.rest(), true);
    // The order RFC 2131 gives: options, then file, then sname.
    if (o.overload & OVERLOAD_FILE) o.walk(file, false);
    if (o.overload & OVERLOAD_SNAME) o.walk(sname, false);
  }
  m.type = o.type;
  m.server = o.server;
  m.server_name = !o.name.empty() ? o.name : (o.overload & OVERLOAD_SNAME) ? std::string_view{} : wire_string(sname);
  m.bootfile = !o.file.empty() ? o.file : (o.overload & OVERLOAD_FILE) ? std::string_view{} : wire_string(file);
  m.vendor_class = o.vendor;
  m.arch = o.arch;
  return true;
}

namespace {

constexpr std::uint8_t DHCP6_RELAY_FORW = 12;
constexpr std::uint8_t DHCP6_RELAY_REPL = 13;

enum class dhcp6_option : std::uint16_t {
  client_id = 1,
  ia_na = 3,
  ia_addr = 5,
  vendor_class = 16,
  bootfile_url = 59,
  client_arch = 61,
};
constexpr std::uint16_t DUID_LLT = 1;
constexpr std::uint16_t DUID_LL = 3;
constexpr std::uint16_t HARDWARE_ETHERNET = 1;
constexpr std::size_t IA_NA_FIXED = 12;  // IAID, T1, T2

// Calls visit(code, value) for each option of `area` (RFC 8415 section 21.1);
// an option whose length runs past the area ends the walk.
template <class Visit>
void walk6(bytes_t area, Visit visit) {
  wire_cursor c(area);
  while (c.remaining() >= 4) {
    const std::uint16_t code = c.be16();
    const std::uint16_t length = c.be16();
    if (length > c.remaining()) return;
    visit(code, c.rest().first(length));
    c.skip(length);
  }
}

// The Ethernet address a DUID-LLT or DUID-LL carries.
void mac_of_duid(bytes_t duid, dhcp_message_t &m) {
  wire_cursor c(duid);
  const std::uint16_t type = c.be16();
  const std::uint16_t hardware = c.be16();
  if (type == DUID_LLT) c.skip(4);
  if (!c.ok() || (type != DUID_LLT && type != DUID_LL) || hardware != HARDWARE_ETHERNET) return;
  if (c.remaining() != m.mac.size()) return;
  m.has_mac = true;
  m.mac = load_array<6>(c.rest(), 0);
}

// The first address of an IA_NA.
void address_of_ia(bytes_t ia, dhcp_message_t &m) {
  if (ia.size() < IA_NA_FIXED) return;
  walk6(ia.subspan(IA_NA_FIXED), [&m](std::uint16_t code, bytes_t value) {
    if (code == static_cast<std::uint16_t>(dhcp6_option::ia_addr) && !m.client_ip.present() && value.size() >= 16)
      m.client_ip = address_at(value, 0, 16);
  });
}

// The first class of the vendor class option: an enterprise number, then
// classes each with a 16-bit length.
std::string_view first_vendor_class(bytes_t value) {
  wire_cursor c(value);
  c.skip(4);
  const std::uint16_t length = c.be16();
  if (!c.ok() || length > c.remaining()) return {};
  return wire_string(c.rest().first(length));
}

}  // namespace

bool parse_dhcp6(bytes_t payload, dhcp_message_t &m) {
  if (payload.size() < 4) return false;
  const std::uint8_t type = payload[0];
  if (type == 0 || type > DHCP6_RELAY_REPL) return false;
  m = {};
  m.family = dhcp_family::v6;
  m.type = type;
  m.reply = type == DHCP6_ADVERTISE || type == DHCP6_REPLY;
  m.xid = load_be32(payload, 0) & 0xffffffu;
  if (type == DHCP6_RELAY_FORW || type == DHCP6_RELAY_REPL) return true;
  bool has_url = false, has_vendor = false;
  walk6(payload.subspan(4), [&](std::uint16_t code, bytes_t value) {
    switch (static_cast<dhcp6_option>(code)) {
      case dhcp6_option::client_id:
        if (!m.has_mac) mac_of_duid(value, m);
        break;
      case dhcp6_option::ia_na:
        address_of_ia(value, m);
        break;
      case dhcp6_option::bootfile_url:
        if (!has_url) has_url = true, m.bootfile = wire_string(value);
        break;
      case dhcp6_option::vendor_class:
        if (!has_vendor) has_vendor = true, m.vendor_class = first_vendor_class(value);
        break;
      case dhcp6_option::client_arch:
        if (!m.arch && value.size() >= 2) m.arch = load_be16(value, 0);
        break;
      default:
        break;
    }
  });
  return true;
}
