// SPDX-License-Identifier: BSD-2-Clause
#include "run/clock.h"

#include <malloc.h>

#include <cstdint>
#include <ctime>

#include "base/capture_clock.h"
#include "base/microseconds.h"
#include "decode/fragment.h"
#include "output/hash_worker.h"
#include "output/write_buffer.h"
#include "report/run_status.h"
#include "run/status_line.h"
#include "tftp/transfer_end.h"

namespace {

// Once a second of capture time, the records too old to matter go.
constexpr std::int64_t TICK_EVERY_US = MICROSECONDS_PER_SECOND;
std::int64_t next_tick_us = 0;

// What a tick frees lies scattered among records still in use, and the
// allocator keeps those pages: once a minute of capture time they go back
// to the system, so that a long run's memory follows what it holds.
constexpr int TICKS_PER_TRIM = 60;
int ticks_since_trim = 0;

// Input from a pipe, a socket, a terminal or an interface.
bool live_input = false;

void tick() {
  if (capture_latest_us < next_tick_us) return;
  next_tick_us = capture_latest_us + TICK_EVERY_US;
  // The one way into tftp/ for passing time.
  end_silent_transfers(capture_latest_us);
  frag_expire(capture_latest_us);
  if (++ticks_since_trim < TICKS_PER_TRIM) return;
  ticks_since_trim = 0;
  malloc_trim(0);
}

std::int64_t wall_clock_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return microseconds(now);
}

// The capture time of the latest frame, and the wall clock when the last
// frame came (live input only): silence is counted from that frame,
// whatever its own stamp, so a stepped or repeated stamp cannot make it
// start early or late.
struct silence_anchor {
  std::int64_t capture_us = 0;
  std::int64_t wall_us = 0;
} anchor;

// Every frame, before it is taken: its capture time for whatever it
// causes, then the status line.
void frame_comes(const pcap_pkthdr &header) {
  capture_now_us = capture_time_us(header);
  if (capture_now_us > capture_latest_us) capture_latest_us = capture_now_us;
  if (live_input) anchor = {capture_latest_us, wall_clock_us()};
  tick();
  status_line_frame();
}

// Live input: what counted goes out before the next frame is waited for.
// Nobody reads standard output any more: the reading stops.
bool frame_taken() {
  if (live_input) output_flush_latest();
  return !run_stdout_closed();
}

// Live, a transfer's digest is wanted as soon as it ends.
void went_live() {
  live_input = true;
  hash_in_place();
}

void count_silence() {
  if (capture_latest_us == 0) return;  // no frame yet: nothing is silent
  if (anchor.wall_us == 0) anchor = {capture_latest_us, wall_clock_us()};
  end_silent_transfers(anchor.capture_us + (wall_clock_us() - anchor.wall_us));
  output_flush_latest();
}

constexpr capture_hooks CLOCK{frame_comes, frame_taken, count_silence, went_live, status_line_begin, status_line_end};

}  // namespace

const capture_hooks &run_clock() { return CLOCK; }
