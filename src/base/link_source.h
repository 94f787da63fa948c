// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <array>
#include <cstdint>

// The hardware address a frame came from, when its link header carries
// one: Ethernet's source, or the Ethernet address of a Linux cooked
// capture's header. Other links (raw IP, PPP, loopback) carry none.
struct link_source_t {
  bool known = false;
  std::array<std::uint8_t, 6> mac{};
};

// The link source of the frame being handled: the frame path sets it
// before each frame (decode/link.h), and a request keeps its requester's.
// One thread, one frame at a time.
inline link_source_t frame_link_source;
