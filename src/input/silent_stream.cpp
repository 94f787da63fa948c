// SPDX-License-Identifier: BSD-2-Clause
#include "input/silent_stream.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

struct silent_source {
  std::FILE *stream = nullptr;
  int fd = -1;
  void (*on_silence)() = nullptr;
  pthread_t owner{};
  std::atomic<bool> taken{false};
};

// One capture is read at a time through these: its own stream, and the
// pipe its decompression fills. Kept in static storage, so that a run that
// ends with a fatal error, its streams still open, leaves nothing behind.
silent_source sources[2];

silent_source *take_source() {
  for (silent_source &s : sources) {
    bool expected = false;
    if (s.taken.compare_exchange_strong(expected, true)) return &s;
  }
  return nullptr;
}

ssize_t read_when_ready(void *cookie, char *buffer, std::size_t size) {
  auto *source = static_cast<silent_source *>(cookie);
  for (;;) {
    pollfd wait{source->fd, POLLIN, 0};
    const int ready = poll(&wait, 1, SILENCE_WAKE_MS);
    if (ready < 0) return -1;
    if (ready > 0) return read(source->fd, buffer, size);
    if (pthread_equal(pthread_self(), source->owner)) source->on_silence();
  }
}

int close_source(void *cookie) {
  auto *source = static_cast<silent_source *>(cookie);
  const int closed = source->stream == stdin ? 0 : std::fclose(source->stream);
  source->taken.store(false);
  return closed;
}

}  // namespace

std::FILE *open_silent_stream(std::FILE *source, void (*on_silence)()) {
  silent_source *cookie = take_source();
  if (cookie == nullptr) {
    errno = EMFILE;
    return nullptr;
  }
  cookie->stream = source;
  cookie->fd = fileno(source);
  cookie->on_silence = on_silence;
  cookie->owner = pthread_self();
  const cookie_io_functions_t io{read_when_ready, nullptr, nullptr, close_source};
  std::FILE *stream = fopencookie(cookie, "r", io);
  if (stream == nullptr) cookie->taken.store(false);
  return stream;
}
