// The routes of a history met before, each by its bytes as the file holds them, with the records that
// took it again after its first walk.
//
// A sysop's history holds the same few routes many times over: the messages of a node come the same
// way while the feeds stay as they are. A record whose route was walked before changes no entry and
// no link of the tree, and its walk would end at the same entry; what it adds, one to each of the
// route's nodes and its date to their dates, can be added for all such records at once, after the last
// record. RouteMemo holds the routes for that: their bytes, the entry their walk ended at, and the
// number and dates of the records that took them again. Its routes and its table take at most `limit`
// bytes (the room reserved ahead for the routes' bytes at most as much again); a route met when it is
// full is walked every time, as is every route when the memory for it can't be had.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "report/path_stats.h"

namespace hopra {

class RouteMemo {
 public:
  // A route kept: found by its hash in the table, where it is kept itself, so that a record's lookup
  // reads one slot and the route's bytes.
  struct alignas(32) Known {
    uint64_t hash = 0;
    uint32_t offset = 0;            // of its bytes in the memo
    int32_t count = -1;             // its nodes as the file holds them; -1 in a free slot
    int32_t last_entry = NO_ENTRY;  // where its walk ended (the current parent after it); NO_ENTRY: none
    uint32_t repeats = 0;           // records that took it after its first walk
    int32_t earliest = 0;           // their dates, while repeats > 0
    int32_t latest = 0;

    void repeat(int32_t date) {
      earliest = repeats == 0 ? date : std::min(earliest, date);
      latest = repeats == 0 ? date : std::max(latest, date);
      ++repeats;
    }
  };
  static_assert(sizeof(Known) == 32);
  static constexpr uint32_t NONE = ~uint32_t{0};
  static constexpr size_t NODE_BYTES = 8;  // a node as the file holds it

  explicit RouteMemo(size_t limit) : limit_(limit) {}

  static uint64_t hash(const unsigned char* nodes, int count) {
    uint64_t h = static_cast<uint64_t>(count);
    for (int i = 0; i < count; ++i) {
      uint64_t word;
      std::memcpy(&word, nodes + NODE_BYTES * static_cast<size_t>(i), sizeof word);
      h = (h ^ word) * MIX;
    }
    return h ^ (h >> 29);
  }

  // The route of these bytes, or null.
  Known* find(uint64_t hash, const unsigned char* nodes, int count) {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(hash);; i = (i + 1) & mask_) {
      Known& known = slots_[i];
      if (known.count < 0) return nullptr;
      if (known.hash == hash && known.count == count &&
          (count == 0 || std::memcmp(bytes_.data() + known.offset, nodes, NODE_BYTES * static_cast<size_t>(count)) == 0))
        return &known;
    }
  }

  // Asks the processor for the slot where the search for `hash` begins.
  void prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(slots_.data() + slot_of(hash));
  }

  // Keeps the route, which find() doesn't know, and gives its number for at(), valid until the next
  // add; NONE when the memo is full or the memory can't be had (the memo is then as it was).
  uint32_t add(uint64_t hash, const unsigned char* nodes, int count) {
    const size_t size = NODE_BYTES * static_cast<size_t>(count);
    const size_t slots = 2 * (used_ + 1) > slots_.size() ? std::max<size_t>(64, 2 * slots_.size()) : slots_.size();
    if (bytes_.size() + size + sizeof(Known) * slots > limit_) {
      full_ = true;
      return NONE;
    }
    try {
      if (bytes_.size() + size > bytes_.capacity()) bytes_.reserve(std::max(bytes_.size() + size, 2 * bytes_.capacity()));
      if (slots != slots_.size()) rebuild(slots);
    } catch (const std::bad_alloc&) {
      full_ = true;
      return NONE;
    }
    Known known;
    known.hash = hash;
    known.offset = static_cast<uint32_t>(bytes_.size());
    known.count = count;
    bytes_.insert(bytes_.end(), nodes, nodes + size);
    ++used_;
    return static_cast<uint32_t>(place(known));
  }

  Known& at(uint32_t number) { return slots_[number]; }

  // Whether a route has been refused for want of room.
  bool full() const { return full_; }

  // Calls `visit(known, bytes)` with every route kept.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Known& known : slots_)
      if (known.count >= 0) visit(known, bytes_.data() + known.offset);
  }

 private:
  static constexpr uint64_t MIX = 0x9E3779B97F4A7C15u;

  size_t slot_of(uint64_t hash) const { return static_cast<size_t>((hash * MIX) >> shift_); }

  size_t place(const Known& known) {
    size_t i = slot_of(known.hash);
    while (slots_[i].count >= 0) i = (i + 1) & mask_;
    slots_[i] = known;
    return i;
  }

  // Spreads the routes over `count` slots (a power of two).
  void rebuild(size_t count) {
    std::vector<Known> previous(count);  // allocated before anything changes
    previous.swap(slots_);
    mask_ = count - 1;
    shift_ = 64 - static_cast<size_t>(std::countr_zero(count));
    for (const Known& known : previous)
      if (known.count >= 0) place(known);
  }

  size_t limit_;
  bool full_ = false;
  std::vector<Known> slots_;
  std::vector<unsigned char> bytes_;
  size_t used_ = 0;
  size_t mask_ = 0;
  size_t shift_ = 64;
};

}  // namespace hopra
