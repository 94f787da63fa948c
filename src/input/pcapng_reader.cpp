// SPDX-License-Identifier: BSD-2-Clause
#include "input/pcapng_reader.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint32_t OBSOLETE_PACKET = 2;
constexpr std::uint32_t INTERFACE_DESCRIPTION = 1;
constexpr std::uint32_t SIMPLE_PACKET = 3;
constexpr std::uint32_t ENHANCED_PACKET = 6;
constexpr std::uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;

// Type and total length before the body, the total length again after it.
constexpr std::size_t BLOCK_HEAD = 8;
constexpr std::size_t BLOCK_FRAME = 12;
// Byte-order magic, version, section length.
constexpr std::size_t SECTION_BODY_MIN = 16;
// Link type, reserved, snap length.
constexpr std::size_t INTERFACE_BODY_MIN = 8;
// Interface, timestamp (two words), captured and original length.
constexpr std::size_t ENHANCED_BODY_MIN = 20;
constexpr std::size_t SIMPLE_BODY_MIN = 4;
// Interface (16 bits), drops (16 bits), timestamp, captured and original.
constexpr std::size_t OBSOLETE_BODY_MIN = 20;

constexpr std::uint16_t OPT_END = 0;
constexpr std::uint16_t IF_TSRESOL = 9;
constexpr std::uint16_t IF_TSOFFSET = 14;

// The finest resolutions whose units in a second fit in 64 bits.
constexpr unsigned MAX_DECIMAL_EXPONENT = 19;
constexpr unsigned MAX_BINARY_EXPONENT = 63;

// What the block buffer grows by while a long block arrives.
constexpr std::size_t READ_PIECE = 1 << 16;

constexpr std::int64_t LAST_SECOND = 0xFFFFFFFF;

__extension__ typedef unsigned __int128 wide_t;

// A timestamp in units of the interface, as seconds and microseconds in the
// range a pcap file states: a hostile offset or resolution cannot push a
// time where the tool's microsecond arithmetic would wrap.
void set_time(const pcapng_interface &interface, std::uint64_t timestamp, pcapng_frame &frame) {
  const std::uint64_t units = interface.units_per_second;
  const std::uint64_t whole = timestamp / units;
  const std::uint64_t fraction = timestamp % units;
  std::int64_t seconds = whole > static_cast<std::uint64_t>(LAST_SECOND) ? LAST_SECOND
                                                                           : static_cast<std::int64_t>(whole);
  // Both terms within ±2^63 / 2: their sum cannot wrap.
  const std::int64_t offset = interface.offset_seconds;
  if (offset > LAST_SECOND || offset < -LAST_SECOND) {
    seconds = offset > 0 ? LAST_SECOND : 0;
  } else {
    seconds += offset;
  }
  frame.seconds = seconds < 0 ? 0 : seconds > LAST_SECOND ? LAST_SECOND : seconds;
  frame.microseconds = static_cast<std::uint32_t>(static_cast<wide_t>(fraction) * 1000000 / units);
}

std::uint32_t smallest(std::uint32_t a, std::size_t b) { return b < a ? static_cast<std::uint32_t>(b) : a; }

}  // namespace

bool is_pcapng(const std::uint8_t *prefix, std::size_t n) {
  return n >= 4 && load_be32(bytes_t{prefix, 4}, 0) == PCAPNG_SECTION_HEADER;
}

pcapng_reader::pcapng_reader(std::FILE *stream) : stream_(stream) {}

pcapng_item pcapng_reader::next(pcapng_frame &frame) {
  for (;;) {
    if (failed_) return pcapng_item::error;
    switch (read_block(frame)) {
      case step::frame: return pcapng_item::frame;
      case step::interface: return pcapng_item::interface;
      case step::end: return pcapng_item::end;
      case step::error: failed_ = true; return pcapng_item::error;
      case step::more: break;
    }
  }
}

pcapng_reader::step pcapng_reader::fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
  return step::error;
}

// Reads n bytes; false (error said) on a read error, or when the stream
// ends first, `got` then telling how many came.
bool pcapng_reader::read_exactly(std::uint8_t *into, std::size_t n, std::size_t &got) {
  got = std::fread(into, 1, n, stream_);
  if (got == n) return true;
  if (std::ferror(stream_)) fail("%s", std::strerror(errno));
  return false;
}

// A packet's timestamp: the high word first, whatever the byte order.
std::uint64_t pcapng_reader::timestamp(wire_cursor &at) const {
  const std::uint64_t high = u32(at);
  return high << 32 | u32(at);
}

