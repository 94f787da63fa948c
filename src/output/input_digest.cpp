// SPDX-License-Identifier: BSD-2-Clause
#include "output/input_digest.h"

#include <openssl/evp.h>

#include "base/log.h"
#include "output/content_hash.h"

// Feeds one SHA-256 context with the file's bytes, either directly (when another thread reads the
// file) or through the hashing worker, keeping the last ticket. Closing the file stores whole or
// partly and wakes the waiters. digest waits for the close and for the last ticket, then finalises
// only once, so a second call returns false.
input_digest::input_digest() {
  contexts_.ctx[0] = EVP_MD_CTX_new();
  contexts_.count = 1;
  if (!digest_init(contexts_.ctx[0], digest_kind::sha256)) log_error(3, "failed to set up sha256");
}

input_digest::~input_digest() {
  // Queued pieces still point at the context, so it is freed only after the last of them is
  // hashed.
  hash_wait(last_);
  EVP_MD_CTX_free(contexts_.ctx[0]);
}

void input_digest::opens(bool elsewhere) { elsewhere_ = elsewhere; }

void input_digest::add(bytes_t bytes) {
  if (elsewhere_) {
    EVP_DigestUpdate(contexts_.ctx[0], bytes.data(), bytes.size());
  } else if (const hash_ticket ticket = hash_bytes(&contexts_, bytes); ticket != 0) {
    last_ = ticket;
  }
  bytes_.fetch_add(bytes.size(), std::memory_order_release);
}

void input_digest::closes(bool whole) {
  state_.store(whole ? state::whole : state::partly, std::memory_order_release);
  state_.notify_all();
}

bool input_digest::digest(digest_values_t &out) {
  state_.wait(state::reading, std::memory_order_acquire);
  if (state_.load(std::memory_order_acquire) != state::whole || finalised_) return false;
  hash_wait(last_);
  finalised_ = true;
  static constexpr digest_kind SHA256[] = {digest_kind::sha256};
  return digest_final(contexts_, SHA256, out);
}
