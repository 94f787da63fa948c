// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>
#include <string>

// A byte as two lowercase hexadecimal digits, as digests, escaped control
// bytes and shortened names all show it.
inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

inline void put_hex(char *out, std::uint8_t b) {
  out[0] = HEX_DIGITS[b >> 4];
  out[1] = HEX_DIGITS[b & 15];
}

inline void append_hex(std::string &out, std::uint8_t b) {
  out += HEX_DIGITS[b >> 4];
  out += HEX_DIGITS[b & 15];
}
