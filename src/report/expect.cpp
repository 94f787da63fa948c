// SPDX-License-Identifier: BSD-2-Clause
#include "report/expect.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/wire_text.h"

namespace {

// What became of one expected name: how many transfers asked for it, and
// the last one's verdict and ERROR.
struct expected_t {
  // complete stays true once any transfer completes, even when later ones fail; last and the error
  // fields describe only the latest transfer.
  std::string name;
  std::uint64_t transfers = 0;
  bool complete = false;
  transfer_verdict last = transfer_verdict::incomplete;
  bool error = false;
  std::uint16_t error_code = 0;
  std::string error_message;
  bool error_from_requester = false;
};

struct expect_state {
  std::vector<expected_t> names;  // in the order given
  // The keys are views into the strings in names, so they must be rebuilt whenever those strings
  // move.
  std::unordered_map<std::string_view, std::size_t> index;
};
expect_state expect;

// Only these verdicts carry an ERROR code and message worth reporting.
bool with_error(transfer_verdict v) { return v == transfer_verdict::error || v == transfer_verdict::probe; }

// A name never requested gets its own warning; otherwise the warning gives the transfer count
// (singular for one), the last verdict and, when it ended with an ERROR, its code, message and
// which side sent it.
void warn_incomplete(const expected_t &e) {
  const wire_text name(e.name);
  if (e.transfers == 0) {
    log_warning("expected file missing: \"%s\" was never requested", name.c_str());
    return;
  }
  std::string what;
  if (e.error) {
    what = ", ERROR " + std::to_string(e.error_code) + (e.error_from_requester ? " from client \"" : " from server \"");
    append_wire_text(what, e.error_message);
    what += '"';
  }
  log_warning("expected file failed: \"%s\": %" PRIu64 " transfer%s, last state %s%s", name.c_str(), e.transfers,
              e.transfers == 1 ? "" : "s", verdict_name(e.last), what.c_str());
}

}  // namespace

void expect_name(std::string name) {
  if (expect.index.count(name)) return;
  expected_t e;
  e.name = std::move(name);
  expect.names.push_back(std::move(e));
  // The vector's strings move as it grows: the index is made anew.
  expect.index.clear();
  // Rebuilding the whole index on each addition keeps every view pointing at a string in its
  // current place.
  for (std::size_t i = 0; i < expect.names.size(); ++i) expect.index.emplace(expect.names[i].name, i);
}

bool expecting() { return !expect.names.empty(); }

// Names are matched byte for byte through the index; a name not expected changes nothing.
void expect_transfer(const transfer_report_t &t) {
  if (expect.names.empty()) return;
  const auto found = expect.index.find(t.filename);
  if (found == expect.index.end()) return;
  expected_t &e = expect.names[found->second];
  ++e.transfers;
  if (t.verdict == transfer_verdict::complete) e.complete = true;
  e.last = t.verdict;
  // Set anew on each transfer, so a later transfer without an error clears the details of an
  // earlier one.
  e.error = with_error(t.verdict);
  e.error_code = t.error_code;
  e.error_message.assign(t.error_message);
  e.error_from_requester = t.error_from_requester;
}

// Goes on past the first failure so that every incomplete name gets its warning; with no names
// expected it returns true.
bool expect_check() {
  bool all = true;
  for (const expected_t &e : expect.names) {
    if (e.complete) continue;
    all = false;
    warn_incomplete(e);
  }
  return all;
}
