// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Lines for a person on a terminal of WRAP_WIDTH columns: the summary's.

inline constexpr std::size_t WRAP_WIDTH = 80;

// Columns a text takes: a UTF-8 continuation byte takes none.
std::size_t columns(std::string_view s);

// `raw` between double quotes, escaped as wire text.
std::string quoted(std::string_view raw);

// A line built word by word and broken between words to fit WRAP_WIDTH,
// each line after the first indented. A word is never broken: one longer
// than a line gets a line of its own.
class wrapped {
 public:
  wrapped(std::string first, std::size_t indent);

  // After a space, or at the start of the next line.
  void word(std::string_view w);
  // Each word of `text`, split at its spaces but within parentheses.
  void words(std::string_view text);
  // Glued to the word before: a comma, a colon.
  void glue(std::string_view w);
  // Quoted, on a line of its own when it fits whole there, and else cut to
  // the room left and ended by "…" (where too little room is left, to the
  // room of the next line).
  void cut_word(std::string_view raw);

  // The lines, joined by newlines, without the last one's.
  const std::string &text() const { return out_; }

 private:
  void break_line();

  std::string out_;
  std::size_t column_;
  std::size_t indent_;
  bool at_line_start_ = false;
};
