// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends `bytes` to `out` as a JSON string, quotes included. Quotes,
// backslashes and control characters are escaped as JSON asks; bytes that
// are not part of valid UTF-8 are written as \udcXX, XX being the byte in
// hexadecimal (the surrogate-escape convention: such a string decodes back
// to the exact bytes, e.g. with Python's errors="surrogateescape").
void json_string(std::string &out, std::string_view bytes);

// Appends `"name":` to an object being written, after a comma unless the
// object was just opened.
void json_key(std::string &out, const char *name);

// Appends microseconds as seconds with six decimals ("1700000000.000250"),
// without a detour through floating point.
void json_seconds(std::string &out, std::int64_t us);
