// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <functional>

#include "base/address.h"
#include "tftp/transfer.h"

// The table of transfers. It owns every record from its creation until it
// is forgotten, newest first, and the indexes that find them; nothing else
// links or frees a record. The words for a record's end (end, silence,
// forget, finished) are those of transfer_end.h.
//
// Lookups answer with the newest record that fits, exactly as one walk of
// every record, newest first, would: the indexes (transfer_index.h) only
// spare the walk.

// A new, zeroed record, not yet in the table. Ends the process when none
// can be had.
tftp_request_t *table_allocate();

// Gives a record from table_allocate, its ends set, its place as the
// newest. The table owns it from then on.
void table_insert(tftp_request_t *record);

// Forgets an ended record: unlinks and frees it.
void table_forget(tftp_request_t &record);

// The record that a request with these ends replaces: the newest of the
// same requester endpoint, server address and requested port. Never one for
// a request sent to the broadcast address.
tftp_request_t *table_find_replaced(const endpoint_t &requester, const endpoint_t &server);

// The newest record that a datagram with these ends fits: a broadcast
// record it answers (from which matching makes a clone), or a record it
// comes from the server or the requester of. Logs the "dtid wrong" line for
// each record it passes over for its port.
tftp_request_t *find_transfer(const datagram_ends &ends);

// The server's transfer port, once learnt, and the server's address, once a
// clone of a broadcast record takes it.
void table_set_dtid(tftp_request_t &record, std::uint16_t dtid);
void table_set_server(tftp_request_t &record, const ip_address &server);

// A long live run must not keep every transfer it ever saw, and any host
// can send requests that nobody answers. A transfer silent for
// SILENCE_HORIZON_S of capture time (longer than any TFTP retry schedule),
// ended or not, ends as the end of the run would end it and is forgotten. A
// transfer not yet ended that saw an ERROR and no DATA since is silent after
// ERROR_SILENCE_HORIZON_S: peers that carry on after an ERROR do so at once.
inline constexpr std::uint32_t SILENCE_HORIZON_S = 10 * 60;
inline constexpr std::uint32_t ERROR_SILENCE_HORIZON_S = 5;

// A datagram of the record came at `now_us`. Costs a store: the record is
// not moved (silence_wheel.h).
inline void table_seen(tftp_request_t &record, std::int64_t now_us) {
  record.last_seen_s = static_cast<std::uint32_t>(now_us / 1000000);
}

// The transfer ended and told its story (transfer_end.h): counted once for
// the status line.
void table_finished(tftp_request_t &record);

// The record saw an ERROR (true), or a DATA came after it.
void table_after_error(tftp_request_t &record, bool after_error);

// Forgets the records silent for their horizon by `now_us`; `end` ends each
// before it is forgotten. `now_us` may step back, which forgets nothing.
void table_forget_silent(std::int64_t now_us, void (*end)(tftp_request_t &));

// Called when a record lets go of its texts: a broadcast record can no
// longer be cloned.
void table_texts_freed(tftp_request_t &record);

// Every record, newest first. `fn` must not add or forget records.
void for_each_transfer(const std::function<void(tftp_request_t &)> &fn);

// The end of the run: `end` ends each record, newest first, before it is
// forgotten; the table is empty afterwards.
void table_forget_all(void (*end)(tftp_request_t &));

// Records in the table.
std::size_t transfers_tracked();

// For the status line: records not finished, and records that finished so
// far (forgotten ones included).
std::size_t transfers_open();
std::uint64_t transfers_finished();

// The newest record, or null.
tftp_request_t *newest_transfer();
