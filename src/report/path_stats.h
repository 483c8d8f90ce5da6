// The report's per-node statistics: the entries of Paths, linked as the route tree, and the index that
// finds an entry by its node.
//
// Paths holds one _path_stats per distinct node of the history, entry 0 the reporting node (the root of
// the tree). An entry is identified as a node is (same_node: net, node and point), so two addresses
// that differ only in their zone are one entry. Entries are only ever appended, so an index stays valid
// for the whole report. Each entry links to its first child and to its next sibling; children stand in
// the order in which the history first reached them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "base/node_addr.h"

namespace hopra {

// No entry: the end of a child or sibling chain, the parent of the root.
inline constexpr int32_t NO_ENTRY = -1;

struct _path_stats {
  _node_addr addr;
  int32_t parent = NO_ENTRY;        // the current parent when the entry was added; never read
  int32_t first_child = NO_ENTRY;   // first entry added under this one
  int32_t next_sibling = NO_ENTRY;  // next entry added under the same parent
  uint32_t originated = 0;          // records whose route begins here
  uint32_t passed = 0;              // occurrences at any other place of a route
  int32_t earliest = 0;             // smallest date of the records counted here
  int32_t latest = 0;               // largest date of the records counted here
};

// Finds the entry of Paths that holds a node, by net, node and point. Gives the entry that a search of
// Paths from entry 0 would find, since no two entries share that triple.
//
// An open-addressing table: a slot per power of two, at most half of them used, the (net, node,
// point) key spread over the slots by Fibonacci hashing and a collision moving on to the next slot.
// A slot is one 64-bit word, the key in its upper 48 bits and the entry number + 1 in its low 16, so
// a lookup reads slots and no entry of Paths; 0 is a free slot. Entry numbers from 65534 on (a
// history of that many distinct nodes) are marked WIDE there and kept in an array beside the slots.
// Every node of every route is looked up here, so a lookup is a multiplication and, nearly always,
// one or two slots read from a table that stays in the cache.
class NodeIndex {
 public:
  // The key of a node: net, node and point, 16 bits each, in the order a node stands in the history
  // file after its zone, so that key_of_stored() of its 8 stored bytes read as a little-endian word
  // is the same key.
  static uint64_t key(const _node_addr& node) {
    return static_cast<uint64_t>(static_cast<uint16_t>(node.net)) |
           static_cast<uint64_t>(static_cast<uint16_t>(node.node)) << 16 |
           static_cast<uint64_t>(static_cast<uint16_t>(node.point)) << 32;
  }
  static uint64_t key_of_stored(uint64_t stored) { return stored >> 16; }

  // Lookups with the table's place and size held in locals: for a run of lookups with no add between
  // them (an add can move the table), such as the nodes of one route.
  class Finder {
   public:
    // The entry of the node whose key() is `wanted`, or NO_ENTRY.
    int32_t find(uint64_t wanted) const {
      for (size_t i = static_cast<size_t>((wanted * FIBONACCI) >> shift_);; i = (i + 1) & mask_) {
        const uint64_t slot = slots_[i];
        if (slot == 0) return NO_ENTRY;
        if ((slot >> TAG_BITS) == wanted) {
          const auto tag = static_cast<uint32_t>(slot & TAG_MASK);
          return tag != WIDE ? static_cast<int32_t>(tag) - 1 : wide_[i];
        }
      }
    }

    // Asks the processor for the slot where the search for `wanted` begins, so that the searches for
    // the nodes of a route wait for memory together, not one after another, once the table is larger
    // than the cache.
    void prefetch(uint64_t wanted) const { __builtin_prefetch(slots_ + ((wanted * FIBONACCI) >> shift_)); }

   private:
    friend class NodeIndex;
    Finder(const uint64_t* slots, const int32_t* wide, size_t mask, size_t shift)
        : slots_(slots), wide_(wide), mask_(mask), shift_(shift) {}
    const uint64_t* slots_;
    const int32_t* wide_;
    size_t mask_;
    size_t shift_;
  };

  Finder finder() const {
    static const uint64_t no_slots[2] = {};  // the table while there is none: two free slots
    return slots_.empty() ? Finder(no_slots, nullptr, 1, 63)
                          : Finder(slots_.data(), wide_.data(), mask_, shift_);
  }

  // The entry of the node, or NO_ENTRY.
  int32_t find(const _node_addr& node) const { return finder().find(key(node)); }

  // Records that `entry` holds the node (which has none yet). May throw std::bad_alloc, and leaves the
  // index as it was when it does.
  void add(const _node_addr& node, int32_t entry) {
    if (2 * (used_ + 1) > slots_.size()) {
      rebuild(std::max<size_t>(MIN_SLOTS, 2 * slots_.size()), !wide_.empty());
    } else if (entry + 1 >= static_cast<int32_t>(WIDE) && wide_.empty()) {
      rebuild(slots_.size(), true);
    }
    place(key(node), entry);
    ++used_;
  }

  void reserve(size_t count) {
    if (2 * count > slots_.size()) rebuild(std::bit_ceil(std::max<size_t>(MIN_SLOTS, 2 * count)), !wide_.empty());
  }

 private:
  static constexpr size_t MIN_SLOTS = 64;
  static constexpr uint64_t FIBONACCI = 0x9E3779B97F4A7C15u;
  static constexpr int TAG_BITS = 16;
  static constexpr uint64_t TAG_MASK = (uint64_t{1} << TAG_BITS) - 1;
  static constexpr uint32_t WIDE = TAG_MASK;  // the entry number is in wide_

  size_t slot_of(uint64_t k) const { return static_cast<size_t>((k * FIBONACCI) >> shift_); }

  void place(uint64_t k, int32_t entry) {
    size_t i = slot_of(k);
    while (slots_[i] != 0) i = (i + 1) & mask_;
    const auto tag = static_cast<uint64_t>(entry) + 1 < WIDE ? static_cast<uint64_t>(entry) + 1 : uint64_t{WIDE};
    slots_[i] = k << TAG_BITS | tag;
    if (tag == WIDE) wide_[i] = entry;
  }

  // Spreads the entries over `count` slots (a power of two), with the array of wide entry numbers
  // when `wide`.
  void rebuild(size_t count, bool wide) {
    std::vector<uint64_t> previous(count);  // allocated before anything changes
    std::vector<int32_t> previous_wide(wide ? count : 0);
    previous.swap(slots_);                  // slots_ is now the new, empty table
    previous_wide.swap(wide_);
    mask_ = count - 1;
    shift_ = 64 - static_cast<size_t>(std::countr_zero(count));
    for (size_t i = 0; i < previous.size(); ++i) {
      const uint64_t slot = previous[i];
      if (slot == 0) continue;
      const auto tag = static_cast<uint32_t>(slot & TAG_MASK);
      place(slot >> TAG_BITS, tag != WIDE ? static_cast<int32_t>(tag) - 1 : previous_wide[i]);
    }
  }

  std::vector<uint64_t> slots_;
  std::vector<int32_t> wide_;  // empty until an entry number needs it; then as many as slots_
  size_t used_ = 0;
  size_t mask_ = 0;
  size_t shift_ = 64;
};

}  // namespace hopra
