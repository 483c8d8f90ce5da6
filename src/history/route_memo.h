// The routes of a history met before, each by its bytes as the file holds them, with what a reader of
// the history keeps of each; and the lookup of a history's records in them as they are read.
//
// A sysop's history holds the same few routes many times over: the messages of a node come the same
// way while the feeds stay as they are. A reader that adds the same for every record of one route
// (REPORT's tree, the audit's links) changes nothing on the second walk of a route but its counts and
// dates, and can count the records that took a route again all at once, after the last record.
// RouteMemo holds the routes for that: their bytes and a `Value` of the reader's (the records that
// took the route again, their dates, whatever the reader needs to count them). Its routes and its
// table take at most `limit` bytes (the room reserved ahead for the routes' bytes at most as much
// again); a route met when it is full is walked every time, as is every route when the memory for it
// can't be had.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "history/history_file.h"

namespace hopra {

// What a memo of a history's routes may take: the routes of a sysop's area fit many times over.
inline constexpr size_t ROUTE_MEMO_LIMIT = size_t{2} << 20;

template <class Value>
class RouteMemo {
 public:
  // A route kept: found by its hash in the table, where it is kept itself, so that a record's lookup
  // reads one slot and the route's bytes.
  struct alignas(32) Known {
    uint64_t hash = 0;
    uint32_t offset = 0;  // of its bytes in the memo
    int32_t count = -1;   // its nodes as the file holds them; -1 in a free slot
    Value value{};
  };
  static constexpr uint32_t NONE = ~uint32_t{0};
  static constexpr size_t NODE_BYTES = NODE_ADDR_SIZE;  // a node as the file holds it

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

  // Keeps the route, which find() doesn't know, its value as a Value is made, and gives its number
  // for at(), valid until the next add; NONE when the memo is full or the memory can't be had (the
  // memo is then as it was).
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

// The records of a history looked up in a memo in the order read_records gives them. The hash of a
// record's route is taken once: while a record is worked on, the next record's route is hashed where
// it lies in the read block and its slot in the memo asked of the memory. Once the memo is full, the
// records of every round of ROUND are looked up in it only while at least HITS of them found their
// route there in the round before: a history of more routes than the memo holds goes back to the walk
// of every record after a few rounds.
template <class Value>
class RouteLookup {
 public:
  using Memo = RouteMemo<Value>;
  static constexpr uint32_t ROUND = 4'096;
  static constexpr uint32_t HITS = ROUND / 2;

  RouteLookup(Memo& memo, const HistoryInput& history) : memo_(memo), history_(history) {}

  // The route of `record`, of its first `count` nodes (0 to 50), in the memo; null when it isn't
  // there, or the memo is no longer looked in.
  typename Memo::Known* find(const PathRecBytes& record, int count) {
    if (!in_use_) return nullptr;
    hash_ = record.nodes == next_nodes_ ? next_hash_ : Memo::hash(record.nodes, count);
    int16_t next_count = 0;
    next_nodes_ = next_record_nodes(history_, next_count);
    if (next_nodes_ != nullptr) {
      next_hash_ = Memo::hash(next_nodes_, next_count);
      memo_.prefetch(next_hash_);
    }
    typename Memo::Known* const known = memo_.find(hash_, record.nodes, count);
    if (memo_.full()) {
      found_ += known != nullptr ? 1 : 0;
      if (++looked_up_ == ROUND) {
        in_use_ = found_ >= HITS;
        looked_up_ = found_ = 0;
      }
    }
    return known;
  }

  // Keeps the route of the record last given to find(), which found none: its number for the memo's
  // at(), or NONE (the memo full, or no longer looked in).
  uint32_t add(const PathRecBytes& record, int count) {
    return in_use_ ? memo_.add(hash_, record.nodes, count) : Memo::NONE;
  }

 private:
  Memo& memo_;
  const HistoryInput& history_;
  bool in_use_ = true;
  uint32_t looked_up_ = 0;  // in the round, once the memo is full
  uint32_t found_ = 0;
  uint64_t hash_ = 0;                          // of the record last given to find()
  const unsigned char* next_nodes_ = nullptr;  // the next record's nodes, and their hash
  uint64_t next_hash_ = 0;
};

}  // namespace hopra
