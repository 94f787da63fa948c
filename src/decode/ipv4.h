// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "base/bytes.h"

// Validates the IPv4 packet behind a link header and hands its UDP datagram
// on, whole or after reassembly. `packet` holds exactly the captured bytes.
void decode_ip(bytes_t packet);
