// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <memory>

#include "input/pcap_handle.h"

// The read buffer of one capture stream. libpcap reads a capture in pieces
// of the stream's buffer size, one system call each; on captures of
// gigabytes a larger buffer saves most of them. 64 KiB saves 15 calls in 16
// and still fits in the cache it is copied from. A read from a pipe still
// returns what is there, so live input is not held back.
inline constexpr std::size_t CAPTURE_BUFFER = 1 << 16;

// An open capture file and the buffer it is read through (glibc only
// honours a size given with a buffer of its own): the handle is closed
// before the buffer goes.
struct capture_file {
  std::unique_ptr<char[]> buffer;
  pcap_handle handle;
  // From a pipe, a socket or a terminal (whatever its compression): the
  // next frame may be long in coming.
  bool live = false;
};

// Opens the capture file `path` ("-": standard input) as pcap_open_offline
// would. A compressed capture is decompressed on the way
// (decompression.h). On failure the handle is null with the reason in
// `errbuf`. Live input is read so that `on_silence`, unless null, runs
// while it is silent (silent_stream.h).
capture_file open_capture_file(const char *path, char *errbuf, void (*on_silence)() = nullptr);
