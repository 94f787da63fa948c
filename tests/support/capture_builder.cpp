// SPDX-License-Identifier: BSD-2-Clause
#include "capture_builder.h"

#include <arpa/inet.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace capture_builder {

// Builds capture files byte by byte for tests. Small helpers encode integers, hex, addresses and
// checksums; TFTP, UDP, IPv4 and IPv6 builders nest one inside the next; link framers wrap the
// result in a frame. `capture` collects frames, with pauses and an IPv4 id counter that carry from
// one call to the next, and writes them as pcap, pcapng or a cut pcap. `pcapng_file` does the same
// across several interfaces, each with its own framing and time resolution. A payload goes through
// `udp_datagram::build`, then `ipv4_packet::build`, then `capture::wrap`, and lands in `records_`
// until `file()` writes it.
bytes operator+(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Appends in place, so loops can grow one buffer, as in `b += cstr(name) + cstr(value)`.
bytes &operator+=(bytes &a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only the characters, with no terminator; `cstr` adds the single zero byte that TFTP strings
// need.
bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

bytes cstr(std::string_view s) {
  bytes b = text(s);
  b.push_back(0);
  return b;
}

// Network order, high byte first: be16(0x0800) gives 08 00.
bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Low byte first. Used for little-order pcap fields, null-link families and every pcapng field.
bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

bytes fill(std::size_t n, std::uint8_t byte) { return bytes(n, byte); }

// Byte i is seed + 7i + i/251, taken mod 256. Bytes 256 apart always differ: 7·256 is a multiple
// of 256, while i/251 grows by 1 or 2 across that gap. A shifted or repeated block therefore shows
// up in a comparison.
bytes pattern(std::size_t n, std::uint8_t seed) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return b;
}

// Clamps instead of throwing. A start past the end gives an empty result, and n past the end stops
// at the end. Comparing n with size - from keeps from + n from overflowing. Example: for 10 bytes,
// slice(b, 8, 5) gives 2 bytes.
bytes slice(const bytes &b, std::size_t from, std::size_t n) {
  if (from > b.size()) return {};
  const std::size_t end = n < b.size() - from ? from + n : b.size();
  return bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(end));
}

// Whitespace may fall anywhere, so "52 54 00" and "525400" give the same three bytes. A non-hex
// character or a dangling half byte throws invalid_argument.
bytes hex(std::string_view digits) {
  bytes b;
  int high = -1;
  for (char c : digits) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad hex digit");
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      b.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return b;
}

std::uint32_t ipv4_addr(const std::string &dotted_text) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted_text.c_str(), &a) != 1) throw std::invalid_argument("bad address " + dotted_text);
  return ntohl(a.s_addr);
}

