// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "input/capture_hooks.h"

// The run's clock: what passing time does, in one place. Time passes two
// ways. Capture time, from each frame's header: once a second of it the
// transfers silent for long end, fragments that will never complete expire,
// and once a minute of it the allocator gives back what they freed.
// Wall-clock silence, while live input brings no frame: capture time is
// taken to run on with the wall clock from the moment the silence began,
// so that a transfer an ERROR ended still ends a few seconds later, and
// what counted is written out. Live input also has each frame's output
// flushed before the next is waited for, and digests made as each transfer
// ends.
//
// The input calls these hooks as it reads (capture_hooks.h); they also
// draw the status line (status_line.h) and end the reading once nobody
// reads standard output.
const capture_hooks &run_clock();
