// SPDX-License-Identifier: BSD-2-Clause
// What the report tells of each transfer: gathered as its datagrams come,
// told once when it ends (or at the end of the run).

#include <algorithm>
#include <cstring>
#include <new>

#include "base/capture_clock.h"
#include "base/cursor.h"
#include "base/frame_origin.h"
#include "base/log.h"
#include "tftp/held_stories.h"
#include "tftp/options.h"
#include "tftp/settings.h"
#include "tftp/story.h"

namespace {

std::vector<std::uint8_t> copy_of(bytes_t bytes) {
  try {
    return {bytes.begin(), bytes.end()};
  } catch (const std::bad_alloc &) {
    log_error(3, "failed to malloc tftp_request_t");
  }
  return {};
}

// The value of a size option among pairs, or -1.
std::int64_t tsize_in(bytes_t pairs) {
  wire_cursor c(pairs);
  std::int64_t found = -1;
  while (const auto name = c.cstring()) {
    const auto value = c.cstring();
    if (!value) break;
    if (find_option(*name) == tftp_option::tsize) found = std::strtoll(value->data(), nullptr, 10);
  }
  return found;
}

// The size the sender announced: the server's in its OACK for a read, the
// requester's in its request for a write (a reader's request asks, with 0).
std::optional<std::int64_t> announced_size(const tftp_request_t &r) {
  const transfer_story_t &s = *r.story;
  const std::int64_t oack = s.has_oack ? tsize_in(s.accepted) : -1;
  if (oack > 0) return oack;
  if (r.op == tftp_op::wrq && s.requested_tsize > 0) return s.requested_tsize;
  return std::nullopt;
}

}  // namespace

bool story_repeats(const tftp_request_t &r, const request_template_t &t) {
  if (!r.story || r.story->answered || !r.filename || !r.mode || r.op != t.op) return false;
  const std::vector<std::uint8_t> &options = r.story->requested;
  return std::strcmp(r.filename.get(), t.filename) == 0 && std::strcmp(r.mode, t.mode) == 0 &&
         std::equal(options.begin(), options.end(), t.options.begin(), t.options.end());
}

void story_begin(tftp_request_t &r, const request_template_t &t, std::unique_ptr<transfer_story_t> earlier) {
  if (!tftp_settings().stories) return;
  if (earlier) {
    r.story = std::move(earlier);
    ++r.story->requests;
    story_touch(r);
  } else {
    r.story.reset(new (std::nothrow) transfer_story_t);
    if (!r.story) log_error(2, "failed to malloc tftp_request_t");
    r.story->first_us = r.story->last_us = capture_now_us;
    r.story->input = frame_origin.input;
    r.story->first_frame = frame_origin.frame;
    r.story->requested = copy_of(t.options);
    r.story->requested_tsize = tsize_in(t.options);
    r.story->request_to = t.server;
    r.story->requester_link = t.requester_link;
  }
  // The content's hash waits for the transfer's first datagram
  // (story_hash): a request that nothing answers never counts a byte.
}

void story_hash(tftp_request_t &r) {
  if (!r.story || r.out.hash) return;
  r.out.hash.reset(new (std::nothrow) content_hash);
  if (!r.out.hash) log_error(3, "failed to set up sha256");
}

void story_touch(tftp_request_t &r) {
  if (!r.story) return;
  transfer_story_t &s = *r.story;
  if (s.waiting) {
    s.waiting = false;
    stories_last_datagram(r, capture_now_us);
    return;
  }
  if (capture_now_us - s.last_us > s.max_gap_us) s.max_gap_us = capture_now_us - s.last_us;
  s.last_us = capture_now_us;
}

void story_answered(tftp_request_t &r) {
  if (r.story) r.story->answered = true;
}

void story_data(tftp_request_t &r, std::uint32_t block) {
  if (!r.story) return;
  transfer_story_t &s = *r.story;
  if (block > s.newest_block || s.blocks == 0) {
    ++s.blocks;
    s.newest_block = block;
  } else {
    ++s.retransmitted;
  }
}

