// SPDX-License-Identifier: BSD-2-Clause
// The pcapng block reader on small hand-built files: interfaces of
// different link types, per-interface timestamp resolution and offset,
// both byte orders, and every length a hostile file may lie about.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "input/pcapng_reader.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using option = std::pair<std::uint16_t, bytes>;

// The pcapng block type codes for interface description, obsolete packet, simple packet, name
// resolution, interface statistics and enhanced packet blocks.
constexpr std::uint32_t IDB = 1, OPB = 2, SPB = 3, NRB = 4, ISB = 5, EPB = 6;

// Writes a pcapng file block by block in one byte order.
class pcapng_file {
 public:
  // Starts every file with a section header, so the reader meets one before any other block.
  explicit pcapng_file(bool big_endian = false) : big_(big_endian) { section(); }

  // Writes the byte-order magic in this file's order, then version major.minor with minor 0. A
  // major of 2 lets a test provoke the version error. The block type 0x0A0D0D0A reads the same in
  // either byte order.
  pcapng_file &section(std::uint16_t major = 1) {
    bytes body;
    put32(body, 0x1A2B3C4D);
    put16(body, major);
    put16(body, 0);
    put32(body, 0xFFFFFFFF);  // section length unknown
    put32(body, 0xFFFFFFFF);
    return block(0x0A0D0D0A, body);
  }

  // Writes link type, a zero reserved half and the snap length, where 0 means no limit. Each
  // option is code, length and value, padded to 4 bytes. The 32-bit zero that ends the options is
  // written only when there are options.
  pcapng_file &interface(std::uint16_t link_type, std::uint32_t snaplen = 0, const std::vector<option> &options = {}) {
    bytes body;
    put16(body, link_type);
    put16(body, 0);
    put32(body, snaplen);
    for (const auto &[code, value] : options) {
      put16(body, code);
      put16(body, static_cast<std::uint16_t>(value.size()));
      body.insert(body.end(), value.begin(), value.end());
      pad(body);
    }
    if (!options.empty()) put32(body, 0);
    return block(IDB, body);
  }

