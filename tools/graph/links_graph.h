// The links of an area as a Graphviz DOT graph: owns the view of every route's links, beside the tree.
//
// One vertex per node the drawn links touch, labelled with its address; one edge per link, from the
// node that passed messages to the node it passed them to, labelled with the number of messages and as
// wide as that number against the largest (penwidth 1.0 to 8.0). The reporting node stands at the
// bottom (rank=sink) with a bold border. The links of a loop or a circular path are drawn in red, the
// links of a ring in violet; a node with a second feed has a double border and an orange fill, a node
// whose feed changed an orange border. Vertices are written in the order of their addresses, edges in
// the order of the links' nodes: the same findings always give the same bytes.
//
// With a minimum count above 1, only the links that carried at least that many messages are drawn,
// and the nodes they touch; the reporting node is always drawn. fitting_links_min_count finds the
// smallest minimum count whose drawing stays within a screen's width, as the tree's does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audit/findings.h"
#include "route_graph.h"

namespace hopra::graph {

// The links drawn under `min_count`: those that carried at least that many messages.
std::vector<const audit::Link*> drawn_links(const audit::Findings& findings, uint64_t min_count);

// The width in points of the drawing of `links`, as dot draws it within a fair margin: its widest
// rank of boxes side by side, a node's rank being its fewest links from the reporting node.
uint64_t links_drawing_width(const audit::Findings& findings, const std::vector<const audit::Link*>& links);

// The smallest minimum count at which the drawing is at most `width` points wide (1 when all fits).
uint64_t fitting_links_min_count(const audit::Findings& findings, uint64_t width);

// The caption's lines after the title, as plain text: the numbers of messages, nodes and links, how
// many links were drawn (under a minimum count) and what the colours mean.
std::vector<std::string> links_caption_lines(const audit::Findings& findings, const GraphSettings& settings);

// The DOT graph of the links of `findings` (settings.top takes no part).
std::string links_graph(const audit::Findings& findings, const GraphSettings& settings);

}  // namespace hopra::graph