// Inverse of ipv4_addr, taking a host-order value.
std::string dotted(std::uint32_t host_order) {
  in_addr a{};
  a.s_addr = htonl(host_order);
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The 16 address bytes in network order; unparsable text throws.
bytes ipv6_addr(const std::string &address) {
  in6_addr a{};
  if (inet_pton(AF_INET6, address.c_str(), &a) != 1) throw std::invalid_argument("bad address " + address);
  return bytes(a.s6_addr, a.s6_addr + 16);
}

// Sums in network order (first byte high), the way the protocols define it.
std::uint16_t internet_checksum(const bytes &data, std::uint32_t initial) {
  // A 64-bit accumulator cannot overflow before the carries are folded back in below.
  std::uint64_t sum = initial;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  // A trailing odd byte counts as the high half of a word whose low half is zero.
  if (data.size() % 2 != 0) sum += static_cast<std::uint32_t>(data.back() << 8);
  while (sum > 0xffff) sum = (sum >> 16) + (sum & 0xffff);
  // After folding, sum fits in 16 bits. Example: 0x1fffe folds to 0xffff, whose complement is 0.
  return static_cast<std::uint16_t>(~sum);
}

namespace tftp {

namespace {

// Opcode, then the file name and mode, each NUL-terminated. Each option follows as a
// NUL-terminated name and value, in list order.
bytes request(std::uint16_t op, std::string_view file, std::string_view mode, const option_list &options) {
  bytes b = be16(op) + cstr(file) + cstr(mode);
  for (const auto &[name, value] : options) b += cstr(name) + cstr(value);
  return b;
}

}  // namespace

// Opcode 1.
bytes rrq(std::string_view file, std::string_view mode, const option_list &options) {
  return request(1, file, mode, options);
}

// Opcode 2.
bytes wrq(std::string_view file, std::string_view mode, const option_list &options) {
  return request(2, file, mode, options);
}

// Opcode 3 and the block number; the content has no terminator, so its length is the rest of the
// datagram.
bytes data(std::uint16_t block, const bytes &content) { return be16(3) + be16(block) + content; }

// Opcode 4 and the block number: four bytes.
bytes ack(std::uint16_t block) { return be16(4) + be16(block); }

// Opcode 5, the error code, then the NUL-terminated message.
bytes error(std::uint16_t code, std::string_view message) { return be16(5) + be16(code) + cstr(message); }

// Opcode 6, then the options as name/value pairs with no file name or mode.
bytes oack(const option_list &options) {
  bytes b = be16(6);
  for (const auto &[name, value] : options) b += cstr(name) + cstr(value);
  return b;
}

}  // namespace tftp

// Sets only the ports and payload. Checksum mode, length override and pseudo destination keep the
// defaults the type declares.
udp_datagram udp(std::uint16_t sport, std::uint16_t dport, const bytes &payload) {
  udp_datagram d;
  d.sport = sport;
  d.dport = dport;
  d.payload = payload;
  return d;
}

namespace {

// The datagram with its checksum field filled as `d` asks, summed over
// `pseudo` (the pseudo-header).
bytes with_checksum(const udp_datagram &d, std::uint16_t length, const bytes &pseudo) {
  // The checksum field is zero while summing, so it adds nothing to the sum that is then written
  // into it.
  bytes b = be16(d.sport) + be16(d.dport) + be16(length) + be16(0) + d.payload;
  std::uint16_t sum = 0;
  switch (d.checksum) {
    case udp_sum::zero:
      break;
    case udp_sum::chosen:
      sum = d.checksum_value;
      break;
    case udp_sum::correct:
    case udp_sum::wrong: {
      std::uint32_t initial = 0;
      // The pseudo-header is summed in 16-bit words and passed in as the starting value. Its 40
      // bytes (two addresses, length, next header) make an even count.
      for (std::size_t i = 0; i < pseudo.size(); i += 2) initial += static_cast<std::uint32_t>(pseudo[i] << 8 | pseudo[i + 1]);
      sum = internet_checksum(b, initial);
      // A computed 0 goes on the wire as all ones; 0 means "none".
      if (sum == 0) sum = 0xffff;
      // Off by exactly one from the correct sum, for tests that expect a checksum to be rejected.
      if (d.checksum == udp_sum::wrong) sum = static_cast<std::uint16_t>(sum + 1);
      break;
    }
  }
  // Bytes 6 and 7 are the UDP checksum field, written high byte first.
  b[6] = static_cast<std::uint8_t>(sum >> 8);
  b[7] = static_cast<std::uint8_t>(sum);
  return b;
}

}  // namespace

// Builds the datagram for IPv6, with the pseudo-header summed through with_checksum. pseudo_dst,
// when set, changes only the destination summed, never a written byte.
bytes udp_datagram::build6(const std::string &src, const std::string &dst) const {
  const std::uint16_t length = length_field.value_or(static_cast<std::uint16_t>(8 + payload.size()));
  // The upper-layer length is the datagram's, whatever its length field says.
  const bytes pseudo = ipv6_addr(src) + ipv6_addr(pseudo_dst.value_or(dst)) +
                       be32(static_cast<std::uint32_t>(8 + payload.size())) + be32(17);
  return with_checksum(*this, length, pseudo);
}

// IPv4 counterpart of build6. Here the pseudo-header takes the length field, override included, so
// an overridden length also changes a correct checksum.
bytes udp_datagram::build(const std::string &src, const std::string &dst) const {
  const std::uint16_t length = length_field.value_or(static_cast<std::uint16_t>(8 + payload.size()));
  bytes b = be16(sport) + be16(dport) + be16(length) + be16(0) + payload;
  std::uint16_t sum = 0;
  switch (checksum) {
    case udp_sum::zero:
      break;
    case udp_sum::chosen:
      sum = checksum_value;
      break;
    case udp_sum::correct:
    case udp_sum::wrong: {
      // 12 bytes: source, destination, a zero byte with protocol 17, and the UDP length.
      const bytes pseudo = be32(ipv4_addr(src)) + be32(ipv4_addr(pseudo_dst.value_or(dst))) + be16(17) + be16(length);
      std::uint32_t initial = 0;
      for (std::size_t i = 0; i < pseudo.size(); i += 2) initial += static_cast<std::uint32_t>(pseudo[i] << 8 | pseudo[i + 1]);
      sum = internet_checksum(b, initial);
      // A computed 0 goes on the wire as all ones; 0 means "none".
      if (sum == 0) sum = 0xffff;
      if (checksum == udp_sum::wrong) sum = static_cast<std::uint16_t>(sum + 1);
      break;
    }
  }
  b[6] = static_cast<std::uint8_t>(sum >> 8);
  b[7] = static_cast<std::uint8_t>(sum);
  return b;
}

// Options are zero-padded to a 4-byte multiple. With no options and a 28-byte payload, the header
// is 20 bytes, IHL is 5 and total is 48. ihl and total_length override what is written, but not
// the header bytes actually built.
bytes ipv4_packet::build() const {
  bytes opts = options;
  while (opts.size() % 4 != 0) opts.push_back(0);
  const std::size_t header_len = 20 + opts.size();
  // Only the low four bits of an override reach the header.
  const std::uint8_t nibble = ihl.value_or(static_cast<std::uint8_t>(header_len / 4));
  const std::uint16_t total = total_length.value_or(static_cast<std::uint16_t>(header_len + payload.size()));
  // DF is 0x4000 and MF is 0x2000. The offset, in 8-byte units, keeps its low 13 bits.
  const std::uint16_t frag = static_cast<std::uint16_t>((dont_fragment ? 0x4000 : 0) | (more_fragments ? 0x2000 : 0) |
                                                        (frag_offset & 0x1fff));
  bytes h = bytes{static_cast<std::uint8_t>(version << 4 | (nibble & 0x0f)), 0} + be16(total) + be16(id) + be16(frag) +
            bytes{ttl, protocol, 0, 0} + be32(ipv4_addr(src)) + be32(ipv4_addr(dst)) + opts;
  std::uint16_t sum = 0;
  switch (checksum) {
    case ip_sum::zero:
      break;
    case ip_sum::chosen:
      sum = checksum_value;
      break;
    case ip_sum::correct:
    case ip_sum::wrong:
      // Only the header is summed, as IPv4 defines; its checksum bytes are still zero here.
      sum = internet_checksum(h);
      if (checksum == ip_sum::wrong) sum = static_cast<std::uint16_t>(sum + 1);
      break;
  }
  // Bytes 10 and 11 hold the header checksum.
  h[10] = static_cast<std::uint8_t>(sum >> 8);
  h[11] = static_cast<std::uint8_t>(sum);
  return h + payload;
}

// Traffic class and flow label are zero. The IPv6 header has no checksum, so only the payload
// length can be overridden.
bytes ipv6_packet::build() const {
  const std::uint16_t length = payload_length.value_or(static_cast<std::uint16_t>(payload.size()));
  return bytes{static_cast<std::uint8_t>(version << 4), 0, 0, 0} + be16(length) + bytes{next_header, hop_limit} +
         ipv6_addr(src) + ipv6_addr(dst) + payload;
}

ipv6_packet ipv6(const std::string &src, const std::string &dst, const bytes &payload, std::uint8_t next_header) {
  ipv6_packet p;
  p.src = src;
  p.dst = dst;
  p.payload = payload;
  p.next_header = next_header;
  return p;
}

// The UDP checksum uses the same source and destination as the IPv6 header around it.
bytes udp6_packet(const std::string &src, std::uint16_t sport, const std::string &dst, std::uint16_t dport,
                  const bytes &payload) {
  return ipv6(src, dst, udp(sport, dport, payload).build6(src, dst)).build();
}

namespace {

// length is the whole header in bytes and must be a multiple of 8 from 8 to 256. The second byte
// is length/8 - 1. Example: length 8 gives {next, 0, 1, 4} plus four zeros.
bytes options_header(std::uint8_t next, std::size_t length) {
  if (length < 8 || length % 8 != 0 || length > 256) throw std::invalid_argument("bad options header length");
  // One PadN option fills the header.
  return bytes{next, static_cast<std::uint8_t>(length / 8 - 1), 1, static_cast<std::uint8_t>(length - 4)} +
         fill(length - 4, 0);
}

}  // namespace

bytes hop_by_hop(std::uint8_t next, std::size_t length) { return options_header(next, length); }

bytes destination_options(std::uint8_t next, std::size_t length) { return options_header(next, length); }

bytes routing_header(std::uint8_t next, std::uint8_t type, std::uint8_t segments_left,
                     const std::vector<std::string> &addresses) {
  const auto n = static_cast<std::uint8_t>(addresses.size());
  // Each address is 16 bytes, two 8-byte units, so the length field is 2n.
  bytes b{next, static_cast<std::uint8_t>(2 * n), type, segments_left};
  // Segment routing: the index of the last entry, flags and a tag; the
  // others: reserved.
  b += type == 4 ? bytes{static_cast<std::uint8_t>(n - 1), 0, 0, 0} : fill(4, 0);
  for (const auto &a : addresses) b += ipv6_addr(a);
  return b;
}

// The offset in 8-byte units sits above three bits, and the M flag is bit 0. Example: offset_units
// 3 with more gives 0x0019.
bytes fragment_header(std::uint8_t next, std::uint16_t offset_units, bool more, std::uint32_t id) {
  return bytes{next, 0} + be16(static_cast<std::uint16_t>(offset_units << 3 | (more ? 1 : 0))) + be32(id);
}

// offset is in bytes, so it must be a multiple of 8 to land exactly. Each fragment repeats the
// unfragmentable headers, and first_header names the first of them.
bytes ipv6_fragment(const ipv6_fragment_plan &plan, std::size_t offset, std::size_t n, bool more) {
  const bytes payload = plan.unfragmentable +
                        fragment_header(plan.next, static_cast<std::uint16_t>(offset / 8), more, plan.id) +
                        slice(plan.fragmentable, offset, n);
  return ipv6(plan.src, plan.dst, payload, plan.first_header).build();
}

// Pieces must be whole 8-byte units. Example: 20 bytes in pieces of 8 give fragments at 0, 8 and
// 16, with more set, set and clear. An empty fragmentable part gives no fragments.
std::vector<bytes> ipv6_fragments(const ipv6_fragment_plan &plan) {
  if (plan.piece == 0 || plan.piece % 8 != 0) throw std::invalid_argument("pieces are a multiple of 8 bytes");
  std::vector<bytes> out;
  for (std::size_t offset = 0; offset < plan.fragmentable.size(); offset += plan.piece)
    out.push_back(ipv6_fragment(plan, offset, plan.piece, offset + plan.piece < plan.fragmentable.size()));
  return out;
}

ipv4_packet ipv4(const std::string &src, const std::string &dst, const bytes &payload) {
  ipv4_packet p;
  p.src = src;
  p.dst = dst;
  p.payload = payload;
  return p;
}

ipv4_packet ipv4(const std::string &src, const std::string &dst, const udp_datagram &datagram) {
  // The datagram is checksummed with the same addresses the packet carries.
  return ipv4(src, dst, datagram.build(src, dst));
}

// The caller chooses id, so successive packets can carry distinct identifications.
bytes udp_packet(const std::string &src, std::uint16_t sport, const std::string &dst, std::uint16_t dport,
                 const bytes &payload, std::uint16_t id) {
  ipv4_packet p;
  p.src = src;
  p.dst = dst;
  p.id = id;
  p.payload = udp(sport, dport, payload).build(src, dst);
  return p.build();
}

namespace {

bytes route_option(std::uint8_t type, const std::vector<std::string> &route, std::uint8_t pointer) {
  // Option type, length (3 plus 4 per address), then the pointer as given and the addresses.
  bytes b{type, static_cast<std::uint8_t>(3 + 4 * route.size()), pointer};
  for (const auto &a : route) b += be32(ipv4_addr(a));
  return b;
}

}  // namespace

bytes loose_source_route(const std::vector<std::string> &route, std::uint8_t pointer) {
  return route_option(131, route, pointer);
}

bytes strict_source_route(const std::vector<std::string> &route, std::uint8_t pointer) {
  return route_option(137, route, pointer);
}

// Option 7 with slots zeroed, room for routers to record their addresses.
bytes record_route(std::size_t slots, std::uint8_t pointer) {
  return bytes{7, static_cast<std::uint8_t>(3 + 4 * slots), pointer} + fill(4 * slots, 0);
}

namespace {

// Every frame the framers build goes from kSrcMac (02:00:00:00:00:01) to kDstMac.
const bytes kDstMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const bytes kSrcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

}  // namespace

// A 14-byte Ethernet header: destination, source, EtherType.
bytes ethernet(const bytes &packet, std::uint16_t type) { return kDstMac + kSrcMac + be16(type) + packet; }

// bytes_12_13 fills the 802.3 length/type position. An LLC/SNAP header (AA AA 03, zero OUI) then
// carries the EtherType.
bytes ethernet_snap(const bytes &packet, std::uint16_t bytes_12_13, std::uint16_t type) {
  return kDstMac + kSrcMac + be16(bytes_12_13) + bytes{0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00} + be16(type) + packet;
}

// 16-byte cooked v1 header; the 6-byte address is zero-padded to its 8-byte field.
bytes linux_sll(const bytes &packet, std::uint16_t protocol) {
  // packet type (to us), ARPHRD_ETHER, address length 6, address, protocol
  return be16(0) + be16(1) + be16(6) + kSrcMac + fill(2, 0) + be16(protocol) + packet;
}

// 20-byte cooked v2 header. The protocol comes first, and the interface index is 2.
bytes linux_sll2(const bytes &packet, std::uint16_t protocol) {
  // protocol, reserved, interface index, ARPHRD_ETHER, packet type, address
  // length, address
  return be16(protocol) + be16(0) + be32(2) + be16(1) + bytes{0, 6} + kSrcMac + fill(2, 0) + packet;
}

// HDLC-like address FF and control 03 before the PPP protocol number.
bytes ppp(const bytes &packet, std::uint16_t protocol) { return bytes{0xff, 0x03} + be16(protocol) + packet; }

// The family is written in the file's byte order, since readers take it in host order. wrap passes
// 2 for IPv4 and wrap6 passes 24 for IPv6.
bytes null_link(const bytes &packet, std::uint32_t family, byte_order order) {
  return (order == byte_order::little ? le32(family) : be32(family)) + packet;
}

// Each tag is its TPID, then a TCI whose VLAN id counts up from 100 with zero priority. Example:
// {0x88a8, 0x8100} gives 88a8 0064 8100 0065.
bytes vlan_tags(const std::vector<std::uint16_t> &tpids) {
  bytes b;
  std::uint16_t vlan = 100;
  for (const std::uint16_t tpid : tpids) b += be16(tpid) + be16(vlan++);
  return b;
}

// Tags sit between the source address and the EtherType, so the frame's source address stays at
// bytes 6–11.
bytes ethernet_tagged(const bytes &packet, const std::vector<std::uint16_t> &tpids, std::uint16_t type) {
  return kDstMac + kSrcMac + vlan_tags(tpids) + be16(type) + packet;
}

// In a cooked header the tags go after the address field and before the protocol.
bytes linux_sll_tagged(const bytes &packet, const std::vector<std::uint16_t> &tpids, std::uint16_t protocol) {
  return be16(0) + be16(1) + be16(6) + kSrcMac + fill(2, 0) + vlan_tags(tpids) + be16(protocol) + packet;
}

capture::capture(std::uint32_t link_type, std::uint32_t snaplen, byte_order file_order)
    : link_type_(link_type), snaplen_(snaplen), order_(file_order) {}

// Stored and original lengths are equal, so the frame is whole.
capture &capture::frame(const bytes &stored) {
  return frame(stored, static_cast<std::uint32_t>(stored.size()));
}

// A wire_len above the stored size records a frame cut short by the snap length. Each pending
// pause goes to this frame only and is then cleared.
capture &capture::frame(const bytes &stored, std::uint32_t wire_len) {
  records_.push_back({stored, wire_len, pending_pause_us_});
  pending_pause_us_ = 0;
  return *this;
}

// Chooses IPv4 framing by link type. Any type not listed, raw among them, gets the bare packet.
bytes capture::wrap(const bytes &ip) const {
  switch (link_type_) {
    case link::ethernet:
      return ethernet(ip);
    case link::ieee802:
      return ethernet_snap(ip);
    case link::linux_sll:
      return linux_sll(ip);
    case link::linux_sll2:
      return linux_sll2(ip);
    case link::ppp:
      return ppp(ip);
    case link::null:
      return null_link(ip, 2, order_);
    default:
      return ip;
  }
}

// Same choice for IPv6: EtherType 0x86dd, PPP protocol 0x0057, null family 24.
bytes capture::wrap6(const bytes &ip6) const {
  switch (link_type_) {
    case link::ethernet:
      return ethernet(ip6, 0x86dd);
    case link::ieee802:
      return ethernet_snap(ip6, 0x005a, 0x86dd);
    case link::linux_sll:
      return linux_sll(ip6, 0x86dd);
    case link::linux_sll2:
      return linux_sll2(ip6, 0x86dd);
    case link::ppp:
      return ppp(ip6, 0x0057);
    case link::null:
      return null_link(ip6, 24, order_);
    default:
      return ip6;
  }
}

capture &capture::packet(const bytes &ip) { return frame(wrap(ip)); }

capture &capture::packet6(const bytes &ip6) { return frame(wrap6(ip6)); }

capture &capture::udp6(const endpoint &from, const endpoint &to, const bytes &payload) {
  return packet6(udp6_packet(from.addr, from.port, to.addr, to.port, payload));
}

// Each IPv4 frame built here takes the next id, so ids differ across a capture.
capture &capture::udp(const endpoint &from, const endpoint &to, const bytes &payload) {
  return packet(udp_packet(from.addr, from.port, to.addr, to.port, payload, next_id_++));
}

// Pauses add up until the next frame takes them.
capture &capture::pause(std::uint64_t us) {
  pending_pause_us_ += us;
  return *this;
}

// Classic pcap header: magic in the chosen byte order, version 2.4, zero zone and accuracy,
// snaplen, link type. Times start at a fixed second. Each frame first adds its pause and then
// frame_gap_us, so a 5000 us pause before the second frame puts it at frame_gap_us + 5000.
bytes capture::file() const {
  auto u32 = [this](std::uint32_t v) { return order_ == byte_order::little ? le32(v) : be32(v); };
  auto u16 = [this](std::uint16_t v) {
    return order_ == byte_order::little ? bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}
                                        : be16(v);
  };
  bytes f = u32(0xa1b2c3d4) + u16(2) + u16(4) + u32(0) + u32(0) + u32(snaplen_) + u32(link_type_);
  std::uint64_t usec = 0;
  for (const auto &r : records_) {
    usec += r.pause_us;
    const auto sec = static_cast<std::uint32_t>(1700000000 + usec / 1000000);
    f += u32(sec) + u32(static_cast<std::uint32_t>(usec % 1000000)) + u32(static_cast<std::uint32_t>(r.stored.size())) +
         u32(r.wire_len) + r.stored;
    usec += frame_gap_us;
  }
  return f;
}

