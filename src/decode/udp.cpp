// SPDX-License-Identifier: BSD-2-Clause
#include "decode/udp.h"

#include <new>

#include "base/address.h"
#include "base/cursor.h"
#include "base/tftp_message.h"
#include "decode/checksum.h"
#include "decode/dhcp_watch.h"
#include "decode/ipv4_header.h"
#include "report/trace.h"
#include "base/log.h"
#include "tftp/match.h"
#include "tftp/new_transfer.h"
#include "tftp/transfer.h"

namespace {

// Checks each UDP datagram handed up by the IPv4 or IPv6 decoder, then passes its payload on. The
// shared template decode_udp_over takes the family-specific parts from over_ipv4 or over_ipv6: the
// id shown in warnings, the two addresses, the checksum residual, and whether a zero checksum
// means none was sent. For IPv4 the pseudo-header's destination comes from final_destination,
// which follows a source-route option to its last hop. For IPv6 it comes from origin.pseudo_dst,
// which the IPv6 decoder has set. The payload is offered to the DHCP watch first, then to TFTP
// request recognition, then to transfer matching, and the outcome is traced when verbose.
constexpr std::uint32_t UDP_HEADER_LEN = 8;
constexpr std::uint8_t IPOPT_END = 0;
constexpr std::uint8_t IPOPT_NOP = 1;
constexpr std::uint8_t IPOPT_LSRR = 131;
constexpr std::uint8_t IPOPT_SSRR = 137;

// The final address of a well-formed source-route option, or 0.
std::uint32_t route_final_hop(bytes_t option) {
  const std::size_t l = option.size();
  const std::uint8_t pointer = load_u8(option, 2);
  // The pointer counts from 1 at the option's start, so a pointer past the end means every hop was
  // visited and 0 keeps the header's destination. A length of at least 7 ensures one address is
  // present; with length 11 the final address is read at offset 7.
  if (l < 7 || pointer < 4 || pointer > l || pointer % 4 != 0) return 0;
  return load_raw32(option, l - 4);
}

}  // namespace

std::uint32_t final_destination(bytes_t ip_header) {
  const std::uint32_t stated = ip_header_length(ip_header);
  const std::uint32_t destination = load_raw32(ip_header, IP_DST);
  // A header length of 20 or less means there are no options, so the fixed destination stands.
  if (stated <= IP_HEADER_MIN || ip_header.size() <= IP_HEADER_MIN) return destination;
  const bytes_t options = sub_bytes(ip_header, IP_HEADER_MIN, stated - IP_HEADER_MIN);
  const std::size_t room = stated - IP_HEADER_MIN;
  wire_cursor c(options);
  while (c.remaining() > 0) {
    const std::size_t start = options.size() - c.remaining();
    const std::uint8_t type = c.u8();
    // A NOP is one byte with no length field after it.
    if (type == IPOPT_NOP) continue;
    if (type == IPOPT_END || c.remaining() == 0) break;
    const std::uint8_t l = c.u8();
    // A length below 2 would not move the cursor, and one past the stated options would read
    // outside them; either ends the scan.
    if (l < 2 || start + l > room) break;
    if (type == IPOPT_LSRR || type == IPOPT_SSRR) {
      const std::uint32_t hop = route_final_hop(sub_bytes(options, start, l));
      // Only the first source-route option is consulted.
      return hop != 0 ? hop : destination;
    }
    if (!c.skip(l - 2u)) break;
  }
  return destination;
}

