// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>

// Writes every byte to `fd`, going on after a signal interrupts a write
// (EINTR) and after a short one. False, with errno set, when a write fails;
// a write that takes nothing fails with ENOSPC, for that is all the room
// there was.
bool write_all(int fd, const void *bytes, std::size_t size);

// The same at `offset` in the file, leaving its position alone.
bool write_all_at(int fd, const void *bytes, std::size_t size, std::uint64_t offset);
