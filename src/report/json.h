// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends `bytes` to `out` as a JSON string, quotes included. Quotes,
// backslashes and control characters are escaped as JSON asks; bytes that
// are not part of valid UTF-8 are written as \udcXX, XX being the byte in
// hexadecimal (the surrogate-escape convention: such a string decodes back
// to the exact bytes, e.g. with Python's errors="surrogateescape").
void json_string(std::string &out, std::string_view bytes);

// The pieces of an object being written into `out`, which holds at least its
// opening brace: `"name":` after a comma unless the object is still empty.
void json_key(std::string &out, const char *name);
void json_number(std::string &out, std::uint64_t value);
void json_bool(std::string &out, bool value);
// Seconds with six decimals, from microseconds, without a detour through
// floating point: "12.000345", "-0.500000".
void json_seconds(std::string &out, std::int64_t microseconds);
// A digest of `size` bytes as a string of lowercase hexadecimal digits.
void json_digest(std::string &out, const std::uint8_t *digest, std::size_t size);
// A hardware address: "52:54:00:aa:bb:01", lower case.
void json_mac(std::string &out, const std::array<std::uint8_t, 6> &mac);
// An array of strings.
void json_strings(std::string &out, const std::vector<std::string_view> &strings);
