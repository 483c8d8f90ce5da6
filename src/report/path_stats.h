// The report's per-node statistics: the entries of Paths, linked as the route tree, and the index that
// finds an entry by its node.
//
// Paths holds one _path_stats per distinct node of the history, entry 0 the reporting node (the root of
// the tree). An entry is identified by net, node and point; the zone takes no part, so two addresses
// that differ only in their zone are one entry. Entries are only ever appended, so an index stays valid
// for the whole report. Each entry links to its first child and to its next sibling; children stand in
// the order in which the history first reached them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "message/node_addr.h"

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
// Every node of every route is looked up here, so a lookup is a multiplication and, nearly always,
// one or two slots read from a table that stays in the cache.
class NodeIndex {
  struct Slot {
    uint64_t key = 0;
    int32_t entry = NO_ENTRY;  // NO_ENTRY: the slot is free
  };

 public:
  // Lookups with the table's place and size held in locals: for a run of lookups with no add between
  // them (an add can move the table), such as the nodes of one route.
  class Finder {
   public:
    // The entry of the node, or NO_ENTRY.
    int32_t find(const _node_addr& node) const {
      const uint64_t wanted = key(node);
      for (size_t i = static_cast<size_t>((wanted * FIBONACCI) >> shift_);; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (slot.key == wanted || slot.entry == NO_ENTRY) return slot.entry;
      }
    }

   private:
    friend class NodeIndex;
    Finder(const Slot* slots, size_t mask, size_t shift) : slots_(slots), mask_(mask), shift_(shift) {}
    const Slot* slots_;
    size_t mask_;
    size_t shift_;
  };

  Finder finder() const {
    static const Slot no_slots[2];  // the table while there is none: two free slots
    return slots_.empty() ? Finder(no_slots, 1, 63) : Finder(slots_.data(), mask_, shift_);
  }

  // The entry of the node, or NO_ENTRY.
  int32_t find(const _node_addr& node) const { return finder().find(node); }

  // Records that `entry` holds the node (which has none yet). May throw std::bad_alloc, and leaves the
  // index as it was when it does.
  void add(const _node_addr& node, int32_t entry) {
    if (2 * (used_ + 1) > slots_.size()) rebuild(std::max<size_t>(MIN_SLOTS, 2 * slots_.size()));
    place(key(node), entry);
    ++used_;
  }

  void reserve(size_t count) {
    if (2 * count > slots_.size()) rebuild(std::bit_ceil(std::max<size_t>(MIN_SLOTS, 2 * count)));
  }

 private:
  static constexpr size_t MIN_SLOTS = 64;
  static constexpr uint64_t FIBONACCI = 0x9E3779B97F4A7C15u;

  static uint64_t key(const _node_addr& node) {
    return static_cast<uint64_t>(static_cast<uint16_t>(node.net)) << 32 |
           static_cast<uint64_t>(static_cast<uint16_t>(node.node)) << 16 |
           static_cast<uint64_t>(static_cast<uint16_t>(node.point));
  }
  size_t slot_of(uint64_t k) const { return static_cast<size_t>((k * FIBONACCI) >> shift_); }

  void place(uint64_t k, int32_t entry) {
    size_t i = slot_of(k);
    while (slots_[i].entry != NO_ENTRY) i = (i + 1) & mask_;
    slots_[i] = Slot{k, entry};
  }

  // Spreads the entries over `count` slots (a power of two).
  void rebuild(size_t count) {
    std::vector<Slot> previous(count);  // allocated before anything changes
    previous.swap(slots_);               // slots_ is now the new, empty table
    mask_ = count - 1;
    shift_ = 64 - static_cast<size_t>(std::countr_zero(count));
    for (const Slot& slot : previous)
      if (slot.entry != NO_ENTRY) place(slot.key, slot.entry);
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t mask_ = 0;
  size_t shift_ = 64;
};

}  // namespace hopra