  // The 64-bit timestamp goes high word first, each word in file order. caplen ~0u and len 0 both
  // mean "the data's size", so a test can pass a caplen larger than the data to make the block
  // lie.
  pcapng_file &enhanced(std::uint32_t interface, std::uint64_t timestamp, const bytes &data, std::uint32_t len = 0,
                        std::uint32_t caplen = ~0u) {
    bytes body;
    put32(body, interface);
    put32(body, static_cast<std::uint32_t>(timestamp >> 32));
    put32(body, static_cast<std::uint32_t>(timestamp));
    put32(body, caplen != ~0u ? caplen : static_cast<std::uint32_t>(data.size()));
    put32(body, len != 0 ? len : static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    return block(EPB, body);
  }

  // A simple packet carries only the original length. The reader must derive the captured length
  // from the block size and the snap length, and it has no timestamp or interface field.
  pcapng_file &simple(std::uint32_t len, const bytes &data) {
    bytes body;
    put32(body, len);
    body.insert(body.end(), data.begin(), data.end());
    return block(SPB, body);
  }

  // Writes a 16-bit interface and a zero drop count, then a timestamp and two lengths that both
  // equal the data size.
  pcapng_file &obsolete(std::uint16_t interface, std::uint64_t timestamp, const bytes &data) {
    bytes body;
    put16(body, interface);
    put16(body, 0);
    put32(body, static_cast<std::uint32_t>(timestamp >> 32));
    put32(body, static_cast<std::uint32_t>(timestamp));
    put32(body, static_cast<std::uint32_t>(data.size()));
    put32(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    return block(OPB, body);
  }

  // A block of any type; `length` overrides the total length written at
  // both ends.
  pcapng_file &block(std::uint32_t type, bytes body, std::uint32_t length = 0) {
    // Padding comes before the total is taken, so the total is the padded body plus 12 bytes for
    // type, length and trailing length. A 60-byte FRAME in an enhanced block gives 20 + 60 + 12 =
    // 92.
    pad(body);
    // An override length is written at both ends, but the body keeps its real size, so the file
    // disagrees with itself (for example 41 over a 40-byte body).
    const auto total = length != 0 ? length : static_cast<std::uint32_t>(body.size() + 12);
    put32(file, type);
    put32(file, total);
    file.insert(file.end(), body.begin(), body.end());
    put32(file, total);
    return *this;
  }

  void put16(bytes &b, std::uint16_t v) const {
    // Big-endian puts the high byte first. The else branch writes the low byte first.
    if (big_) b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  }
  void put32(bytes &b, std::uint32_t v) const {
    // Builds 32 bits from two 16-bit halves, with the half order chosen by big_ and each half's
    // byte order by put16.
    put16(b, static_cast<std::uint16_t>(big_ ? v >> 16 : v));
    put16(b, static_cast<std::uint16_t>(big_ ? v : v >> 16));
  }
  // A 64-bit option value: one number in the section's order.
  void put64(bytes &b, std::uint64_t v) const {
    put32(b, static_cast<std::uint32_t>(big_ ? v >> 32 : v));
    put32(b, static_cast<std::uint32_t>(big_ ? v : v >> 32));
  }
  // Rounds the size up to a multiple of 4 with zero bytes: 5 becomes 8, and 8 stays 8.
  static void pad(bytes &b) { b.resize((b.size() + 3) & ~std::size_t{3}); }

  // Public so that tests can append raw bytes or flip bits after the blocks are built.
  bytes file;

 private:
  // Fixed for the object's life. A second section() call writes another section in the same order.
  bool big_;
};

// Copies of one frame's fields. read_stream passes the same pcapng_frame to every next() call, so
// each frame is saved before the next read. caplen is the size of the frame's data.
struct got_frame {
  std::uint32_t interface;
  int link_type;
  std::int64_t seconds;
  std::uint32_t microseconds;
  std::size_t caplen;
  std::uint32_t len;
};

struct read_result {
  std::vector<int> interfaces;  // link types, as they were described
  std::vector<got_frame> frames;
  std::string error;  // empty: the stream ended cleanly
};

// Loops on next() until it returns end or error. An interface item records the link type of the
// newest described interface, and any other item is taken as a frame.
read_result read_stream(std::FILE *stream) {
  read_result result;
  pcapng_reader reader(stream);
  pcapng_frame frame;
  for (;;) {
    const pcapng_item item = reader.next(frame);
    if (item == pcapng_item::end) break;
    if (item == pcapng_item::error) {
      result.error = reader.error();
      // The reader stays stopped.
      EXPECT_EQ(reader.next(frame), pcapng_item::error);
      break;
    }
    if (item == pcapng_item::interface) {
      // interfaces() ends with the one just described. result.interfaces keeps every interface
      // across sections, even after a new section replaces the reader's list.
      result.interfaces.push_back(reader.interfaces().back().link_type);
      continue;
    }
    result.frames.push_back(
        {frame.interface, frame.link_type, frame.seconds, frame.microseconds, frame.data.size(), frame.len});
  }
  return result;
}

read_result read(const bytes &file) {
  // fmemopen takes a non-const buffer. The "rb" mode only reads it, so the const_cast leaves the
  // bytes unchanged.
  std::FILE *stream = fmemopen(const_cast<std::uint8_t *>(file.data()), file.size(), "rb");
  if (stream == nullptr) return {{}, {}, "fmemopen failed"};
  read_result result = read_stream(stream);
  std::fclose(stream);
  return result;
}

// if_tsresol is option code 9 with one byte. With the high bit clear the units are 10^-n seconds;
// with it set they are 2^-n seconds, n being the low seven bits.
option tsresol(std::uint8_t value) { return {9, {value}}; }

// if_tsoffset is option code 14, a signed count of seconds added to each timestamp. The
// pcapng_file argument supplies only the byte order.
option tsoffset(std::int64_t seconds, const pcapng_file &order) {
  bytes value;
  order.put64(value, static_cast<std::uint64_t>(seconds));
  return {14, value};
}

const bytes FRAME(60, 0xAB);

TEST(PcapngReader, EachFrameTakesItsInterfacesLinkTypeAndResolution) {
  pcapng_file f;
  f.interface(1, 0, {tsresol(9)}).interface(113, 65535);
  // With tsresol 9, 1700000000123456789 ns is 1700000000 s plus 123456789 ns, cut to 123456 µs.
  // The second interface defaults to µs, so it gets 1700000001 s and 42 µs, with 40 of 1500 bytes
  // captured.
  f.enhanced(0, 1700000000123456789ull, FRAME).enhanced(1, 1700000001000042ull, bytes(40, 1), 1500);
  const read_result got = read(f.file);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.interfaces, (std::vector<int>{1, 113}));
  ASSERT_EQ(got.frames.size(), 2u);
  EXPECT_EQ(got.frames[0].link_type, 1);
  EXPECT_EQ(got.frames[0].seconds, 1700000000);
  EXPECT_EQ(got.frames[0].microseconds, 123456u);
  EXPECT_EQ(got.frames[0].caplen, 60u);
  EXPECT_EQ(got.frames[1].interface, 1u);
  EXPECT_EQ(got.frames[1].link_type, 113);
  EXPECT_EQ(got.frames[1].seconds, 1700000001);
  EXPECT_EQ(got.frames[1].microseconds, 42u);
  EXPECT_EQ(got.frames[1].caplen, 40u);
  EXPECT_EQ(got.frames[1].len, 1500u);
}

TEST(PcapngReader, Timestamps) {
  struct timestamp_case {
    const char *name;
    std::vector<option> options;
    std::uint64_t timestamp;
    std::int64_t seconds;
    std::uint32_t microseconds;
  };
  const pcapng_file order;
  // Traced examples: (5<<20)+(1<<19) units of 2^-20 s is 5.5 s. 10^19 units of 10^-19 s is 1 s and
  // still fits in 64 bits. 2500 ms plus a 100 s offset is 102.5 s. Seconds are held between 0 and
  // 0xFFFFFFFF while the microseconds stay as computed: ~0 µs is 18446744073709 s and 551615 µs,
  // and the INT64_MIN offset keeps 551615 µs.
  const timestamp_case cases[] = {
      {"microseconds by default", {}, 1500000000250000ull, 1500000000, 250000},
      {"nanoseconds", {tsresol(9)}, 1500000000999999999ull, 1500000000, 999999},
      {"milliseconds", {tsresol(3)}, 2500, 2, 500000},
      {"whole seconds", {tsresol(0)}, 7, 7, 0},
      {"2^-20 s", {tsresol(0x80 | 20)}, (5ull << 20) + (1ull << 19), 5, 500000},
      {"2^-63 s", {tsresol(0x80 | 63)}, (1ull << 63) + (1ull << 62), 1, 500000},
      {"10^-19 s", {tsresol(19)}, 10000000000000000000ull, 1, 0},
      {"offset", {tsresol(3), tsoffset(100, order)}, 2500, 102, 500000},
      {"negative offset", {tsoffset(-1000, order)}, 1500000000000000ull, 1499999000, 0},
      // Held to the seconds of a pcap file.
      {"before 1970", {tsoffset(-10, order)}, 5000000, 0, 0},
      {"past 2106", {tsresol(0)}, 1ull << 40, 0xFFFFFFFF, 0},
      {"huge offset", {tsoffset(INT64_MAX, order)}, 1, 0xFFFFFFFF, 1},
      {"huge negative offset", {tsoffset(INT64_MIN, order)}, ~0ull, 0, 551615},
  };
  for (const auto &c : cases) {
    pcapng_file f;
    // Each case gets a fresh file with one interface and one frame, so options never carry over
    // between cases.
    f.interface(1, 0, c.options).enhanced(0, c.timestamp, FRAME);
    const read_result got = read(f.file);
    ASSERT_EQ(got.error, "") << c.name;
    ASSERT_EQ(got.frames.size(), 1u) << c.name;
    EXPECT_EQ(got.frames[0].seconds, c.seconds) << c.name;
    EXPECT_EQ(got.frames[0].microseconds, c.microseconds) << c.name;
  }
}

// The captured length is the smallest of what the block says, what it
// holds, and the interface's snap length.
TEST(PcapngReader, CapturedLengthIsHeldToTheBlockAndTheSnapLength) {
  pcapng_file f;
  f.interface(1).interface(1, 16);
  // Frame 0 claims 500 bytes but holds 20, so it gets 20. Frame 1 holds 20 against a snap length
  // of 16, so it gets 16. Simple packets say 100 but hold 8, so they get 8. A simple packet saying
  // 3 gets 3, and its other 5 bytes count as padding.
  f.enhanced(0, 0, bytes(20, 1), 100, 500);  // claims more than the block holds
  f.enhanced(1, 0, bytes(20, 1), 100);       // beyond the snap length
  f.simple(100, bytes(8, 1));                // interface 0: no snap length
  f.simple(3, bytes(8, 1));                  // the rest is padding
  const read_result got = read(f.file);
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.frames.size(), 4u);
  EXPECT_EQ(got.frames[0].caplen, 20u);
  EXPECT_EQ(got.frames[0].len, 100u);
  EXPECT_EQ(got.frames[1].caplen, 16u);
  EXPECT_EQ(got.frames[2].caplen, 8u);
  EXPECT_EQ(got.frames[2].len, 100u);
  EXPECT_EQ(got.frames[3].caplen, 3u);

