// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <string>

#include "report/report.h"

// The files a run is expected to carry whole (--expect, --expect-list): a
// boot that worked read every one of them. Each name is compared with the
// requested names as they came, byte for byte.

// Adds a name; the same name twice is expected once.
void expect_name(std::string name);
bool expecting();

// Each transfer as it is told.
void expect_transfer(const transfer_report_t &t);

// At the end of the run: a warning for each expected name that no read or
// write completed, saying whether it was never requested or what its last
// transfer came to. True when every name completed.
bool expect_check();
