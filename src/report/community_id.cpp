// SPDX-License-Identifier: BSD-2-Clause
#include "report/community_id.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

// An endpoint as the hash takes it: the address's bytes in network order,
// then the port.
struct flow_end {
  // Sorts endpoints by address bytes over the shorter address's length, then the shorter address
  // first, then the port, so both endpoints of a flow order the same way whichever is given first.
  std::uint8_t addr[16];
  std::size_t addr_length;
  std::uint16_t port;

  bool operator<(const flow_end &other) const {
    const int c = std::memcmp(addr, other.addr, std::min(addr_length, other.addr_length));
    if (c != 0) return c < 0;
    if (addr_length != other.addr_length) return addr_length < other.addr_length;
    return port < other.port;
  }
};

// An IPv4 address is rebuilt from host order most significant byte first, e.g. 0xC0000201 gives C0
// 00 02 01.
flow_end flow_end_of(const endpoint_t &e) {
  // Value-initialised, so the unused tail of addr is zero.
  flow_end f{};
  f.port = e.port;
  if (e.addr.is_v6()) {
    std::memcpy(f.addr, e.addr.v6_bytes().data(), 16);
    f.addr_length = 16;
    return f;
  }
  const std::uint32_t v = e.addr.v4_host_order();
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  std::memcpy(f.addr, bytes, 4);
  f.addr_length = 4;
  return f;
}

}  // namespace

community_id_t udp_community_id(const endpoint_t &a, const endpoint_t &b) {
  flow_end low = flow_end_of(a);
  flow_end high = flow_end_of(b);
  // Each port is swapped along with its address, so (a, b) and (b, a) give the same input and the
  // same id.
  if (high < low) std::swap(low, high);
  // seed (2 bytes) | addresses | protocol | padding | ports, all big-endian.
  std::uint8_t input[2 + 32 + 2 + 4];
  std::size_t n = 0;
  input[n++] = 0;
  input[n++] = 0;
  std::memcpy(input + n, low.addr, low.addr_length), n += low.addr_length;
  std::memcpy(input + n, high.addr, high.addr_length), n += high.addr_length;
  input[n++] = IP_PROTOCOL_UDP;
  input[n++] = 0;
  for (const std::uint16_t port : {low.port, high.port}) {
    input[n++] = static_cast<std::uint8_t>(port >> 8);
    input[n++] = static_cast<std::uint8_t>(port);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // SHA-1 sets length to 20.
  EVP_Digest(input, n, digest, &length, EVP_sha1(), nullptr);
  community_id_t id;
  std::memcpy(id.text.data(), "1:", 2);
  // 20 bytes make 28 characters of base64, and a NUL.
  EVP_EncodeBlock(reinterpret_cast<unsigned char *>(id.text.data() + 2), digest, static_cast<int>(length));
  return id;
}
