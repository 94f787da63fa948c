// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <pcap/pcap.h>

#include <memory>

// Every capture handle of the run, a file's or an interface's, is closed by
// its owner going away, on every path out.
struct pcap_closer {
  void operator()(pcap_t *handle) const { pcap_close(handle); }
};
using pcap_handle = std::unique_ptr<pcap_t, pcap_closer>;
