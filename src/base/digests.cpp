// SPDX-License-Identifier: BSD-2-Clause
#include "base/digests.h"

unsigned digests_chosen = digest_bit(digest_kind::sha256);

const char *digest_name(digest_kind k) {
  switch (k) {
    case digest_kind::md5: return "md5";
    case digest_kind::sha1: return "sha1";
    case digest_kind::sha256: return "sha256";
  }
  // Reached only for a value outside the enumerators; it is named as SHA-256.
  return "sha256";
}

std::size_t digest_size(digest_kind k) {
  switch (k) {
    case digest_kind::md5: return 16;
    case digest_kind::sha1: return 20;
    case digest_kind::sha256: return 32;
  }
  return 32;
}

unsigned digest_list(std::string_view list, std::string_view &bad) {
  unsigned kinds = 0;
  for (;;) {
    // With no comma left, substr(0, npos) takes the whole rest as the last word, so "md5,,sha1"
    // meets an empty word and fails.
    const std::size_t comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    unsigned bit = 0;
    for (int k = 0; k < DIGEST_KINDS; ++k)
      if (word == digest_name(static_cast<digest_kind>(k))) bit = digest_bit(static_cast<digest_kind>(k));
    if (bit == 0) {
      bad = word;
      return 0;
    }
    // Repeats are harmless: "sha1,sha256" gives 2|4 = 6, and "md5,md5" gives 1.
    kinds |= bit;
    if (comma == std::string_view::npos) return kinds;
    list.remove_prefix(comma + 1);
  }
}
