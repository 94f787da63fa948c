// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "tftp/transfer.h"

// What a transfer sets up as it goes: its output's name, what only an
// answered request needs, and the extras only some transfers have. What it
// lets go of as it ends is in transfer_end.h.

void build_output_name(tftp_request_t &request);
// The transfer's first datagram came (awaits_name is still true): sets up
// what only an answered request needs, the output's name and the report's
// hash of its content.
void set_up_output(tftp_request_t &request);
// The record's extras, made on first use.
block_extras_t &extras_of(tftp_request_t &request);
