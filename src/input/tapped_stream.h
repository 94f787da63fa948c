// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What the run learns of a capture file's own bytes (compressed or not) as
// they are read from the disk, so that it can hash the file without reading
// it twice. Told on the thread that reads the file: the run's, or the one
// that decompresses it.
struct input_tap {
  // Input `input` (its place in the run's list) is opened; `elsewhere`: its
  // bytes will be read on another thread than the run's.
  void (*opens)(std::uint32_t input, bool elsewhere);
  void (*bytes)(std::uint32_t input, const void *data, std::size_t size);
  // It is closed; `whole`: every byte of it was read.
  void (*closes)(std::uint32_t input, bool whole);
};

// A stream that reads the regular file `source` (whose own buffer must hold
// nothing yet) and tells `tap` of every byte read. What the reader leaves
// unread (a capture whose reading failed halfway, a compressed stream
// followed by more bytes) is read and told when the stream is closed, unless
// a stop was asked, so that the tap sees the whole file. The new stream owns
// `source` and closes it. Null with errno set on failure, `source` then
// still the caller's.
std::FILE *open_tapped_stream(std::FILE *source, const input_tap &tap, std::uint32_t input, bool elsewhere);
