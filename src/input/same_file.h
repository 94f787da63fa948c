// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <span>
#include <string>
#include <vector>

// Whether writing to `path` would write over one of the `inputs` (capture
// paths, "-" for standard input): it is the same file (device and inode),
// or, when nothing is at `path` yet, the same path as an input.
bool names_an_input(const char *path, std::span<const char *const> inputs);

// The capture paths with each capture once: a later path naming a capture
// given before (the same path, or the same device and inode under another
// name) is warned of and left out, since its frames would otherwise reach
// every transfer twice.
std::vector<std::string> each_capture_once(const std::vector<std::string> &paths);
