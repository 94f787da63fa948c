// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>

#include "tftp/transfer.h"

// The acknowledgement rules: an acknowledgement makes the blocks held up to
// it count at their places (lock-step: the one pending; windowed: those of
// the window, in order) and records the others as holes. These rules never
// end a transfer: each says false when a block failed to count, its output
// having failed, and the caller ends the transfer (transfer_end.h) with
// nothing more counted.

// Writes the pending block of a lock-step transfer. A block kept aside for
// want of a place (keep_unplaced) does not count: it waits for the size.
bool flush_request(tftp_request_t &request);
// Keeps a block past the first aside while the block size is open: at a
// guessed place it could put bytes where they do not belong.
void keep_unplaced(tftp_request_t &request, std::uint32_t block, bytes_t payload);
// The block size is `size` at last: holes drawn at a guessed size are drawn
// again by it, and the block kept aside gets its place, counting at once if
// it was acknowledged.
bool settle_block_size(tftp_request_t &request, std::uint32_t size);
// Every block up to `block` is acknowledged: those held count, the others
// are holes.
bool acknowledge_up_to(tftp_request_t &request, std::uint32_t block);
// Counts the blocks that directly follow the counted ones: what a transfer
// cut off, or replaced by a new request, still proves.
bool count_what_follows(tftp_request_t &request);
// The warning for a file with holes, as its transfer ends.
void report_holes(const tftp_request_t &request);
