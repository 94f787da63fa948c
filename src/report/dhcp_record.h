// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>
#include <string>

#include "base/dhcp_message.h"

// The report's line for a DHCP reply that tells a client where to boot
// from, without its newline:
//   {"type":"dhcp","ts":…,"mac":…,"message":"offer","server":…,
//    "client_ip":…,"next_server":…,"server_name":…,"bootfile":…,
//    "arch":…,"vendor_class":…}
// A field the message did not carry is null. Texts are escaped as the
// transfers' file names are.
std::string dhcp_record(const dhcp_message_t &m, std::int64_t ts_us);

// Writes the line when a report is being written, in its place among the
// others (report.h).
void report_dhcp(const dhcp_message_t &m, std::int64_t ts_us);
