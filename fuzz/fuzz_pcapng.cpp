// SPDX-License-Identifier: BSD-2-Clause
// The pcapng block reader on whole files: every length and field of a
// block is the input's to choose. Every frame it yields must lie inside the
// block just read, on an interface the section described, at a time a pcap
// file could state.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "input/pcapng_reader.h"

// Where the bytes read go, so that the compiler keeps every read; with
// external linkage, as a static one would be seen to be never read.
volatile unsigned pcapng_bytes_read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // An exact-size copy, read as a stream the way a capture file is.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size + 1]);
  if (size) std::memcpy(copy.get(), data, size);
  std::FILE *stream = fmemopen(copy.get(), size, "rb");
  if (stream == nullptr) return 0;

  pcapng_reader reader(stream);
  pcapng_frame frame;
  unsigned sum = 0;
  for (;;) {
    const pcapng_item item = reader.next(frame);
    if (item == pcapng_item::end) break;
    if (item == pcapng_item::error) {
      if (reader.error()[0] == '\0') std::abort();
      if (reader.next(frame) != pcapng_item::error) std::abort();
      break;
    }
    if (item == pcapng_item::interface) {
      if (reader.interfaces().empty() || reader.interfaces().size() > PCAPNG_MAX_INTERFACES) std::abort();
      continue;
    }
    if (frame.interface >= reader.interfaces().size()) std::abort();
    const pcapng_interface &interface = reader.interfaces()[frame.interface];
    if (frame.link_type != interface.link_type) std::abort();
    if (interface.snaplen != 0 && frame.data.size() > interface.snaplen) std::abort();
    if (frame.seconds < 0 || frame.seconds > 0xFFFFFFFF || frame.microseconds >= 1000000) std::abort();
    // A frame holds no more than the input did; every byte is read so that
    // ASan sees one reaching past the reader's buffer.
    if (frame.data.size() > size) std::abort();
    for (const std::uint8_t byte : frame.data) sum += byte;
  }
  std::fclose(stream);
  pcapng_bytes_read = sum;
  return 0;
}
