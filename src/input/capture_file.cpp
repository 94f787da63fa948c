// SPDX-License-Identifier: BSD-2-Clause
#include "input/capture_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "input/compression.h"
#include "input/decompression.h"
#include "input/pcapng_reader.h"
#include "input/replay_stream.h"
#include "input/silent_stream.h"

namespace {

// Standard input's buffer, the one capture buffer in static storage: a
// thread that decompresses standard input may read it after the capture's
// handle is gone, so it is never freed.
char stdin_buffer[CAPTURE_BUFFER];

// The first bytes of a regular file, read where they are without moving.
compression compression_of_file(std::FILE *stream) {
  std::uint8_t prefix[COMPRESSION_MAGIC_LEN];
  const ssize_t n = pread(fileno(stream), prefix, sizeof prefix, 0);
  return n > 0 ? compression_of(prefix, static_cast<std::size_t>(n)) : compression::none;
}

// The first `size` bytes of any stream, a pipe included, put back once
// seen: glibc takes back what was just read from its buffer. Says how many
// there were.
std::size_t peek(std::FILE *stream, std::uint8_t *prefix, std::size_t size) {
  std::size_t n = 0;
  int c;
  while (n < size && (c = getc_unlocked(stream)) != EOF) prefix[n++] = static_cast<std::uint8_t>(c);
  for (std::size_t i = n; i > 0; --i) ungetc(prefix[i - 1], stream);
  clearerr(stream);
  return n;
}

compression compression_of_stream(std::FILE *stream) {
  std::uint8_t prefix[COMPRESSION_MAGIC_LEN];
  return compression_of(prefix, peek(stream, prefix, sizeof prefix));
}

bool is_regular(std::FILE *stream) {
  struct stat info{};
  return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

void set_buffer(std::FILE *stream, char *buffer) {
  std::setvbuf(stream, buffer, _IOFBF, CAPTURE_BUFFER);
  // Only one thread reads the stream: libpcap's two reads a frame need not
  // take its lock, a locked instruction that waits for every pending store.
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
}

void close_keeping_errno(std::FILE *stream) {
  const int error = errno;
  if (stream != stdin) std::fclose(stream);
  errno = error;
}

// Input that may fall silent, read so that `on_silence` runs while it is
// (silent_stream.h); as it is without a hook, or should that stream not be
// had (the capture is then read as before, silence counted by its frames).
std::FILE *waiting_stream(std::FILE *stream, void (*on_silence)()) {
  if (on_silence == nullptr) return stream;
  std::FILE *silent = open_silent_stream(stream, on_silence);
  return silent != nullptr ? silent : stream;
}

// The stream libpcap is to read: `stream` itself, or the pipe its
// decompression fills. Null with errno set when that cannot start, and
// `stream` then closed (standard input excepted).
std::FILE *plain_stream(std::FILE *stream, capture_file &capture, void (*on_silence)(), tap_point tapped) {
  const bool from_stdin = stream == stdin;
  const bool live = capture.live = !is_regular(stream);
  // The capture's own buffer, for whichever stream the main thread reads
  // (freed with the capture).
  const auto own_buffer = [&capture] {
    capture.buffer.reset(new char[CAPTURE_BUFFER]);
    return capture.buffer.get();
  };
  if (live) stream = waiting_stream(stream, on_silence);
  compression kind;
  if (from_stdin) {
    // Read through stdin_buffer, never freed.
    set_buffer(stream, stdin_buffer);
    kind = compression_of_stream(stream);
    if (!live && kind == compression::none) capture.file_read = stream;
  } else if (!live) {
    kind = compression_of_file(stream);
    // Its bytes are read through the tap: by libpcap here, or by the
    // thread that decompresses them. The file itself is then never read
    // through its own buffer, and its position is what was read.
    std::FILE *raw = stream;
    if (tapped.tap != nullptr) {
      stream = open_tapped_stream(raw, *tapped.tap, tapped.input, kind != compression::none);
      if (stream == nullptr) {
        close_keeping_errno(raw);
        return nullptr;
      }
    }
    if (kind == compression::none) {
      set_buffer(stream, own_buffer());
      capture.file_read = raw;
    }
  } else {
    // A named pipe: stdio's own buffer, which goes with the stream.
    kind = compression_of_stream(stream);
  }
  if (kind == compression::none) return stream;
  std::FILE *decompressed = open_decompressed(stream, kind, live);
  if (decompressed == nullptr) {
    close_keeping_errno(stream);
    return nullptr;
  }
  if (live) decompressed = waiting_stream(decompressed, on_silence);
  set_buffer(decompressed, own_buffer());
  return decompressed;
}

// Whether the stream starts as pcapng does; the bytes are put back.
bool starts_pcapng(std::FILE *stream) {
  std::uint8_t prefix[4];
  return is_pcapng(prefix, peek(stream, prefix, sizeof prefix));
}

}  // namespace

capture_file open_capture_file(const char *path, char *errbuf, void (*on_silence)(), tap_point tapped) {
  capture_file capture;
  const bool from_stdin = std::strcmp(path, "-") == 0;
  std::FILE *stream = from_stdin ? stdin : std::fopen(path, "rb");
  std::FILE *plain = stream == nullptr ? nullptr : plain_stream(stream, capture, on_silence, tapped);
  if (plain == nullptr) {
    std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s", path, std::strerror(errno));
    return capture;
  }
  // Standard input cannot be opened again, whatever it is.
  if ((capture.live || from_stdin) && starts_pcapng(plain)) {
    bool differs = false;
    std::FILE *replay = look_then_replay(plain, differs_in_link_type, differs);
    if (replay == nullptr) {
      std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s", path, std::strerror(errno));
      if (plain != stdin) std::fclose(plain);
      return capture;
    }
    plain = replay;
    if (differs) {
      capture.blocks = std::make_unique<block_capture>(plain);
      return capture;
    }
  }
  capture.handle.reset(pcap_fopen_offline(plain, errbuf));
  // On success the handle owns the stream (and never closes standard
  // input).
  if (!capture.handle && plain != stdin) std::fclose(plain);
  return capture;
}

bool resume_capture_file(const char *path, capture_file &capture, std::uint64_t frames_read) {
  // Standard input and pipes cannot be read again.
  if (capture.live || std::strcmp(path, "-") == 0) return false;
  capture.handle.reset();
  std::FILE *stream = std::fopen(path, "rb");
  std::FILE *plain = stream == nullptr ? nullptr : plain_stream(stream, capture, nullptr, {});
  if (plain == nullptr || !starts_pcapng(plain)) {
    if (plain != nullptr) std::fclose(plain);
    return false;
  }
  capture.blocks = resume_by_blocks(plain, frames_read);
  return capture.blocks != nullptr;
}
