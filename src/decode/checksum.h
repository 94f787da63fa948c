// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>

#include "base/bytes.h"

// The Internet checksum over `data`, starting from `initial`. Words are taken
// first byte low-order (a native load on the little-endian hosts this runs
// on), so a non-zero result is the byte-swapped network-order value; 0 means
// data that holds its own checksum is intact.
std::uint16_t ip_checksum(bytes_t data, std::uint32_t initial);
