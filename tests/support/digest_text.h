// SPDX-License-Identifier: BSD-2-Clause
#pragma once

// The SHA-256 of some bytes as the report writes it: 64 lowercase
// hexadecimal digits.

#include <openssl/evp.h>

#include <string>

#include "capture_builder.h"

namespace capture_builder {

inline std::string sha256_hex(const bytes &content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) out += std::string{digits[digest[i] >> 4], digits[digest[i] & 15]};
  return out;
}

}  // namespace capture_builder
