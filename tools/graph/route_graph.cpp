// The route tree as a Graphviz DOT graph: walk order, shaded entries, edge scale, drawing width and the
// DOT text.
#include "route_graph.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/utf8.h"

namespace hopra::graph {

namespace {

constexpr uint64_t PENWIDTH_LOW = 10;  // tenths: 1.0 to 8.0
constexpr uint64_t PENWIDTH_HIGH = 80;
constexpr uint64_t WEIGHT_LOW = 1;
constexpr uint64_t WEIGHT_HIGH = 3;     // a stronger pull drags light subtrees far from their parents
constexpr uint64_t ARROWSIZE_BASE = 4;  // tenths: arrowsize = 0.4 + penwidth / 10

// The layout in points (72 an inch), as the DOT text gives it to dot, for the width estimate.
constexpr uint64_t BOX_FONT_SIZE = 10;
constexpr uint64_t DIGIT_WIDTH_TENTHS = 56;  // a digit of Helvetica at 10 points: 5.56 points
constexpr uint64_t BOX_MARGIN_X = 11;        // margin 0.15 inch on either side of the label
constexpr uint64_t NODE_SEPARATION = 11;     // nodesep 0.15 inch between neighbours
constexpr uint64_t GRAPH_PADDING = 8;        // 4 points on either side of the drawing

constexpr const char* REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

uint64_t counted(const _path_stats& entry) { return uint64_t{entry.originated} + entry.passed; }

// low + (high - low) * part / whole, rounded to the nearest; part <= whole; low when whole is 0.
uint64_t scaled(uint64_t part, uint64_t whole, uint64_t low, uint64_t high) {
  if (whole == 0) return low;
  return low + ((high - low) * part + whole / 2) / whole;
}

void append_number(std::string& out, uint64_t value) { out += std::to_string(value); }

// "count word" or "count words".
std::string counted_noun(uint64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + ' ' + (count == 1 ? singular : plural);
}

// The label's two lines: the address and "(originated of counted)".
std::string count_line(const _path_stats& entry) {
  return "(" + std::to_string(entry.originated) + " of " + std::to_string(counted(entry)) + ")";
}

// The width of the box of an entry, in points, at the widest digit for every character. (A count line
// has 8 characters or more, so no box is narrower than dot's least width, 0.75 inch.)
uint64_t box_width(const _path_stats& entry) {
  const size_t characters = std::max(address_text(entry.addr).size(), count_line(entry).size());
  return (characters * DIGIT_WIDTH_TENTHS * BOX_FONT_SIZE / 10 + 9) / 10 + 2 * BOX_MARGIN_X;
}

}  // namespace

std::vector<WalkStep> walk_order(std::span<const _path_stats> paths) {
  std::vector<WalkStep> order;
  if (paths.empty()) return order;
  order.reserve(paths.size());
  order.push_back({0, NO_ENTRY});
  std::vector<int32_t> line{0};  // the entries from the root down to the one whose children are next
  int32_t next = paths[0].first_child;
  for (;;) {
    if (next != NO_ENTRY) {
      order.push_back({next, line.back()});
      line.push_back(next);
      next = paths[static_cast<size_t>(next)].first_child;
    } else {
      const int32_t done = line.back();
      line.pop_back();
      if (line.empty()) break;
      next = paths[static_cast<size_t>(done)].next_sibling;
    }
  }
  return order;
}

std::vector<WalkStep> drawn_steps(std::span<const _path_stats> paths, std::span<const WalkStep> walk,
                                  uint64_t min_count) {
  std::vector<bool> drawn(paths.size(), false);
  // Backwards through the walk, every entry comes after all of its descendants.
  for (size_t i = walk.size(); i-- > 0;) {
    const WalkStep& step = walk[i];
    const auto entry = static_cast<size_t>(step.entry);
    if (counted(paths[entry]) >= min_count) drawn[entry] = true;
    if (drawn[entry] && step.parent != NO_ENTRY) drawn[static_cast<size_t>(step.parent)] = true;
  }
  std::vector<WalkStep> steps;
  for (const WalkStep& step : walk) {
    if (step.parent == NO_ENTRY || drawn[static_cast<size_t>(step.entry)]) steps.push_back(step);
  }
  return steps;
}

uint64_t drawing_width(std::span<const _path_stats> paths, std::span<const WalkStep> steps) {
  if (steps.empty()) return 0;
  // dot's drawing is at least as wide as its widest rank, every box of it side by side, and at most
  // as wide as the tree with every subtree in a column of its own under its root; it comes out near
  // the middle of the two.
  std::vector<uint64_t> column(paths.size(), 0);           // an entry's subtree in its own column
  std::vector<uint64_t> children_column(paths.size(), 0);  // its drawn children's columns side by side
  std::vector<size_t> rank(paths.size(), 0);
  std::vector<uint64_t> rank_width;     // per rank, its boxes side by side
  for (const WalkStep& step : steps) {  // forwards: a parent before its children
    const auto entry = static_cast<size_t>(step.entry);
    rank[entry] = step.parent == NO_ENTRY ? 0 : rank[static_cast<size_t>(step.parent)] + 1;
    if (rank_width.size() <= rank[entry]) rank_width.resize(rank[entry] + 1, 0);
    uint64_t& beside = rank_width[rank[entry]];
    beside += (beside == 0 ? 0 : NODE_SEPARATION) + box_width(paths[entry]);
  }
  for (size_t i = steps.size(); i-- > 0;) {  // backwards: every entry after all of its descendants
    const auto entry = static_cast<size_t>(steps[i].entry);
    column[entry] = std::max(box_width(paths[entry]), children_column[entry]);
    if (steps[i].parent == NO_ENTRY) continue;
    uint64_t& beside = children_column[static_cast<size_t>(steps[i].parent)];
    beside += (beside == 0 ? 0 : NODE_SEPARATION) + column[entry];
  }
  const uint64_t widest_rank = *std::max_element(rank_width.begin(), rank_width.end());
  const uint64_t columns = column[static_cast<size_t>(steps[0].entry)];
  return (widest_rank + columns + 1) / 2 + GRAPH_PADDING;
}

uint64_t least_fitting_min_count(std::vector<uint64_t> counts, const std::function<bool(uint64_t)>& fits) {
  for (uint64_t& count : counts) ++count;
  counts.push_back(1);
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  // The last candidate stands as fitting: the first that fits lies before it or is it.
  return *std::partition_point(counts.begin(), counts.end() - 1, [&](uint64_t min_count) { return !fits(min_count); });
}

uint64_t fitting_min_count(std::span<const _path_stats> paths, std::span<const WalkStep> walk,
                           uint64_t width) {
  std::vector<uint64_t> counts;
  counts.reserve(walk.size());
  for (const WalkStep& step : walk) counts.push_back(counted(paths[static_cast<size_t>(step.entry)]));
  return least_fitting_min_count(std::move(counts), [&](uint64_t min_count) {
    return drawing_width(paths, drawn_steps(paths, walk, min_count)) <= width;
  });
}

std::vector<std::string> caption_lines(std::span<const _path_stats> paths, uint64_t message_count,
                                       const GraphSettings& settings) {
  const std::vector<WalkStep> walk = drawn_steps(paths, walk_order(paths), settings.min_count);
  const size_t shaded = busiest_entries(paths, walk, settings.top).size();
  std::vector<std::string> lines;
  lines.push_back(counted_noun(message_count, "message", "messages") + ", " +
                  counted_noun(paths.size(), "node", "nodes") +
                  ", each with (messages entered there of messages counted there)");
  const bool pruned = settings.min_count > 1;
  if (pruned) {
    lines.push_back("drawn: " + counted_noun(walk.size(), "node", "nodes") +
                    ", those that counted at least " +
                    counted_noun(settings.min_count, "message", "messages") + " and the nodes above them");
  }
  const char* among = pruned ? " drawn" : "";
  if (shaded == 1) {
    lines.push_back(std::string("shaded: the") + among + " node that entered the most messages");
  } else if (shaded > 1) {
    lines.push_back("shaded: the " + std::to_string(shaded) + among +
                    " nodes that entered the most messages");
  }
  return lines;
}

std::vector<int32_t> busiest_entries(std::span<const _path_stats> paths, std::span<const WalkStep> walk,
                                     uint32_t top) {
  std::vector<int32_t> candidates;
  for (const WalkStep& step : walk) {
    if (paths[static_cast<size_t>(step.entry)].originated > 0) candidates.push_back(step.entry);
  }
  const auto more_originated = [&](int32_t a, int32_t b) {
    return paths[static_cast<size_t>(a)].originated > paths[static_cast<size_t>(b)].originated;
  };
  std::stable_sort(candidates.begin(), candidates.end(), more_originated);
  if (candidates.size() > top) candidates.resize(top);
  return candidates;
}

std::string display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r' || byte == '\n') {
      out += '\n';
      if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
      out += REPLACEMENT_CHARACTER;  // 0x80 to 0x9F lead no UTF-8: a C1 control character in Latin-1
    } else {
      i += append_as_utf8(out, text, i);
      continue;
    }
    ++i;
  }
  return out;
}

