// Equality of node addresses for the tests: all four fields, zone included, as the history file stores
// them. The system itself has no such rule (it identifies a node by net, node and point: same_node); a
// test that checks what was read or kept checks every field.
#pragma once

#include <ostream>

#include "base/node_addr.h"

namespace hopra {

inline bool operator==(const _node_addr& a, const _node_addr& b) { return a.zone == b.zone && same_node(a, b); }

// Shown as zone:net/node.point whole in a failed check.
inline std::ostream& operator<<(std::ostream& out, const _node_addr& a) {
  return out << a.zone << ':' << a.net << '/' << a.node << '.' << a.point;
}

}  // namespace hopra
