// The route tree of the report and its hop statistics.
#include "report/path_tree.h"

#include <vector>

namespace hopra {

std::vector<bool> MoreSiblings;
int32_t MaxLevel = 0;
uint32_t HopTotal = 0;
uint32_t LeafCount = 0;

namespace {

constexpr int RIGHT_TRIANGLE = 16;  // code page 437: a right-pointing triangle

// One entry on the way down: the entry, its depth, and the child whose line comes next.
struct Step {
  int32_t entry;
  int32_t level;
  int32_t next_child;
};

}  // namespace

void print_node(const _path_stats& entry, FILE* report) {
  std::fprintf(report, "%s  (%u of %u)\n", address_text(entry.addr).c_str(), entry.originated,
               entry.originated + entry.passed);
}

void print_tree(std::span<const _path_stats> Paths, int32_t entry, int32_t level, FILE* report) {
  // Depth first, a node's line before its descendants': what a call per entry would draw, with the
  // entries on the way down held here, so that no depth can exhaust the program's stack.
  std::vector<Step> way;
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
    const auto columns = static_cast<size_t>(next_level) + 1;
    if (MoreSiblings.size() < columns) MoreSiblings.resize(columns);
    for (int32_t column = 1; column < next_level; ++column) {
      std::fputs(MoreSiblings[static_cast<size_t>(column)] ? "  \xB3  " : "     ", report);
    }
    const bool more = drawn.next_sibling != NO_ENTRY;
    std::fprintf(report, more ? "  \xC3\xC4%c" : "  \xC0\xC4%c", RIGHT_TRIANGLE);
    MoreSiblings[static_cast<size_t>(next_level)] = more;
    print_node(drawn, report);
    enter(child, next_level);  // may move `way`: `step` is not used after it
  }
}

}  // namespace hopra
