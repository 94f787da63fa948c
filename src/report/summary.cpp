// SPDX-License-Identifier: BSD-2-Clause
#include "report/summary.h"

#include "report/hints.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/wire_text.h"

namespace {

constexpr std::size_t SUMMARY_LINES = 50;
constexpr std::size_t RANGES_SHOWN = 3;

// What the summary gathers as transfers are told, to print at the end.
struct summary_state {
  bool shown = false;
  std::vector<std::string> lines;
  std::uint64_t more = 0;  // transfers past the lines shown
};
summary_state summary;

void append(std::string &out, const char *format, auto... values) {
  char s[128];
  std::snprintf(s, sizeof s, format, values...);
  out += s;
}

std::string line_of(const transfer_report_t &t) {
  std::string out;
  append(out, "  %-10s ", verdict_name(t.verdict));
  out += endpoint_text(t.requester).text;
  out += " > ";
  out += endpoint_text(t.server).text;
  out += t.read ? " read  \"" : " write \"";
  append_wire_text(out, t.filename);
  append(out, "\" %" PRIu64, t.bytes);
  if (t.tsize) append(out, "/%" PRId64, *t.tsize);
  const double seconds = t.last_us > t.first_us ? static_cast<double>(t.last_us - t.first_us) / 1e6 : 0.0;
  append(out, " bytes %.3f s", seconds);
  if (seconds > 0) append(out, " %.0f B/s", static_cast<double>(t.bytes) / seconds);
  if (t.retransmitted) append(out, ", %u retransmitted", t.retransmitted);
  if (t.verdict == transfer_verdict::error || t.verdict == transfer_verdict::probe) {
    append(out, ", ERROR %u from %s \"", static_cast<unsigned>(t.error_code),
           t.error_from_requester ? "client" : "server");
    append_wire_text(out, t.error_message);
    out += '"';
  }
  for (std::size_t i = 0; i < t.missing_count && i < RANGES_SHOWN; ++i)
    append(out, "%s[%" PRIu64 ", %" PRIu64 ")", i == 0 ? ", missing " : " ", t.missing[i].start, t.missing[i].end);
  return out;
}

}  // namespace

bool summary_parse(const char *argument, summary_when &when) {
  if (argument == nullptr || std::strcmp(argument, "always") == 0) when = summary_when::always;
  else if (std::strcmp(argument, "auto") == 0) when = summary_when::automatic;
  else if (std::strcmp(argument, "never") == 0) when = summary_when::never;
  else return false;
  return true;
}

void summary_set(summary_when when) {
  summary.shown = when == summary_when::always || (when == summary_when::automatic && isatty(STDERR_FILENO));
  if (summary.shown) report_want_verdicts();
}

bool summary_enabled() { return summary.shown; }

void summary_transfer(const transfer_report_t &t) {
  if (!summary.shown) return;
  if (summary.lines.size() < SUMMARY_LINES) summary.lines.push_back(line_of(t));
  else ++summary.more;
}

void summary_print() {
  if (!summary.shown) return;
  log_status_clear();
  const transfer_tallies_t &tallies = transfer_tallies();
  std::uint64_t transfers = 0;
  for (const std::uint64_t c : tallies.by_verdict) transfers += c;
  std::fprintf(stderr, "%" PRIu64 " transfers:", transfers);
  for (int v = 0; v < TRANSFER_VERDICTS; ++v)
    std::fprintf(stderr, "%s %" PRIu64 " %s", v ? "," : "", tallies.by_verdict[v],
                 verdict_name(static_cast<transfer_verdict>(v)));
  std::fprintf(stderr, "; %" PRIu64 " files, %" PRIu64 " bytes\n", tallies.files, tallies.bytes);
  for (const std::string &l : summary.lines) std::fprintf(stderr, "%s\n", l.c_str());
  if (summary.more) std::fprintf(stderr, "  \u2026 and %" PRIu64 " more\n", summary.more);
  hints_print();
}
