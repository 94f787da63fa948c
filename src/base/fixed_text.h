// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A copy of wire text kept after its datagram is gone, in storage of its own
// so that a table of them is one allocation: at most N bytes, the rest cut
// off. Bytes are kept as they came; whoever prints them escapes them.
template <std::size_t N>
class fixed_text {
  static_assert(N <= 0xffff);

 public:
  void assign(std::string_view raw) {
    size_ = static_cast<std::uint16_t>(raw.size() < N ? raw.size() : N);
    if (size_ != 0) std::memcpy(bytes_, raw.data(), size_);
  }
  std::string_view view() const { return {bytes_, size_}; }
  bool empty() const { return size_ == 0; }

 private:
  std::uint16_t size_ = 0;
  char bytes_[N];
};
