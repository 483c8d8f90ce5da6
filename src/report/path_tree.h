// The route tree of the report: each node's line, the tree drawn with the box characters of code page
// 437, and the hop statistics gathered on the way.
//
// A node at depth d is drawn after d - 1 column groups of five characters (two blanks, the vertical
// line B3, two blanks where the ancestor of that column has a later sibling; five blanks where not)
// and a five-character branch (two blanks, then C3 C4 for a child with a later sibling or C0 C4 for
// the last child, then the triangle 10; bytes in hexadecimal), so its address starts in column
// 5d + 1. The walk is depth first, a node before its descendants, siblings in the order the history
// first reached them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "report/path_stats.h"

namespace hopra {

// The greatest level + 1 entered so far: the maximum hop count is MaxLevel - 1.
extern int32_t MaxLevel;
// The sum of the depths of the leaves met, and their number: the average hop count is their ratio.
extern uint32_t HopTotal;
extern uint32_t LeafCount;

// Writes the entry's line: its address, then "  (originated of originated + passed)".
void print_node(const _path_stats& entry, FILE* report);

// Draws every descendant of Paths[entry], which stands at depth `level`, and adds its leaves to the hop
// statistics. A tree of any depth is drawn whole: the walk keeps its own stack, not the program's.
void print_tree(std::span<const _path_stats> Paths, int32_t entry, int32_t level, FILE* report);

}  // namespace hopra
