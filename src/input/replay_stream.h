// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdio>

// A stream that can be read once (a pipe, standard input) read twice at its
// start: `look` reads `source` from its place through a stream of its own,
// and the stream returned gives the bytes `look` read again, then the rest
// of `source`. So a capture can be looked at before the reader meant for it
// is chosen.
//
// Both streams are unbuffered: each read asks `source` for what the reader
// asked, and never waits for more, so live input is not held back. What
// `look` reads is kept up to REPLAY_KEPT_MAX bytes; past that it reads an
// end.
//
// `looked` is what `look` returned. The returned stream owns `source` and
// closes it (standard input excepted). Null with errno set when the streams
// cannot be made; `source` is then still the caller's.

#include <cstddef>

inline constexpr std::size_t REPLAY_KEPT_MAX = 8u << 20;

std::FILE *look_then_replay(std::FILE *source, bool (*look)(std::FILE *), bool &looked);