  pcapng_file cut;
  // A snap length of 2 cuts a simple packet to 2 bytes. With no timestamp in the block, seconds
  // stay 0.
  cut.interface(113, 2).simple(100, bytes(8, 1));
  const read_result snapped = read(cut.file);
  ASSERT_EQ(snapped.frames.size(), 1u);
  EXPECT_EQ(snapped.frames[0].caplen, 2u);
  EXPECT_EQ(snapped.frames[0].seconds, 0);
}

// A big-endian section, then a little-endian one whose interfaces replace
// the first section's.
TEST(PcapngReader, SectionsOfBothByteOrders) {
  pcapng_file big(true);
  // 3000000001 ns is 3 s and 1 ns, which gives 0 µs, and the 10 s offset makes it 13.
  big.interface(1, 0, {tsresol(9), tsoffset(10, big)}).enhanced(0, 3000000001ull, FRAME, 1514);
  pcapng_file little;
  little.interface(276).interface(113).enhanced(1, 4000000, FRAME);
  little.section().interface(101).enhanced(0, 1000000, FRAME).enhanced(1, 0, FRAME);
  bytes file = big.file;
  // The joined file changes byte order at the second section header, so the reader has to read
  // each section's magic anew.
  file.insert(file.end(), little.file.begin(), little.file.end());

  const read_result got = read(file);
  // Every interface described in any section is listed, but a frame's interface number counts only
  // within its own section.
  EXPECT_EQ(got.interfaces, (std::vector<int>{1, 276, 113, 101}));
  ASSERT_EQ(got.frames.size(), 3u);
  EXPECT_EQ(got.frames[0].link_type, 1);
  EXPECT_EQ(got.frames[0].seconds, 13);
  EXPECT_EQ(got.frames[0].microseconds, 0u);
  EXPECT_EQ(got.frames[0].len, 1514u);
  EXPECT_EQ(got.frames[1].link_type, 113);
  EXPECT_EQ(got.frames[1].seconds, 4);
  EXPECT_EQ(got.frames[2].link_type, 101);
  // The third section's second interface does not exist.
  EXPECT_EQ(got.error, "a packet at byte 464 names interface 1, but 1 are described");
}

