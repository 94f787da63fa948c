// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>

// Where the frame being handled came from: the place of its input in the
// run's list of inputs (the capture files as given, or the one interface or
// standard input), and its number in that input, counting from 1 every
// frame record read from it, whether the filter passes it or not, so that
// it is the number other capture tools show. The input sets it before each
// frame; any layer may read it. One thread, one frame at a time.
struct frame_origin_t {
  std::uint32_t input = 0;
  std::uint64_t frame = 0;
};
extern frame_origin_t frame_origin;
