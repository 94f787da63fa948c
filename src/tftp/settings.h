// SPDX-License-Identifier: BSD-2-Clause
#pragma once

// What tftp/ takes from the command line, handed in once before the first
// frame: the option globals are not read again on each transfer.
struct tftp_settings_t {
  // A report or verdicts are wanted: each transfer keeps its story.
  bool stories = false;
  // -c: content goes to standard output, and no file is made.
  bool console = false;
};

void tftp_set_up(const tftp_settings_t &settings);

// The settings handed in (all off until then).
const tftp_settings_t &tftp_settings();