TEST(PcapngReader, OtherBlocksAreSkippedAndObsoletePacketsRead) {
  pcapng_file f;
  // Name resolution, statistics and an unknown type with a 5-byte body padded to 8 are passed over
  // without a frame.
  f.interface(1).block(NRB, bytes(12, 0)).block(ISB, bytes(20, 0)).block(0x40000BAD, bytes(5, 7));
  // 2000001 µs is 2 s and 1 µs. Setting the top bit makes a type other than EPB, which gives no
  // frame.
  f.obsolete(0, 2000001, bytes(42, 1)).block(EPB | 0x80000000, bytes(40, 0));
  const read_result got = read(f.file);
  EXPECT_EQ(got.error, "");
  ASSERT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(got.frames[0].seconds, 2);
  EXPECT_EQ(got.frames[0].microseconds, 1u);
  EXPECT_EQ(got.frames[0].caplen, 42u);
}

TEST(PcapngReader, HostileLengthsAndFields) {
  // Each case: a file whose first frame is fine, then the fault.
  const auto valid = [] {
    pcapng_file f;
    f.interface(1).enhanced(0, 0, FRAME);
    return f;
  };
  // A 28-byte section header, a 20-byte interface and a 92-byte frame make 140 bytes. Every fault
  // below therefore starts at byte 140.
  const std::size_t after_frame = valid().file.size();
  struct hostile_case {
    const char *name;
    bytes file;
    std::string error;
  };
  std::vector<hostile_case> cases;
  {
    pcapng_file f = valid();
    // A body of 40 bytes written under a total of 41, which is not a multiple of 4.
    f.block(EPB, bytes(40, 0), 41);
    cases.push_back({"length not a multiple of 4", f.file, "block at byte 140 has a length of 41 bytes"});
  }
  {
    pcapng_file f = valid();
    f.put32(f.file, EPB);
    // 8 is below the 12 bytes that the type and the two lengths take.
    f.put32(f.file, 8);
    f.put32(f.file, 8);
    cases.push_back({"length below 12", f.file, "block at byte 140 has a length of 8 bytes"});
  }
  {
    pcapng_file f = valid();
    f.put32(f.file, EPB);
    // A multiple of 4 with nothing after it. The expected text names the length, not a cut-off, so
    // the size is judged before any body is read.
    f.put32(f.file, 0xFFFFFFFC);
    cases.push_back({"length near 4 GiB", f.file, "block at byte 140 has a length of 4294967292 bytes"});
  }
  {
    pcapng_file f = valid();
    f.put32(f.file, EPB);
    // The expected text shows the limit at 16777216 bytes.
    f.put32(f.file, PCAPNG_MAX_BLOCK + 4);
    cases.push_back({"length over the limit", f.file, "block at byte 140 has a length of 16777220 bytes"});
  }
  {
    pcapng_file f = valid();
    f.block(EPB, bytes(40, 0));
    f.file.back() ^= 0x10;
    // Changes the first and last byte of the trailing copy while the leading length stays 52, so
    // only the two copies disagree.
    f.file[f.file.size() - 4] ^= 0x10;
    cases.push_back({"trailer differs", f.file, "block at byte 140 does not end with its length"});
  }
  {
    pcapng_file f = valid();
    f.enhanced(0, 0, FRAME);
    // Drops 3 bytes of a 92-byte block, leaving 89.
    f.file.resize(f.file.size() - 3);
    cases.push_back({"cut off in a block", f.file, "block at byte 140 cut off: 89 of its 92 bytes are there"});
  }
  {
    pcapng_file f = valid();
    // Enhanced-block type 6 and one byte of length, which is fewer than the 8 bytes of type and
    // length.
    f.file.insert(f.file.end(), {6, 0, 0, 0, 96});
    cases.push_back({"cut off in a block's head", f.file, "block at byte 140 cut off after 5 bytes"});
  }
  {
    pcapng_file f = valid();
    f.enhanced(1, 0, FRAME);
    cases.push_back({"unknown interface", f.file, "a packet at byte 140 names interface 1, but 1 are described"});
  }
  {
    pcapng_file f = valid();
    // 16 bytes cannot hold the 20 bytes of an enhanced packet's fixed fields.
    f.block(EPB, bytes(16, 0));
    cases.push_back({"enhanced packet too short", f.file, "enhanced packet at byte 140 is too short"});
  }
  {
    pcapng_file f = valid();
    f.block(IDB, bytes(4, 0));
    cases.push_back({"interface too short", f.file, "interface description at byte 140 is too short"});
  }
  {
    pcapng_file f = valid();
    // The message names the second interface as 1. 10^-19 was accepted in Timestamps, so 10^-20 is
    // the first resolution refused.
    f.interface(1, 0, {tsresol(20)});
    cases.push_back({"resolution too fine", f.file, "interface 1: timestamp resolution 10^-20 is too fine"});
  }
  {
    pcapng_file f = valid();
    f.interface(1, 0, {tsresol(0x80 | 64)});
    cases.push_back({"binary resolution too fine", f.file, "interface 1: timestamp resolution 2^-64 is too fine"});
  }
  {
    pcapng_file f = valid();
    bytes body;
    // In little-endian order this writes link type 1 and a zero reserved half, then a snap length
    // of 0.
    f.put32(body, 1);
    f.put32(body, 0);
    f.put16(body, 9);
    f.put16(body, 9);  // nine bytes of value in four
    f.put32(body, 0);
    f.block(IDB, body);
    cases.push_back({"option past its block", f.file, "interface 1: an option runs past its block"});
  }
  {
    pcapng_file f = valid();
    f.section(2);
    cases.push_back({"section of another version", f.file, "section at byte 140 is of version 2.0"});
  }
  {
    pcapng_file f = valid();
    // A section body of zeros lacks the magic, so the byte order cannot be known.
    f.block(0x0A0D0D0A, bytes(16, 0));
    cases.push_back({"section without its magic", f.file, "section header at byte 140 has no byte-order magic"});
  }
  {
    pcapng_file f = valid();
    // Stops two bytes into the magic, and the expected message is the section-specific one.
    f.file.insert(f.file.end(), {0x0A, 0x0D, 0x0D, 0x0A, 28, 0, 0, 0, 0x4D, 0x3C});
    cases.push_back({"section header cut off", f.file, "section header at byte 140 cut off"});
  }
  cases.push_back({"a pcap file", {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0},
                   "not a pcapng file: it does not start with a section header"});
  cases.push_back({"empty", {}, "empty file: no pcapng section header"});

  for (const auto &c : cases) {
    const read_result got = read(c.file);
    EXPECT_EQ(got.error, c.error) << c.name;
    // What came before the fault is read.
    if (c.file.size() > after_frame) {
      EXPECT_EQ(got.frames.size(), 1u) << c.name;
    }
  }
}

