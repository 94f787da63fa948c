// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdio>

// A capture arriving through a pipe, a socket or a terminal may stop
// coming for hours, and the run still has to tell time meanwhile. Read
// through this stream, such input never blocks for longer than
// SILENCE_WAKE_MS at a time: between waits `on_silence` is called, from the
// reading thread, so that the run can count the silence.

inline constexpr int SILENCE_WAKE_MS = 500;

// A stream reading `source` (whose own buffer must hold nothing yet) that
// calls `on_silence` whenever a wait for input times out, when the thread
// that opened it is the one reading (a decompressing thread that reads it
// only waits). A read interrupted by a signal fails with EINTR, as a read
// of the pipe itself would. The new stream owns `source` and closes it,
// standard input excepted. At most two are open at once (a capture and the
// pipe its decompression fills). Null with errno set on failure, `source`
// then still the caller's.
std::FILE *open_silent_stream(std::FILE *source, void (*on_silence)());
