// SPDX-License-Identifier: BSD-2-Clause
// The one place where a transfer ends, whatever the cause, and where its
// verdict is settled.

#include "tftp/transfer_end.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/address.h"
#include "base/log.h"
#include "base/wire_text.h"
#include "output/block_output.h"
#include "report/report.h"
#include "tftp/acknowledge.h"
#include "tftp/held_stories.h"
#include "tftp/story.h"
#include "tftp/transfer_setup.h"
#include "tftp/transfer_table.h"

namespace {

// The transfers that may be size probes, waiting for their requester to ask
// again, by who asks for which file where: a new request finds the ones it
// settles without looking through the others, however many a capture holds.
std::unordered_multimap<std::string, tftp_request_t *> probe_candidates;

std::string probe_key(const ip_address &requester, const ip_address &server, std::string_view filename) {
  std::string key = debug_text(requester).text;
  key += ' ';
  key += debug_text(server).text;
  key += ' ';
  key += filename;
  return key;
}

void drop_candidate(tftp_request_t &r) {
  if (!r.extras || !r.extras->probe_candidate) return;
  block_extras_t &x = *r.extras;
  x.probe_candidate = false;
  const auto [first, last] = probe_candidates.equal_range(x.probe_key);
  for (auto at = first; at != last; ++at) {
    if (at->second != &r) continue;
    probe_candidates.erase(at);
    break;
  }
  std::string().swap(x.probe_key);
}

// After an ERROR: the requester ended a read whose option acknowledgement
// came, before any DATA. Only a transfer that tells a story has a verdict
// to settle.
bool may_be_probe(const tftp_request_t &r) {
  const block_extras_t *x = r.extras.get();
  return r.op == tftp_op::rrq && r.story && r.story->has_oack && r.story->blocks == 0 && x && x->error_seen &&
         x->error_from_requester;
}

bool asks_again_for(const tftp_request_t &r, const request_template_t &t) {
  return t.op == tftp_op::rrq && r.ends.src_addr == t.requester.addr && r.story->request_to.addr == t.server.addr &&
         r.filename && std::strcmp(r.filename.get(), t.filename) == 0;
}

// What the report and the summary say of the transfer. Its file is whole
// when the final block counted and the capture missed no block before it.
transfer_verdict verdict_of(const tftp_request_t &r, bool final_counted, bool asked_again) {
  const transfer_story_t &s = *r.story;
  const block_extras_t *x = r.extras.get();
  if (asked_again) return transfer_verdict::probe;
  if (s.failed) return transfer_verdict::failed;
  if (final_counted && !(x && !x->holes.empty())) return transfer_verdict::complete;
  if (x && x->error_seen) return transfer_verdict::error;
  if (!s.answered) return transfer_verdict::unanswered;
  return transfer_verdict::incomplete;
}

// Writes out what counted, tells the story and lets go of the output and
// the texts.
void let_go(tftp_request_t &r, bool final_counted, bool asked_again) {
  // Written out before the report tells how it ended.
  if (!output_finish_writes(r.out)) story_failed(r, r.out.failure);
  if (r.story) tell_story(r, {verdict_of(r, final_counted, asked_again), final_counted});
  table_texts_freed(r);
  output_release(r.out);
  r.filename.reset();
  r.mode = nullptr;
  r.blocks.pending = false;
  if (r.extras) {
    r.extras->window.clear();
    std::vector<std::uint8_t>().swap(r.extras->unplaced);
  }
}

// A transfer that had a file and ends unfinished. One that saw an ERROR was
// aborted, even where a DATA or ACK already on its way came after the
// ERROR: silence or the capture's end is not what cut it short.
void warn_unfinished(const tftp_request_t &r) {
  const block_extras_t *x = r.extras.get();
  if (x && x->error_seen)
    log_warning("transfer ended by ERROR %u \"%s\": %s", static_cast<unsigned>(x->error_code),
                wire_text(x->error_text).c_str(), r.out.name.get());
  else
    log_warning("possible partial content for file: %s", r.out.name.get());
}

// The blocks that still count as the transfer ends (what it proves beyond
// its acknowledgements), and its warnings. Says which cause ends it: a
// block that fails to count makes it an end by a failed output.
end_cause count_last_blocks(tftp_request_t &r, end_cause cause, final_block_t final_block) {
  switch (cause) {
    case end_cause::final_block:
      if (final_block.block != 0)
        output_settle_size(r.out, r.blocks.appended ? r.out.counted_end
                                                    : block_place(r.blocks, final_block.block) + final_block.length);
      report_holes(r);
      return cause;
    case end_cause::output_failed:
    case end_cause::asked_again:
      return cause;
    case end_cause::replaced:
      return count_what_follows(r) ? cause : end_cause::output_failed;
    case end_cause::silence:
    case end_cause::run_end:
      if (r.state != req_state::open) return cause;
      warn_unfinished(r);
      if (!count_what_follows(r)) return end_cause::output_failed;
      report_holes(r);
      return cause;
  }
  return cause;
}

// The block size open and the first DATA as long as the size the request
// asked for, shorter than the size in force: a full block if a later one
// had followed. None did: it was the last block.
bool first_block_was_last(const tftp_request_t &r) {
  const block_state_t &b = r.blocks;
  return b.size_open && b.last_block == 1 && b.datalen < b.blksize && b.datalen == r.asked_blksize;
}

// A block kept aside while the block size was open, which never got a place.
void warn_unplaced(const tftp_request_t &r) {
  if (!r.extras || r.extras->unplaced_block == 0 || !r.out.name) return;
  log_warning("block size unknown for file: %s; block %u left out", r.out.name.get(), r.extras->unplaced_block);
}

void end_when_silent(tftp_request_t &r) { end_transfer(r, end_cause::silence); }

}  // namespace

