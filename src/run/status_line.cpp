// SPDX-License-Identifier: BSD-2-Clause
#include "run/status_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/log.h"
#include "output/block_output.h"
#include "output/output_file.h"
#include "tftp/transfer_table.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::uint64_t FRAMES_BETWEEN_LOOKS = 4096;
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(250);

// What is drawn: the share of a capture file read, or for input without an
// end known (a pipe, an interface, several files) what came of it so far.
enum class line_kind { none, file_share, stream };

// What the line keeps while the capture is read. The frame count outlives
// the reading: the report's last line gives it.
struct status_line_state {
  std::uint64_t frames = 0;
  line_kind drawing = line_kind::none;
  std::FILE *capture_stream = nullptr;  // with file_share only
  double capture_size = 0;
  clock_type::time_point started;
  clock_type::time_point last_drawn;
};
status_line_state status;

void draw_file_share() {
  const long at = std::ftell(status.capture_stream);
  const double seconds = std::chrono::duration<double>(clock_type::now() - status.started).count();
  const double size = status.capture_size;
  const double share = size > 0 && at > 0 ? 100.0 * static_cast<double>(at) / size : 0.0;
  const double rate = seconds > 0 && at > 0 ? static_cast<double>(at) / seconds / 1e6 : 0.0;
  char line[160];
  std::snprintf(line, sizeof line, "%5.1f%%  %llu frames  %zu transfers  %zu files  %.1f MB/s", share,
                static_cast<unsigned long long>(status.frames), transfers_tracked(), output_files_created(), rate);
  log_status(line);
}

void draw_stream() {
  char line[160];
  std::snprintf(line, sizeof line, "%llu frames  %zu transfers open  %llu finished  %.1f MB carved",
                static_cast<unsigned long long>(status.frames), transfers_open(),
                static_cast<unsigned long long>(transfers_finished()),
                static_cast<double>(output_bytes_carved()) / 1e6);
  log_status(line);
}

// Frames may be far apart: the clock is looked at on each.
void stream_frame() {
  const auto now = clock_type::now();
  if (now - status.last_drawn < REDRAW_EVERY && status.frames != 1) return;
  status.last_drawn = now;
  draw_stream();
}

}  // namespace

void status_line_begin(std::FILE *capture) {
  struct stat info{};
  if (!isatty(STDERR_FILENO)) return;
  status.started = status.last_drawn = clock_type::now();
  if (capture == nullptr || fstat(fileno(capture), &info) != 0 || !S_ISREG(info.st_mode)) {
    status.drawing = line_kind::stream;
    draw_stream();
    return;
  }
  status.drawing = line_kind::file_share;
  status.capture_stream = capture;
  status.capture_size = static_cast<double>(info.st_size);
}

void status_line_frame() {
  ++status.frames;
  if (status.drawing == line_kind::none) return;
  if (status.drawing == line_kind::stream) return stream_frame();
  if (status.frames % FRAMES_BETWEEN_LOOKS != 0 && status.frames != 1) return;
  const auto now = clock_type::now();
  if (now - status.last_drawn < REDRAW_EVERY && status.frames != 1) return;
  status.last_drawn = now;
  draw_file_share();
}

void status_line_end() {
  status.drawing = line_kind::none;
  status.capture_stream = nullptr;
  log_status_clear();
}

std::uint64_t frames_read() { return status.frames; }
