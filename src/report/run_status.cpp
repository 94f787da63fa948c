// SPDX-License-Identifier: BSD-2-Clause
#include "report/run_status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/standard_output.h"

namespace {

// The outputs that failed, and how standard output did.
struct run_status_state {
  // Counts each failure told here, including standard output's own, which is counted once however
  // often it is found.
  unsigned long failures = 0;
  bool stdout_failed = false;
  // Set only while stdout_failed is still false, since both callers below stop once it is set, so
  // later errors never overwrite it.
  int stdout_error = 0;  // errno of its first failure
};
run_status_state status;

}  // namespace

void run_count_failure() { ++status.failures; }

unsigned long run_failures() { return status.failures; }

namespace {

void tell_stdout_failure(const char *what, int error) {
  status.stdout_failed = true;
  status.stdout_error = error;
  ++status.failures;
  // A broken pipe is an error naming standard output whatever `what` says; any other error is a
  // warning naming `what`.
  if (error == EPIPE) log_error(0, "unable to write standard output: %s", std::strerror(error));
  else log_warning("unable to write %s: %s", what, std::strerror(error));
}

}  // namespace

bool run_stdout_ok(const char *what) {
  if (status.stdout_failed) return false;
  if (!std::ferror(stdout)) return true;
  const int error = stdout_write_error();
  // Prefers the error recorded for the stream's writes, then the current errno, then EIO, so the
  // recorded code is never 0.
  tell_stdout_failure(what, error != 0 ? error : errno != 0 ? errno : EIO);
  return false;
}

bool run_stdout_closed() {
  if (!stdout_closed()) return false;
  // A closed output is told as EPIPE only the first time; later calls still return true without
  // counting again.
  if (!status.stdout_failed) tell_stdout_failure("standard output", EPIPE);
  return true;
}

int run_stdout_error() { return status.stdout_error; }
