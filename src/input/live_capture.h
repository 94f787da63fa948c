// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <pcap/pcap.h>

#include <cstdint>

#include "input/pcap_handle.h"

// Opens `interface` ("any" for all of them) for a live capture: whole
// frames of up to 262,144 bytes, handed on in batches at least every
// BUFFER_TIMEOUT_MS; promiscuous unless asked not to be; a kernel buffer of
// `buffer_kib` KiB (0: DEFAULT_BUFFER_KIB). Missing privileges, an unknown
// interface or any other failure end the process with status 2.
pcap_handle open_live_capture(const char *interface, bool promiscuous, std::uint32_t buffer_kib);

inline constexpr std::uint32_t DEFAULT_BUFFER_KIB = 64 << 10;
// The largest buffer libpcap takes: its size is an int of bytes.
inline constexpr std::uint32_t MAX_BUFFER_KIB = 0x7fffffff / 1024;
inline constexpr int BUFFER_TIMEOUT_MS = 100;

// Frames the kernel had to drop because the run did not read them in time
// are content missing from transfers: said once the capture ends, never
// left silent. Returns how many were lost, for the run to count.
struct lost_frames {
  bool counted = false;  // libpcap could count them
  std::uint64_t kernel = 0;
  std::uint64_t interface = 0;
};
lost_frames warn_of_lost_frames(pcap_t *handle);
