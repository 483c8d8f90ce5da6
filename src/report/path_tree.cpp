// The route tree of the report and its hop statistics.
#include "report/path_tree.h"

#include <string>
#include <vector>

#include "report/report_line.h"

namespace hopra {

int32_t MaxLevel = 0;
uint32_t HopTotal = 0;
uint32_t LeafCount = 0;

namespace {

// A branch: two blanks, the corner (code page 437: C3 for a child with a later sibling, C0 for the
// last child), the line C4 and the right-pointing triangle 10.
constexpr std::string_view MORE_BRANCH = "  \xC3\xC4\x10";
constexpr std::string_view LAST_BRANCH = "  \xC0\xC4\x10";
// A column group: the vertical line B3 where the ancestor of that column has a later sibling.
constexpr std::string_view MORE_COLUMN = "  \xB3  ";
constexpr std::string_view NO_COLUMN = "     ";
constexpr size_t COLUMN_WIDTH = 5;

// One entry on the way down: the entry, its depth, and the child whose line comes next.
struct Step {
  int32_t entry;
  int32_t level;
  int32_t next_child;
};

// The entry's line after what `line` holds: its address, then "  (originated of originated + passed)".
void node_line(ReportLine& line, const _path_stats& entry) {
  line.address(entry.addr).text("  (").number(entry.originated).text(" of ");
  line.number(entry.originated + entry.passed).text(")\n");
}

}  // namespace

void print_node(const _path_stats& entry, FILE* report) {
  ReportLine line;
  node_line(line, entry);
  line.write(report);
}

void print_tree(std::span<const _path_stats> Paths, int32_t entry, int32_t level, FILE* report) {
  // Depth first, a node's line before its descendants': what a call per entry would draw, with the
  // entries on the way down held here, so that no depth can exhaust the program's stack.
  std::vector<Step> way;
  // The column groups of the line to draw: group k (from 1) at [5 (k - 1), 5 k), as the ancestor at
  // depth k has a later sibling or not.
  std::string columns;
  ReportLine line;
  // Enters an entry at `depth`: counts it, and either adds a leaf to the statistics or goes down to it.
  auto enter = [&](int32_t at, int32_t depth) {
    const int32_t next_level = depth + 1;
    if (MaxLevel < next_level) MaxLevel = next_level;
    const _path_stats& node = Paths[static_cast<size_t>(at)];
    if (node.first_child == NO_ENTRY) {
      HopTotal += static_cast<uint32_t>(depth);
      ++LeafCount;
      return;
    }
    way.push_back({at, depth, node.first_child});
  };
  enter(entry, level);
  while (!way.empty()) {
    Step& step = way.back();
    const int32_t child = step.next_child;
    if (child == NO_ENTRY) {
      way.pop_back();
      continue;
    }
    const _path_stats& drawn = Paths[static_cast<size_t>(child)];
    step.next_child = drawn.next_sibling;
    const int32_t next_level = step.level + 1;
    const bool more = drawn.next_sibling != NO_ENTRY;
    // The column groups of the ancestors, those of the levels above the last drawn line kept.
    columns.resize(COLUMN_WIDTH * static_cast<size_t>(next_level - 1), ' ');
    line.text(columns).text(more ? MORE_BRANCH : LAST_BRANCH);
    node_line(line, drawn);
    line.write_when_full(report);
    columns.append(more ? MORE_COLUMN : NO_COLUMN);  // for the lines of its descendants
    enter(child, next_level);  // may move `way`: `step` is not used after it
  }
  line.write(report);
}

}  // namespace hopra