std::string dot_label_text(std::string_view text) {
  const std::string shown = display_text(text);
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string caption_attributes(const std::string& title, const std::vector<std::string>& lines) {
  std::string out = ", labelloc=t, label=\"";
  if (!title.empty()) out += dot_label_text(title) + "\\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\\n";
    out += dot_label_text(lines[i]);
  }
  out += "\"";
  return out;
}

std::string route_graph(std::span<const _path_stats> paths, uint64_t message_count,
                        const GraphSettings& settings) {
  const std::vector<WalkStep> walk = drawn_steps(paths, walk_order(paths), settings.min_count);
  const std::vector<int32_t> shaded_entries = busiest_entries(paths, walk, settings.top);
  std::vector<bool> shaded(paths.size(), false);
  for (const int32_t entry : shaded_entries) shaded[static_cast<size_t>(entry)] = true;

  uint64_t most_below = 0;  // the largest count at the lower end of an edge
  for (const WalkStep& step : walk) {
    if (step.parent != NO_ENTRY) {
      most_below = std::max(most_below, counted(paths[static_cast<size_t>(step.entry)]));
    }
  }

  std::string out;
  out.reserve(256 + walk.size() * 112);
  out += "digraph route_tree {\n";
  out += "  graph [rankdir=TB, ordering=out, nodesep=0.15, ranksep=0.3,\n";
  out += "         fontname=\"Helvetica\", fontsize=12";
  if (settings.caption) out += caption_attributes(settings.title, caption_lines(paths, message_count, settings));
  out += "];\n";
  out += NODE_BOX_STATEMENT;
  out += "  edge [dir=back, arrowtail=nonenormal, color=\"#4a77b4\"];\n";
  for (const WalkStep& step : walk) {
    const _path_stats& entry = paths[static_cast<size_t>(step.entry)];
    out += "  n";
    append_number(out, static_cast<uint64_t>(step.entry));
    out += " [label=\"";
    out += dot_label_text(address_text(entry.addr));
    out += "\\n";
    out += count_line(entry);
    out += "\"";
    if (shaded[static_cast<size_t>(step.entry)]) out += ", fillcolor=\"#ffd966\"";
    if (step.parent == NO_ENTRY) out += ", penwidth=2.5";
    out += "];\n";
    if (step.parent == NO_ENTRY) continue;
    const uint64_t below = counted(entry);
    const uint64_t width = scaled(below, most_below, PENWIDTH_LOW, PENWIDTH_HIGH);
    const uint64_t arrow = ARROWSIZE_BASE + width / 10;
    out += "  n";
    append_number(out, static_cast<uint64_t>(step.parent));
    out += " -> n";
    append_number(out, static_cast<uint64_t>(step.entry));
    out += " [weight=";
    append_number(out, scaled(below, most_below, WEIGHT_LOW, WEIGHT_HIGH));
    out += ", penwidth=";
    append_number(out, width / 10);
    out += '.';
    append_number(out, width % 10);
    out += ", arrowsize=";
    append_number(out, arrow / 10);
    out += '.';
    append_number(out, arrow % 10);
    out += "];\n";
  }
  out += "}\n";
  return out;
}

}  // namespace hopra::graph
