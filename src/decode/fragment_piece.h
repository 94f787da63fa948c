// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>

// One piece of a datagram being reassembled, in its record's list by
// ascending offset (fragment.h), and in the record's index by offset once
// the list is too long to walk (fragment_index.h).
struct fragment_data_t {
  fragment_data_t *next;
  std::uint32_t offset;
  std::size_t len;
  std::uint8_t *data;  // the piece's own copy, allocated with the node
  bool absorbed;       // counted in its record's `covered`
};
