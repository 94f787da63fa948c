// SPDX-License-Identifier: BSD-2-Clause
#pragma once

// report/: everything that tells the user what happened, apart from the
// carved files: the JSON report (its lines written here, their JSON pieces
// in json.h, the DHCP boot lines in dhcp_record.h), what DHCP last told each
// client (dhcp_told.h), the summary on standard error with its hints, the
// trace, the hex dump, the flows' Community IDs, and the run's status
// (standard output's health, the failure count). It includes only base/
// and never opens a carved file: a digest reaches it as a pending_digest.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/bytes.h"
#include "base/link_source.h"
#include "report/pending_digest.h"

// The report: one JSON object per transfer, on one line, when the transfer
// is over (or at the end of the run), in the order they end; then one
// summary object. See the manual page for the fields.
//
// A report written to a file may hold a transfer's line back until its
// digest is computed (pending_digest.h), and the lines after it with it, so
// that the run does not wait for the hashing; the order stays the same.

// `probe`: a size probe, a read its requester ended with an ERROR once the
// option acknowledgement told it the size, and asked for again.
enum class transfer_verdict { complete, incomplete, error, failed, unanswered, probe };
inline constexpr int TRANSFER_VERDICTS = 6;

// The verdict's name, as the report and the summary print it.
const char *verdict_name(transfer_verdict v);

// One ERROR a transfer saw.
struct error_seen_t {
  std::uint16_t code;
  std::string_view message;
};

struct transfer_report_t {
  endpoint_t requester;
  link_source_t requester_link;  // the hardware address its request came from
  endpoint_t server;  // its transfer port once known
  bool read = true;
  std::string_view filename;
  std::string_view mode;
  bytes_t requested;  // the request's option pairs, NUL-ended strings
  bool has_oack = false;
  bytes_t accepted;   // the option acknowledgement's pairs
  std::uint32_t blksize = 0;
  std::uint32_t windowsize = 1;
  std::optional<std::int64_t> tsize;  // announced by the sender
  const char *output = nullptr;       // the file's name, when one was made
  transfer_verdict verdict = transfer_verdict::incomplete;
  std::uint16_t error_code = 0;
  std::string_view error_message;
  bool error_from_requester = false;  // who sent the ERROR: else the server
  const char *failure = nullptr;      // why the output failed
  std::uint64_t bytes = 0;
  const byte_range_t *missing = nullptr;
  std::size_t missing_count = 0;
  std::uint64_t missing_more = 0;
  bool end_seen = false;
  std::optional<bool> tsize_matches;  // when the end was seen and a size announced
  std::unique_ptr<pending_digest> hash;  // the content's, when it was hashed
  std::int64_t first_us = 0;
  std::int64_t last_us = 0;
  std::uint32_t input = 0;        // the first datagram's input: its place in run_facts_t::inputs
  std::uint64_t first_frame = 0;  // and its frame there, from 1
  std::uint32_t blocks = 0;
  std::uint32_t retransmitted = 0;
  std::uint32_t requests = 1;
  endpoint_t request_to;  // where the first request went
  std::int64_t max_gap_us = 0;
  const error_seen_t *errors = nullptr;
  std::size_t error_count = 0;
  std::uint32_t errors_more = 0;
};

// Opens the report ("-" for standard output). An existing regular file is
// replaced only when `replace` is set; otherwise it is left as it is and the
// call fails with EEXIST. False with errno set when it cannot be opened.
bool report_open(const char *path, bool replace);
bool report_enabled();

// Verdicts are wanted without a report too (--strict, the summary): each
// transfer's is then worked out as for a report line.
void report_want_verdicts();
bool verdicts_wanted();

// The transfers told so far: by verdict, the files made for them and the
// bytes they carried. The report's summary line and the summary on
// standard error both show these.
struct transfer_tallies_t {
  std::uint64_t by_verdict[TRANSFER_VERDICTS] = {};
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
const transfer_tallies_t &transfer_tallies();

inline std::uint64_t transfers_with_verdict(transfer_verdict v) {
  return transfer_tallies().by_verdict[static_cast<int>(v)];
}

// What the first line tells of the run, so that lines of many reports
// merged together can be traced back to their capture.
struct run_facts_t {
  std::vector<std::string_view> inputs;     // as given
  std::string_view filter;                  // the filter text compiled
  std::vector<std::string_view> arguments;  // the command line, but the program
  std::int64_t start_us = 0;                // wall-clock
};

// The first line, before any transfer's.
void report_run(const run_facts_t &run);

void report_transfer(transfer_report_t &t);

// A line of another kind (a DHCP record), whole and without its newline,
// written in its place among the transfers' lines: after those held back.
void report_line(std::string line);

// Writes out every line held back (waiting for their digests).
void report_drain();

// One input as the last line tells it: a capture file read from the disk
// has its size and digest; standard input and an interface have neither.
struct input_read_t {
  std::string_view name;
  bool from_disk = false;
  std::uint64_t bytes = 0;           // read from it
  pending_digest *digest = nullptr;  // null: none could be had
};

// How the run went, for the last line.
struct run_end_t {
  std::uint64_t frames = 0;
  std::int64_t end_us = 0;  // wall-clock
  int status = 0;           // the exit status the run returns
  std::vector<std::string_view> unread;  // inputs not read to their end
  bool live_counts = false;              // a live capture counted its drops
  std::uint64_t kernel_drops = 0;
  std::uint64_t interface_drops = 0;
  std::vector<input_read_t> inputs;
};

// The last line: counts by verdict, files, bytes, warnings, frames, then
// how the run went.
void report_summary(const run_end_t &end);

// Flushes and closes; false when something could not be written.
bool report_close();
