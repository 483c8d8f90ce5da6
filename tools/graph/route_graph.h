// The route tree as a Graphviz DOT graph: owns the walk order, the marks, the edge scale, the width a
// drawing takes and the DOT text.
//
// The graph draws the tree that the report draws, from the same Paths: one vertex per entry, labelled
// with its address and "(originated of counted)" as the report's line, where counted is originated +
// passed; one edge from each entry to each of its children (first_child, then along next_sibling), so
// the reporting node is the only source and stands at the top (rankdir=TB). Vertices and edges are
// written in the order of the report's tree walk (depth first, a node before its descendants, siblings
// in the order the history first reached them), and ordering=out keeps that sibling order left to
// right; the same Paths always give the same bytes.
//
// With a minimum count above 1, only the entries counted at least that many messages are drawn, with
// the entries on their way up to the reporting node, which is always drawn; the caption says so. A
// tree drawn top to bottom is as wide as its outermost nodes side by side, so a large echo's whole
// tree is a strip no screen shows; fitting_min_count finds the smallest minimum count whose drawing
// stays within a screen's width.
//
// An edge's width and layout weight grow in proportion to the messages counted at its lower end:
// penwidth from 1.0 to 8.0 and weight from 1 to 3, the largest count below the root taking the top of
// both ranges. The arrows point up, the way the messages went, and grow with the pen (arrowsize 0.5 at
// penwidth 1.0, 1.2 at 8.0), so that a head stays wider than its line instead of a blot. dot outlines a
// head with the edge's pen, and at the point that outline reaches past the tip by about 1.6 pen widths;
// so each head stands off the box by its own length (the arrow "nonenormal": a spacer, then the head)
// and its point ends at the border instead of over the label. Boxes leave room around their labels for
// a font wider than Helvetica, which a browser or another renderer may put in its place. The `top`
// entries with the most originated messages among those drawn (at least one; ties in walk order) are
// shaded; the reporting node has a bold border. A caption at the top holds the title, the numbers of
// messages and nodes, and what the shading means.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/path_stats.h"

namespace hopra::graph {

struct GraphSettings {
  std::string title;       // the caption's first line; none when empty
  uint32_t top = 5;        // entries shaded: those that entered the most messages
  uint64_t min_count = 1;  // entries counted fewer messages are left out, unless one below is drawn
  bool caption = true;     // false: no caption in the graph (a web page around it says what it would)
};

// The widest drawing that fitting_min_count lets through, in points: a screen 1366 pixels wide (at 96
// pixels an inch) shows it whole at its own size.
inline constexpr uint64_t SCREEN_WIDTH_POINTS = 1024;

// One step of the tree walk: an entry and the entry it hangs from (NO_ENTRY for the root).
struct WalkStep {
  int32_t entry = NO_ENTRY;
  int32_t parent = NO_ENTRY;
};

// Every entry reachable from entry 0 in the report's walk order; empty for an empty Paths. Iterative,
// so no depth of tree can exhaust the stack.
std::vector<WalkStep> walk_order(std::span<const _path_stats> paths);

// The steps of `walk` whose entry is drawn under a minimum count: the root, every entry counted
// (originated + passed) at least `min_count` messages, and every entry above one of those.
std::vector<WalkStep> drawn_steps(std::span<const _path_stats> paths, std::span<const WalkStep> walk,
                                  uint64_t min_count);

// The entries to shade among those of `walk`: the `top` entries with the most originated messages,
// those with none left out, ties going to the earlier entry in walk order; in that order (most first).
std::vector<int32_t> busiest_entries(std::span<const _path_stats> paths, std::span<const WalkStep> walk,
                                     uint32_t top);

// The width in points of the drawing of `steps` (a walk, or the drawn steps of one), as dot draws it
// within a tenth or so: each box as wide as its longer label line at the width of a digit, with the
// room around it; the drawing between its widest rank of boxes side by side and every subtree in a
// column of its own.
uint64_t drawing_width(std::span<const _path_stats> paths, std::span<const WalkStep> steps);

// The least minimum count at which a drawing fits, for a drawing that narrows as the minimum count
// rises and changes only where the count rises past one of `counts` (what each drawn element counted):
// the candidates are 1 and one more than each count, searched by halves with `fits`, which tells
// whether the drawing under a minimum count fits. The largest candidate, under which the least is
// drawn, is taken when no smaller one fits, without a test.
uint64_t least_fitting_min_count(std::vector<uint64_t> counts, const std::function<bool(uint64_t)>& fits);

// The smallest minimum count at which the drawing of the steps of `walk` is at most `width` points
// wide: 1 when the whole tree fits, at most one more than the largest count (the root alone).
uint64_t fitting_min_count(std::span<const _path_stats> paths, std::span<const WalkStep> walk,
                           uint64_t width);

// The caption's lines after the title, as plain text: the numbers of messages and nodes with what a
// box's numbers mean, how many were drawn (under a minimum count) and what the shading means.
std::vector<std::string> caption_lines(std::span<const _path_stats> paths, uint64_t message_count,
                                       const GraphSettings& settings);

// `text` as UTF-8 fit to show: valid UTF-8 kept, a byte that is not part of a valid sequence taken as
// Latin-1 (as Graphviz itself would, without its warning), a line end (LF, CR or CR LF) as LF, other
// control characters (C0, DEL and C1) as U+FFFD.
std::string display_text(std::string_view text);

// `text` as the inside of a DOT double-quoted label: display_text, then '"' and '\' escaped with a
// backslash, '&' written as "&amp;" (Graphviz reads entities in labels) and a line end as the label
// line break "\n".
std::string dot_label_text(std::string_view text);

// The graph attributes of a caption at the top, as both views write it: `, labelloc=t, label="..."`
// with the title, when there is one, above the lines, each a line of the label.
std::string caption_attributes(const std::string& title, const std::vector<std::string>& lines);

// The look of every node's box, the same in both views: the DOT text's "node" statement.
inline constexpr std::string_view NODE_BOX_STATEMENT =
    "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#ffffff\", color=\"#5a6978\",\n"
    "        fontname=\"Helvetica\", fontsize=10, margin=\"0.15,0.06\", height=0.3];\n";

// The DOT graph of Paths, which holds `message_count` messages.
std::string route_graph(std::span<const _path_stats> paths, uint64_t message_count,
                        const GraphSettings& settings);

}  // namespace hopra::graph
