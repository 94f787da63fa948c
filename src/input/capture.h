// SPDX-License-Identifier: BSD-2-Clause
#pragma once

// input/: which frames reach decoding. It opens the captures (files, several
// files merged in the order of their frames, each read once, decompressed
// streams, pipes, live interfaces, and pcapng captures whose interfaces
// differ in link type, which libpcap refuses and which are read by blocks),
// composes, compiles and runs the filter for each link type, walks each
// frame's link layout (VLAN tags, the IPv6 form the filter reads) and hands
// the frames that pass to decode/. It tells the run, through the hooks it
// is given (capture_hooks.h), when the reading begins and ends, when a
// frame comes and when it has been taken, when the input turns out live
// and when it is silent.
//
// It keeps no clock: what passing time does (capture time, silent transfers,
// wall-clock silence, live output, the status line) is the run's. It never
// parses IP, UDP or TFTP itself, never ends a transfer, and never writes a
// carved file or the report.

#include <cstdint>
#include <string>
#include <vector>

#include "input/capture_hooks.h"
#include "input/tapped_stream.h"

// Where the frames come from: capture files (one or several, read as one),
// or an interface.
struct capture_input {
  std::vector<std::string> files;
  const char *interface = nullptr;  // -i
  bool promiscuous = true;          // cleared by -p
  // The kernel's buffer for a live capture, in KiB (--buffer-size); 0 for
  // the default.
  std::uint32_t buffer_kib = 0;
  // Where the bytes of the capture files that are regular files are told
  // as they are read (null: nowhere); standard input's never are.
  const input_tap *tap = nullptr;
};

struct capture_result {
  int status = 0;  // 0, or 1 when the packet loop failed
  // The inputs (places in `files`; 0 for standard input or the interface)
  // that could not be read to their end, each already named in an error.
  std::vector<std::uint32_t> unread;
  // A live capture's counts of frames the kernel and the interface dropped
  // before it read them (each kind already warned of); none for files.
  bool live_counts = false;
  std::uint64_t kernel_drops = 0;
  std::uint64_t interface_drops = 0;
};

// Catches the stop signals, opens the capture, compiles the filter for its
// link type and runs every frame that passes it through the handler of its
// link type, telling `hooks` as it goes. Set-up failures end the process
// with status 2.
capture_result run_capture(const capture_input &input, const char *filter_text, const capture_hooks &hooks);
