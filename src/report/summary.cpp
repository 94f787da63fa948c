// SPDX-License-Identifier: BSD-2-Clause
#include "report/summary.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/wire_text.h"
#include "report/dhcp_told.h"
#include "report/hints.h"
#include "report/wrapped.h"

namespace {

// Rows of transfers shown before complete ones are cut; failures are shown
// however many there are.
constexpr std::size_t SUMMARY_ROWS = 50;
// Missing ranges a row keeps and a single line prints; the rest are counted as "and N more".
constexpr std::size_t RANGES_SHOWN = 3;
// How many distinct addresses address_list prints before "+N".
constexpr std::size_t ADDRESSES_SHOWN = 3;
// print_line pads "  " plus the state to 12 columns, so continuation lines line up under the first
// word after it.
constexpr std::size_t ROW_INDENT = 13;  // past "  <state>   "
constexpr std::size_t HEADER_INDENT = 4;
constexpr std::size_t HINT_INDENT = 8;

// One transfer as the summary keeps it: what its lines and its client's
// need, without the report's texts. Names and messages repeat (a refusal
// loop asks for one name hundreds of times), so each is kept once.
struct row_t {
  // Both point into summary.texts: equal texts share one pointer, so same_line can compare
  // pointers instead of strings.
  const std::string *name = nullptr;
  const std::string *message = nullptr;
  ip_address requester;
  ip_address server;
  ip_address asked;  // where the first request went
  std::array<std::uint8_t, 6> mac{};
  bool mac_known = false;
  bool read = true;
  transfer_verdict verdict = transfer_verdict::incomplete;
  bool error_from_requester = false;
  std::uint16_t error_code = 0;
  std::uint32_t retransmitted = 0;
  std::optional<std::int64_t> tsize;
  std::uint64_t bytes = 0;
  std::int64_t first_us = 0;
  std::int64_t last_us = 0;
  // Includes the ranges the transfer report itself left out (missing_more), not just those it
  // listed.
  std::uint64_t missing_count = 0;  // ranges in all, the first RANGES_SHOWN kept
  std::array<byte_range_t, RANGES_SHOWN> missing{};
};

struct summary_state {
  bool shown = false;
  bool failures_only = false;
  std::vector<row_t> rows;
  // Nodes of an unordered_set stay put when it rehashes, which keeps the row pointers valid as
  // more texts are added.
  std::unordered_set<std::string> texts;
};
summary_state summary;

// emplace of a text already held returns the existing node, so a repeated name costs one pointer.
const std::string *kept(std::string_view text) { return &*summary.texts.emplace(text).first; }

// A probe ends with an ERROR too, so it prints one and rolls up only with probes of the same code
// and sender.
bool has_error(const row_t &r) { return r.verdict == transfer_verdict::error || r.verdict == transfer_verdict::probe; }
bool complete(const row_t &r) { return r.verdict == transfer_verdict::complete; }

// ------------------------------------------------------------- the texts

void append(std::string &out, const char *format, auto... values) {
  // Output longer than 127 characters is cut by snprintf.
  char s[128];
  std::snprintf(s, sizeof s, format, values...);
  out += s;
}

// Decimal units, one decimal place, none when it is 0: "900 B", "42.4 kB",
// "400 kB", "1.5 MB".
std::string human(double value, const char *suffix) {
  static constexpr const char *UNITS[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t unit = 0;
  std::string out;
  // Below 999.5 the value would not round to 1000, so it stays in whole bytes: 900 gives "900 B".
  if (value < 999.5) {
    append(out, "%.0f %s%s", value, UNITS[0], suffix);
    return out;
  }
  while (value >= 999.95 && unit + 1 < std::size(UNITS)) value /= 1000, ++unit;
  append(out, "%.1f", value);
  // 400000 prints "400.0", trimmed to "400 kB".
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  append(out, " %s%s", UNITS[unit], suffix);
  return out;
}

std::string duration(std::int64_t us) {
  std::string out;
  // The cut-offs are where rounding would carry over: 999400 us gives "999 ms", 1234000 gives "1.2
  // s", 120000000 gives "120 s".
  if (us < 999'500) append(out, "%.0f ms", static_cast<double>(us) / 1e3);
  else if (us < 99'950'000) append(out, "%.1f s", static_cast<double>(us) / 1e6);
  else append(out, "%.0f s", static_cast<double>(us) / 1e6);
  return out;
}

std::string seconds(std::int64_t us) {
  std::string out;
  append(out, "%.3f", static_cast<double>(us) / 1e6);
  return out;
}

std::string dhcp_text(const dhcp_address &a) {
  char s[INET6_ADDRSTRLEN] = "";
  // Any other size, such as an absent address, yields an empty string.
  if (a.size == 4) inet_ntop(AF_INET, a.bytes.data(), s, sizeof s);
  else if (a.size == 16) inet_ntop(AF_INET6, a.bytes.data(), s, sizeof s);
  return s;
}

std::string mac_text(const std::array<std::uint8_t, 6> &mac) {
  std::string out;
  append(out, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return out;
}

// ------------------------------------------------------------ the clients

struct client_key {
  // The bit keeps a known all-zero MAC apart from an unknown one, whose key is 0.
  std::uint64_t mac = 0;  // with 1 << 48 set when known
  std::uint64_t address = 0;
  bool operator==(const client_key &) const = default;
};
struct client_key_hash {
  std::size_t operator()(const client_key &k) const {
    // Spreads the MAC bits before mixing in the address so that keys differing in either land
    // apart.
    return std::hash<std::uint64_t>()(k.mac * 0x9E3779B97F4A7C15ull ^ k.address);
  }
};

// One client: its rows in time order, rolled up into lines.
struct line_t {
  // Indexes the client's own rows vector, not summary.rows.
  std::size_t first = 0;  // its rows: the client's rows[first, first + count)
  std::size_t count = 0;
};
struct client_t {
  // An index into summary.rows; rows is filled in time order, so this is also rows[0].
  std::size_t first_row = 0;  // the index of its earliest transfer
  std::vector<std::size_t> rows;
  std::vector<line_t> lines;
  std::size_t complete_lines = 0;
  bool failed = false;
  const dhcp_told_t *told = nullptr;  // what DHCP had told it before its first request, or first
};

std::uint64_t mac_key(const std::array<std::uint8_t, 6> &mac) {
  std::uint64_t key = 0;
  // Packs the six bytes big-endian into the low 48 bits.
  for (const std::uint8_t b : mac) key = key << 8 | b;
  return key | 1ull << 48;
}

// A MAC address DHCP answered is a client's, whatever addresses it used;
// one it never answered may be a router's, in front of many clients.
client_key key_of(const row_t &r) {
  // Address 0 merges every address a DHCP-answered MAC used; otherwise the address splits one
  // MAC's rows per requester, and a missing MAC leaves the address alone.
  if (r.mac_known && dhcp_told(r.mac) != nullptr) return {mac_key(r.mac), 0};
  return {r.mac_known ? mac_key(r.mac) : 0, r.requester.hash_bits()};
}

bool same_line(const row_t &a, const row_t &b) {
  // Names are compared by pointer, valid since kept() interns them; error rows must also agree on
  // code and sender.
  return a.name == b.name && a.read == b.read && a.verdict == b.verdict &&
         (!has_error(a) || (a.error_code == b.error_code && a.error_from_requester == b.error_from_requester));
}

std::string boot_name(std::string_view name) {
  if (name.starts_with("tftp://")) {
    name.remove_prefix(7);
    const std::size_t slash = name.find('/');
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash);
  }
  while (name.starts_with('/')) name.remove_prefix(1);
  return std::string(name);
}

// Addresses, each once, in the order seen: the first few, then how many
// more ("10.0.0.1,10.0.0.2,10.0.0.3,+5").
class address_list {
 public:
  void add(const ip_address &a) {
    // Duplicates are found by hash_bits; seen_ keeps counting past the shown ones for the "+N".
    if (!seen_.insert(a.hash_bits()).second) return;
    if (first_.size() < ADDRESSES_SHOWN) first_.push_back(a);
  }
  std::string text() const {
    std::string out;
    for (const ip_address &a : first_) {
      if (!out.empty()) out += ',';
      out += to_text(a).text;
    }
    // Five distinct addresses print the first three, then ",+2".
    if (seen_.size() > first_.size()) append(out, ",+%zu", seen_.size() - first_.size());
    return out;
  }

 private:
  std::vector<ip_address> first_;
  std::unordered_set<std::uint64_t> seen_;
};

// ----------------------------------------------------------- the printing

void print(const wrapped &w) { std::fprintf(stderr, "%s\n", w.text().c_str()); }

void print_header(const client_t &c) {
  const row_t &first = summary.rows[c.first_row];
  wrapped w("client", HEADER_INDENT);
  // The MAC shown is the earliest row's; rows without one add nothing.
  if (first.mac_known) w.word(mac_text(first.mac));
  // The addresses it used and those it asked, each once, in the order seen.
  address_list mine, theirs;
  for (const std::size_t i : c.rows) {
    mine.add(summary.rows[i].requester);
    theirs.add(summary.rows[i].server);
  }
  w.word(mine.text());
  w.word(">");
  w.word(theirs.text());
  w.glue(":");
  std::string count;
  append(count, "%zu transfer%s", c.rows.size(), c.rows.size() == 1 ? "" : "s");
  w.word(count);
  if (const dhcp_told_t *t = c.told) {
    w.glue(",");
    if (!t->bootfile.empty()) w.word("bootfile"), w.word(quoted(t->bootfile.view()));
    if (t->next_server.present()) w.word("next-server"), w.word(dhcp_text(t->next_server));
    else if (!t->server_name.empty()) w.word("next-server"), w.word(quoted(t->server_name.view()));
    std::string more;
    if (t->arch) append(more, "arch %u", static_cast<unsigned>(*t->arch));
    if (!t->vendor_class.empty()) {
      if (!more.empty()) more += ", ";
      append_wire_text(more, t->vendor_class.view());
    }
    // "DHCP" alone marks a client DHCP answered without any boot file or server.
    if (t->bootfile.empty() && !t->next_server.present() && t->server_name.empty()) w.word("DHCP");
    if (!more.empty()) w.word("(" + more + ")");
  }
  print(w);
}

// What DHCP told the client that its requests went against.
void print_hints(const client_t &c) {
  const dhcp_told_t *t = c.told;
  const row_t &first = summary.rows[c.first_row];
  // c.told may be the first record, given after the first request; only a record that predates it
  // can explain the requests, so otherwise no hints.
  if (t == nullptr || t->ts_us > first.first_us) return;
  // Only an address of the same family as the first request's destination is compared.
  if (t->next_server.present() && (t->next_server.size == 16) == first.asked.is_v6()) {
    const std::string next = dhcp_text(t->next_server);
    address_list other;
    std::size_t count = 0;
    for (const std::size_t i : c.rows) {
      const row_t &r = summary.rows[i];
      // Compared as text, the same form dhcp_text gives the next-server.
      if (to_text(r.asked).text == next) continue;
      ++count;
      other.add(r.asked);
    }
    if (count) {
      wrapped w("  hint:", HINT_INDENT);
      std::string n;
      append(n, "%zu", count);
      w.word(n);
      w.word(count == 1 ? "request went to" : "requests went to");
      w.word(other.text());
      w.glue(",");
      w.word("not to DHCP's next-server");
      w.word(next);
      print(w);
    }
  }
  const std::string boot = boot_name(t->bootfile.view());
  const bool other_scheme = t->bootfile.view().find("://") != std::string_view::npos &&
                            !t->bootfile.view().starts_with("tftp://");
  if (!boot.empty() && !other_scheme && boot_name(*first.name) != boot) {
    wrapped w("  hint:", HINT_INDENT);
    w.word("first asked for");
    w.word(quoted(*first.name));
    w.glue(",");
    w.word("not DHCP's bootfile");
    w.word(quoted(t->bootfile.view()));
    print(w);
  }
}

void print_line(const line_t &l, const std::vector<std::size_t> &order, std::int64_t origin_us) {
  const row_t &r = summary.rows[order[l.first]];
  std::string state = verdict_name(r.verdict);
  // A line that rolled up several rows shows their count, e.g. "error ×12".
  if (l.count > 1) append(state, " \u00d7%zu", l.count);
  std::string start = "  " + state;
  // columns() counts display columns, so "×" takes one and the padding still reaches 10.
  if (columns(state) < 10) start.append(10 - columns(state), ' ');
  wrapped w(std::move(start), ROW_INDENT);
  w.word(r.read ? "read" : "write");
  w.word(quoted(*r.name));
  std::vector<std::string> facts;  // after the time, joined by commas
  if (l.count == 1) {
    w.word("at");
    w.word(seconds(r.first_us - origin_us) + " s");
    std::string size;
    if (r.bytes || r.tsize) size = human(static_cast<double>(r.bytes), "");
    // The announced size follows when it differs or the transfer was not complete; a negative
    // tsize is printed as given, since human() expects a size.
    if (r.tsize && (*r.tsize != static_cast<std::int64_t>(r.bytes) || !complete(r)))
      size += " of " + (*r.tsize < 0 ? std::to_string(*r.tsize) + " B" : human(static_cast<double>(*r.tsize), ""));
    const std::int64_t took = r.last_us > r.first_us ? r.last_us - r.first_us : 0;
    if (r.bytes) {
      size += " in " + duration(took);
      facts.push_back(size);
      // The rate uses seconds: 1000000 bytes over 2000000 us gives "500 kB/s".
      if (took > 0) facts.push_back(human(static_cast<double>(r.bytes) * 1e6 / static_cast<double>(took), "/s"));
    } else if (!size.empty()) {
      facts.push_back(size);
    }
    if (r.verdict == transfer_verdict::unanswered && took > 0) facts.push_back("waited " + duration(took));
    if (r.retransmitted) facts.push_back(std::to_string(r.retransmitted) + " retransmitted");
  } else {
    // A rolled-up line spans from its first row's start to the latest end among its rows, with
    // bytes and retransmissions summed.
    std::int64_t last = r.last_us;
    std::uint64_t bytes = 0, retransmitted = 0;
    for (std::size_t i = l.first; i < l.first + l.count; ++i) {
      const row_t &o = summary.rows[order[i]];
      last = std::max(last, o.last_us);
      bytes += o.bytes;
      retransmitted += o.retransmitted;
    }
    w.word(seconds(r.first_us - origin_us) + "\u2013" + seconds(last - origin_us) + " s");
    if (bytes) facts.push_back(human(static_cast<double>(bytes), "") + " in all");
    if (retransmitted) facts.push_back(std::to_string(retransmitted) + " retransmitted");
  }
  for (std::size_t i = 0; i < facts.size(); ++i) {
    w.glue(i == 0 ? ":" : ",");
    w.word(facts[i]);
  }
  if (has_error(r)) {
    w.glue(facts.empty() ? ":" : ",");
    std::string error;
    append(error, "ERROR %u", static_cast<unsigned>(r.error_code));
    w.word(error);
    w.word("from");
    w.word(r.error_from_requester ? "client" : "server");
    w.cut_word(*r.message);
  }
  if (l.count == 1 && r.missing_count) {
    // A colon opens the list only when neither facts nor an error came before.
    w.glue(has_error(r) || !facts.empty() ? "," : ":");
    for (std::size_t i = 0; i < r.missing_count && i < RANGES_SHOWN; ++i) {
      std::string range = i == 0 ? "missing " : "";
      append(range, "[%" PRIu64 ", %" PRIu64 ")", r.missing[i].start, r.missing[i].end);
      w.word(range);
    }
    if (r.missing_count > RANGES_SHOWN) w.word("and " + std::to_string(r.missing_count - RANGES_SHOWN) + " more");
  }
  print(w);
}

}  // namespace

bool summary_parse(const char *argument, summary_when &when) {
  // A missing argument means "always".
  if (argument == nullptr || std::strcmp(argument, "always") == 0) when = summary_when::always;
  else if (std::strcmp(argument, "auto") == 0) when = summary_when::automatic;
  else if (std::strcmp(argument, "never") == 0) when = summary_when::never;
  else if (std::strcmp(argument, "failures") == 0) when = summary_when::failures;
  else return false;
  return true;
}

void summary_set(summary_when when) {
  // "auto" shows the summary only when standard error is a terminal.
  summary.shown = when == summary_when::always || when == summary_when::failures ||
                  (when == summary_when::automatic && isatty(STDERR_FILENO));
  summary.failures_only = when == summary_when::failures;
  // The summary needs each transfer's verdict even when no report is written.
  if (summary.shown) report_want_verdicts();
}

bool summary_enabled() { return summary.shown; }

void summary_transfer(const transfer_report_t &t) {
  if (!summary.shown) return;
  row_t r;
  r.name = kept(t.filename);
  // The empty message is interned too, so each row has a message pointer.
  r.message = kept(t.error_message);
  r.requester = t.requester.addr;
  r.server = t.server.addr;
  r.asked = t.request_to.addr;
  r.mac_known = t.requester_link.known;
  r.mac = t.requester_link.mac;
  r.read = t.read;
  r.verdict = t.verdict;
  r.error_from_requester = t.error_from_requester;
  r.error_code = t.error_code;
  r.retransmitted = t.retransmitted;
  r.tsize = t.tsize;
  r.bytes = t.bytes;
  r.first_us = t.first_us;
  r.last_us = t.last_us;
  // Counts the ranges the report left out as well, for "and N more".
  r.missing_count = t.missing_count + t.missing_more;
  for (std::size_t i = 0; i < t.missing_count && i < RANGES_SHOWN; ++i) r.missing[i] = t.missing[i];
  summary.rows.push_back(r);
}

void summary_print() {
  if (!summary.shown) return;
  log_status_clear();
  const transfer_tallies_t &tallies = transfer_tallies();
  std::uint64_t transfers = 0;
  // The totals come from the tallies, which count every transfer, not from the rows kept here.
  for (const std::uint64_t c : tallies.by_verdict) transfers += c;
  std::fprintf(stderr, "%" PRIu64 " transfers:", transfers);
  for (int v = 0; v < TRANSFER_VERDICTS; ++v)
    std::fprintf(stderr, "%s %" PRIu64 " %s", v ? "," : "", tallies.by_verdict[v],
                 verdict_name(static_cast<transfer_verdict>(v)));
  std::fprintf(stderr, "; %" PRIu64 " files, %" PRIu64 " bytes\n", tallies.files, tallies.bytes);

  // Every transfer in the order its first datagram came (the order told
  // breaks ties), then each client's in that order.
  const std::vector<row_t> &rows = summary.rows;
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort leaves transfers that began at the same microsecond in the order they were told.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].first_us < rows[b].first_us; });
  std::unordered_map<client_key, std::size_t, client_key_hash> index;
  std::vector<client_t> clients;
  for (const std::size_t i : order) {
    // Clients are made in time order, so each one's first row is its earliest.
    const auto [at, added] = index.try_emplace(key_of(rows[i]), clients.size());
    if (added) clients.emplace_back().first_row = i;
    clients[at->second].rows.push_back(i);
  }
  // Every time printed is relative to the earliest transfer's start.
  const std::int64_t origin_us = rows.empty() ? 0 : rows[order.front()].first_us;

  // Each client's rows rolled up, the lines of failures counted.
  std::size_t failure_lines = 0;
  for (client_t &c : clients) {
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      // Only consecutive rows roll up: each is compared with the first row of the line currently
      // open.
      if (k > 0 && same_line(rows[c.rows[k]], rows[c.rows[c.lines.back().first]])) {
        ++c.lines.back().count;
        continue;
      }
      c.lines.push_back({k, 1});
      // Every line that is not complete counts as a failure line and marks its client as failed.
      if (complete(rows[c.rows[k]])) ++c.complete_lines;
      else ++failure_lines, c.failed = true;
    }
    const row_t &first = rows[c.first_row];
    if (first.mac_known) {
      const dhcp_told_t *last = dhcp_told(first.mac);
      // The latest DHCP record if it came before the client's first request, else the first one
      // seen.
      c.told = last != nullptr && last->ts_us <= first.first_us ? last : dhcp_told_first(first.mac);
    }
  }

  // Too many lines: complete ones are cut first, to the same number for
  // each client, as many as the rows left over allow. Failures all stay.
  std::size_t lines = failure_lines;
  std::size_t most_complete = 0;
  for (const client_t &c : clients) lines += c.complete_lines, most_complete = std::max(most_complete, c.complete_lines);
  std::size_t keep = most_complete;
  // Finds the largest per-client count k of complete lines that fits, by binary search; shown(k)
  // only grows with k.
  if (lines > SUMMARY_ROWS) {
    const auto shown = [&](std::size_t k) {
      std::size_t n = failure_lines;
      for (const client_t &c : clients) n += std::min(c.complete_lines, k);
      return n;
    };
    std::size_t low = 0, high = most_complete;  // shown(low) fits, or low is 0
    while (low < high) {
      // mid rounds up so that low = mid always moves; with low 2 and high 3, mid is 3.
      const std::size_t mid = low + (high - low + 1) / 2;
      if (shown(mid) <= SUMMARY_ROWS) low = mid;
      else high = mid - 1;
    }
    keep = low;
  }

  for (const client_t &c : clients) {
    // With "failures", clients without a failure and every complete line are skipped.
    if (summary.failures_only && !c.failed) continue;
    print_header(c);
    print_hints(c);
    std::size_t complete_shown = 0, cut = 0;
    for (const line_t &l : c.lines) {
      if (complete(rows[c.rows[l.first]])) {
        if (summary.failures_only) continue;
        // Beyond keep, the rows of the cut lines are counted, not the lines, for the closing note.
        if (complete_shown == keep) {
          cut += l.count;
          continue;
        }
        ++complete_shown;
      }
      print_line(l, c.rows, origin_us);
    }
    if (cut) std::fprintf(stderr, "  \u2026 and %zu more complete\n", cut);
  }
  hints_print();
}
