// The findings of the audit of one area's history, as a plain value: what the routes of the history
// show across messages that no single message shows.
//
// A route runs from the originating node (first) to the reporting node (last), as the history keeps
// it: loops included. The kinds of finding:
//   circular paths  a route that holds its reporting node before its end: the message passed this node,
//                   went on and came back. The loop runs from the reporting node's first place to the
//                   end; the node before the end sent it back.
//   loops           a route that holds another node twice: each stretch from a node to its next place
//                   in the route, named from its least node (compare_nodes), so that a loop met at
//                   another of its nodes is the same loop. Counted once a message.
//   feeds           every route folded without its loops the way the report folds it (from the
//                   reporting node towards the origin, a node met again goes back to its first place),
//                   so that each node stands once with the neighbour it passed the message to. A node
//                   that passed messages to more than one neighbour: the neighbours whose dates overlap
//                   are a second feed, a neighbour whose first message came after the last one of the
//                   neighbours before it is a changed feed. The neighbours that passed messages to the
//                   reporting node are its feeds.
//   rings           over the union of the folded routes' links, so that a ring is made by different
//                   messages and never by one message's loop: two nodes linked both ways, and, among
//                   the links whose reverse was never seen, each set of nodes that all reach each other
//                   (strongly connected) with its shortest cycle through its least node.
// What a history can't tell is not looked for: whether a PATH was cut short on the way (the origin not
// its first entry), since a record keeps the route and not whether the origin line and the first PATH
// entry agreed; and the nodes of a cut PATH before the cut, which no record holds.
// Dates are the history's (seconds since 1970 of local calendar time); a date before 1970 or beyond
// 32 bits is stored as -1, which is no date, and takes no part in first and last.
#pragma once

#include <cstdint>
#include <vector>

#include "base/node_addr.h"

namespace hopra::audit {

inline constexpr int32_t NO_DATE = -1;

// How many messages, and the first and last of their dates (NO_DATE while none was known).
struct Tally {
  uint64_t messages = 0;
  int32_t first = NO_DATE;
  int32_t last = NO_DATE;

  void add(int32_t date) {
    ++messages;
    take_date(date);
  }
  void take_date(int32_t date) {
    if (date < 0) return;
    if (first == NO_DATE || date < first) first = date;
    if (last == NO_DATE || date > last) last = date;
  }
  void merge(const Tally& other) {
    messages += other.messages;
    take_date(other.first);
    take_date(other.last);
  }
};

// One message's route as the history holds it, with its date: an example of a finding.
struct Example {
  int32_t date = NO_DATE;
  std::vector<_node_addr> route;
};

// A link: `from` passed messages to `to`.
struct Link {
  _node_addr from;
  _node_addr to;
  Tally tally;
};

// A circular path: `loop` runs from the reporting node to the reporting node again.
struct CircularPath {
  std::vector<_node_addr> loop;
  _node_addr sent_back_by;
  Tally tally;
  std::vector<Example> examples;  // newest first
};

// A loop elsewhere: `loop` runs from its least node back to it.
struct Loop {
  std::vector<_node_addr> loop;
  Tally tally;
  std::vector<Example> examples;  // newest first
};

// A ring: `cycle` runs from its least node back to it (two nodes for a link seen both ways);
// `links` are the links of the cycle in its order, each with the messages that showed it.
// `nodes` is the number of nodes of the strongly connected set it stands for (the cycle's own for
// two nodes linked both ways).
struct Ring {
  std::vector<_node_addr> cycle;
  std::vector<Link> links;
  uint64_t nodes = 0;
  Tally tally;  // the links' tallies together: their dates, and the sum of their messages
};

// The neighbours a node passed messages to, each with its messages.
struct Feed {
  _node_addr neighbour;
  Tally tally;
};

// A second feed: `node` passed messages to each of `feeds` (two or more) at overlapping times.
struct SecondFeed {
  _node_addr node;
  std::vector<Feed> feeds;  // by their first date
  Tally tally;              // every message of the node through these neighbours
};

// A changed feed: `node` passed its messages to `from` up to from.tally.last, then to `to` from
// to.tally.first on.
struct ChangedFeed {
  _node_addr node;
  Feed from;
  Feed to;
};

struct Findings {
  uint64_t messages = 0;  // records of the history
  Tally dates;            // every record's date
  bool has_reporting_node = false;
  _node_addr reporting_node;  // the last node of the newest route

  Tally circular_total;  // the messages with a circular path
  std::vector<CircularPath> circular_paths;
  Tally loop_total;  // the messages with a loop elsewhere
  std::vector<Loop> loops;
  std::vector<Ring> rings;
  std::vector<SecondFeed> second_feeds;
  std::vector<ChangedFeed> changed_feeds;

  // The reporting node's own feeds, most messages first, and the messages written at the node itself
  // (a route of the reporting node alone).
  std::vector<Feed> feeds;
  Tally own_messages;

  // Every link of every route, as the graph of the area draws them, in the order of their nodes.
  std::vector<Link> links;
  uint64_t node_count = 0;  // distinct nodes of the routes
};

}  // namespace hopra::audit
