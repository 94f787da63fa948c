// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>

#include "base/tftp_message.h"
#include "tftp/parse_request.h"
#include "tftp/transfer.h"

// The one place where a transfer ends (transfer_end.cpp), whatever the
// cause. Ending settles the transfer's verdict, writes out what counted,
// tells its story to the report and lets go of its output and texts; a
// transfer ends once, and `has_ended` is true from then on. The words of
// this folder for a transfer's end, each for one notion:
//
//   end       what end_transfer does, for one `end_cause`.
//   final     the final block is the first DATA shorter than the block
//             size: the end of the file, which ends the transfer once every
//             block before it counted.
//   silence   the only word for time passing: no datagram of the transfer
//             for its horizon of capture time (SILENCE_HORIZON_S, or
//             ERROR_SILENCE_HORIZON_S after an ERROR that no DATA followed).
//             A silent transfer ends, if it had not, and is forgotten.
//   forget    the table lets go of an ended record; a datagram that would
//             have fitted it fits nothing afterwards. A transfer ended by
//             its final block or a failed output stays in the table until
//             silence, so that late copies of its datagrams are still its
//             own; one ended otherwise is forgotten at once.
//   probe     a read whose requester, once the option acknowledgement told
//             it the size, ended it with an ERROR before any DATA, and then
//             asked for the same file again: it only wanted the size. The
//             new request settles it and ends it; with no new request it
//             ends as any other transfer after an ERROR.
//   finished  only the status line's count (transfers_finished): ended,
//             and its story told. With a report, one line each: the count
//             a person watching the status line can check the report by.
//
// An ERROR does not end a transfer by itself (peers may carry on after
// one): the silence after it does, much sooner than other silence, unless
// a DATA shows the transfer going on. The peer's ACK of the ERROR does
// not.

enum class end_cause : std::uint8_t {
  final_block,    // every block up to the final one counted
  output_failed,  // counting a block failed: the transfer is abandoned
  replaced,       // a new request from the same endpoints took its place
  asked_again,    // a size probe, whose requester asked for the file again
  silence,        // silent for its horizon
  run_end,        // the capture is over
};

// The final block, for an end by `end_cause::final_block`: its number and
// length, or block 0 when the final DATA was a copy of a block that had
// counted already and its bytes were not kept (the file's size is then
// not known from it).
struct final_block_t {
  std::uint32_t block = 0;
  std::uint32_t length = 0;
};

// Ends the transfer, once; nothing when it has ended already.
void end_transfer(tftp_request_t &request, end_cause cause, final_block_t final_block = {});

// An ERROR for a transfer not ended, sent by its requester or by its
// server: kept as its last ERROR, for the warning and the verdict should it
// end unfinished, and the transfer ends after ERROR_SILENCE_HORIZON_S
// unless a DATA comes.
void take_error(tftp_request_t &request, const tftp_msg_t &msg, bool from_requester);

// A new request seen on the wire, before it becomes a transfer: every
// size probe it asks again for (the same requester address, the same
// server, the same name) ends as a probe.
void end_probes_asked_again(const request_template_t &request);

// For the run's clock: ends the transfers silent for their horizon by
// `now_us` and forgets them. `now_us` is the latest capture time, or later
// when live input brings no frames; it may step back, which ends nothing.
void end_silent_transfers(std::int64_t now_us);

// The end of the run: every transfer ends and is forgotten.
void end_all_transfers();

// A fatal exit ends nothing: what every output counted is written out and
// the files are closed, with no verdict and no report.
void close_all_outputs();
