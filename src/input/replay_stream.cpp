// SPDX-License-Identifier: BSD-2-Clause
#include "input/replay_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Both cookie streams share this state; look_close leaves it alone, and only replay_close frees
// it. `kept` grows only while looking, and `at` only while replaying.
struct replay_state {
  std::FILE *source;
  std::vector<std::uint8_t> kept;
  std::size_t at = 0;  // of `kept`, given again so far
};

// Reads `source` into `into`, without waiting for more than it asks: -1 on
// an error with nothing read (its flag cleared, so that a later end reads
// as one).
ssize_t read_source(std::FILE *source, char *into, std::size_t size) {
  // Bytes read before an error still count as a success. Clearing the flag lets the next call
  // report the failure, or a later end, on its own.
  const std::size_t got = std::fread(into, 1, size, source);
  if (!std::ferror(source)) return static_cast<ssize_t>(got);
  std::clearerr(source);
  return got > 0 ? static_cast<ssize_t>(got) : -1;
}

ssize_t look_read(void *cookie, char *into, std::size_t size) {
  replay_state &state = *static_cast<replay_state *>(cookie);
  // Once REPLAY_KEPT_MAX bytes are kept, `look` reads an end. A request is cut to the room left:
  // with 100 bytes of room, a 4096-byte read asks the source for 100.
  if (state.kept.size() >= REPLAY_KEPT_MAX) return 0;
  size = std::min(size, REPLAY_KEPT_MAX - state.kept.size());
  const ssize_t got = read_source(state.source, into, size);
  if (got > 0) state.kept.insert(state.kept.end(), into, into + got);
  return got;
}

ssize_t replay_read(void *cookie, char *into, std::size_t size) {
  replay_state &state = *static_cast<replay_state *>(cookie);
  // Kept bytes are given before any fresh ones, and one call never mixes the two. At the boundary
  // it returns short, and the next call goes to the source.
  if (state.at < state.kept.size()) {
    const std::size_t n = std::min(size, state.kept.size() - state.at);
    std::memcpy(into, state.kept.data() + state.at, n);
    state.at += n;
    if (state.at == state.kept.size()) {
      // Assigning an empty vector releases the kept bytes as soon as all have been given again.
      state.kept = {};
      state.at = 0;
    }
    return static_cast<ssize_t>(n);
  }
  return read_source(state.source, into, size);
}

// The source and the state stay open here, since the replay stream still needs both.
int look_close(void *) { return 0; }

int replay_close(void *cookie) {
  auto *state = static_cast<replay_state *>(cookie);
  const int closed = state->source == stdin ? 0 : std::fclose(state->source);
  delete state;
  return closed;
}

// Without a buffer, each reader call reaches the cookie function with its own size, so no read
// asks the source for more than the reader asked.
std::FILE *unbuffered(void *cookie, cookie_read_function_t *read, cookie_close_function_t *close) {
  std::FILE *stream = fopencookie(cookie, "rb", {read, nullptr, nullptr, close});
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace

std::FILE *look_then_replay(std::FILE *source, bool (*look)(std::FILE *), bool &looked) {
  auto *state = new replay_state{source, {}, 0};
  std::FILE *replay = unbuffered(state, replay_read, replay_close);
  std::FILE *looking = replay == nullptr ? nullptr : unbuffered(state, look_read, look_close);
  if (looking == nullptr) {
    // The closing below may change errno, so the first error is saved and restored.
    const int error = errno;
    // Closing the replay would close the source: the state goes alone.
    if (replay != nullptr) {
      // Making the source look like standard input keeps replay_close from closing it, so it stays
      // the caller's. The state is still freed.
      state->source = stdin;
      std::fclose(replay);
    } else {
      delete state;
    }
    errno = error;
    return nullptr;
  }
  // Every byte `look` took is in `kept` by now, so the replay stream starts at its first byte.
  looked = look(looking);
  std::fclose(looking);
  return replay;
}
