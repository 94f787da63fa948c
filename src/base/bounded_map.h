// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A map from 64-bit keys to values that holds at most CAPACITY of them: a
// new key past that evicts the key written longest ago. For facts learned
// from a capture (one per client, one per pending exchange) that must not
// grow with it. Finding and writing cost O(1): the entries are linked in
// the order they were last written, and an open-addressed index, twice
// their number (so at most half full), points at them. Nothing is allocated
// until the first key is written.
//
// Invariants: every used entry has exactly one index slot naming it, found
// by probing forward from its key's home slot with no empty slot between;
// the used entries form one list from the oldest write to the newest, the
// others one list of free entries.
template <class Value, std::size_t CAPACITY>
class bounded_map {
  static_assert(CAPACITY != 0 && (CAPACITY & (CAPACITY - 1)) == 0, "a power of two");
  static_assert(CAPACITY < 0x40000000);

 public:
  // The value under `key`, or null.
  Value *find(std::uint64_t key) {
    const std::size_t slot = slot_of(key);
    return slot == NOT_FOUND ? nullptr : &entries_[index_[slot]].value;
  }
  const Value *find(std::uint64_t key) const { return const_cast<bounded_map *>(this)->find(key); }

  // The entry for `key`, reset to a fresh Value and made the newest; the
  // oldest is evicted first when the map is full.
  Value &write(std::uint64_t key) {
    if (!entries_) allocate();
    std::int32_t at;
    if (const std::size_t slot = slot_of(key); slot != NOT_FOUND) {
      at = index_[slot];
      unlink(at);
    } else {
      if (size_ == CAPACITY) evict_oldest();
      at = free_;
      free_ = entries_[at].next;
      entries_[at].key = key;
      place(at);
      ++size_;
    }
    link_newest(at);
    entries_[at].value = Value{};
    return entries_[at].value;
  }

  std::size_t size() const { return size_; }
  static constexpr std::size_t capacity() { return CAPACITY; }

  void clear() {
    entries_.reset();
    index_.reset();
    size_ = 0;
  }

 private:
  struct entry {
    std::uint64_t key = 0;
    std::int32_t prev = NONE;  // toward the oldest
    std::int32_t next = NONE;  // toward the newest; the next free entry
    Value value{};
  };
  static constexpr std::size_t SLOTS = 2 * CAPACITY;
  static constexpr std::size_t MASK = SLOTS - 1;
  static constexpr std::int32_t NONE = -1;
  static constexpr std::size_t NOT_FOUND = SLOTS;

  static std::size_t home(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & MASK;
  }

  void allocate() {
    entries_ = std::make_unique<entry[]>(CAPACITY);
    index_ = std::make_unique<std::int32_t[]>(SLOTS);
    for (std::size_t i = 0; i < SLOTS; ++i) index_[i] = NONE;
    for (std::size_t i = 0; i < CAPACITY; ++i) entries_[i].next = i + 1 < CAPACITY ? static_cast<std::int32_t>(i + 1) : NONE;
    free_ = 0;
    oldest_ = newest_ = NONE;
  }

  // The index slot naming `key`, or NOT_FOUND.
  std::size_t slot_of(std::uint64_t key) const {
    if (!index_) return NOT_FOUND;
    for (std::size_t i = home(key);; i = (i + 1) & MASK) {
      if (index_[i] == NONE) return NOT_FOUND;
      if (entries_[index_[i]].key == key) return i;
    }
  }

  void place(std::int32_t at) {
    std::size_t i = home(entries_[at].key);
    while (index_[i] != NONE) i = (i + 1) & MASK;
    index_[i] = at;
  }

  void unlink(std::int32_t at) {
    entry &e = entries_[at];
    (e.prev == NONE ? oldest_ : entries_[e.prev].next) = e.next;
    (e.next == NONE ? newest_ : entries_[e.next].prev) = e.prev;
  }

  void link_newest(std::int32_t at) {
    entries_[at].prev = newest_;
    entries_[at].next = NONE;
    (newest_ == NONE ? oldest_ : entries_[newest_].next) = at;
    newest_ = at;
  }

  void evict_oldest() {
    const std::int32_t at = oldest_;
    unindex(slot_of(entries_[at].key));
    unlink(at);
    entries_[at].next = free_;
    free_ = at;
    --size_;
  }

  // Empties index slot `i` and closes the gap: each later slot of the run
  // whose home allows it moves back.
  void unindex(std::size_t i) {
    for (;;) {
      index_[i] = NONE;
      std::size_t j = i;
      for (;;) {
        j = (j + 1) & MASK;
        if (index_[j] == NONE) return;
        const std::size_t h = home(entries_[index_[j]].key);
        const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
        if (!stays) break;
      }
      index_[i] = index_[j];
      i = j;
    }
  }

  std::unique_ptr<entry[]> entries_;
  std::unique_ptr<std::int32_t[]> index_;
  std::int32_t free_ = NONE;
  std::int32_t oldest_ = NONE;
  std::int32_t newest_ = NONE;
  std::size_t size_ = 0;
};
