// Tests of hopra-graph: DOT text escaping, the tree walk against the report's, shading and pruning,
// and pictures drawn by Graphviz when it is installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "report/load.h"
#include "report/path_tree.h"
#include "route_graph.h"
#include "support/skip.h"
#include "support/test_support.h"

namespace hopra::graph {
namespace {

using test::RunResult;
using test::ScratchDir;

_node_addr addr(int16_t zone, int16_t net, int16_t node, int16_t point = 0) {
  return {zone, net, node, point};
}

_path_rec record_of(const std::vector<_node_addr>& route) {
  _path_rec record;
  record.count = static_cast<int16_t>(route.size());
  record.date = 726710400;
  for (size_t i = 0; i < route.size(); ++i) record.nodes[i] = route[i];
  return record;
}

// Paths as REPORT loads them from records given as routes, originating node first.
std::vector<_path_stats> load(const std::vector<std::vector<_node_addr>>& routes) {
  HistoryLoad history(std::time(nullptr));
  for (const auto& route : routes) history.add(record_of(route));
  return history.Paths;
}

const _node_addr TOP = addr(2, 250, 100);

// A history whose tree has branches, a node reached later through another neighbour, a point and a
// node of zone 0.
std::vector<std::vector<_node_addr>> sample_routes() {
  return {{addr(2, 250, 1), TOP},
          {addr(2, 240, 5), addr(2, 250, 1), TOP},
          {addr(2, 240, 5, 1), addr(2, 240, 5), addr(2, 250, 1), TOP},
          {addr(2, 250, 2), TOP},
          {addr(1, 120, 7), addr(2, 250, 2), TOP},
          {addr(1, 120, 7), addr(2, 250, 2), TOP},
          {addr(2, 240, 5), addr(2, 250, 2), TOP},
          {addr(0, 250, 3), TOP},
          {TOP}};
}

TEST(DotLabelText, EscapesAndMendsWhatGraphvizWouldMisread) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "/var/spool/fido/echo", "/var/spool/fido/echo"},
      {"quote", "say \"hi\"", "say \\\"hi\\\""},
      {"backslash, trailing too", "C:\\MAIL\\", "C:\\\\MAIL\\\\"},
      {"backslash before a label escape letter", "\\N\\G", "\\\\N\\\\G"},
      {"ampersand, entity-like or not", "A & B &lt;", "A &amp; B &amp;lt;"},
      {"line ends", "a\nb\r\nc\rd", "a\\nb\\nc\\nd"},
      {"other control characters", std::string("t\tu\x7Fv\x01"), "t\xEF\xBF\xBDu\xEF\xBF\xBDv\xEF\xBF\xBD"},
      {"valid UTF-8 of 2, 3 and 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xAE",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xAE"},
      {"a lone Latin-1 byte", "\xC4rger", "\xC3\x84rger"},
      {"a C1 control byte", "a\x85z", "a\xEF\xBF\xBDz"},
      {"an overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a sequence cut short at the end", "x\xE2\x82", "x\xC3\xA2\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dot_label_text(c.text), c.expected) << c.name;
}

TEST(AddressText, AsTheReportWritesIt) {
  EXPECT_EQ(address_text(addr(2, 250, 100)), "2:250/100");
  EXPECT_EQ(address_text(addr(0, 250, 100)), "250/100");
  EXPECT_EQ(address_text(addr(2, 250, 100, 7)), "2:250/100.7");
  EXPECT_EQ(address_text(addr(0, 250, 100, 7)), "250/100.7");
  EXPECT_EQ(address_text(addr(-32768, -32768, -32768, -32768)), "-32768:-32768/-32768.-32768");
}

// The addresses of the report's tree lines, in the order the report writes them.
std::vector<std::string> report_tree_order(const std::vector<_path_stats>& paths) {
  FILE* out = std::tmpfile();
  print_node(paths[0], out);
  MaxLevel = 0;
  HopTotal = LeafCount = 0;
  print_tree(paths, 0, 0, out);
  std::rewind(out);
  std::vector<std::string> order;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string text = line;
    const size_t start = text.find_first_of("-0123456789");
    order.push_back(text.substr(start, text.find("  (", start) - start));
  }
  std::fclose(out);
  return order;
}

TEST(WalkOrder, IsTheReportsTreeOrderWithEachEntrysParent) {
  // Many routes over a few nets, so that nodes are reached again through other neighbours.
  std::vector<std::vector<_node_addr>> routes;
  uint32_t seed = 7;
  for (int r = 0; r < 400; ++r) {
    std::vector<_node_addr> route;
    const int length = 1 + static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 6;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      route.push_back(
          addr(2, static_cast<int16_t>(200 + (seed >> 16) % 4), static_cast<int16_t>((seed >> 20) % 30)));
    }
    route.push_back(TOP);
    routes.push_back(route);
  }
  const std::vector<_path_stats> paths = load(routes);
  ASSERT_GT(paths.size(), 60u);