void story_error(tftp_request_t &r, const tftp_msg_t &msg) {
  if (!r.story) return;
  std::vector<std::pair<std::uint16_t, std::string>> &errors = r.story->errors;
  if (errors.size() >= MAX_ERRORS_KEPT) {
    ++r.story->errors_more;
    return;
  }
  try {
    errors.emplace_back(msg.error_code, msg.error_msg.substr(0, MAX_ERROR_TEXT));
  } catch (const std::bad_alloc &) {
    log_error(3, "failed to malloc tftp_request_t");
  }
}

void story_oack(tftp_request_t &r, bytes_t body) {
  if (!r.story) return;
  r.story->has_oack = true;
  r.story->accepted = copy_of(body);
}

void story_failed(tftp_request_t &r, int error) {
  if (!r.story) return;
  r.story->failed = true;
  r.story->failure = error;
}

void tell_story(tftp_request_t &r, const story_end_t &end) {
  if (!r.story || r.story->reported || r.story->cloned || r.story->repeated) return;
  transfer_story_t &s = *r.story;
  s.reported = true;
  const bool console = tftp_settings().console;
  const block_extras_t *x = r.extras.get();
  auto told = std::make_unique<told_story>();
  transfer_report_t &t = told->t;
  t.requester = {r.ends.src_addr, r.src_port};
  t.requester_link = s.requester_link;
  t.server = {r.ends.dst_addr, r.ends.dtid != 0 ? r.ends.dtid : r.dst_port};
  t.read = r.op == tftp_op::rrq;
  if (r.filename) told->filename = r.filename.get();
  if (r.mode) told->mode = r.mode;
  told->requested = s.requested;
  t.has_oack = s.has_oack;
  told->accepted = s.accepted;
  t.blksize = r.blocks.blksize;
  t.windowsize = r.blocks.windowsize;
  t.tsize = announced_size(r);
  told->has_output = r.out.created && !console;
  if (told->has_output) told->output = r.out.name.get();
  t.end_seen = end.final_counted;
  t.verdict = end.verdict;
  if (x && x->error_seen) {
    t.error_code = x->error_code;
    told->error_message = x->error_text;
    t.error_from_requester = x->error_from_requester;
  }
  t.failure = s.failed ? std::strerror(s.failure) : nullptr;
  t.bytes = r.out.content_bytes;
  // The holes, and past the content the rest of an announced size when the
  // end was never seen.
  if (x) {
    told->missing = x->holes;
    t.missing_more = x->holes_more;
  }
  // A probe only asked for the size: nothing of it is missing.
  if (!end.final_counted && end.verdict != transfer_verdict::probe && t.tsize &&
      static_cast<std::uint64_t>(*t.tsize) > r.out.counted_end)
    told->missing.push_back({r.out.counted_end, static_cast<std::uint64_t>(*t.tsize)});
  if (t.tsize && end.final_counted) t.tsize_matches = static_cast<std::uint64_t>(*t.tsize) == r.out.counted_end;
  t.hash = output_take_hash(r.out);
  // A failed output: the report tells what reached the file, and no hash
  // where a failed write left its content unknown.
  if (s.failed) {
    t.bytes = output_bytes_written(r.out);
    if (r.out.created && !console) t.hash.reset();
  }
  // No file, no digest: a hash-set import must not record a file that does
  // not exist. Printed content (-c) keeps the digest of what was printed.
  if (!told->has_output && !(console && r.out.content_bytes != 0)) t.hash.reset();
  t.first_us = s.first_us;
  t.input = s.input;
  t.first_frame = s.first_frame;
  t.last_us = s.last_us;
  t.blocks = s.blocks;
  t.retransmitted = s.retransmitted;
  t.requests = s.requests;
  t.request_to = s.request_to;
  t.max_gap_us = s.max_gap_us;
  told->error_texts = s.errors;
  t.errors_more = s.errors_more;
  told->link();
  // Ended by its final block, it has the final ACK to come.
  if (end.final_counted) {
    s.waiting = true;
    stories_hold(std::move(told), r);
  } else {
    stories_tell(std::move(told));
  }
}
