// SPDX-License-Identifier: BSD-2-Clause
#include "run/input_digests.h"

#include <new>
#include <vector>

#include "base/log.h"

namespace {

// Made on the run's thread as each file opens, and never freed: the thread
// that decompresses a file may still be reading it while the process exits.
std::vector<input_digest *> *digests = nullptr;

void opens(std::uint32_t input, bool elsewhere) {
  input_digest *&d = (*digests)[input];
  if (d == nullptr) d = new (std::nothrow) input_digest;
  if (d == nullptr) log_error(3, "failed to set up sha256");
  d->opens(elsewhere);
}

void bytes(std::uint32_t input, const void *data, std::size_t size) {
  (*digests)[input]->add({static_cast<const std::uint8_t *>(data), size});
}

void closes(std::uint32_t input, bool whole) { (*digests)[input]->closes(whole); }

constexpr input_tap TAP{opens, bytes, closes};

}  // namespace

const input_tap *input_digests_tap(std::size_t count) {
  digests = new std::vector<input_digest *>(count, nullptr);
  return &TAP;
}

input_digest *input_digest_of(std::size_t i) {
  return digests != nullptr && i < digests->size() ? (*digests)[i] : nullptr;
}