void end_transfer(tftp_request_t &r, end_cause cause, final_block_t final_block) {
  if (has_ended(r)) return;
  if ((cause == end_cause::silence || cause == end_cause::run_end) && first_block_was_last(r)) {
    const bool counted = flush_request(r);
    cause = counted ? end_cause::final_block : end_cause::output_failed;
    if (counted) final_block = {1, r.blocks.datalen};
  }
  cause = count_last_blocks(r, cause, final_block);
  warn_unplaced(r);
  drop_candidate(r);
  r.state = req_state::ended;
  // A story that goes on in another record (a repeated request's, a
  // broadcast request's that servers answered) is told there.
  if (!(r.story && (r.story->repeated || r.story->cloned))) table_finished(r);
  // Ended by the capture itself: it stays in the table until silent, for
  // late copies of its datagrams.
  if (cause == end_cause::final_block || cause == end_cause::output_failed) {
    if (cause == end_cause::output_failed) story_failed(r, r.out.failure);
    table_after_error(r, false);
  }
  let_go(r, cause == end_cause::final_block && final_block.block != 0, cause == end_cause::asked_again);
}

void take_error(tftp_request_t &r, const tftp_msg_t &msg, bool from_requester) {
  if (has_ended(r)) return;
  block_extras_t &x = extras_of(r);
  x.error_seen = true;
  x.error_from_requester = from_requester;
  x.error_code = msg.error_code;
  x.error_text.assign(msg.error_msg.substr(0, MAX_ERROR_TEXT));
  table_after_error(r, true);
  if (!may_be_probe(r)) {
    drop_candidate(r);
  } else if (!x.probe_candidate) {
    try {
      x.probe_key = probe_key(r.ends.src_addr, r.story->request_to.addr, r.filename ? r.filename.get() : "");
      probe_candidates.emplace(x.probe_key, &r);
    } catch (const std::bad_alloc &) {
      log_error(2, "failed to malloc tftp_request_t");
    }
    x.probe_candidate = true;
  }
}

void end_probes_asked_again(const request_template_t &t) {
  if (probe_candidates.empty() || t.op != tftp_op::rrq) return;
  const auto [first, last] = probe_candidates.equal_range(probe_key(t.requester.addr, t.server.addr, t.filename));
  std::vector<tftp_request_t *> found;
  for (auto at = first; at != last; ++at) found.push_back(at->second);
  // Ending one takes it off the list, as does a DATA that came after its
  // ERROR: the list holds only what may still be a probe.
  for (tftp_request_t *r : found) {
    if (!may_be_probe(*r)) drop_candidate(*r);
    else if (asks_again_for(*r, t)) end_transfer(*r, end_cause::asked_again);
  }
}

void end_silent_transfers(std::int64_t now_us) {
  table_forget_silent(now_us, end_when_silent);
  stories_tell_late(now_us);
}

void end_all_transfers() {
  table_forget_all([](tftp_request_t &r) { end_transfer(r, end_cause::run_end); });
  stories_tell_held();
}

void close_all_outputs() {
  for_each_transfer([](tftp_request_t &r) { output_release(r.out); });
  stories_tell_held();
}
