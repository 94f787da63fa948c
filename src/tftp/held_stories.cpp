// SPDX-License-Identifier: BSD-2-Clause
#include "tftp/held_stories.h"

#include <deque>

#include "report/expect.h"
#include "report/summary.h"

namespace {

// How long a story waits for its last datagram, in capture time.
constexpr std::int64_t WAIT_US = 1'000'000;

// The stories that wait, in the order their transfers ended.
std::deque<std::unique_ptr<told_story>> held;

// Hands the report to the summary, the expectations and the report line, in that order.
void tell(told_story &s) {
  summary_transfer(s.t);
  expect_transfer(s.t);
  report_transfer(s.t);
}

// Tells the first `count` stories that wait.
void tell_first(std::size_t count) {
  while (count-- != 0 && !held.empty()) {
    // Moved out before pop_front so the story stays alive while it is told, and is freed at the
    // end of the iteration.
    const std::unique_ptr<told_story> s = std::move(held.front());
    held.pop_front();
    tell(*s);
  }
}

}  // namespace

void told_story::link() {
  t.filename = filename;
  t.mode = mode;
  t.output = has_output ? output.c_str() : nullptr;
  t.error_message = error_message;
  t.requested = requested;
  t.accepted = accepted;
  t.missing = missing.data();
  t.missing_count = missing.size();
  errors.clear();
  // The errors array is rebuilt from error_texts each call, so linking again does not add entries
  // twice.
  for (const auto &[code, text] : error_texts) errors.push_back({code, text});
  t.errors = errors.data();
  t.error_count = errors.size();
}

void stories_tell(std::unique_ptr<told_story> story) {
  stories_tell_held();
  tell(*story);
}

void stories_hold(std::unique_ptr<told_story> story, const tftp_request_t &record) {
  story->record = &record;
  story->seq = record.table.seq;
  held.push_back(std::move(story));
}

void stories_last_datagram(const tftp_request_t &record, std::int64_t now_us) {
  // Searches from the newest held story back; the seq check passes over a story of an earlier
  // record at the same address.
  for (std::size_t i = held.size(); i-- != 0;) {
    told_story &s = *held[i];
    if (s.record != &record || s.seq != record.table.seq) continue;
    // A datagram earlier than last_us widens no gap and leaves last_us as it was.
    if (now_us - s.t.last_us > s.t.max_gap_us) s.t.max_gap_us = now_us - s.t.last_us;
    if (now_us > s.t.last_us) s.t.last_us = now_us;
    // Tells the match and every older story: a match at index 2 tells three.
    tell_first(i + 1);
    return;
  }
}

void stories_tell_held() { tell_first(held.size()); }

void stories_tell_late(std::int64_t now_us) {
  std::size_t late = 0;
  while (late < held.size() && now_us - held[late]->t.last_us >= WAIT_US) ++late;
  tell_first(late);
}