namespace {

std::uint16_t udp_checksum(bytes_t ip_header, bytes_t datagram) {
  const std::uint32_t src = load_raw32(ip_header, IP_SRC);
  const std::uint32_t dst = final_destination(ip_header);
  // The addresses are summed in stored order as 16-bit halves, which matches how ip_checksum takes
  // words (first byte low-order).
  std::uint32_t sum = (src & 0xffff) + (src >> 16) + (dst & 0xffff) + (dst >> 16);
  sum += static_cast<std::uint32_t>(IP_PROTOCOL_UDP) << 8;  // a zero byte, then the protocol, first byte low-order
  // The UDP length field is counted a second time as the pseudo-header's length, swapped into the
  // same word order.
  sum += static_cast<std::uint32_t>(load_u8(datagram, 4) | load_u8(datagram, 5) << 8);
  return ip_checksum(datagram, sum);
}

// Offers the payload to DHCP, then to TFTP tracking, and traces the
// outcome: a DHCP message is no TFTP message, and traces as one TFTP did
// not match.
inline void offer_payload(bytes_t payload, const datagram_ends &ends, bool ipv6) {
  tftp_msg_t msg;
  trace_outcome outcome;
  if (watch_dhcp(payload, ends, ipv6)) outcome = trace_outcome::unmatched;
  else if (recognise_request(payload, ends, msg)) outcome = trace_outcome::request;
  else if (match_transfer(payload, ends, msg)) outcome = trace_outcome::handled;
  else outcome = trace_outcome::unmatched;
  if (verbose) trace_exchange(outcome, ends, msg, payload);
}

std::uint16_t udp6_checksum(const ip6_origin &origin, bytes_t datagram) {
  // The pseudo-header: both addresses, the upper-layer length as 32 bits
  // and the next header (UDP) after three zero bytes, words taken first byte
  // low-order as ip_checksum takes them.
  std::uint32_t sum = 0;
  // Each 16-byte address adds 8 words.
  for (std::size_t i = 0; i < origin.src.size(); i += 2) {
    sum += static_cast<std::uint32_t>(origin.src[i] | origin.src[i + 1] << 8);
    sum += static_cast<std::uint32_t>(origin.pseudo_dst[i] | origin.pseudo_dst[i + 1] << 8);
  }
  const auto length = static_cast<std::uint32_t>(datagram.size());
  // The 32-bit length is split into two words, each byte-swapped; for a length of 20 the high word
  // adds 0 and the low word adds 0x1400.
  sum += __builtin_bswap16(static_cast<std::uint16_t>(length >> 16)) + __builtin_bswap16(static_cast<std::uint16_t>(length));
  sum += static_cast<std::uint32_t>(IP_PROTOCOL_UDP) << 8;
  return ip_checksum(datagram, sum);
}

// What sets the families apart: where the addresses and the id that
// warnings show come from, the pseudo-header, and whether a zero checksum
// means none was sent (IPv4) or is wrong (IPv6, which makes it mandatory).
struct over_ipv4 {
  bytes_t ip_header;
  // Over IPv4 a zero checksum means the sender computed none, so verification is skipped.
  static constexpr bool ZERO_CHECKSUM_IS_NONE = true;
  static constexpr bool IPV6 = false;

  unsigned id() const { return load_be16(ip_header, IP_ID); }
  void addresses(datagram_ends &ends) const {
    ends.src = ip_address::from_stored_v4(load_raw32(ip_header, IP_SRC));
    ends.dst = ip_address::from_stored_v4(load_raw32(ip_header, IP_DST));
  }
  std::uint16_t residual(bytes_t datagram) const { return udp_checksum(ip_header, datagram); }
};

struct over_ipv6 {
  const ip6_origin &origin;
  static constexpr bool ZERO_CHECKSUM_IS_NONE = false;
  static constexpr bool IPV6 = true;

  unsigned id() const { return origin.id; }
  void addresses(datagram_ends &ends) const {
    // A failed allocation ends the process through log_error with status 2.
    try {
      ends.src = ip_address::from_v6(origin.src.data());
      ends.dst = ip_address::from_v6(origin.dst.data());
    } catch (const std::bad_alloc &) {
      log_error(2, "failed to allocate an ipv6 address");
    }
  }
  std::uint16_t residual(bytes_t datagram) const { return udp6_checksum(origin, datagram); }
};

template <class Family>
void decode_udp_over(bytes_t datagram, const Family &family) {
  const auto length = static_cast<std::uint32_t>(datagram.size());
  const unsigned id = family.id();
  if (length < UDP_HEADER_LEN) {
    log_warning("udp header is not valid; %d bytes, but should be at least %d; id=%u", length, UDP_HEADER_LEN, id);
    return;
  }
  wire_cursor header(datagram);
  datagram_ends ends;
  ends.sport = header.be16();
  ends.dport = header.be16();
  const std::uint32_t stated = header.be16();
  const std::uint16_t checksum = header.be16();
  // The stated length must equal exactly the bytes the IP layer handed up. The warning shows both
  // without the 8-byte header, so stated 30 against 28 reads 22 and 20.
  if (stated != length) {
    log_warning("invalid udp header; specified length: %d, doesn't match expected: %d; id=%u",
                static_cast<int>(stated) - 8, static_cast<int>(length) - 8, id);
    return;
  }
  family.addresses(ends);
  // Over IPv6 a zero checksum falls through to the check, and it is rejected even when its
  // residual happens to be 0.
  if (!(Family::ZERO_CHECKSUM_IS_NONE && checksum == 0)) {
    const std::uint16_t residual = family.residual(datagram);
    if (checksum == 0 || residual != 0) {
      // With checks off, a bad checksum is only logged at debug level and the payload is still
      // offered.
      if (check_checksums) {
        log_warning("invalid udp checksum; checksum=%x; src=%s:%d, dst=%s:%d, id=%u", residual,
                    to_text(ends.src).text, ends.sport, to_text(ends.dst).text, ends.dport, id);
        return;
      }
      log_debug(3, "allowing invalid udp checksum; checksum=%x", residual);
    }
  }
  // The payload is the rest of the datagram after the four 16-bit header fields just read.
  offer_payload(header.rest(), ends, Family::IPV6);
}

}  // namespace

void decode_udp(bytes_t datagram, bytes_t ip_header) { decode_udp_over(datagram, over_ipv4{ip_header}); }

void decode_udp6(bytes_t datagram, const ip6_origin &origin) { decode_udp_over(datagram, over_ipv6{origin}); }
