// SPDX-License-Identifier: BSD-2-Clause
#include "report/hints.h"

#include <cinttypes>
#include <cstdio>

#include "report/wrapped.h"

namespace {

// Indexed by the hint's value; as a namespace-scope array it starts at zero.
std::uint64_t totals[HINT_KINDS];

constexpr std::size_t HINT_INDENT = 6;  // past "hint: "

// What each count likely means, and what to do about it. Each format takes
// the count.
constexpr const char *HINT_TEXTS[HINT_KINDS] = {
    "hint: %" PRIu64 " IPv6 frames skipped: give -6 to read TFTP over IPv6",
    "hint: %" PRIu64 " DATA or ACK datagrams of no known transfer: the capture may have started mid-transfer",
    "hint: %" PRIu64 " frames cut by the capture's snap length: capture them whole (tcpdump -s 0)",
    "hint: %" PRIu64 " output files already existed and were left alone: give -f to overwrite, or -o another folder",
    "hint: %" PRIu64 " frames dropped by the kernel: the capture fell behind, so transfers may miss blocks",
};

}  // namespace

// Counts add up over calls, so several sources can report the same kind.
void hint_count(hint kind, std::uint64_t n) { totals[static_cast<int>(kind)] += n; }

// Only kinds with a nonzero total are printed, in the order of the table.
void hints_print() {
  for (int k = 0; k < HINT_KINDS; ++k)
    if (totals[k] > 0) {
      // A longer text is cut short by snprintf to fit the 160 bytes.
      char text[160];
      std::snprintf(text, sizeof text, HINT_TEXTS[k], totals[k]);
      wrapped line("hint:", HINT_INDENT);
      // The formatted "hint:" is cut off because the wrapped line writes its own prefix;
      // continuation lines are indented six columns to line up past it.
      line.words(std::string_view(text).substr(5));
      std::fprintf(stderr, "%s\n", line.text().c_str());
    }
}
