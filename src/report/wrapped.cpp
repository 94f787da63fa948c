// SPDX-License-Identifier: BSD-2-Clause
#include "report/wrapped.h"

#include "base/wire_text.h"

namespace {

// A message cut to fit the rest of a line is given at least this many
// columns: else it starts a line of its own.
constexpr std::size_t MESSAGE_ROOM = 16;

bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += starts_character(c);
  return n;
}

std::string quoted(std::string_view raw) {
  std::string out = "\"";
  append_wire_text(out, raw);
  return out + '"';
}

wrapped::wrapped(std::string first, std::size_t indent)
    : out_(std::move(first)), column_(columns(out_)), indent_(indent) {}

void wrapped::word(std::string_view w) {
  const std::size_t n = columns(w);
  if (column_ > indent_ && column_ + 1 + n > WRAP_WIDTH) break_line();
  else if (column_ > indent_ || !at_line_start_) out_ += ' ', ++column_;
  out_ += w;
  column_ += n;
  at_line_start_ = false;
}

void wrapped::words(std::string_view text) {
  while (!text.empty()) {
    // A command in parentheses is copied whole: kept on one line.
    const std::size_t close = text.starts_with('(') ? text.find(')') : std::string_view::npos;
    const std::size_t space = text.find(' ', close == std::string_view::npos ? 0 : close);
    if (space != 0) word(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
}

void wrapped::glue(std::string_view w) {
  out_ += w;
  column_ += columns(w);
}

void wrapped::cut_word(std::string_view raw) {
  std::string q = quoted(raw);
  std::size_t room = WRAP_WIDTH > column_ + 1 ? WRAP_WIDTH - column_ - 1 : 0;
  if (columns(q) > room && (room < MESSAGE_ROOM || columns(q) <= WRAP_WIDTH - indent_)) {
    break_line();
    room = WRAP_WIDTH - indent_;
  }
  if (columns(q) > room) {
    std::string cut;
    std::size_t used = 0;
    for (const char c : q) {
      if (starts_character(c) && used + 3 > room) break;  // this one, then …"
      used += starts_character(c);
      cut += c;
    }
    q = cut + "\u2026\"";
  }
  word(q);
}

void wrapped::break_line() {
  out_ += '\n';
  out_.append(indent_, ' ');
  column_ = indent_;
  at_line_start_ = true;
}
