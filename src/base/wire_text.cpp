// SPDX-License-Identifier: BSD-2-Clause
#include "base/wire_text.h"

#include "base/hex.h"

namespace {

// Bytes 0x00 to 0x1f and DEL; bytes 0x80 and up pass unchanged.
bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

void append_wire_text(std::string &out, std::string_view raw) {
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (!control_byte(c)) {
      out += ch;
      continue;
    }
    // A newline (0x0a) becomes the four characters \x0a.
    out += "\\x";
    append_hex(out, c);
  }
}

wire_text::wire_text(std::string_view raw) {
  text_.reserve(raw.size());
  append_wire_text(text_, raw);
}