// Files dumpcap and tshark wrote with an Ethernet and a cooked interface,
// read through a pipe, forward only.
TEST(PcapngReader, RealCapturesThroughAPipe) {
  struct real_case {
    const char *file;
    std::vector<int> interfaces;
    std::size_t frames_each;
    got_frame first;
  };
  const real_case cases[] = {
      {"dumpcap-veth-any.pcapng", {1, 113}, 148, {1, 113, 1797001594, 473045, 44, 44}},
      {"tshark-veth-any.pcapng", {1, 276}, 146, {0, 1, 1797001629, 137652, 58, 58}},
  };
  for (const auto &c : cases) {
    // TFTPCARVE_CAPTURES joins the path as an adjacent string literal. cat and popen give the
    // reader a pipe it cannot seek.
    const std::string command = std::string("cat ") + TFTPCARVE_CAPTURES "/real-pcapng/" + c.file;
    std::FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const read_result got = read_stream(pipe);
    EXPECT_EQ(pclose(pipe), 0) << c.file;
    EXPECT_EQ(got.error, "") << c.file;
    EXPECT_EQ(got.interfaces, c.interfaces) << c.file;
    // Counts frames per interface. The assertion keeps each index below 2 before it is used to
    // index this array.
    std::size_t on_each[2] = {};
    for (const got_frame &f : got.frames) {
      ASSERT_LT(f.interface, 2u) << c.file;
      EXPECT_EQ(f.link_type, c.interfaces[f.interface]) << c.file;
      ++on_each[f.interface];
    }
    EXPECT_EQ(on_each[0], c.frames_each) << c.file;
    EXPECT_EQ(on_each[1], c.frames_each) << c.file;
    ASSERT_FALSE(got.frames.empty());
    const got_frame &first = got.frames.front();
    EXPECT_EQ(first.interface, c.first.interface) << c.file;
    EXPECT_EQ(first.seconds, c.first.seconds) << c.file;
    EXPECT_EQ(first.microseconds, c.first.microseconds) << c.file;
    EXPECT_EQ(first.caplen, c.first.caplen) << c.file;
  }
}

}  // namespace