namespace {

// Little-endian, matching le32 in every pcapng block.
bytes u16(std::uint16_t v) { return bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// A pcapng block: its type, its length, its body padded to 32 bits, its
// length again.
bytes block(std::uint32_t type, const bytes &body) {
  // Total length is the 12 bytes of type and two lengths plus the padded body. A 5-byte body pads
  // to 8, for a total of 20.
  bytes padded_body = body;
  while (padded_body.size() % 4 != 0) padded_body.push_back(0);
  const auto total = static_cast<std::uint32_t>(12 + padded_body.size());
  return le32(type) + le32(total) + padded_body + le32(total);
}

}  // namespace

// Section header with the byte-order magic, version 1.0 and an unknown section length (all ones).
// One interface follows, and every packet is an enhanced block on interface 0. The 64-bit
// microsecond time is split high word first; the timing rules match file().
bytes capture::file_pcapng() const {
  bytes f = block(0x0A0D0D0A, le32(0x1A2B3C4D) + u16(1) + u16(0) + fill(8, 0xff));
  f += block(1, u16(static_cast<std::uint16_t>(link_type_)) + u16(0) + le32(snaplen_));
  std::uint64_t usec = 1700000000ull * 1000000;
  for (const auto &r : records_) {
    usec += r.pause_us;
    f += block(6, le32(0) + le32(static_cast<std::uint32_t>(usec >> 32)) + le32(static_cast<std::uint32_t>(usec)) +
                      le32(static_cast<std::uint32_t>(r.stored.size())) + le32(r.wire_len) + r.stored);
    usec += frame_gap_us;
  }
  return f;
}

// Drops cut bytes from the end of the pcap image. A cut at least the file's size leaves it empty.
bytes capture::file_cut(std::size_t cut) const {
  bytes f = file();
  f.resize(cut < f.size() ? f.size() - cut : 0);
  return f;
}

// Returns the new interface's number, its index in description order. exponent is the power of ten
// in the time unit, 6 for microseconds.
std::uint32_t pcapng_file::add_interface(std::uint32_t link_type, unsigned exponent) {
  interfaces_.push_back({capture(link_type), exponent});
  return static_cast<std::uint32_t>(interfaces_.size() - 1);
}

pcapng_file &pcapng_file::frame(std::uint32_t interface, const bytes &stored) {
  records_.push_back({interface, stored});
  return *this;
}

pcapng_file &pcapng_file::udp(std::uint32_t interface, const endpoint &from, const endpoint &to,
                              const bytes &payload) {
  const bytes ip = udp_packet(from.addr, from.port, to.addr, to.port, payload, next_id_++);
  // at() throws on an unknown interface, and the packet takes that interface's own framing.
  return frame(interface, interfaces_.at(interface).framing.wrap(ip));
}

bytes pcapng_file::file() const {
  auto describe = [&](const interface_info &i) {
    bytes options;
    // Option 9 (timestamp resolution) is written only when the unit is not microseconds, then
    // end-of-options. Snaplen is fixed at 262144.
    if (i.exponent != 6) options = u16(9) + u16(1) + bytes{static_cast<std::uint8_t>(i.exponent), 0, 0, 0};
    if (!options.empty()) options += u16(0) + u16(0);
    return block(1, u16(static_cast<std::uint16_t>(i.framing.link_type())) + u16(0) + le32(262144) + options);
  };
  bytes f = block(0x0A0D0D0A, le32(0x1A2B3C4D) + u16(1) + u16(0) + fill(8, 0xff));
  // Without late_interfaces every interface is described up front. Otherwise each waits for its
  // first packet.
  std::vector<bool> described(interfaces_.size(), !late_interfaces);
  if (!late_interfaces)
    for (const interface_info &i : interfaces_) f += describe(i);
  // Each record's time, by the order added; then the order written.
  std::vector<std::size_t> order;
  // With runs_of at zero, records are written in the order added. Otherwise the interfaces take
  // turns, each giving up to runs_of records. Example: a0 a1 a2 b0 with runs_of 2 write a0 a1 b0
  // a2.
  if (runs_of == 0) {
    for (std::size_t i = 0; i < records_.size(); ++i) order.push_back(i);
  } else {
    std::vector<std::vector<std::size_t>> queues(interfaces_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) queues[records_[i].interface].push_back(i);
    std::vector<std::size_t> taken(interfaces_.size(), 0);
    while (order.size() < records_.size())
      for (std::size_t q = 0; q < queues.size(); ++q)
        for (std::size_t n = 0; n < runs_of && taken[q] < queues[q].size(); ++n) order.push_back(queues[q][taken[q]++]);
  }
  for (const std::size_t at : order) {
    const record &r = records_[at];
    // Time comes from the record's index when added, not its written position, so interleaving can
    // write times out of order. Record 3 is base + 3000 us.
    const std::uint64_t usec = 1700000000ull * 1000000 + 1000ull * at;
    // Interfaces are numbered in the order described: a late one is
    // described, in order, with every one before it.
    for (std::uint32_t i = 0; i <= r.interface; ++i)
      if (!described[i]) {
        f += describe(interfaces_[i]);
        described[i] = true;
      }
    // Converts microseconds to the interface's unit: exponent 9 multiplies by 1000, exponent 3
    // divides by 1000.
    std::uint64_t units = usec;
    for (unsigned e = 6; e < interfaces_[r.interface].exponent; ++e) units *= 10;
    for (unsigned e = interfaces_[r.interface].exponent; e < 6; ++e) units /= 10;
    const auto len = static_cast<std::uint32_t>(r.stored.size());
    // Captured and original lengths are the same; these records are never truncated.
    f += block(6, le32(r.interface) + le32(static_cast<std::uint32_t>(units >> 32)) +
                      le32(static_cast<std::uint32_t>(units)) + le32(len) + le32(len) + r.stored);
  }
  return f;
}

// Replaces any existing file and throws if opening or writing failed.
void write_file(const std::string &path, const bytes &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace capture_builder
