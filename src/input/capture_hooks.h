// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

#include "base/microseconds.h"

// What the input tells the run as it reads: a frame comes, a frame has
// been taken, the input is silent, the input is live, the reading begins
// and ends. The input only tells; what passing time does (the capture's
// clock, silent transfers, wall-clock silence, live output, the status line)
// is the run's. Plain function pointers: two of them are called on every
// frame, and an indirect call costs less than anything that captures.
struct capture_hooks {
  // Before a frame is taken, with its header (its capture time).
  void (*frame_comes)(const pcap_pkthdr &header);
  // After the frame has been taken: false asks the reading to stop, as a
  // stop signal does.
  bool (*frame_taken)();
  // No frame came for SILENCE_WAKE_MS (silent_stream.h) while the input
  // waited; called between waits, never while a frame is taken.
  void (*silence)();
  // The input turned out live (a pipe, a socket, a terminal, an
  // interface): the next frame may be long in coming.
  void (*live)();
  // The reading begins: `file` is the regular file a single capture is
  // read from as it is (its size and position tell the share read), null
  // for anything else (a pipe, a compressed file, several files read as
  // one, an interface).
  void (*reading_begins)(std::FILE *file);
  void (*reading_ends)();
};

// A frame's capture time, in microseconds since the epoch.
inline std::int64_t capture_time_us(const pcap_pkthdr &header) {
  return microseconds(header.ts);
}
