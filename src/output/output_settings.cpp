// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_settings.h"

namespace {

// Holds the run's choices: output_configure copies them in, and output_settings hands them out by
// reference.
output_settings_t settings;

}  // namespace

void output_configure(const output_settings_t &chosen) { settings = chosen; }

const output_settings_t &output_settings() { return settings; }
