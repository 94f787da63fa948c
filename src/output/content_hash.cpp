// SPDX-License-Identifier: BSD-2-Clause
#include "output/content_hash.h"

#include <openssl/evp.h>

#include "base/log.h"
#include "output/hash_worker.h"

namespace {

// Hashing zeros costs time even where the file costs no disk: a hostile
// capture could claim holes of terabytes. Past this much, no hash.
constexpr std::uint64_t MAX_HASHED_ZEROS = std::uint64_t{256} << 20;

// A kind outside the switch falls back to SHA-256.
const EVP_MD *algorithm(digest_kind kind) {
  switch (kind) {
    case digest_kind::md5: return EVP_md5();
    case digest_kind::sha1: return EVP_sha1();
    case digest_kind::sha256: return EVP_sha256();
  }
  return EVP_sha256();
}

}  // namespace

bool digest_init(evp_md_ctx_st *ctx, digest_kind kind) {
  return ctx != nullptr && EVP_DigestInit_ex(ctx, algorithm(kind), nullptr) == 1;
}

bool digest_final(const hash_contexts &contexts, const digest_kind *kinds, digest_values_t &out) {
  for (std::size_t i = 0; i < contexts.count; ++i) {
    const digest_kind kind = kinds[i];
    unsigned length = 0;
    auto &value = out.value[static_cast<int>(kind)];
    // Each value goes in the slot of its kind, and its bit is set only when the length is the
    // kind's full size. The first failure stops the loop, leaving bits of earlier kinds set.
    if (EVP_DigestFinal_ex(contexts.ctx[i], value.data(), &length) != 1 || length != digest_size(kind)) return false;
    out.present |= digest_bit(kind);
  }
  return true;
}

content_hash::content_hash(unsigned kinds) {
  for (int k = 0; k < DIGEST_KINDS; ++k) {
    const auto kind = static_cast<digest_kind>(k);
    if ((kinds & digest_bit(kind)) == 0) continue;
    evp_md_ctx_st *ctx = EVP_MD_CTX_new();
    // The contexts are packed in order of kind, so `kinds_` records which kind each one serves. A
    // context whose set-up fails still takes its slot.
    kinds_[contexts_.count] = kind;
    contexts_.ctx[contexts_.count++] = ctx;
    if (!digest_init(ctx, kind)) log_error(3, "failed to set up %s", digest_name(kind));
  }
}

// The contexts are freed only once the work queued for them is done.
content_hash::~content_hash() {
  // The worker may still be updating these contexts, so they are freed only after the last queued
  // work is done.
  hash_wait(last_);
  for (std::size_t i = 0; i < contexts_.count; ++i) EVP_MD_CTX_free(contexts_.ctx[i]);
}

void content_hash::queued(hash_ticket ticket) {
  // A ticket of 0 means the work was done inline, so the earlier ticket remains the one to wait
  // for.
  if (ticket != 0) last_ = ticket;
}

bool content_hash::add_zeros(std::uint64_t count) {
  // The count covers every hole of this hash. Two holes of 200 MiB total 400 MiB, which is past
  // the 256 MiB limit, so the second fails.
  zeros_ += count;
  if (zeros_ > MAX_HASHED_ZEROS) return false;
  queued(hash_zeros(&contexts_, count));
  return true;
}

void content_hash::add(std::uint64_t offset, bytes_t bytes) {
  if (spoilt_) return;
  // Bytes at or after `position_` extend the content. With `position_` at 100, ten bytes at 150
  // hash 50 zeros, then the bytes, leaving `position_` at 160. An earlier offset spoils the hash
  // for good.
  if (offset < position_ || !add_zeros(offset - position_)) {
    spoilt_ = true;
    return;
  }
  queued(hash_bytes(&contexts_, bytes));
  position_ = offset + bytes.size();
}

void content_hash::extend(std::uint64_t size) {
  // The content never shrinks: a size at or below `position_` adds nothing.
  if (spoilt_ || size <= position_) return;
  if (!add_zeros(size - position_)) spoilt_ = true;
  position_ = size;
}

bool content_hash::digest(digest_values_t &out) {
  if (spoilt_) return false;
  hash_wait(last_);
  // Finalised contexts cannot be fed again, so any later add or digest is refused.
  spoilt_ = true;  // finalised: a second digest would be wrong
  return digest_final(contexts_, kinds_, out);
}
