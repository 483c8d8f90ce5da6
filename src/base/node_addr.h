// FidoNet node address: its storage, its identity, its order and its text; and the route limit shared
// by route extraction, the history file and the report.
//
// Every rule of the system identifies a node by net, node and point: the zone takes no part, so two
// addresses that differ only in their zone are one node (a route may name the zone of a node in one
// message and not in the next). The report's node table is in the same order: by net, then node, then
// point. The text form is the report's: zone:net/node.point, the zone left out when it is 0 and the
// point when it is 0.
#pragma once

#include <cstdint>
#include <string>

namespace hopra {

// A FidoNet address zone:net/node.point, four signed 16-bit numbers as the history file stores them.
struct _node_addr {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  int16_t point = 0;
};

// Whether the two addresses are one node: net, node and point equal (the zones are not compared).
constexpr bool same_node(const _node_addr& a, const _node_addr& b) {
  return a.net == b.net && a.node == b.node && a.point == b.point;
}

// The order of nodes: by net, then node, then point (the zone takes no part); -1, 0 or 1.
constexpr int compare_nodes(const _node_addr& a, const _node_addr& b) {
  if (a.net != b.net) return a.net < b.net ? -1 : 1;
  if (a.node != b.node) return a.node < b.node ? -1 : 1;
  if (a.point != b.point) return a.point < b.point ? -1 : 1;
  return 0;
}

// The text of an address: zone:net/node.point, the zone left out when it is 0 and the point when it
// is 0.
std::string address_text(const _node_addr& addr);

// The longest address text: "-32768:-32768/-32768.-32768".
inline constexpr size_t ADDRESS_TEXT_MAX = 27;

// address_text() into `text` (room for ADDRESS_TEXT_MAX characters, no NUL added); gives its length.
size_t write_address(const _node_addr& addr, char* text);

// Capacity of a route: the most node entries a message's route (and a history record) holds.
inline constexpr int MAX_PATH_NODES = 50;

}  // namespace hopra
