// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdio>

#include "input/compression.h"

// Decompresses `compressed` (gzip, bzip2, xz, zstd or lz4, whichever it
// is; `kind` as its first bytes tell) on a thread of its own and returns
// the plain capture as a stream, or null with errno set: for `live` input
// the read end of a pipe (which can be waited on), otherwise a stream read
// straight out of the decoder's buffers. A
// compressed capture is then read at the pace of the slower of the two:
// decompressing, or reading the plain capture. gzip is inflated by ISA-L's
// igzip where that library is installed (about a third faster than zlib),
// by libarchive otherwise.
//
// The thread owns `compressed` from then on and closes it (standard input
// excepted) once the stream ends, fails, or the reader closes its end. A
// stream that cannot be decompressed ends where it fails, so the reader
// sees a truncated capture. On failure `compressed` stays the caller's.
std::FILE *open_decompressed(std::FILE *compressed, compression kind, bool live);
