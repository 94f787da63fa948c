// SPDX-License-Identifier: BSD-2-Clause
#include "output/hash_worker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>

namespace {

constexpr std::size_t RING_BYTES = std::size_t{1} << 20;
constexpr std::size_t RING_PIECES = std::size_t{1} << 13;
constexpr std::size_t MAX_PIECE = std::size_t{64} << 10;
// The worker is woken for every few pieces, not each one: most pieces are
// small, and a wake-up costs more than hashing one. Anyone who waits for
// the worker wakes it first.
constexpr std::uint64_t PIECES_PER_WAKE = 16;

struct piece_t {
  const hash_contexts *target;
  std::uint64_t zeros;     // zero bytes to hash, when `length` is 0
  std::size_t at;          // where its bytes are in the ring
  std::size_t length;
  std::uint64_t ring_end;  // the ring's byte count once it is hashed
};

enum class mode : std::uint8_t { unknown, threaded, inline_only };

// One producer (the run) and one consumer (the worker). Pieces go into
// `pieces` in order, their bytes into `ring`; `queued` counts the pieces
// published, `done` those hashed, and `bytes_done` the ring's bytes that
// hashed pieces have given back. What each side writes is on cache lines
// of its own.
struct hash_ring_state {
  alignas(64) std::uint8_t ring[RING_BYTES];
  piece_t pieces[RING_PIECES];
  alignas(64) std::atomic<std::uint64_t> queued{0};
  alignas(64) std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> bytes_done{0};
  // The run's alone.
  alignas(64) std::uint64_t bytes_queued = 0;  // ring bytes used
  std::uint64_t announced = 0;  // pieces queued when the worker was last woken
  mode worker_mode = mode::unknown;
};
// It lives as long as the process, so that the worker never meets a
// destroyed object while the process exits: no destructor runs at exit.
static_assert(std::is_trivially_destructible_v<hash_ring_state>);
hash_ring_state shared;

const std::uint8_t zero_block[16384] = {};

void update(const hash_contexts *target, const void *bytes, std::size_t length) {
  for (std::size_t i = 0; i < target->count; ++i) EVP_DigestUpdate(target->ctx[i], bytes, length);
}

void update_zeros(const hash_contexts *target, std::uint64_t count) {
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zero_block));
    update(target, zero_block, n);
    count -= n;
  }
}

void work() {
  std::uint64_t next = 0;
  for (;;) {
    shared.queued.wait(next, std::memory_order_acquire);
    const std::uint64_t until = shared.queued.load(std::memory_order_acquire);
    for (; next < until; ++next) {
      const piece_t &p = shared.pieces[next % RING_PIECES];
      if (p.length != 0) update(p.target, shared.ring + p.at, p.length);
      else update_zeros(p.target, p.zeros);
      shared.bytes_done.store(p.ring_end, std::memory_order_release);
      shared.done.store(next + 1, std::memory_order_release);
      shared.done.notify_all();
    }
  }
}

void wait_for_all() { hash_wait(shared.queued.load(std::memory_order_relaxed)); }

// A worker only where a second processor can run it; exiting waits for the
// work queued, before the library's own clean-up (registered earlier, so
// run later) frees what the worker uses.
bool threaded() {
  if (shared.worker_mode == mode::unknown) {
    shared.worker_mode = mode::inline_only;
    if (std::thread::hardware_concurrency() > 1) {
      try {
        std::thread(work).detach();
        shared.worker_mode = mode::threaded;
        std::atexit(wait_for_all);
      } catch (const std::system_error &) {
      }
    }
  }
  return shared.worker_mode == mode::threaded;
}

void wake_worker() {
  shared.announced = shared.queued.load(std::memory_order_relaxed);
  shared.queued.notify_one();
}

// Waits until a piece of `length` ring bytes, starting at `first`, fits.
void wait_for_room(std::uint64_t first, std::size_t length) {
  for (bool woken = false;; woken = true) {
    const std::uint64_t d = shared.done.load(std::memory_order_acquire);
    const bool piece_room = shared.queued.load(std::memory_order_relaxed) - d < RING_PIECES;
    const bool byte_room = first + length - shared.bytes_done.load(std::memory_order_acquire) <= RING_BYTES;
    if (piece_room && byte_room) return;
    if (!woken) wake_worker();
    shared.done.wait(d, std::memory_order_acquire);
  }
}

hash_ticket publish(const hash_contexts *target, bytes_t bytes, std::uint64_t zeros) {
  std::size_t at = shared.bytes_queued % RING_BYTES;
  // A piece never wraps: the ring's end is skipped when it would.
  const std::size_t skipped = at + bytes.size() > RING_BYTES ? RING_BYTES - at : 0;
  wait_for_room(shared.bytes_queued, skipped + bytes.size());
  if (skipped != 0) at = 0;
  if (!bytes.empty()) std::memcpy(shared.ring + at, bytes.data(), bytes.size());
  shared.bytes_queued += skipped + bytes.size();
  const std::uint64_t n = shared.queued.load(std::memory_order_relaxed);
  shared.pieces[n % RING_PIECES] = {target, zeros, at, bytes.size(), shared.bytes_queued};
  shared.queued.store(n + 1, std::memory_order_release);
  if (n + 1 - shared.announced >= PIECES_PER_WAKE) wake_worker();
  return n + 1;
}

}  // namespace

hash_ticket hash_bytes(const hash_contexts *target, bytes_t bytes) {
  if (!threaded()) {
    update(target, bytes.data(), bytes.size());
    return 0;
  }
  hash_ticket ticket = 0;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), MAX_PIECE);
    ticket = publish(target, bytes.first(n), 0);
    bytes = bytes.subspan(n);
  }
  return ticket;
}

hash_ticket hash_zeros(const hash_contexts *target, std::uint64_t count) {
  if (count == 0) return 0;
  if (!threaded()) {
    update_zeros(target, count);
    return 0;
  }
  return publish(target, {}, count);
}

void hash_wait(hash_ticket ticket) {
  if (hash_done(ticket)) return;
  wake_worker();
  for (;;) {
    const std::uint64_t d = shared.done.load(std::memory_order_acquire);
    if (d >= ticket) return;
    shared.done.wait(d, std::memory_order_acquire);
  }
}

bool hash_done(hash_ticket ticket) { return shared.done.load(std::memory_order_acquire) >= ticket; }

void hash_in_place() {
  if (shared.worker_mode == mode::unknown) shared.worker_mode = mode::inline_only;
}
