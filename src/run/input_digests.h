// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>

#include "input/tapped_stream.h"
#include "output/input_digest.h"

// The capture files' digests, each made as the input reads its file
// (tapped_stream.h), for the report's last line.

// The tap for a run of `count` inputs; set up once, before the reading.
const input_tap *input_digests_tap(std::size_t count);

// Input `i`'s digest, or null when its file was never read from the disk
// (standard input, a pipe, an interface, a file the run never reached).
input_digest *input_digest_of(std::size_t i);
