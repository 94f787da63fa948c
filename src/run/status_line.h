// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>
#include <cstdio>

// The status line, on a terminal only, so that scripts see exactly the
// other lines. While a capture file is read, a few times a second: the
// share of the file read, frames, transfers, files and the reading speed.
// For input whose end is not known beforehand (a pipe, an interface,
// several files read as one): frames, transfers open and finished, and the
// bytes carved.

// The reading begins: `capture` is the stream of the capture read, or null
// for several files read as one.
void status_line_begin(std::FILE *capture);

// One frame more; cheap unless a redraw is due.
void status_line_frame();

// Clears the line at the end of the reading.
void status_line_end();

// Frames handed to the handlers so far.
std::uint64_t frames_read();
