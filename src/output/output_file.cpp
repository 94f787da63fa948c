// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// O_NONBLOCK: with -f the name may stand for a FIFO, whose open would wait
// for a reader forever; with it the open fails at once (or succeeds and is
// refused below as not a regular file). It changes nothing for a regular
// file.
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int REOPEN_FLAGS = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t FILE_PERMISSIONS = 0600;
// Descriptors left for standard streams, the capture and libraries.
constexpr rlim_t RESERVED_DESCRIPTORS = 32;
constexpr rlim_t MIN_OPEN_FILES = 4;
constexpr rlim_t MAX_OPEN_FILES = 1 << 16;

bool nothing_to_flush(output_file_t &) { return true; }
void no_buffer_to_drop(output_file_t &) {}

// The output files of the run: where they go, how many there are, and the
// clock sweep over the descriptors they hold. This sweep bounds descriptors
// (the process's limit); the write buffers' sweep (write_buffer_pool.cpp)
// bounds their memory (the budget). Both are needed, with clocks of their
// own: a parked file may keep a buffer with staged blocks, and a file with
// a descriptor may have no buffer, so neither resource's use tells the
// other's.
struct files_state {
  // Where output files go: the current directory, or the folder of -o.
  // Names never hold a "/", so nothing is made outside it.
  int folder = AT_FDCWD;
  std::size_t name_limit = 0;  // the folder's longest name, once asked for
  std::size_t created = 0;
  std::size_t open = 0;        // created and not closed yet
  // Files holding a descriptor; null entries are free places.
  std::vector<output_file_t *> holders;
  std::vector<std::uint32_t> free_places;
  std::size_t hand = 0;         // the place in `holders` the sweep looked at last
  rlim_t descriptors = 0;       // held by output files
  rlim_t descriptor_limit = 0;  // 0 until the first file is opened
  // Until the first buffer is made no file has one to write out or give back.
  output_buffer_hooks buffer_hooks{nothing_to_flush, no_buffer_to_drop};
};
files_state files;

rlim_t compute_open_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return MIN_OPEN_FILES;
  if (limit.rlim_cur < limit.rlim_max) {
    // Use what the hard limit allows; it costs nothing until used.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? MAX_OPEN_FILES + RESERVED_DESCRIPTORS
                                                      : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? MAX_OPEN_FILES : limit.rlim_cur;
  usable = usable > RESERVED_DESCRIPTORS * 2 ? usable - RESERVED_DESCRIPTORS : usable / 2;
  if (usable < MIN_OPEN_FILES) usable = MIN_OPEN_FILES;
  return usable > MAX_OPEN_FILES ? MAX_OPEN_FILES : usable;
}

// A file gives its descriptor back: what counted in its buffer goes out
// first. The buffer stays, with the blocks staged in it.
void release_descriptor(output_file_t &file) {
  if (!files.buffer_hooks.flush(file)) output_keep_error(file, errno);
  files.holders[file.descriptor_slot] = nullptr;
  files.free_places.push_back(file.descriptor_slot);
  ::close(file.fd);
  file.fd = -1;
  --files.descriptors;
}

// Parks one file: the first the sweep finds not written since it last
// passed. Only called while some file holds a descriptor.
void park_one() {
  for (;;) {
    files.hand = files.hand + 1 < files.holders.size() ? files.hand + 1 : 0;
    output_file_t *file = files.holders[files.hand];
    if (file == nullptr) continue;
    if (file->recently_written) {
      file->recently_written = false;
      continue;
    }
    release_descriptor(*file);
    return;
  }
}

// Makes room for one more descriptor.
void make_descriptor_room() {
  if (files.descriptor_limit == 0) files.descriptor_limit = compute_open_limit();
  while (files.descriptors >= files.descriptor_limit && files.descriptors > 0) park_one();
}