// A 64-bit option value: one number in the section's byte order.
// The block whose first `read_already` bytes are in `head`, `length` bytes
// in all, into block_. The buffer grows only as bytes arrive, so a length
// that lies costs no more memory than the stream holds; false when it ends
// first (or fails), `have` then telling how much of the block came.
bool pcapng_reader::read_rest(const std::uint8_t *head, std::size_t read_already, std::size_t length,
                              std::size_t &have) {
  if (block_capacity_ < read_already) grow(READ_PIECE);
  std::memcpy(block_.get(), head, read_already);
  have = read_already;
  while (have < length) {
    if (block_capacity_ < length) grow(have + READ_PIECE < length ? have + READ_PIECE : length);
    const std::size_t upto = block_capacity_ < length ? block_capacity_ : length;
    std::size_t got = 0;
    const bool whole = read_exactly(block_.get() + have, upto - have, got);
    have += got;
    if (!whole) return false;
  }
  return true;
}

void pcapng_reader::grow(std::size_t capacity) {
  if (capacity <= block_capacity_) return;
  if (capacity < 2 * block_capacity_) capacity = 2 * block_capacity_;
  std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]);
  if (block_capacity_ > 0) std::memcpy(bigger.get(), block_.get(), block_capacity_);
  block_ = std::move(bigger);
  block_capacity_ = capacity;
}

std::uint64_t pcapng_reader::u64(wire_cursor &at) const {
  const std::uint64_t first = u32(at);
  const std::uint64_t second = u32(at);
  return big_endian_ ? first << 32 | second : second << 32 | first;
}

// One block, read whole (its trailer checked) and then taken apart.
pcapng_reader::step pcapng_reader::read_block(pcapng_frame &frame) {
  offset_ = next_offset_;
  std::uint8_t head[BLOCK_FRAME];
  std::size_t got = 0;
  if (!read_exactly(head, BLOCK_HEAD, got)) {
    if (*error_ != '\0') return step::error;
    if (got == 0 && in_section_) return step::end;
    if (got == 0) return fail("empty file: no pcapng section header");
    return fail("block at byte %llu cut off after %zu bytes", at_byte(), got);
  }
  const bytes_t head_bytes{head, sizeof head};
  const std::uint32_t type = load_be32(head_bytes, 0);
  if (type == PCAPNG_SECTION_HEADER) {
    // The section's byte order comes before its length can be read.
    if (!read_exactly(head + BLOCK_HEAD, 4, got)) {
      if (*error_ != '\0') return step::error;
      return fail("section header at byte %llu cut off", at_byte());
    }
    const std::uint32_t magic = load_be32(head_bytes, BLOCK_HEAD);
    if (magic != BYTE_ORDER_MAGIC && load_le32(head_bytes, BLOCK_HEAD) != BYTE_ORDER_MAGIC)
      return fail("section header at byte %llu has no byte-order magic", at_byte());
    big_endian_ = magic == BYTE_ORDER_MAGIC;
  } else if (!in_section_) {
    return fail("not a pcapng file: it does not start with a section header");
  }
  wire_cursor fields(head_bytes.subspan(4, 4));
  const std::uint32_t length = u32(fields);
  const std::uint32_t block_type = big_endian_ ? type : load_le32(head_bytes, 0);
  const std::size_t read_already = type == PCAPNG_SECTION_HEADER ? BLOCK_FRAME : BLOCK_HEAD;
  const std::size_t body_min = type == PCAPNG_SECTION_HEADER ? SECTION_BODY_MIN : 0;
  if (length % 4 != 0 || length < BLOCK_FRAME + body_min || length > PCAPNG_MAX_BLOCK)
    return fail("block at byte %llu has a length of %u bytes", at_byte(), length);

  next_offset_ = offset_ + length;
  std::size_t have = 0;
  if (!read_rest(head, read_already, length, have)) {
    if (*error_ != '\0') return step::error;
    return fail("block at byte %llu cut off: %zu of its %u bytes are there", at_byte(), have, length);
  }
  const bytes_t block{block_.get(), length};
  wire_cursor trailer(block.subspan(length - 4));
  if (u32(trailer) != length)
    return fail("block at byte %llu does not end with its length", at_byte());
  const bytes_t body = block.subspan(BLOCK_HEAD, length - BLOCK_FRAME);
  switch (block_type) {
    case PCAPNG_SECTION_HEADER: return section(body);
    case INTERFACE_DESCRIPTION: return interface(body);
    case ENHANCED_PACKET: return enhanced_packet(body, frame);
    case SIMPLE_PACKET: return simple_packet(body, frame);
    case OBSOLETE_PACKET: return obsolete_packet(body, frame);
    default: return step::more;
  }
}

