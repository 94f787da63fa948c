// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

// Every time in the run is a count of microseconds since the epoch, in 64
// bits: a capture's timestamps and the clocks alike.
inline constexpr std::int64_t MICROSECONDS_PER_SECOND = 1000000;

// A capture header's time.
inline std::int64_t microseconds(const timeval &t) {
  return static_cast<std::int64_t>(t.tv_sec) * MICROSECONDS_PER_SECOND + t.tv_usec;
}

// A clock's time, its nanoseconds cut to microseconds.
inline std::int64_t microseconds(const timespec &t) {
  return static_cast<std::int64_t>(t.tv_sec) * MICROSECONDS_PER_SECOND + t.tv_nsec / 1000;
}
