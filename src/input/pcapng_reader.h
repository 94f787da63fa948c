// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/cursor.h"

// A reader of pcapng blocks, front to back, for the files whose interfaces
// differ in link type: each frame comes with the link type, timestamp
// resolution, offset and snap length of its own interface. It reads a
// stdio stream forward only (a pipe or a decompressed stream does), and
// every length in the file is checked before anything is read with it.
//
// Blocks read: Section Header (either byte order; a new section forgets the
// interfaces of the one before), Interface Description, Enhanced, Simple
// and Obsolete Packet. Every other block is skipped.

// The first four bytes of a pcapng file: a Section Header Block's type,
// the same in both byte orders.
inline constexpr std::uint32_t PCAPNG_SECTION_HEADER = 0x0A0D0D0A;

// The largest block read: far above any frame, below what a hostile length
// could make the reader allocate.
inline constexpr std::uint32_t PCAPNG_MAX_BLOCK = 16u << 20;

// The most interfaces one section may describe.
inline constexpr std::size_t PCAPNG_MAX_INTERFACES = 1u << 16;

// Whether the first bytes of a stream are a pcapng Section Header Block's.
bool is_pcapng(const std::uint8_t *prefix, std::size_t n);

// One interface of the current section.
struct pcapng_interface {
  int link_type = 0;
  std::uint32_t snaplen = 0;  // 0: frames are not cut
  // Timestamp units in a second (if_tsresol, 10^6 when absent), and the
  // seconds added to every timestamp (if_tsoffset).
  std::uint64_t units_per_second = 1000000;
  std::int64_t offset_seconds = 0;
};

// A frame, valid until the next call to the reader.
struct pcapng_frame {
  std::uint32_t interface = 0;  // its index in the section
  int link_type = 0;
  // The capture time, truncated to microseconds and held to the seconds a
  // pcap file can state (0 to 2^32 - 1): what the rest of the tool is
  // built for.
  std::int64_t seconds = 0;
  std::uint32_t microseconds = 0;
  std::uint32_t len = 0;  // the length on the wire, as the block says it
  bytes_t data;           // the captured bytes: caplen is data.size()
};

enum class pcapng_item {
  frame,      // `frame` holds the next frame
  interface,  // a new interface: interfaces().back()
  end,        // the stream ended between two blocks
  error,      // error() says what; the reader reads no further
};

class pcapng_reader {
 public:
  // Reads `stream` (not owned, and left open) from its current place,
  // where a Section Header Block must begin.
  explicit pcapng_reader(std::FILE *stream);

  // Reads blocks up to the next frame or interface.
  pcapng_item next(pcapng_frame &frame);

  // The interfaces of the current section, in the order described.
  const std::vector<pcapng_interface> &interfaces() const { return interfaces_; }

  // Whether the current section is in big-endian byte order.
  bool big_endian() const { return big_endian_; }

  // Why the last next() said error: a sentence without the file's name.
  const char *error() const { return error_; }

 private:
  enum class step { frame, interface, more, end, error };

  step read_block(pcapng_frame &frame);
  bool read_exactly(std::uint8_t *into, std::size_t n, std::size_t &got);
  bool read_rest(const std::uint8_t *head, std::size_t read_already, std::size_t length, std::size_t &have);
  void grow(std::size_t capacity);
  step fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
  unsigned long long at_byte() const { return offset_; }

  step section(bytes_t body);
  step interface(bytes_t body);
  step enhanced_packet(bytes_t body, pcapng_frame &frame);
  step simple_packet(bytes_t body, pcapng_frame &frame);
  step obsolete_packet(bytes_t body, pcapng_frame &frame);
  step packet(std::uint32_t interface, std::uint64_t time, std::uint32_t caplen, std::uint32_t len,
              bytes_t data, pcapng_frame &frame);

  // A field in the section's byte order.
  std::uint16_t u16(wire_cursor &at) const { return big_endian_ ? at.be16() : at.le16(); }
  std::uint32_t u32(wire_cursor &at) const { return big_endian_ ? at.be32() : at.le32(); }
  std::uint64_t u64(wire_cursor &at) const;
  std::uint64_t timestamp(wire_cursor &at) const;

  std::FILE *stream_;
  bool big_endian_ = false;
  bool in_section_ = false;
  bool failed_ = false;
  std::uint64_t offset_ = 0;  // of the block being read
  std::uint64_t next_offset_ = 0;
  std::vector<pcapng_interface> interfaces_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t block_capacity_ = 0;
  char error_[192] = "";
};
