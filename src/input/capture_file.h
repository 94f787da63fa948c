// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/block_capture.h"
#include "input/pcap_handle.h"
#include "input/tapped_stream.h"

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
  // Instead of the handle, a pcapng capture whose interfaces differ in link
  // type (block_capture.h).
  std::unique_ptr<block_capture> blocks;
  // From a pipe, a socket or a terminal (whatever its compression): the
  // next frame may be long in coming.
  bool live = false;
  // The regular file read as it is (not decompressed), whose position says
  // how much of it was read; null otherwise.
  std::FILE *file_read = nullptr;
};

// Where a capture file's own bytes are told as they are read, and its place
// in the run's list of inputs.
struct tap_point {
  const input_tap *tap = nullptr;  // null: told nowhere
  std::uint32_t input = 0;
};

// Opens the capture file `path` ("-": standard input) as pcap_open_offline
// would. A compressed capture is decompressed on the way
// (decompression.h). On failure the handle is null with the reason in
// `errbuf`. Live input is read so that `on_silence`, unless null, runs
// while it is silent (silent_stream.h). A regular file's bytes are told to
// `tapped` as they are read from the disk (tapped_stream.h).
//
// Live input that is a pcapng capture is looked at up to its first frame
// (replay_stream.h), since it cannot be read again: when the interfaces
// described by then differ in link type, it comes as `blocks` rather than
// as a handle. A regular file always comes as a handle: libpcap reads it
// as it always did, and should it fail on interfaces that differ in link
// type, wherever in the file they are described, the file is read again
// from there by resume_capture_file.
capture_file open_capture_file(const char *path, char *errbuf, void (*on_silence)() = nullptr,
                               tap_point tapped = {});

// After the handle of the regular capture file `path` failed having read
// `frames_read` frames: the file reopened as `blocks`, positioned after
// those frames (to be started, block_capture::start), when the failure came
// from interfaces that differ in link type. False otherwise, `capture`
// then without a handle.
bool resume_capture_file(const char *path, capture_file &capture, std::uint64_t frames_read);
