// FidoNet node address and the route limit shared by route extraction, the history file and the report.
#pragma once

#include <cstdint>

namespace hopra {

// A FidoNet address zone:net/node.point, four signed 16-bit numbers as the history file stores them.
// Shown as zone:net/node.point, the zone left out when it is 0 and the point when it is 0.
struct _node_addr {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  int16_t point = 0;

  friend bool operator==(const _node_addr&, const _node_addr&) = default;
};

// Capacity of a route: the most node entries a message's route (and a history record) holds.
inline constexpr int MAX_PATH_NODES = 50;

}  // namespace hopra
