// SPDX-License-Identifier: BSD-2-Clause
#include "report/dhcp_told.h"

#include "base/bounded_map.h"

namespace {

bounded_map<dhcp_told_t, DHCP_TOLD_CLIENTS> told;

std::uint64_t key_of(const std::array<std::uint8_t, 6> &mac) {
  std::uint64_t key = 0;
  for (const std::uint8_t b : mac) key = key << 8 | b;
  return key;
}

}  // namespace

void dhcp_told_remember(const dhcp_message_t &m, std::int64_t ts_us) {
  if (!m.has_mac) return;
  dhcp_told_t &t = told.write(key_of(m.mac));
  t.ts_us = ts_us;
  t.family = m.family;
  t.type = m.type;
  t.server = m.server;
  t.next_server = m.next_server;
  t.server_name.assign(m.server_name);
  t.bootfile.assign(m.bootfile);
  t.arch = m.arch;
  t.vendor_class.assign(m.vendor_class);
}

const dhcp_told_t *dhcp_told(const std::array<std::uint8_t, 6> &mac) { return told.find(key_of(mac)); }

void dhcp_told_clear() { told.clear(); }
