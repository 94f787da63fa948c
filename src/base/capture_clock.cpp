// SPDX-License-Identifier: BSD-2-Clause
#include "base/capture_clock.h"

#include <cstdio>
#include <ctime>

#include "base/microseconds.h"

std::int64_t capture_now_us = 0;
std::int64_t capture_latest_us = 0;

time_text rfc3339(std::int64_t us) {
  time_text t;
  std::int64_t seconds = us / MICROSECONDS_PER_SECOND;
  std::int64_t micros = us % MICROSECONDS_PER_SECOND;
  // Floor rather than truncate, so the fraction stays in 0..999999: -1 us gives micros -1, then
  // 999999 with seconds -1, printed as 1969-12-31T23:59:59.999999Z.
  if (micros < 0) micros += MICROSECONDS_PER_SECOND, --seconds;
  const auto when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // A time gmtime_r cannot convert prints from a zeroed tm instead of unset fields.
  if (gmtime_r(&when, &parts) == nullptr) parts = std::tm{};
  std::snprintf(t.text, sizeof t.text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(micros));
  return t;
}
