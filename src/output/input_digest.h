// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <atomic>
#include <cstdint>

#include "base/bytes.h"
#include "output/hash_worker.h"
#include "report/pending_digest.h"

// The SHA-256 of a capture file as it is read from the disk. Bytes read on
// the run's thread go to the hashing thread as a carved file's do
// (hash_worker.h), so that hashing the input costs the run a copy; bytes
// read on another thread (the one that decompresses the file) are hashed
// there, where the decompression already takes longer.
class input_digest final : public pending_digest {
 public:
  input_digest();
  // Frees the context: only once nothing feeds it any more.
  ~input_digest() override;
  input_digest(const input_digest &) = delete;
  input_digest &operator=(const input_digest &) = delete;

  // The file is opened: `elsewhere` when another thread will read it.
  void opens(bool elsewhere);
  void add(bytes_t bytes);
  // The file is closed; `whole`: all of it was read.
  void closes(bool whole);

  // Whether it was closed (the thread that read it has let go of it).
  bool closed() const { return state_.load(std::memory_order_acquire) != state::reading; }
  // Returns once it is closed.
  void wait_closed() const { state_.wait(state::reading, std::memory_order_acquire); }
  // The bytes read so far.
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_acquire); }
  // The digest once closed, when the file was read whole. Waits for the
  // closing.
  bool digest(digest_values_t &out) override;
  bool ready() const override { return closed() && hash_done(last_); }

 private:
  enum class state : int { reading, whole, partly };
  hash_contexts contexts_;
  bool elsewhere_ = false;
  hash_ticket last_ = 0;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<state> state_{state::reading};
  bool finalised_ = false;
};
