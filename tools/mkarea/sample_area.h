// The sample echo area: a made-up FidoNet network and the messages that reach one node through it,
// the same for the same seed.
//
// The network: the reporting node's zone, its net and a few others, a few hundred nodes, points
// among them. Every node has an uplink toward the reporting node (some have two and use either), so
// a message's route is the walk from its origin up the links; the links never form a loop.
//
// A message: FTS-0004 echomail as a tosser stores it. Kludge lines (MSGID, REPLY for replies, TZUTC,
// TID), a greeting, quotes in replies, a body of a few lines to a few KB, a tear line, the origin
// line " * Origin: text (zone:net/node[.point])", SEEN-BY lines and one or two "\x01PATH: " lines of
// net/node entries (a bare number for a hop within the same net), the reporting node last. Dates
// are spread over the chosen days before `now`, ascending with the message number; the date text
// and the packed stamps are the UTC calendar fields of the same moments. A few odd cases that real
// areas hold come up now and then: a local message with no SEEN-BY or PATH, an origin line with a
// parenthesised remark before its address, a PATH continued on a second line.
#pragma once

#include <cstdint>
#include <vector>

#include "area_writer.h"
#include "base/node_addr.h"

namespace hopra::sample_area {

struct Settings {
  uint32_t messages = 1000;
  uint64_t seed = 1;
  _node_addr top{2, 250, 100, 0};
  int64_t now = 0;     // seconds since 1970, UTC
  int32_t days = 42;   // the messages are spread over this many days before `now`
};

// A deterministic pseudo-random sequence (splitmix64): the same seed gives the same numbers on
// every host.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // A number from 0 to n - 1 (n > 0).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
  // A number from low to high, both included.
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  bool chance(uint32_t per_mille) { return below(1000) < per_mille; }

 private:
  uint64_t state_;
};

class SampleArea {
 public:
  explicit SampleArea(const Settings& settings);

  // The next message, from message 1 upwards.
  area_writer::MessageToWrite next_message();

  size_t node_count() const { return nodes_.size(); }

 private:
  struct Node {
    _node_addr addr;
    std::vector<uint32_t> uplinks;  // indexes of nodes nearer the reporting node; none for it
    uint32_t points = 0;            // points 1 to this
    uint32_t weight = 1;            // how much its people write
    uint32_t station = 0;           // origin line text
    uint32_t sysop = 0;             // name of its operator
  };
  struct Post {
    std::string author;
    std::string subject;
    _node_addr addr;
    uint32_t msgid;
  };

  void build_network();
  uint32_t pick_author_node();
  std::vector<_node_addr> route_from(uint32_t node);
  std::string body(Rng& rng, const std::string& greeting_name, const Post* replied_to);
  std::string seen_by(const std::vector<_node_addr>& route);

  Settings settings_;
  Rng net_rng_;
  Rng msg_rng_;
  std::vector<Node> nodes_;            // nodes_[0] is the reporting node
  std::vector<uint64_t> cumulative_;   // running sum of weights, for picking an author
  std::vector<uint32_t> top_links_;    // nodes whose first uplink is the reporting node
  std::vector<Post> recent_;           // the last posts, for replies
  uint32_t produced_ = 0;
  int64_t span_start_ = 0;
  int64_t span_ = 0;
};

// Formats of the dates: "DD Mon YY  HH:MM:SS" and the packed stamp of a UTC moment.
std::string fts_date_text(int64_t when);
area_writer::PackedStamp packed_stamp(int64_t when);

// Earliest and latest moments whose calendar fields a packed stamp holds (1980 to 2107, UTC).
inline constexpr int64_t EARLIEST_STAMP = 315532800;   // 1980-01-01 00:00:00
inline constexpr int64_t LATEST_STAMP = 4354819199;    // 2107-12-31 23:59:59

}  // namespace hopra::sample_area
