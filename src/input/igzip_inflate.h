// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdio>

#include "input/plain_out.h"

// gzip inflated by ISA-L's igzip, which is loaded when the first gzip
// capture comes, as libarchive is. Where it is not installed (or the
// program was built without its header), gzip goes through libarchive.

// Whether igzip can be used; loads it the first time. Called by the
// reading thread before any decompressing thread starts.
bool igzip_available();

// Inflates every gzip member of `compressed` into `out`, until the stream
// ends or stops being gzip (data after the last member is ignored, as gzip
// does), or the reader goes away. A stream that fails to inflate or whose
// checksum is wrong ends where it fails, as with libarchive.
void igzip_decompress(std::FILE *compressed, const plain_out &out);
