// SPDX-License-Identifier: BSD-2-Clause
#include "input/tapped_stream.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "input/capture_loop.h"

namespace {

// `fd` is read directly, past the buffer of `stream`, which is why that buffer must hold nothing.
struct tapped_source {
  std::FILE *stream;
  int fd;
  const input_tap *tap;
  std::uint32_t input;
  bool at_end = false;
};

ssize_t tapped_read(void *cookie, char *buffer, std::size_t size) {
  auto *source = static_cast<tapped_source *>(cookie);
  // The tap is told only of bytes actually read, each once, in file order.
  const ssize_t n = read(source->fd, buffer, size);
  if (n > 0) source->tap->bytes(source->input, buffer, static_cast<std::size_t>(n));
  // Only a real end sets `at_end`. An error (-1) leaves it false, so the tap is told the file was
  // not whole.
  if (n == 0) source->at_end = true;
  return n;
}

// Reads what is left, for the tap alone.
void read_the_rest(tapped_source &source) {
  // The chunk is 256 KiB. If it cannot be allocated, the rest goes unread and the tap hears the
  // file was not whole.
  constexpr std::size_t CHUNK = 1 << 18;
  const std::unique_ptr<char[]> chunk(new (std::nothrow) char[CHUNK]);
  if (!chunk) return;
  while (tapped_read(&source, chunk.get(), CHUNK) > 0) {
    // A stop is checked between chunks, so a large remainder cannot hold it up for long.
    if (stop_requested()) return;
  }
}

int tapped_close(void *cookie) {
  auto *source = static_cast<tapped_source *>(cookie);
  // The rest is read before `closes`, so `at_end` tells whether the tap saw every byte.
  if (!source->at_end && !stop_requested()) read_the_rest(*source);
  source->tap->closes(source->input, source->at_end);
  const int closed = std::fclose(source->stream);
  delete source;
  return closed;
}

}  // namespace

std::FILE *open_tapped_stream(std::FILE *source, const input_tap &tap, std::uint32_t input, bool elsewhere) {
  // With nothrow allocation nothing sets errno, so ENOMEM is stored here.
  auto *cookie = new (std::nothrow) tapped_source{source, fileno(source), &tap, input};
  if (cookie == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  const cookie_io_functions_t io{tapped_read, nullptr, nullptr, tapped_close};
  std::FILE *stream = fopencookie(cookie, "rb", io);
  // On failure the tap has not been told `opens`, and `source` stays open for the caller.
  if (stream == nullptr) {
    delete cookie;
    return nullptr;
  }
  // `opens` comes only once the stream exists, so each one is matched by the `closes` in
  // tapped_close.
  tap.opens(input, elsewhere);
  return stream;
}
