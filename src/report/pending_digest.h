// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "base/digests.h"

// A content's digests, which may still be being computed on another
// thread. A carved file's hash (output/content_hash.h) is one, an input's
// another; the report only waits for them and prints them.
class pending_digest {
 public:
  virtual ~pending_digest() = default;
  // The digests, or false when none could be had. Waits for them.
  virtual bool digest(digest_values_t &out) = 0;
  // Whether digest() would not wait.
  virtual bool ready() const = 0;
};
