// SPDX-License-Identifier: BSD-2-Clause
#include "input/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/log.h"

namespace {

// For "-", the descriptor of standard input is examined, so a redirected file compares by its
// device and inode.
bool stat_input(const char *input, struct stat &info) {
  if (std::strcmp(input, "-") == 0) return fstat(STDIN_FILENO, &info) == 0;
  return stat(input, &info) == 0;
}

}  // namespace

bool names_an_input(const char *path, std::span<const char *const> inputs) {
  struct stat target{};
  const bool exists = stat(path, &target) == 0;
  for (const char *input : inputs) {
    // With nothing at `path` there is no inode to compare, so only the exact string counts: "./a"
    // and "a" differ.
    if (!exists) {
      if (std::strcmp(path, input) == 0) return true;
      continue;
    }
    struct stat info{};
    // An input that cannot be examined never matches a path that exists.
    if (stat_input(input, info) && info.st_dev == target.st_dev && info.st_ino == target.st_ino) return true;
  }
  return false;
}

std::vector<std::string> each_capture_once(const std::vector<std::string> &paths) {
  struct seen_capture {
    const std::string *path;
    bool stated;
    struct stat info;
  };
  std::vector<seen_capture> seen;
  std::vector<std::string> once;
  for (const std::string &path : paths) {
    seen_capture here{&path, false, {}};
    here.stated = stat_input(path.c_str(), here.info);
    bool again = false;
    for (const seen_capture &before : seen) {
      const bool same_file = here.stated && before.stated && here.info.st_dev == before.info.st_dev &&
                             here.info.st_ino == before.info.st_ino;
      // Names are also compared, so a path that cannot be examined still counts as given again
      // when repeated.
      if (same_file || *before.path == path) again = true;
      if (again) break;
    }
    // The first occurrence is kept and the order is preserved: ["a", "b", "a"] gives ["a", "b"].
    if (again) {
      log_warning("capture given twice: %s; read once", path.c_str());
      continue;
    }
    seen.push_back(here);
    once.push_back(path);
  }
  return once;
}
