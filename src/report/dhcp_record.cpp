// SPDX-License-Identifier: BSD-2-Clause
#include "report/dhcp_record.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>

#include "report/json.h"
#include "report/report.h"

namespace {

// The family follows the size: 16 bytes are IPv6, any other size is read as IPv4. An absent
// address, or one inet_ntop cannot format, is written as null.
void address(std::string &out, const dhcp_address &a) {
  char text[INET6_ADDRSTRLEN];
  const int family = a.size == 16 ? AF_INET6 : AF_INET;
  if (!a.present() || inet_ntop(family, a.bytes.data(), text, sizeof text) == nullptr) {
    out += "null";
    return;
  }
  json_string(out, text);
}

// An empty text counts as not carried, so it is written as null, never as "".
void text_or_null(std::string &out, std::string_view s) {
  if (s.empty()) out += "null";
  else json_string(out, s);
}

void mac(std::string &out, const dhcp_message_t &m) {
  if (!m.has_mac) {
    out += "null";
    return;
  }
  json_mac(out, m.mac);
}

}  // namespace

// The keys come in a fixed order; json_key leaves out the comma only for the first, right after
// the brace.
std::string dhcp_record(const dhcp_message_t &m, std::int64_t ts_us) {
  std::string out = "{";
  json_key(out, "type"), json_string(out, "dhcp");
  json_key(out, "ts"), json_seconds(out, ts_us);
  json_key(out, "mac"), mac(out, m);
  json_key(out, "message"), json_string(out, dhcp_message_name(m));
  json_key(out, "server"), address(out, m.server);
  json_key(out, "client_ip"), address(out, m.client_ip);
  json_key(out, "next_server"), address(out, m.next_server);
  json_key(out, "server_name"), text_or_null(out, m.server_name);
  json_key(out, "bootfile"), text_or_null(out, m.bootfile);
  json_key(out, "arch");
  // The architecture is a bare decimal number when carried.
  if (m.arch) out += std::to_string(*m.arch);
  else out += "null";
  json_key(out, "vendor_class"), text_or_null(out, m.vendor_class);
  out += '}';
  return out;
}

// Without a report, the line is never built, so the string work is skipped.
void report_dhcp(const dhcp_message_t &m, std::int64_t ts_us) {
  if (report_enabled()) report_line(dhcp_record(m, ts_us));
}
