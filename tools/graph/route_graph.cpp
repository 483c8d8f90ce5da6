// The route tree as a Graphviz DOT graph: walk order, shaded entries, edge scale and the DOT text.
#include "route_graph.h"

#include <algorithm>
#include <cstdio>

namespace hopra::graph {

namespace {

constexpr uint64_t PENWIDTH_LOW = 10;  // tenths: 1.0 to 8.0
constexpr uint64_t PENWIDTH_HIGH = 80;
constexpr uint64_t WEIGHT_LOW = 1;
constexpr uint64_t WEIGHT_HIGH = 3;  // a stronger pull drags light subtrees far from their parents

constexpr const char* REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

uint64_t counted(const _path_stats& entry) { return uint64_t{entry.originated} + entry.passed; }

// low + (high - low) * part / whole, rounded to the nearest; part <= whole; low when whole is 0.
uint64_t scaled(uint64_t part, uint64_t whole, uint64_t low, uint64_t high) {
  if (whole == 0) return low;
  return low + ((high - low) * part + whole / 2) / whole;
}

// The length of the valid UTF-8 sequence at text[at] (whose first byte is 0x80 or above), or 0.
size_t utf8_sequence_length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // no overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < second_low || byte(at + 1) > second_high) return 0;
  for (size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void append_number(std::string& out, uint64_t value) { out += std::to_string(value); }

// "count word" or "count words".
std::string counted_noun(uint64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + ' ' + (count == 1 ? singular : plural);
}

std::string caption(std::span<const _path_stats> paths, uint64_t message_count, size_t drawn, size_t shaded,
                    const GraphSettings& settings) {
  std::string text;
  if (!settings.title.empty()) text += dot_label_text(settings.title) + "\\n";
  text += counted_noun(message_count, "message", "messages") + ", " +
          counted_noun(paths.size(), "node", "nodes") +
          ", each with (messages entered there of messages counted there)";
  const bool pruned = settings.min_count > 1;
  if (pruned) {
    text += "\\ndrawn: " + counted_noun(drawn, "node", "nodes") + ", those that counted at least " +
            counted_noun(settings.min_count, "message", "messages") + " and the nodes above them";
  }
  const char* among = pruned ? " drawn" : "";
  if (shaded == 1) {
    text += std::string("\\nshaded: the") + among + " node that entered the most messages";
  } else if (shaded > 1) {
    text += "\\nshaded: the " + std::to_string(shaded) + among + " nodes that entered the most messages";
  }
  return text;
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

std::string address_text(const _node_addr& addr) {
  char text[32];
  int used = 0;
  if (addr.zone != 0) {
    used = std::snprintf(text, sizeof text, "%d:%d/%d", addr.zone, addr.net, addr.node);
  } else {
    used = std::snprintf(text, sizeof text, "%d/%d", addr.net, addr.node);
  }
  if (addr.point != 0) {
    std::snprintf(text + used, sizeof text - static_cast<size_t>(used), ".%d", addr.point);
  }
  return text;
}

std::string dot_label_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '&') {
      out += "&amp;";
    } else if (byte == '\r' || byte == '\n') {
      out += "\\n";
      if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += REPLACEMENT_CHARACTER;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (const size_t length = utf8_sequence_length(text, i); length > 0) {
      out.append(text, i, length);
      i += length;
      continue;
    } else if (byte < 0xA0) {
      out += REPLACEMENT_CHARACTER;  // a C1 control character in Latin-1
    } else {
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
    ++i;
  }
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
  out.reserve(128 + walk.size() * 96);
  out += "digraph route_tree {\n";
  out += "  graph [rankdir=TB, ordering=out, nodesep=0.12, ranksep=0.3,\n";
  out += "         fontname=\"Helvetica\", fontsize=12, labelloc=t, label=\"";
  out += caption(paths, message_count, walk.size(), shaded_entries.size(), settings);
  out += "\"];\n";
  out += "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#ffffff\", color=\"#5a6978\",\n";
  out += "        fontname=\"Helvetica\", fontsize=10, margin=\"0.06,0.03\", height=0.3];\n";
  out += "  edge [dir=back, arrowsize=0.5, color=\"#4a77b4\"];\n";
  for (const WalkStep& step : walk) {
    const _path_stats& entry = paths[static_cast<size_t>(step.entry)];
    out += "  n";
    append_number(out, static_cast<uint64_t>(step.entry));
    out += " [label=\"";
    out += dot_label_text(address_text(entry.addr));
    out += "\\n(";
    append_number(out, entry.originated);
    out += " of ";
    append_number(out, counted(entry));
    out += ")\"";
    if (shaded[static_cast<size_t>(step.entry)]) out += ", fillcolor=\"#ffd966\"";
    if (step.parent == NO_ENTRY) out += ", penwidth=2.5";
    out += "];\n";
    if (step.parent == NO_ENTRY) continue;
    const uint64_t below = counted(entry);
    const uint64_t width = scaled(below, most_below, PENWIDTH_LOW, PENWIDTH_HIGH);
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
    out += "];\n";
  }
  out += "}\n";
  return out;
}

}  // namespace hopra::graph
