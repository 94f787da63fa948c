// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>

// Where a decoder puts the plain bytes it decodes: it asks for room, decodes
// into some of it and hands that much on, over and over. Null room, or
// false from hand_on, says that the reader went away: the decoder stops.
struct plain_out {
  void *self;
  std::uint8_t *(*room)(void *self, std::size_t &size);
  bool (*hand_on)(void *self, std::size_t size);
};
