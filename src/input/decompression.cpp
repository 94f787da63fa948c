// SPDX-License-Identifier: BSD-2-Clause
#include "input/decompression.h"

#include <archive.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/write_all.h"
#include "input/igzip_inflate.h"
#include "input/loaded_library.h"
#include "input/plain_out.h"

namespace {

// What the thread hands on per write: large enough that the pipe, not the
// calls, sets the pace.
constexpr std::size_t CHUNK = 1 << 18;
// A larger pipe lets the two threads run apart for longer; the kernel may
// refuse it (it caps unprivileged pipes), and 64 KiB still works.
constexpr int PIPE_SIZE = 1 << 20;

// libarchive is loaded when the first compressed capture comes, not with
// the program: it brings libraries of tens of megabytes of address space
// (XML, Unicode tables) that a run on plain captures must not pay for.
struct archive_library {
  bool loaded = false;
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_filter_gzip) filter_gzip;
  decltype(&archive_read_support_filter_bzip2) filter_bzip2;
  decltype(&archive_read_support_filter_xz) filter_xz;
  decltype(&archive_read_support_filter_zstd) filter_zstd;
  decltype(&archive_read_support_filter_lz4) filter_lz4;
  decltype(&archive_read_support_format_raw) format_raw;
  decltype(&archive_read_open_FILE) open_file;
  decltype(&archive_read_next_header) next_header;
  decltype(&archive_read_data) read_data;
};

archive_library load_archive_library() {
  archive_library l;
  void *so = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
  if (so == nullptr) return l;
  l.loaded = find_function(so, "archive_read_new", l.read_new) && find_function(so, "archive_read_free", l.read_free) &&
             find_function(so, "archive_read_support_filter_gzip", l.filter_gzip) &&
             find_function(so, "archive_read_support_filter_bzip2", l.filter_bzip2) &&
             find_function(so, "archive_read_support_filter_xz", l.filter_xz) &&
             find_function(so, "archive_read_support_filter_zstd", l.filter_zstd) &&
             find_function(so, "archive_read_support_filter_lz4", l.filter_lz4) &&
             find_function(so, "archive_read_support_format_raw", l.format_raw) &&
             find_function(so, "archive_read_open_FILE", l.open_file) && find_function(so, "archive_read_next_header", l.next_header) &&
             find_function(so, "archive_read_data", l.read_data);
  return l;
}

// Loaded once, by the reading thread, before any decompressing thread uses it.
const archive_library &lib() {
  static const archive_library loaded = load_archive_library();
  return loaded;
}

struct archive_closer {
  void operator()(archive *a) const { lib().read_free(a); }
};
using archive_handle = std::unique_ptr<archive, archive_closer>;

// Every compression in its raw form: no archive format, one stream of bytes.
archive_handle reader_for(std::FILE *compressed) {
  const archive_library &l = lib();
  archive_handle a(l.read_new());
  if (!a) return a;
  l.filter_gzip(a.get());
  l.filter_bzip2(a.get());
  l.filter_xz(a.get());
  l.filter_zstd(a.get());
  l.filter_lz4(a.get());
  l.format_raw(a.get());
  archive_entry *entry = nullptr;
  if (l.open_file(a.get(), compressed) != ARCHIVE_OK || l.next_header(a.get(), &entry) != ARCHIVE_OK) a.reset();
  return a;
}

// Live input goes through a pipe, whose end the reader can wait on for
// silence (silent_stream.h): the thread hands on a chunk at a time.
struct pipe_out {
  int fd;
  std::unique_ptr<std::uint8_t[]> chunk{new std::uint8_t[CHUNK]};

  static std::uint8_t *room(void *self, std::size_t &size) {
    size = CHUNK;
    return static_cast<pipe_out *>(self)->chunk.get();
  }
  static bool hand_on(void *self, std::size_t size) {
    const auto &p = *static_cast<pipe_out *>(self);
    return write_all(p.fd, p.chunk.get(), size);
  }
};

// A capture file is read from the decoder's own buffers: the thread decodes
// into a slot of a ring, and the reader copies out of it, with no pipe
// between (two copies and two system calls a chunk, which cost a fifth of
// the run), and the thread waits only when every slot is full. Slots small
// enough to be read back while still in the cache measured best.
struct ring {
  static constexpr std::size_t SLOTS = 8;
  static constexpr std::size_t SLOT = 1 << 18;
  std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[SLOTS * SLOT]};
  std::size_t filled[SLOTS] = {};
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t head = 0;    // slots handed on
  std::uint64_t tail = 0;    // slots read out
  std::size_t read_at = 0;   // within the slot at `tail`
  bool ended = false;        // the decoder is done
  bool reader_gone = false;  // the reader closed its stream

  std::uint8_t *slot(std::uint64_t n) { return bytes.get() + (n % SLOTS) * SLOT; }

  static std::uint8_t *room(void *self, std::size_t &size) {
    auto &r = *static_cast<ring *>(self);
    std::unique_lock<std::mutex> held(r.lock);
    r.changed.wait(held, [&] { return r.head - r.tail < SLOTS || r.reader_gone; });
    if (r.reader_gone) return nullptr;
    size = SLOT;
    return r.slot(r.head);
  }
  static bool hand_on(void *self, std::size_t size) {
    auto &r = *static_cast<ring *>(self);
    const std::lock_guard<std::mutex> held(r.lock);
    r.filled[r.head % SLOTS] = size;
    ++r.head;
    r.changed.notify_all();
    return !r.reader_gone;
  }
  void end() {
    const std::lock_guard<std::mutex> held(lock);
    ended = true;
    changed.notify_all();
  }
};