  const std::vector<WalkStep> walk = walk_order(paths);
  ASSERT_EQ(walk.size(), paths.size());
  std::vector<std::string> walked;
  for (const WalkStep& step : walk) {
    walked.push_back(address_text(paths[static_cast<size_t>(step.entry)].addr));
  }
  EXPECT_EQ(walked, report_tree_order(paths));

  EXPECT_EQ(walk[0].entry, 0);
  EXPECT_EQ(walk[0].parent, NO_ENTRY);
  for (size_t i = 1; i < walk.size(); ++i) {
    EXPECT_EQ(walk[i].parent, paths[static_cast<size_t>(walk[i].entry)].parent) << "step " << i;
  }
}

TEST(WalkOrder, EmptyPathsAndAChainDeeperThanAnyStack) {
  EXPECT_TRUE(walk_order({}).empty());
  // Routes that don't end at the reporting node hang under the entry handled last: one chain.
  std::vector<std::vector<_node_addr>> routes;
  for (int i = 0; i < 200'000; ++i) {
    routes.push_back({addr(2, static_cast<int16_t>(1 + i / 30000), static_cast<int16_t>(i % 30000))});
  }
  const std::vector<_path_stats> paths = load(routes);
  const std::vector<WalkStep> walk = walk_order(paths);
  ASSERT_EQ(walk.size(), paths.size());
  for (size_t i = 1; i < walk.size(); ++i) {
    ASSERT_EQ(walk[i].entry, static_cast<int32_t>(i));
    ASSERT_EQ(walk[i].parent, static_cast<int32_t>(i - 1));
  }
}

TEST(BusiestEntries, MostOriginatedFirstTiesInWalkOrderNoneWithoutAny) {
  const std::vector<_path_stats> paths = load(sample_routes());
  const std::vector<WalkStep> walk = walk_order(paths);
  const auto names = [](const std::vector<_path_stats>& of, const std::vector<int32_t>& entries) {
    std::vector<std::string> out;
    for (const int32_t e : entries) out.push_back(address_text(of[static_cast<size_t>(e)].addr));
    return out;
  };
  // In walk order: the top 1, 250/1 1, 240/5 2, 240/5.1 1, 250/2 1, 120/7 2, 250/3 1 originated.
  EXPECT_EQ(names(paths, busiest_entries(paths, walk, 3)),
            (std::vector<std::string>{"2:240/5", "1:120/7", "2:250/100"}));
  EXPECT_EQ(names(paths, busiest_entries(paths, walk, 0)), std::vector<std::string>{});
  EXPECT_EQ(busiest_entries(paths, walk, 100).size(), paths.size());

  // A node that only passed messages on is never shaded.
  const std::vector<_path_stats> relay = load({{addr(2, 250, 1), addr(2, 250, 2), TOP}});
  EXPECT_EQ(names(relay, busiest_entries(relay, walk_order(relay), 5)), std::vector<std::string>{"2:250/1"});
}

TEST(DrawnSteps, KeepTheCountedEnoughTheirAncestorsAndTheRoot) {
  // Counted: the top 4, 250/1 1 (from 240/9, which hangs under it), 240/9 3 (two more through
  // 240/5), 240/5 2, 250/7 1.
  const std::vector<_path_stats> paths = load({{addr(2, 240, 9), addr(2, 250, 1), TOP},
                                               {addr(2, 240, 9), addr(2, 240, 5), TOP},
                                               {addr(2, 240, 9), addr(2, 240, 5), TOP},
                                               {addr(2, 250, 7), TOP}});
  const std::vector<WalkStep> walk = walk_order(paths);
  const auto names = [&](uint64_t min_count) {
    std::vector<std::string> out;
    for (const WalkStep& step : drawn_steps(paths, walk, min_count)) {
      out.push_back(address_text(paths[static_cast<size_t>(step.entry)].addr));
    }
    return out;
  };
  EXPECT_EQ(names(1), (std::vector<std::string>{"2:250/100", "2:250/1", "2:240/9", "2:240/5", "2:250/7"}));
  EXPECT_EQ(names(2), (std::vector<std::string>{"2:250/100", "2:250/1", "2:240/9", "2:240/5"}));
  EXPECT_EQ(names(3), (std::vector<std::string>{"2:250/100", "2:250/1", "2:240/9"}));
  EXPECT_EQ(names(5), std::vector<std::string>{"2:250/100"});
  EXPECT_EQ(names(99), std::vector<std::string>{"2:250/100"});
}

