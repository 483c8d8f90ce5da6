// The route tree of the report and its hop statistics.
#include "report/path_tree.h"

#include "driver/console.h"

namespace hopra {

bool MoreSiblings[MAX_TREE_LEVEL];
int32_t MaxLevel = 0;
uint32_t HopTotal = 0;
uint32_t LeafCount = 0;

namespace {

constexpr int RIGHT_TRIANGLE = 16;  // code page 437: a right-pointing triangle

}  // namespace

void print_node(const _path_stats& entry, FILE* report) {
  if (entry.addr.zone != 0) std::fprintf(report, "%d:", entry.addr.zone);
  std::fprintf(report, "%d/%d", entry.addr.net, entry.addr.node);
  if (entry.addr.point != 0) std::fprintf(report, ".%d", entry.addr.point);
  std::fprintf(report, "  (%u of %u)\n", entry.originated, entry.originated + entry.passed);
}

void print_tree(std::span<const _path_stats> Paths, int32_t entry, int32_t level, FILE* report) {
  const int32_t next_level = level + 1;
  if (MaxLevel < next_level) MaxLevel = next_level;
  if (next_level >= MAX_TREE_LEVEL) {
    fail_on_stdout("We have exceeded the maximum level of %d, see ya latter!\n", MAX_TREE_LEVEL);
  }
  const _path_stats& node = Paths[static_cast<size_t>(entry)];
  if (node.first_child == NO_ENTRY) {
    HopTotal += static_cast<uint32_t>(level);
    ++LeafCount;
    return;
  }
  for (int32_t child = node.first_child; child != NO_ENTRY;
       child = Paths[static_cast<size_t>(child)].next_sibling) {
    for (int32_t column = 1; column < next_level; ++column) {
      std::fputs(MoreSiblings[column] ? "  \xB3  " : "     ", report);
    }
    const bool more = Paths[static_cast<size_t>(child)].next_sibling != NO_ENTRY;
    std::fprintf(report, more ? "  \xC3\xC4%c" : "  \xC0\xC4%c", RIGHT_TRIANGLE);
    MoreSiblings[next_level] = more;
    print_node(Paths[static_cast<size_t>(child)], report);
    print_tree(Paths, child, next_level, report);
  }
}

}  // namespace hopra
