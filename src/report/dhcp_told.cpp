// SPDX-License-Identifier: BSD-2-Clause
#include "report/dhcp_told.h"

#include "base/bounded_map.h"

namespace {

// told is overwritten by each reply to a client; told_first is written once per client and holds
// the first reply of the run.
bounded_map<dhcp_told_t, DHCP_TOLD_CLIENTS> told;
bounded_map<dhcp_told_t, DHCP_TOLD_CLIENTS> told_first;

// Packs the six bytes most significant first into the low 48 bits, e.g. 52:54:00:aa:bb:01 becomes
// 0x525400aabb01.
std::uint64_t key_of(const std::array<std::uint8_t, 6> &mac) {
  std::uint64_t key = 0;
  for (const std::uint8_t b : mac) key = key << 8 | b;
  return key;
}

void fill(dhcp_told_t &t, const dhcp_message_t &m, std::int64_t ts_us) {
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

}  // namespace

void dhcp_told_remember(const dhcp_message_t &m, std::int64_t ts_us) {
  if (!m.has_mac) return;
  const std::uint64_t key = key_of(m.mac);
  fill(told.write(key), m, ts_us);
  // The lookup comes first so that later replies never overwrite the first one kept.
  if (told_first.find(key) == nullptr) fill(told_first.write(key), m, ts_us);
}

const dhcp_told_t *dhcp_told(const std::array<std::uint8_t, 6> &mac) { return told.find(key_of(mac)); }

const dhcp_told_t *dhcp_told_first(const std::array<std::uint8_t, 6> &mac) { return told_first.find(key_of(mac)); }

void dhcp_told_clear() {
  told.clear();
  told_first.clear();
}
