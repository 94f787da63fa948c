// SPDX-License-Identifier: BSD-2-Clause
#pragma once

// Where carved content goes and how its files are named, as the command
// line chose it: handed to output/ once, before the first transfer, and
// read from here by the units whose behaviour it changes.
struct output_settings_t {
  bool to_console = false;     // -c: counted blocks are printed, no file is made
  bool overwrite = false;      // -f: a file already at an output name is replaced
  bool with_filename = true;   // cleared by -E: names hold no requested file name
};

void output_configure(const output_settings_t &settings);
const output_settings_t &output_settings();