void adopt_descriptor(output_file_t &file, int fd) {
  file.fd = fd;
  file.recently_written = true;
  ++files.descriptors;
  if (files.free_places.empty()) {
    file.descriptor_slot = static_cast<std::uint32_t>(files.holders.size());
    files.holders.push_back(&file);
  } else {
    file.descriptor_slot = files.free_places.back();
    files.free_places.pop_back();
    files.holders[file.descriptor_slot] = &file;
  }
}

int open_retrying(const char *name, int flags) {
  int fd = ::openat(files.folder, name, flags, FILE_PERMISSIONS);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && files.descriptors > 0) {
    // Something else holds descriptors too: give one of ours back and retry.
    park_one();
    fd = ::openat(files.folder, name, flags, FILE_PERMISSIONS);
  }
  return fd;
}

// Reopens a parked file under its creation name, refusing whatever now
// stands there if it is not the file created.
int reopen(const output_file_t &file) {
  if (!file.created) {
    errno = EBADF;
    return -1;
  }
  const int fd = open_retrying(file.created->name.get(), REOPEN_FLAGS);
  if (fd < 0) return -1;
  struct stat info{};
  if (fstat(fd, &info) != 0 || info.st_dev != file.created->device || info.st_ino != file.created->inode) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

}  // namespace

bool output_use_folder(const char *path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  files.folder = fd;
  return true;
}

bool output_create(output_file_t &file, const char *name, bool replace) {
  const std::size_t size = std::strlen(name) + 1;
  std::unique_ptr<created_file_t> kept(new (std::nothrow) created_file_t);
  if (kept) kept->name.reset(new (std::nothrow) char[size]);
  if (!kept || !kept->name) {
    errno = ENOMEM;
    return false;
  }
  std::memcpy(kept->name.get(), name, size);
  make_descriptor_room();
  const int fd = open_retrying(name, CREATE_FLAGS | (replace ? O_TRUNC : O_EXCL));
  if (fd < 0) return false;
  // Only a regular file is written: with -f an existing FIFO or device of
  // the name is opened, not replaced.
  struct stat info{};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  adopt_descriptor(file, fd);
  file.size_unsettled = 0;
  kept->device = info.st_dev;
  kept->inode = info.st_ino;
  file.created = std::move(kept);
  file.exists = 1;
  file.write_failed = 0;
  ++files.created;
  ++files.open;
  return true;
}

bool output_name_taken(const char *name) {
  struct stat info{};
  return ::fstatat(files.folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool output_ready(output_file_t &file) {
  if (file.fd >= 0) {
    file.recently_written = true;
    return true;
  }
  make_descriptor_room();
  const int fd = reopen(file);
  if (fd < 0) return false;
  adopt_descriptor(file, fd);
  return true;
}

bool output_set_size(output_file_t &file, std::uint64_t size) {
  const int fd = file.fd >= 0 ? file.fd : reopen(file);
  if (fd < 0) return false;
  const bool done = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  const int saved = errno;
  if (fd != file.fd) ::close(fd);
  errno = saved;
  return done;
}

std::size_t output_files_created() { return files.created; }

std::size_t output_files_open() { return files.open; }

void output_keep_error(output_file_t &file, int error) {
  if (!file.created || file.write_failed) return;
  file.created->write_error = error;
  file.write_failed = 1;
}

std::size_t output_name_limit() {
  if (files.name_limit == 0) {
    const long got = files.folder == AT_FDCWD ? ::pathconf(".", _PC_NAME_MAX) : ::fpathconf(files.folder, _PC_NAME_MAX);
    files.name_limit = got > 0 ? static_cast<std::size_t>(got) : NAME_MAX;
  }
  return files.name_limit;
}

void output_use_buffer_hooks(output_buffer_hooks hooks) { files.buffer_hooks = hooks; }

void output_close(output_file_t &file) {
  files.buffer_hooks.drop(file);
  if (file.fd >= 0) release_descriptor(file);
  if (file.exists) --files.open;
  file.created.reset();
  file.exists = 0;
  file.write_failed = 0;
}
