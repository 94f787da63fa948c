// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The digests a carved file's content may get (--hash), in the order the
// report writes them.
enum class digest_kind : std::uint8_t { md5, sha1, sha256 };
inline constexpr int DIGEST_KINDS = 3;
inline constexpr std::size_t MAX_DIGEST_SIZE = 32;

inline constexpr unsigned digest_bit(digest_kind k) { return 1u << static_cast<unsigned>(k); }

// "md5", "sha1", "sha256": the option's words and the report's fields.
const char *digest_name(digest_kind k);
// Its length in bytes: 16, 20, 32.
std::size_t digest_size(digest_kind k);

// The kinds chosen, one bit each (digest_bit): set only while the command
// line is parsed. SHA-256 alone unless --hash says otherwise.
extern unsigned digests_chosen;

// The kinds a comma-separated list names, or 0 with `bad` set to the first
// word that names none (an empty word included).
unsigned digest_list(std::string_view list, std::string_view &bad);

// The values of one content's digests, those of `present` filled.
struct digest_values_t {
  std::array<std::uint8_t, MAX_DIGEST_SIZE> value[DIGEST_KINDS] = {};
  unsigned present = 0;
};