pcapng_reader::step pcapng_reader::section(bytes_t body) {
  wire_cursor at(body);
  u32(at);  // the byte-order magic, read already
  const std::uint16_t major = u16(at);
  const std::uint16_t minor = u16(at);
  if (major != 1)
    return fail("section at byte %llu is of version %u.%u", at_byte(),
                major, minor);
  in_section_ = true;
  interfaces_.clear();
  return step::more;
}

pcapng_reader::step pcapng_reader::interface(bytes_t body) {
  if (body.size() < INTERFACE_BODY_MIN) return fail("interface description at byte %llu is too short", at_byte());
  if (interfaces_.size() >= PCAPNG_MAX_INTERFACES)
    return fail("more than %zu interfaces in one section", PCAPNG_MAX_INTERFACES);
  const auto number = interfaces_.size();
  wire_cursor at(body);
  pcapng_interface described;
  described.link_type = u16(at);
  u16(at);
  described.snaplen = u32(at);
  while (at.remaining() >= 4) {
    const std::uint16_t code = u16(at);
    const std::uint16_t length = u16(at);
    if (code == OPT_END) break;
    const std::size_t padded = (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
    if (padded > at.remaining()) return fail("interface %zu: an option runs past its block", number);
    wire_cursor value(at.rest().first(length));
    at.skip(padded);
    if (code == IF_TSRESOL && length >= 1) {
      const std::uint8_t resolution = value.u8();
      const unsigned exponent = resolution & 0x7f;
      const bool binary = (resolution & 0x80) != 0;
      if (exponent > (binary ? MAX_BINARY_EXPONENT : MAX_DECIMAL_EXPONENT))
        return fail("interface %zu: timestamp resolution %s-%u is too fine", number, binary ? "2^" : "10^", exponent);
      std::uint64_t units = 1;
      for (unsigned i = 0; i < exponent; ++i) units *= binary ? 2 : 10;
      described.units_per_second = units;
    } else if (code == IF_TSOFFSET && length >= 8) {
      described.offset_seconds = static_cast<std::int64_t>(u64(value));
    }
  }
  interfaces_.push_back(described);
  return step::interface;
}

pcapng_reader::step pcapng_reader::packet(std::uint32_t interface, std::uint64_t time, std::uint32_t caplen,
                                          std::uint32_t len, bytes_t data, pcapng_frame &frame) {
  if (interface >= interfaces_.size())
    return fail("a packet at byte %llu names interface %u, but %zu are described",
                at_byte(), interface, interfaces_.size());
  const pcapng_interface &described = interfaces_[interface];
  if (described.snaplen != 0) caplen = smallest(caplen, described.snaplen);
  caplen = smallest(caplen, data.size());
  frame.interface = interface;
  frame.link_type = described.link_type;
  frame.len = len;
  frame.data = data.first(caplen);
  set_time(described, time, frame);
  return step::frame;
}

pcapng_reader::step pcapng_reader::enhanced_packet(bytes_t body, pcapng_frame &frame) {
  if (body.size() < ENHANCED_BODY_MIN) return fail("enhanced packet at byte %llu is too short", at_byte());
  wire_cursor at(body);
  const std::uint32_t interface = u32(at);
  const std::uint64_t time = timestamp(at);
  const std::uint32_t caplen = u32(at);
  const std::uint32_t len = u32(at);
  return packet(interface, time, caplen, len, at.rest(), frame);
}

// No timestamp, and no captured length: the frame is what the block holds
// of it, at most its original length and the snap length.
pcapng_reader::step pcapng_reader::simple_packet(bytes_t body, pcapng_frame &frame) {
  if (body.size() < SIMPLE_BODY_MIN) return fail("simple packet at byte %llu is too short", at_byte());
  wire_cursor at(body);
  const std::uint32_t len = u32(at);
  return packet(0, 0, len, len, at.rest(), frame);
}

pcapng_reader::step pcapng_reader::obsolete_packet(bytes_t body, pcapng_frame &frame) {
  if (body.size() < OBSOLETE_BODY_MIN) return fail("packet at byte %llu is too short", at_byte());
  wire_cursor at(body);
  const std::uint16_t interface = u16(at);
  u16(at);  // drops
  const std::uint64_t time = timestamp(at);
  const std::uint32_t caplen = u32(at);
  const std::uint32_t len = u32(at);
  return packet(interface, time, caplen, len, at.rest(), frame);
}
