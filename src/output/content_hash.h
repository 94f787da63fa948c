// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/digests.h"
#include "output/hash_worker.h"
#include "report/pending_digest.h"

// The digests (those --hash chose) of a file's content as it is written:
// blocks in file order, the holes between them as zeros. Fed from the
// bytes in hand as they are written, never by reading a file back; the
// hashing itself may be done on another thread (hash_worker.h), every
// digest in the same pass over the bytes.
class content_hash final : public pending_digest {
 public:
  explicit content_hash(unsigned kinds = digests_chosen);
  ~content_hash() override;
  content_hash(const content_hash &) = delete;
  content_hash &operator=(const content_hash &) = delete;

  // Adds `bytes` found at `offset`, zeros first up to it. A block before
  // the bytes already hashed, or holes too large to hash, spoil the hash.
  void add(std::uint64_t offset, bytes_t bytes);
  // The content ends at `size`, zeros up to it.
  void extend(std::uint64_t size);
  // The digests, or false when they were spoilt. Waits for the hashing
  // queued.
  bool digest(digest_values_t &out) override;
  // Whether digest() would not wait.
  bool ready() const override { return hash_done(last_); }

 private:
  bool add_zeros(std::uint64_t count);
  void queued(hash_ticket ticket);

  hash_contexts contexts_;
  digest_kind kinds_[DIGEST_KINDS] = {};  // the kind of each context
  std::uint64_t position_ = 0;
  std::uint64_t zeros_ = 0;
  bool spoilt_ = false;
  hash_ticket last_ = 0;  // the last work queued for the contexts
};

// Sets up `ctx` for `kind`; false when the library cannot.
bool digest_init(evp_md_ctx_st *ctx, digest_kind kind);
// Finalises the contexts of `kinds` into `out`; false when one fails.
bool digest_final(const hash_contexts &contexts, const digest_kind *kinds, digest_values_t &out);
