// The report's per-node statistics: the entries of Paths, linked as the route tree, and the index that
// finds an entry by its node.
//
// Paths holds one _path_stats per distinct node of the history, entry 0 the reporting node (the root of
// the tree). An entry is identified by net, node and point; the zone takes no part, so two addresses
// that differ only in their zone are one entry. Entries are only ever appended, so an index stays valid
// for the whole report. Each entry links to its first child and to its next sibling; children stand in
// the order in which the history first reached them.
#pragma once

#include <cstdint>
#include <unordered_map>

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
class NodeIndex {
 public:
  // The entry of the node, or NO_ENTRY.
  int32_t find(const _node_addr& node) const {
    const auto found = entries_.find(key(node));
    return found == entries_.end() ? NO_ENTRY : found->second;
  }

  // Records that `entry` holds the node (which has none yet). May throw std::bad_alloc.
  void add(const _node_addr& node, int32_t entry) { entries_.emplace(key(node), entry); }

  void reserve(size_t count) { entries_.reserve(count); }

 private:
  static uint64_t key(const _node_addr& node) {
    return static_cast<uint64_t>(static_cast<uint16_t>(node.net)) << 32 |
           static_cast<uint64_t>(static_cast<uint16_t>(node.node)) << 16 |
           static_cast<uint64_t>(static_cast<uint16_t>(node.point));
  }

  std::unordered_map<uint64_t, int32_t> entries_;
};

}  // namespace hopra
