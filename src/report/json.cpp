// SPDX-License-Identifier: BSD-2-Clause
#include "report/json.h"

#include <cstdint>
#include <cstdio>

#include "base/hex.h"
#include "base/microseconds.h"

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0: no
// overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_sequence(std::string_view s) {
  // The first byte sets the length and the range allowed for the second: 0xe0 and 0xf0 raise the
  // low end to exclude overlong forms, 0xed lowers the high end to exclude surrogates, and 0xf4
  // lowers it to stop at U+10FFFF. 0xc0, 0xc1, 0xf5 and above, and lone continuation bytes give 0.
  // E.g. e2 82 ac gives 3.
  const auto byte = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t n;
  std::uint8_t low = 0x80, high = 0xbf;  // range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) n = 2;
  else if (b0 == 0xe0) n = 3, low = 0xa0;
  else if (b0 >= 0xe1 && b0 <= 0xef) n = 3, high = b0 == 0xed ? 0x9f : 0xbf;
  else if (b0 == 0xf0) n = 4, low = 0x90;
  else if (b0 >= 0xf1 && b0 <= 0xf3) n = 4;
  else if (b0 == 0xf4) n = 4, high = 0x8f;
  else return 0;
  // The size check comes first, so a sequence cut off at the end of the text is rejected before
  // any byte past it is read.
  if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return n;
}

void escape(std::string &out, const char *format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

void json_string(std::string &out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    const auto c = static_cast<std::uint8_t>(s[0]);
    const std::size_t n = utf8_sequence(s);
    if (n == 0) {
      escape(out, "\\udc%02x", c);
      s.remove_prefix(1);
      continue;
    }
    // A multi-byte sequence starts at 0xc2 or above, so it always falls through to be copied
    // whole; the escapes apply to single bytes only.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      escape(out, "\\u%04x", c);
    } else {
      out.append(s.data(), n);
    }
    s.remove_prefix(n);
  }
  out += '"';
}

void json_key(std::string &out, const char *name) {
  // Reads the last character, so out must not be empty; e.g. after {"a":1 this appends ,"name":.
  out += out.back() == '{' ? "\"" : ",\"";
  out += name;
  out += "\":";
}

void json_number(std::string &out, std::uint64_t value) { out += std::to_string(value); }

void json_bool(std::string &out, bool value) { out += value ? "true" : "false"; }

void json_seconds(std::string &out, std::int64_t us) {
  // The sign is written on its own so that both the quotient and the remainder below are
  // non-negative.
  if (us < 0) {
    out += '-';
    us = -us;
  }
  char s[32];
  // Integer division and remainder keep every microsecond exact; %06lld pads the fraction with
  // zeros.
  std::snprintf(s, sizeof s, "%lld.%06lld", static_cast<long long>(us / MICROSECONDS_PER_SECOND),
                static_cast<long long>(us % MICROSECONDS_PER_SECOND));
  out += s;
}

void json_digest(std::string &out, const std::uint8_t *digest, std::size_t size) {
  out += '"';
  // append_hex writes each byte as two digits, so the text is twice size characters long.
  for (std::size_t i = 0; i < size; ++i) append_hex(out, digest[i]);
  out += '"';
}

void json_mac(std::string &out, const std::array<std::uint8_t, 6> &mac) {
  out += '"';
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i) out += ':';
    append_hex(out, mac[i]);
  }
  out += '"';
}

void json_strings(std::string &out, const std::vector<std::string_view> &strings) {
  // An empty vector gives [].
  out += '[';
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i) out += ',';
    json_string(out, strings[i]);
  }
  out += ']';
}
