// SPDX-License-Identifier: BSD-2-Clause
#include "base/retrying_stream.h"

#include <unistd.h>

#include <cerrno>

#include "base/write_all.h"

namespace {

ssize_t write_out(void *cookie, const char *bytes, std::size_t size) {
  auto *target = static_cast<retrying_target *>(cookie);
  // Either every byte went out, reported as the full size, or -1 marks the stream failed.
  if (write_all(target->fd, bytes, size)) return static_cast<ssize_t>(size);
  // Keeps the first failure's errno; later failures leave it.
  if (target->error == 0) target->error = errno;
  return -1;
}

int close_target(void *cookie) {
  auto *target = static_cast<retrying_target *>(cookie);
  // Closing the stream closes the descriptor only when the target owns it.
  return target->owns_fd ? ::close(target->fd) : 0;
}

}  // namespace

std::FILE *retrying_stream(retrying_target &target) {
  const cookie_io_functions_t io{nullptr, write_out, nullptr, close_target};
  return fopencookie(&target, "w", io);
}
