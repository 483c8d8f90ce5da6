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
#include "platform/large_table.h"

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

// Finds the entry of Paths that holds a node, by net, node and point, and holds the node's counts while
// a history is read. Gives the entry that a search of Paths from entry 0 would find, since no two
// entries share that triple.
//
// An open-addressing table: a slot per power of two, at most half of them used, the (net, node,
// point) key spread over the slots by Fibonacci hashing and a collision moving on to the next slot.
// A slot is 32 bytes, half a cache line: the node's key, its entry, and what a route adds to, the
// counts, the dates and the zone. Every node of every route is looked up and counted here, so a node
// costs a multiplication and, nearly always, one slot: one line of memory, also when the table of a
// history of many nodes is larger than the cache. Paths takes the counts from the slots
// (take_counts) once they are complete.
class NodeIndex {
 public:
  struct alignas(32) Slot {
    uint64_t key = 0;
    int32_t entry = NO_ENTRY;  // the entry of Paths; NO_ENTRY in a free slot
    int16_t zone = 0;          // the entry's zone: the first that is not 0 of those the node was met with
    uint32_t originated = 0;   // as in _path_stats
    uint32_t passed = 0;
    int32_t earliest = 0;
    int32_t latest = 0;
  };
  static_assert(sizeof(Slot) == 32);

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
  // them (an add can move the table).
  class Finder {
   public:
    // The slot of the node whose key() is `wanted`, or null.
    Slot* find(uint64_t wanted) const { return search(slots_, mask_, shift_, wanted); }

    // Asks the processor for the slot where the search for `wanted` begins, so that the searches for
    // the nodes of a route wait for memory together, not one after another, once the table is larger
    // than the cache.
    void prefetch(uint64_t wanted) const { __builtin_prefetch(slots_ + slot_of(wanted, shift_), 1); }

   private:
    friend class NodeIndex;
    Finder(Slot* slots, size_t mask, size_t shift) : slots_(slots), mask_(mask), shift_(shift) {}
    Slot* slots_;
    size_t mask_;
    size_t shift_;
  };

  Finder finder() {
    static Slot no_slots[2];  // the table while there is none: two free slots, never written
    return slots_.empty() ? Finder(no_slots, 1, 63) : Finder(slots_.data(), mask_, shift_);
  }

  // The entry of the node, or NO_ENTRY.
  int32_t find(const _node_addr& node) const {
    const Slot* slot = slots_.empty() ? nullptr : search(slots_.data(), mask_, shift_, key(node));
    return slot == nullptr ? NO_ENTRY : slot->entry;
  }

  // Records that `entry` holds the node (which has none yet), and gives its slot, the counts 0 and the
  // zone the node's. May throw std::bad_alloc, and leaves the index as it was when it does.
  Slot& add(const _node_addr& node, int32_t entry) {
    if (2 * (used_ + 1) > slots_.size()) rebuild(std::max<size_t>(MIN_SLOTS, 2 * slots_.size()));
    Slot slot;
    slot.key = key(node);
    slot.entry = entry;
    slot.zone = node.zone;
    ++used_;
    return place(slot);
  }

  void reserve(size_t count) {
    if (2 * count > slots_.size()) rebuild(std::bit_ceil(std::max<size_t>(MIN_SLOTS, 2 * count)));
  }

  // Calls `visit` with every slot that holds a node.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Slot& slot : slots_)
      if (slot.entry != NO_ENTRY) visit(slot);
  }

  // The counts, dates and zone of a slot, into the node's entry.
  static void take_counts(const Slot& slot, _path_stats& entry) {
    entry.addr.zone = slot.zone;
    entry.originated = slot.originated;
    entry.passed = slot.passed;
    entry.earliest = slot.earliest;
    entry.latest = slot.latest;
  }

 private:
  static constexpr size_t MIN_SLOTS = 64;
  static constexpr uint64_t FIBONACCI = 0x9E3779B97F4A7C15u;

  static size_t slot_of(uint64_t k, size_t shift) { return static_cast<size_t>((k * FIBONACCI) >> shift); }

  // The slot of `wanted` in a table of mask + 1 slots, or null.
  template <class S>
  static S* search(S* slots, size_t mask, size_t shift, uint64_t wanted) {
    for (size_t i = slot_of(wanted, shift);; i = (i + 1) & mask) {
      if (slots[i].entry == NO_ENTRY) return nullptr;
      if (slots[i].key == wanted) return slots + i;
    }
  }

  Slot& place(const Slot& slot) {
    size_t i = slot_of(slot.key, shift_);
    while (slots_[i].entry != NO_ENTRY) i = (i + 1) & mask_;
    slots_[i] = slot;
    return slots_[i];
  }

  // Spreads the slots over `count` slots (a power of two).
  void rebuild(size_t count) {
    Slots previous(count);  // allocated before anything changes
    previous.swap(slots_);              // slots_ is now the new, empty table
    mask_ = count - 1;
    shift_ = 64 - static_cast<size_t>(std::countr_zero(count));
    for (const Slot& slot : previous)
      if (slot.entry != NO_ENTRY) place(slot);
  }

  // Over many nodes the table is megabytes read at random: taken as huge pages where the system has them.
  using Slots = std::vector<Slot, platform::LargeTableAllocator<Slot>>;
  Slots slots_;
  size_t used_ = 0;
  size_t mask_ = 0;
  size_t shift_ = 64;
};

}  // namespace hopra
