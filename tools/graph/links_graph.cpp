// The links of an area as a Graphviz DOT graph: the drawn links, their colours, the width estimate and
// the DOT text.
#include "links_graph.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace hopra::graph {

namespace {

constexpr uint64_t PENWIDTH_LOW = 10;  // tenths: 1.0 to 8.0
constexpr uint64_t PENWIDTH_HIGH = 80;

// The layout in points, for the width estimate: a character of Helvetica at 10 points, the margin
// of 0.15 inch on either side of a label, nodesep 0.25 inch, and the edge labels beside the edges.
constexpr uint64_t CHARACTER_WIDTH_TENTHS = 56;
constexpr uint64_t BOX_MARGIN_X = 11;
// A quarter of 72 points. It goes with the nodesep=0.25 that links_graph writes, so the two must
// change together or the estimate drifts from the drawing.
constexpr uint64_t NODE_SEPARATION = 18;
constexpr uint64_t EDGE_LABEL_ROOM = 24;
constexpr uint64_t GRAPH_PADDING = 8;

// links_caption_lines names the loop, ring and feed colours in words, so a new value here may need
// new words there.
constexpr const char* LOOP_COLOUR = "#c0392b";
constexpr const char* RING_COLOUR = "#8e44ad";
constexpr const char* LINK_COLOUR = "#4a77b4";
constexpr const char* FEED_COLOUR = "#e67e22";
constexpr const char* SECOND_FEED_FILL = "#fdebd0";

// Packs net into bits 0 to 15, node into 16 to 31 and point into 32 to 47: net 2, node 3, point 0
// gives 2 + 3 * 65536 = 196610. The cast to uint16_t keeps a negative value from spreading its
// sign over the other fields. Keys serve for lookup only; their order is not the order of
// addresses.
uint64_t node_key(const _node_addr& node) {
  return static_cast<uint64_t>(static_cast<uint16_t>(node.net)) |
         static_cast<uint64_t>(static_cast<uint16_t>(node.node)) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(node.point)) << 32;
}

using LinkKey = std::pair<uint64_t, uint64_t>;

// The pair is directed: a link and its opposite have different keys and are coloured separately.
LinkKey link_key(const _node_addr& from, const _node_addr& to) { return {node_key(from), node_key(to)}; }

// Adds each pair of neighbours on the route. The step from the last node back to the first is
// added only if the route itself repeats the first node at its end. Writing i + 1 < size keeps an
// empty route from wrapping below zero.
void take_route_links(std::set<LinkKey>& links, const std::vector<_node_addr>& route) {
  for (size_t i = 0; i + 1 < route.size(); ++i) {
    if (!same_node(route[i], route[i + 1])) links.insert(link_key(route[i], route[i + 1]));
  }
}

std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The nodes that `links` touch and the reporting node, in the order of their addresses.
std::vector<_node_addr> drawn_nodes(const audit::Findings& findings, const std::vector<const audit::Link*>& links) {
  std::vector<_node_addr> nodes;
  // Added apart from the links, so the reporting node is there even when no link is drawn.
  if (findings.has_reporting_node) nodes.push_back(findings.reporting_node);
  for (const audit::Link* link : links) {
    nodes.push_back(link->from);
    nodes.push_back(link->to);
  }
  std::sort(nodes.begin(), nodes.end(), [](const _node_addr& a, const _node_addr& b) { return compare_nodes(a, b) < 0; });
  // unique removes only neighbouring duplicates, so the sort must come first.
  nodes.erase(std::unique(nodes.begin(), nodes.end(), [](const _node_addr& a, const _node_addr& b) { return same_node(a, b); }),
              nodes.end());
  return nodes;
}

// Tenths as a decimal number: 28 gives "2.8" and 80 gives "8.0".
std::string tenths(uint64_t value) { return std::to_string(value / 10) + "." + std::to_string(value % 10); }

}  // namespace

// The pointers lead into findings.links and keep its order; they hold only while `findings` lives
// and that vector is not changed.
std::vector<const audit::Link*> drawn_links(const audit::Findings& findings, uint64_t min_count) {
  std::vector<const audit::Link*> links;
  for (const audit::Link& link : findings.links) {
    if (link.tally.messages >= min_count) links.push_back(&link);
  }
  return links;
}