// The reader's side of the ring, as a stream. The slot being read is the
// reader's alone: the decoder fills only the others.
ssize_t read_ring(void *cookie, char *buffer, std::size_t size) {
  ring &r = **static_cast<std::shared_ptr<ring> *>(cookie);
  std::unique_lock<std::mutex> held(r.lock);
  r.changed.wait(held, [&] { return r.tail != r.head || r.ended; });
  if (r.tail == r.head) return 0;
  const std::size_t at = r.read_at;
  const std::size_t n = std::min(size, r.filled[r.tail % ring::SLOTS] - at);
  const std::uint8_t *from = r.slot(r.tail) + at;
  held.unlock();
  std::memcpy(buffer, from, n);
  held.lock();
  r.read_at += n;
  if (r.read_at == r.filled[r.tail % ring::SLOTS]) {
    r.read_at = 0;
    ++r.tail;
    r.changed.notify_all();
  }
  return static_cast<ssize_t>(n);
}

int close_ring(void *cookie) {
  auto *held_ring = static_cast<std::shared_ptr<ring> *>(cookie);
  {
    const std::lock_guard<std::mutex> held((*held_ring)->lock);
    (*held_ring)->reader_gone = true;
    (*held_ring)->changed.notify_all();
  }
  delete held_ring;
  return 0;
}

void decode(std::FILE *compressed, const plain_out &out, bool igzip) {
  if (igzip) {
    igzip_decompress(compressed, out);
  } else if (archive_handle a = reader_for(compressed)) {
    for (;;) {
      std::size_t room = 0;
      std::uint8_t *plain = out.room(out.self, room);
      if (plain == nullptr) break;
      const la_ssize_t got = lib().read_data(a.get(), plain, room);
      if (got <= 0 || !out.hand_on(out.self, static_cast<std::size_t>(got))) break;
    }
  }
  if (compressed != stdin) std::fclose(compressed);
}

void decode_into_pipe(std::FILE *compressed, int fd, bool igzip) {
  pipe_out out{fd};
  decode(compressed, {&out, pipe_out::room, pipe_out::hand_on}, igzip);
  close(fd);
}

void decode_into_ring(std::FILE *compressed, std::shared_ptr<ring> r, bool igzip) {
  decode(compressed, {r.get(), ring::room, ring::hand_on}, igzip);
  r->end();
}

// The thread takes no signal: the stop signals must reach the reading
// thread (whose blocked read they end), and a reader gone away must show
// as EPIPE rather than end the process.
template <class... Arguments>
std::thread start_without_signals(Arguments &&...arguments) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread worker;
  try {
    worker = std::thread(std::forward<Arguments>(arguments)...);
  } catch (const std::system_error &) {
    errno = EAGAIN;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return worker;
}

std::FILE *through_pipe(std::FILE *compressed, bool igzip) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  fcntl(ends[1], F_SETPIPE_SZ, PIPE_SIZE);
  std::FILE *reader = fdopen(ends[0], "rb");
  if (reader == nullptr) {
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  std::thread worker = start_without_signals(decode_into_pipe, compressed, ends[1], igzip);
  if (!worker.joinable()) {
    std::fclose(reader);
    close(ends[1]);
    return nullptr;
  }
  // Nothing waits for it: it ends by itself once the stream or the reader
  // does.
  worker.detach();
  return reader;
}

std::FILE *through_ring(std::FILE *compressed, bool igzip) {
  std::shared_ptr<ring> r;
  try {
    r = std::make_shared<ring>();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
  auto *cookie = new std::shared_ptr<ring>(r);
  const cookie_io_functions_t io{read_ring, nullptr, nullptr, close_ring};
  std::FILE *reader = fopencookie(cookie, "rb", io);
  if (reader == nullptr) {
    delete cookie;
    return nullptr;
  }
  std::thread worker = start_without_signals(decode_into_ring, compressed, r, igzip);
  if (!worker.joinable()) {
    std::fclose(reader);
    return nullptr;
  }
  worker.detach();
  return reader;
}

}  // namespace

std::FILE *open_decompressed(std::FILE *compressed, compression kind, bool live) {
  const bool igzip = kind == compression::gzip && igzip_available();
  if (!igzip && !lib().loaded) {
    errno = ELIBACC;
    return nullptr;
  }
  return live ? through_pipe(compressed, igzip) : through_ring(compressed, igzip);
}
