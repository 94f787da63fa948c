// SPDX-License-Identifier: BSD-2-Clause
// The bounded map against a plain model: a std::map of the keys and a list
// in the order they were last written, the oldest dropped past capacity.

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>

#include "base/bounded_map.h"

namespace {

TEST(BoundedMap, MatchesModelUnderRandomWrites) {
  constexpr std::size_t CAPACITY = 64;
  bounded_map<std::uint32_t, CAPACITY> map;
  std::map<std::uint64_t, std::uint32_t> model;
  std::list<std::uint64_t> order;  // oldest first
  std::mt19937_64 random(7);
  for (std::uint32_t step = 0; step < 50000; ++step) {
    // Few distinct keys, so that rewrites and evictions both happen, and
    // keys with the same low bits, so that index runs wrap and collide.
    const std::uint64_t key = (random() % 200) << (step % 2 ? 40 : 0);
    if (random() % 3 == 0) {
      const auto it = model.find(key);
      const std::uint32_t *found = map.find(key);
      ASSERT_EQ(found != nullptr, it != model.end()) << step;
      if (found) {
        ASSERT_EQ(*found, it->second);
      }
      continue;
    }
    map.write(key) = step;
    if (model.count(key)) order.remove(key);
    model[key] = step;
    order.push_back(key);
    if (order.size() > CAPACITY) {
      model.erase(order.front());
      order.pop_front();
    }
    ASSERT_EQ(map.size(), model.size()) << step;
  }
  for (const auto &[key, value] : model) ASSERT_EQ(*map.find(key), value);
  map.clear();
  EXPECT_EQ(map.find(order.back()), nullptr);
}

}  // namespace