uint64_t links_drawing_width(const audit::Findings& findings, const std::vector<const audit::Link*>& links) {
  const std::vector<_node_addr> nodes = drawn_nodes(findings, links);
  if (nodes.empty()) return 0;
  std::map<uint64_t, std::vector<uint64_t>> senders;  // a node to the nodes that passed it messages
  for (const audit::Link* link : links) senders[node_key(link->to)].push_back(node_key(link->from));
  // A breadth-first search from the reporting node, against the direction of the links, gives each
  // node its fewest links to that node.
  std::map<uint64_t, size_t> rank;
  std::deque<uint64_t> queue;
  if (findings.has_reporting_node) {
    rank[node_key(findings.reporting_node)] = 0;
    queue.push_back(node_key(findings.reporting_node));
  }
  while (!queue.empty()) {
    const uint64_t node = queue.front();
    queue.pop_front();
    for (const uint64_t sender : senders[node]) {
      // emplace succeeds only for a node without a rank. The first rank found is the smallest, and
      // since no node is queued twice the search also ends on loops.
      if (rank.emplace(sender, rank[node] + 1).second) queue.push_back(sender);
    }
  }
  std::map<size_t, uint64_t> rank_width;
  for (const _node_addr& node : nodes) {
    const auto found = rank.find(node_key(node));
    // Without a reporting node nothing has a rank, so all boxes count as one row.
    const size_t r = found == rank.end() ? 0 : found->second;  // a node that reaches no drawn path
    uint64_t& beside = rank_width[r];
    // Adding 9 before dividing rounds the text's width up to whole points. An address of 9
    // characters gives (504 + 9) / 10 = 51, and 73 with both margins. With the edge label's room
    // that is 97; two such nodes in one rank take 97 + 18 + 97 = 212.
    const uint64_t box = (address_text(node).size() * CHARACTER_WIDTH_TENTHS + 9) / 10 + 2 * BOX_MARGIN_X;
    beside += (beside == 0 ? 0 : NODE_SEPARATION) + box + EDGE_LABEL_ROOM;
  }
  uint64_t widest = 0;
  for (const auto& [r, width] : rank_width) widest = std::max(widest, width);
  return widest + GRAPH_PADDING;
}

uint64_t fitting_links_min_count(const audit::Findings& findings, uint64_t width) {
  std::vector<uint64_t> counts;
  counts.reserve(findings.links.size());
  for (const audit::Link& link : findings.links) counts.push_back(link.tally.messages);
  // The candidates are 1 and every link's count plus one: counts 3, 7 and 7 give 1, 4 and 8. The
  // search halves this list and computes the drawing's width anew for each candidate it tries. The
  // largest one leaves no link and is accepted without a test.
  return least_fitting_min_count(std::move(counts), [&](uint64_t min_count) {
    return links_drawing_width(findings, drawn_links(findings, min_count)) <= width;
  });
}

std::vector<std::string> links_caption_lines(const audit::Findings& findings, const GraphSettings& settings) {
  std::vector<std::string> lines;
  // These numbers describe the whole findings; only the line for a minimum count speaks of what is
  // drawn.
  lines.push_back(plural(findings.messages, "message", "messages") + ", " +
                  plural(findings.node_count, "node", "nodes") + ", " +
                  plural(findings.links.size(), "link", "links") + ", each with the messages it carried");
  if (settings.min_count > 1) {
    const std::vector<const audit::Link*> links = drawn_links(findings, settings.min_count);
    lines.push_back("drawn: " + plural(links.size(), "link", "links") + ", those that carried at least " +
                    plural(settings.min_count, "message", "messages"));
  }
  lines.push_back("red: the links of loops and circular paths; violet: the links of rings; "
                  "double border: a node with a second feed; orange border: a node whose feed changed");
  return lines;
}

