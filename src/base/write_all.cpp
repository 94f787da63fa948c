// SPDX-License-Identifier: BSD-2-Clause
#include "base/write_all.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace {

// `write` takes the bytes left and how many were written before them.
template <typename Write>
bool write_loop(const void *bytes, std::size_t size, Write write) {
  const auto *p = static_cast<const char *>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(p + done, size - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // After a short write of 3 of 10 bytes, the next call gets p+3 and 7.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_all(int fd, const void *bytes, std::size_t size) {
  // done is ignored: write moves the file position itself.
  return write_loop(bytes, size, [fd](const char *p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

bool write_all_at(int fd, const void *bytes, std::size_t size, std::uint64_t offset) {
  return write_loop(bytes, size, [fd, offset](const char *p, std::size_t n, std::size_t done) {
    // pwrite leaves the position unmoved, so each call adds what is done: after 4 of 10 bytes at
    // offset 100, the rest goes at 104.
    return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
  });
}
