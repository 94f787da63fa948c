// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report/report.h"
#include "tftp/transfer.h"

// A transfer's report line and summary row, owning what they tell: the
// record lets go of its texts as it ends, and a line may be told later.
//
// A transfer that ended by its final block still has one datagram to come,
// the final ACK, and its duration runs to it. Its line waits for that
// datagram, in order: a line told meanwhile, or a DHCP line, tells the
// waiting ones first; so do the end of the run and a second of capture time
// without it (the ACK was lost, or its record forgotten).
struct told_story {
  transfer_report_t t;  // its texts point into the fields below
  std::string filename;
  std::string mode;
  std::string output;
  bool has_output = false;
  std::string error_message;
  std::vector<std::uint8_t> requested;
  std::vector<std::uint8_t> accepted;
  std::vector<byte_range_t> missing;
  std::vector<std::pair<std::uint16_t, std::string>> error_texts;
  std::vector<error_seen_t> errors;
  // The record it waits for a datagram of, and the record's place in time,
  // which tells it from a later record at the same address.
  const tftp_request_t *record = nullptr;
  std::uint64_t seq = 0;
  // Points `t`'s texts at the fields above; once they are all set.
  void link();
};

// Tells the story now, after every one that waits.
void stories_tell(std::unique_ptr<told_story> story);
// Holds the story of `record` until its next datagram.
void stories_hold(std::unique_ptr<told_story> story, const tftp_request_t &record);
// A datagram of `record`, whose story waits, came at `now_us`: it is the
// story's last, and the story is told with the ones before it.
void stories_last_datagram(const tftp_request_t &record, std::int64_t now_us);
// Tells every story that waits.
void stories_tell_held();
// Tells the stories whose last datagram is a second or more before `now_us`.
void stories_tell_late(std::int64_t now_us);