TEST(RouteGraph, AnEmptyHistoryIsACaptionAlone) {
  GraphSettings settings;
  settings.title = "echo";
  EXPECT_EQ(
      route_graph({}, 0, settings),
      "digraph route_tree {\n"
      "  graph [rankdir=TB, ordering=out, nodesep=0.12, ranksep=0.3,\n"
      "         fontname=\"Helvetica\", fontsize=12, labelloc=t, label=\"echo\\n0 messages, 0 nodes, "
      "each with (messages entered there of messages counted there)\"];\n"
      "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#ffffff\", color=\"#5a6978\",\n"
      "        fontname=\"Helvetica\", fontsize=10, margin=\"0.06,0.03\", height=0.3];\n"
      "  edge [dir=back, arrowsize=0.5, color=\"#4a77b4\"];\n"
      "}\n");
}

TEST(RouteGraph, EdgesScaleWithTheCountAtTheirLowerEnd) {
  // Below the top: 250/1 counted 8, 250/2 counted 3, 250/3 counted 1.
  std::vector<std::vector<_node_addr>> routes;
  for (int i = 0; i < 8; ++i) routes.push_back({addr(2, 250, 1), TOP});
  for (int i = 0; i < 3; ++i) routes.push_back({addr(2, 250, 2), TOP});
  routes.push_back({addr(2, 250, 3), TOP});
  const std::string dot = route_graph(load(routes), routes.size(), GraphSettings{});
  EXPECT_NE(dot.find("  n0 -> n1 [weight=3, penwidth=8.0];\n"), std::string::npos) << dot;
  // weight 1 + 2 * 3/8 and penwidth 1 + 7 * 3/8, rounded; then 1 + 2 * 1/8 and 1 + 7 * 1/8.
  EXPECT_NE(dot.find("  n0 -> n2 [weight=2, penwidth=3.6];\n"), std::string::npos) << dot;
  EXPECT_NE(dot.find("  n0 -> n3 [weight=1, penwidth=1.9];\n"), std::string::npos) << dot;
}

// --- the program, drawing pictures with Graphviz -------------------------------------------------

bool graphviz_installed() {
  // The PATH of run_program.
  return access("/usr/bin/dot", X_OK) == 0 || access("/bin/dot", X_OK) == 0;
}

void write_history(const std::string& database, const std::vector<std::vector<_node_addr>>& routes) {
  FILE* out = std::fopen(database.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  write_header(out);
  for (const auto& route : routes) write_path_rec(out, record_of(route));
  ASSERT_EQ(std::fclose(out), 0);
}

RunResult graph(const ScratchDir& dir, const std::vector<std::string>& args) {
  return test::run_program(GRAPH_PATH, args, dir.path());
}

TEST(Rendering, SvgWithEveryNodeAndTheCaptionAsText) {
  if (!graphviz_installed()) HOPRA_SKIP() << "Graphviz's dot is not installed";
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  const RunResult run =
      graph(dir, {"--title", "Echo <TEST> & \"more\" at C:\\FIDO\\", "--output", "tree.svg", "."});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const std::string svg = test::read_file(dir / "tree.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 200);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  for (const char* text :
       {">2:250/100<", ">(1 of 9)<", ">2:250/1<", ">2:240/5<", ">(2 of 3)<", ">2:240/5.1<", ">2:250/2<",
        ">1:120/7<", ">250/3<", ">Echo &lt;TEST&gt; &amp; &quot;more&quot; at C:\\FIDO\\<",
        ">9 messages, 7 nodes, each with (messages entered there of messages counted there)<"}) {
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  }
  // Six edges, one per node below the top.
  size_t edges = 0;
  const std::string edge_group = "class=\"edge\"";
  for (size_t at = svg.find(edge_group); at != std::string::npos; at = svg.find(edge_group, at + 1)) ++edges;
  EXPECT_EQ(edges, 6u);
  EXPECT_EQ(run.err, "");
}

TEST(Rendering, PngToAFileAndSvgToStandardOutput) {
  if (!graphviz_installed()) HOPRA_SKIP() << "Graphviz's dot is not installed";
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  const RunResult png = graph(dir, {"--output", "tree.PNG", "."});
  ASSERT_EQ(png.exit_code, 0) << png.err;
  EXPECT_EQ(test::read_file(dir / "tree.PNG").substr(0, 8), "\x89PNG\r\n\x1A\n");

  const RunResult svg = graph(dir, {"--format", "svg", "."});
  ASSERT_EQ(svg.exit_code, 0) << svg.err;
  EXPECT_NE(svg.out.find("<svg"), std::string::npos);
  EXPECT_NE(svg.out.find(">1:120/7<"), std::string::npos);
}

TEST(Rendering, APictureReplacesTheOldOneAndLeavesNothingElse) {
  if (!graphviz_installed()) HOPRA_SKIP() << "Graphviz's dot is not installed";
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  test::write_file(dir / "tree.svg", "old picture\n");
  const RunResult run = graph(dir, {"--output", "tree.svg", "."});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(test::read_file(dir / "tree.svg").find(">2:240/5.1<"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"PathData.Dat", "tree.svg"}));
}

}  // namespace
}  // namespace hopra::graph