std::string links_graph(const audit::Findings& findings, const GraphSettings& settings) {
  // The sets are filled from all findings, whatever the minimum count; a key whose link or node is
  // not drawn is simply never looked up.
  std::set<LinkKey> loop_links;
  for (const audit::CircularPath& path : findings.circular_paths) take_route_links(loop_links, path.loop);
  for (const audit::Loop& loop : findings.loops) take_route_links(loop_links, loop.loop);
  std::set<LinkKey> ring_links;
  for (const audit::Ring& ring : findings.rings) take_route_links(ring_links, ring.cycle);
  std::set<uint64_t> second_fed;
  for (const audit::SecondFeed& second : findings.second_feeds) second_fed.insert(node_key(second.node));
  std::set<uint64_t> changed;
  for (const audit::ChangedFeed& change : findings.changed_feeds) changed.insert(node_key(change.node));

  const std::vector<const audit::Link*> links = drawn_links(findings, settings.min_count);
  const std::vector<_node_addr> nodes = drawn_nodes(findings, links);
  // The largest count among the drawn links only, so the heaviest drawn link gets the full width
  // at any minimum count.
  uint64_t most = 0;
  for (const audit::Link* link : links) most = std::max(most, link->tally.messages);
  // Maps a node's key to its index in `nodes`, which is the number in its vertex name. drawn_nodes
  // holds both ends of every drawn link and the reporting node, so the lookups below find an
  // entry; operator[] would otherwise silently add 0 and point an edge at n0. This needs same_node
  // and node_key to tell nodes apart in the same way.
  std::map<uint64_t, size_t> number;
  for (size_t i = 0; i < nodes.size(); ++i) number[node_key(nodes[i])] = i;

  std::string out = "digraph links {\n";
  out += "  graph [rankdir=TB, nodesep=0.25, ranksep=0.4, fontname=\"Helvetica\", fontsize=12";
  if (settings.caption) out += caption_attributes(settings.title, links_caption_lines(findings, settings));
  out += "];\n";
  out += NODE_BOX_STATEMENT;
  out += std::string("  edge [color=\"") + LINK_COLOUR + "\", fontname=\"Helvetica\", fontsize=9, arrowsize=0.6];\n";
  for (size_t i = 0; i < nodes.size(); ++i) {
    const uint64_t key = node_key(nodes[i]);
    out += "  n" + std::to_string(i) + " [label=\"" + dot_label_text(address_text(nodes[i])) + "\"";
    if (second_fed.count(key) != 0) out += std::string(", peripheries=2, fillcolor=\"") + SECOND_FEED_FILL + "\"";
    // A second feed brings the orange border as well, so a node with both findings differs from a
    // merely changed one by its double border and fill.
    if (changed.count(key) != 0 || second_fed.count(key) != 0) out += std::string(", color=\"") + FEED_COLOUR + "\"";
    if (findings.has_reporting_node && same_node(nodes[i], findings.reporting_node)) out += ", penwidth=2.5";
    out += "];\n";
  }
  if (findings.has_reporting_node) {
    out += "  { rank=sink; n" + std::to_string(number[node_key(findings.reporting_node)]) + "; }\n";
  }
  for (const audit::Link* link : links) {
    const LinkKey key = link_key(link->from, link->to);
    // Adding most / 2 rounds to the nearest tenth. With most = 40, a link of 10 messages gets 10 +
    // (700 + 20) / 40 = 28, written 2.8, and one of 40 gets 80, written 8.0. The test for 0 avoids
    // a division by zero when no drawn link carried messages.
    const uint64_t width =
        most == 0 ? PENWIDTH_LOW : PENWIDTH_LOW + ((PENWIDTH_HIGH - PENWIDTH_LOW) * link->tally.messages + most / 2) / most;
    out += "  n" + std::to_string(number[key.first]) + " -> n" + std::to_string(number[key.second]);
    out += " [label=\"" + std::to_string(link->tally.messages) + "\", penwidth=" + tenths(width);
    // Loops are tested first, so a link that lies on both a loop and a ring is drawn red. Links in
    // neither set keep the colour of the edge statement above.
    if (loop_links.count(key) != 0) {
      out += std::string(", color=\"") + LOOP_COLOUR + "\", fontcolor=\"" + LOOP_COLOUR + "\"";
    } else if (ring_links.count(key) != 0) {
      out += std::string(", color=\"") + RING_COLOUR + "\", fontcolor=\"" + RING_COLOUR + "\"";
    }
    out += "];\n";
  }
  out += "}\n";
  return out;
}

}  // namespace hopra::graph
