// Tests of hopra-graph: DOT and HTML text escaping, the tree walk against the report's, shading and
// pruning, the drawing width and the minimum count that fits a screen, the web page, and pictures drawn
// by Graphviz when it is installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "html_page.h"
#include "report/load.h"
#include "report/path_tree.h"
#include "route_graph.h"
#include "support/skip.h"
#include "support/test_support.h"

namespace hopra::graph {
namespace {

using test::RunResult;
using test::ScratchDir;

// The braces fill _node_addr in member order, zone, net, node, point, so that order is relied on
// here. The point is 0 unless given, which means the node itself.
_node_addr addr(int16_t zone, int16_t net, int16_t node, int16_t point = 0) {
  return {zone, net, node, point};
}

// Every record carries the same date, so trees built from these routes differ by their routes
// alone. The copy into nodes isn't checked against its capacity, so a route has to fit it; the
// longest one in these tests holds 41 addresses.
_path_rec record_of(const std::vector<_node_addr>& route) {
  _path_rec record;
  record.count = static_cast<int16_t>(route.size());
  record.date = 726710400;
  for (size_t i = 0; i < route.size(); ++i) record.nodes[i] = route[i];
  return record;
}

// Paths as REPORT loads them from records given as routes, originating node first.
std::vector<_path_stats> load(const std::vector<std::vector<_node_addr>>& routes) {
  // A loader of its own for each call, so no counts carry over from one test's routes to the next.
  // Each route is added as one message, and repeating a route is how the tests raise a count.
  HistoryLoad history(std::time(nullptr));
  for (const auto& route : routes) history.add(record_of(route));
  return history.Paths;
}

// The reporting node. Routes that end here hang under it, which makes it entry 0 of the loaded
// paths and the root of the drawn tree.
const _node_addr TOP = addr(2, 250, 100);

// A history whose tree has branches, a node reached later through another neighbour, a point and a
// node of zone 0.
std::vector<std::vector<_node_addr>> sample_routes() {
  // Nine messages over seven distinct nodes. 2:240/5 comes first through 2:250/1 and again through
  // 2:250/2 but keeps one entry, under 2:250/1. The tests below hold literals worked out from
  // these routes, such as 9 messages, 7 nodes, 6 edges and "(2 of 3)" for 2:240/5 (two of its own
  // and one from its point), so a change here has to be followed there.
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

// A label is read more than once on its way into a picture: as a quoted string, for its backslash
// escapes and for its entities. Each case shows the text as it must stand in the DOT source to
// come out of all of these as it went in.
TEST(DotLabelText, EscapesAndMendsWhatGraphvizWouldMisread) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Bytes that don't form valid UTF-8 are taken one at a time as Latin-1. Control characters, the
  // C1 range 0x80 to 0x9F among them, become U+FFFD (EF BF BD). So the surrogate ED A0 80 gives
  // U+00ED (C3 AD), U+00A0 (C2 A0) and U+FFFD, while the lone C4 gives U+00C4 (C3 84). The line
  // end CR LF counts once.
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
  // The lowest int16_t in all four parts gives the longest address text there is: four times 6
  // characters and 3 separators, 27 in all.
  EXPECT_EQ(address_text(addr(-32768, -32768, -32768, -32768)), "-32768:-32768/-32768.-32768");
}

// The addresses of the report's tree lines, in the order the report writes them.
std::vector<std::string> report_tree_order(const std::vector<_path_stats>& paths) {
  FILE* out = std::tmpfile();
  // The paths must not be empty, since the root's line is written from paths[0]. It goes out by
  // itself first, and print_tree then writes what lies below entry 0.
  print_node(paths[0], out);
  // These are globals of the report code, set back before the tree is printed so that an earlier
  // call in the same process has no part in this one.
  MaxLevel = 0;
  HopTotal = LeafCount = 0;
  print_tree(paths, 0, 0, out);
  // A stream that was written has to be flushed or repositioned before it may be read; the rewind
  // does both.
  std::rewind(out);
  std::vector<std::string> order;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string text = line;
    // The address begins at the first digit or minus sign, so whatever the report puts before it
    // in the line may hold neither. It ends before the two blanks and the parenthesis of the
    // counts: "2:250/1  (" gives "2:250/1". A line with no digit or minus would make substr throw.
    const size_t start = text.find_first_of("-0123456789");
    order.push_back(text.substr(start, text.find("  (", start) - start));
  }
  std::fclose(out);
  return order;
}

TEST(WalkOrder, IsTheReportsTreeOrderWithEachEntrysParent) {
  // Many routes over a few nets, so that nodes are reached again through other neighbours.
  std::vector<std::vector<_node_addr>> routes;
  // A fixed seed makes the same routes on every run, so a failure can be repeated. The products
  // wrap around at 2^32, which is well defined for an unsigned type.
  uint32_t seed = 7;
  for (int r = 0; r < 400; ++r) {
    std::vector<_node_addr> route;
    // The assignment inside the expression steps the generator, and its upper 16 bits give 1 to 6
    // nodes before the top. The first step turns 7 into 3429651764; shifted by 16 that is 52332,
    // whose remainder by 6 is 0, so the first route has one node.
    const int length = 1 + static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 6;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      // One draw gives both parts: nets 200 to 203 and nodes 0 to 29. With at most 120 addresses
      // for 400 routes, the same node is bound to come up behind different neighbours.
      route.push_back(
          addr(2, static_cast<int16_t>(200 + (seed >> 16) % 4), static_cast<int16_t>((seed >> 20) % 30)));
    }
    route.push_back(TOP);
    routes.push_back(route);
  }
  const std::vector<_path_stats> paths = load(routes);
  // Guards the test itself: a tree of a few entries would match in nearly any order. The most
  // there can be is 121, the 120 addresses and the top.
  ASSERT_GT(paths.size(), 60u);

  const std::vector<WalkStep> walk = walk_order(paths);
  // Fatal, because walk[0] is read below.
  ASSERT_EQ(walk.size(), paths.size());
  std::vector<std::string> walked;
  for (const WalkStep& step : walk) {
    walked.push_back(address_text(paths[static_cast<size_t>(step.entry)].addr));
  }
  EXPECT_EQ(walked, report_tree_order(paths));

  EXPECT_EQ(walk[0].entry, 0);
  EXPECT_EQ(walk[0].parent, NO_ENTRY);
  for (size_t i = 1; i < walk.size(); ++i) {
    // The parent is an index into paths, as the entry is, and not a position in the walk.
    EXPECT_EQ(walk[i].parent, paths[static_cast<size_t>(walk[i].entry)].parent) << "step " << i;
  }
}

TEST(WalkOrder, EmptyPathsAndAChainDeeperThanAnyStack) {
  EXPECT_TRUE(walk_order({}).empty());
  // Routes that don't end at the reporting node hang under the entry handled last: one chain.
  std::vector<std::vector<_node_addr>> routes;
  // The addresses are spread over nets 1 to 7 because a node number has to stay within int16_t:
  // the last one, i = 199999, is 2:7/19999. All are distinct, so there are 200,000 entries, each
  // one level below the one before. A walk that took a stack frame for each level would run out of
  // stack here.
  for (int i = 0; i < 200'000; ++i) {
    routes.push_back({addr(2, static_cast<int16_t>(1 + i / 30000), static_cast<int16_t>(i % 30000))});
  }
  const std::vector<_path_stats> paths = load(routes);
  const std::vector<WalkStep> walk = walk_order(paths);
  ASSERT_EQ(walk.size(), paths.size());
  for (size_t i = 1; i < walk.size(); ++i) {
    // In a single chain the walk order is the order of loading, so the expected entry and parent
    // are i and i - 1. The checks are fatal so that a broken walk reports one step and not
    // thousands.
    ASSERT_EQ(walk[i].entry, static_cast<int32_t>(i));
    ASSERT_EQ(walk[i].parent, static_cast<int32_t>(i - 1));
  }
}

TEST(BusiestEntries, MostOriginatedFirstTiesInWalkOrderNoneWithoutAny) {
  const std::vector<_path_stats> paths = load(sample_routes());
  const std::vector<WalkStep> walk = walk_order(paths);
  // Takes the paths as an argument because the entries are indexes into one history, and a second
  // one is used at the end of the test.
  const auto names = [](const std::vector<_path_stats>& of, const std::vector<int32_t>& entries) {
    std::vector<std::string> out;
    for (const int32_t e : entries) out.push_back(address_text(of[static_cast<size_t>(e)].addr));
    return out;
  };
  // In walk order: the top 1, 250/1 1, 240/5 2, 240/5.1 1, 250/2 1, 120/7 2, 250/3 1 originated.
  EXPECT_EQ(names(paths, busiest_entries(paths, walk, 3)),
            (std::vector<std::string>{"2:240/5", "1:120/7", "2:250/100"}));
  // Zero is a valid request and shades nothing. Asking for more entries than there are gives what
  // there is: all seven, since every sample node originated a message.
  EXPECT_EQ(names(paths, busiest_entries(paths, walk, 0)), std::vector<std::string>{});
  EXPECT_EQ(busiest_entries(paths, walk, 100).size(), paths.size());

  // A node that only passed messages on is never shaded.
  const std::vector<_path_stats> relay = load({{addr(2, 250, 1), addr(2, 250, 2), TOP}});
  EXPECT_EQ(names(relay, busiest_entries(relay, walk_order(relay), 5)), std::vector<std::string>{"2:250/1"});
}

// A node has one parent but can also carry messages that came through other neighbours, so a child
// can count more than its parent. 2:240/9 with 3 hangs under 2:250/1 with 1, and cutting by the
// count alone would leave it without a way to the root.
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
  // A minimum of 2 drops 2:250/7, which counted 1, but keeps 2:250/1, which also counted 1, for
  // the sake of 2:240/9 below it. At 3, 2:240/5 with its 2 goes as well.
  EXPECT_EQ(names(2), (std::vector<std::string>{"2:250/100", "2:250/1", "2:240/9", "2:240/5"}));
  EXPECT_EQ(names(3), (std::vector<std::string>{"2:250/100", "2:250/1", "2:240/9"}));
  // Both minimums are above the root's own count of 4, and the root is still drawn.
  EXPECT_EQ(names(5), std::vector<std::string>{"2:250/100"});
  EXPECT_EQ(names(99), std::vector<std::string>{"2:250/100"});
}

TEST(RouteGraph, AnEmptyHistoryIsACaptionAlone) {
  GraphSettings settings;
  settings.title = "echo";
  // With no paths there are no node or edge lines, but the result is still a whole graph that dot
  // can draw. The doubled backslash in the expected label is a single one in the DOT text, where
  // dot reads it and the n as a line break.
  EXPECT_EQ(route_graph({}, 0, settings),
            "digraph route_tree {\n"
            "  graph [rankdir=TB, ordering=out, nodesep=0.15, ranksep=0.3,\n"
            "         fontname=\"Helvetica\", fontsize=12, labelloc=t, label=\"echo\\n0 messages, 0 nodes, "
            "each with (messages entered there of messages counted there)\"];\n"
            "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#ffffff\", color=\"#5a6978\",\n"
            "        fontname=\"Helvetica\", fontsize=10, margin=\"0.15,0.06\", height=0.3];\n"
            "  edge [dir=back, arrowtail=nonenormal, color=\"#4a77b4\"];\n"
            "}\n");
  // For a web page, which says the caption's texts itself, the graph has none.
  settings.caption = false;
  // The total of 9 is passed in by the caller, apart from the paths.
  const std::string bare = route_graph(load(sample_routes()), 9, settings);
  EXPECT_NE(bare.find("fontsize=12];\n"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("label=\"echo"), std::string::npos) << bare;
  EXPECT_NE(bare.find("  n0 [label=\"2:250/100\\n(1 of 9)\""), std::string::npos) << bare;
}

TEST(RouteGraph, EdgesScaleWithTheCountAtTheirLowerEnd) {
  // Below the top: 250/1 counted 8, 250/2 counted 3, 250/3 counted 1.
  std::vector<std::vector<_node_addr>> routes;
  for (int i = 0; i < 8; ++i) routes.push_back({addr(2, 250, 1), TOP});
  for (int i = 0; i < 3; ++i) routes.push_back({addr(2, 250, 2), TOP});
  routes.push_back({addr(2, 250, 3), TOP});
  // The scale runs to the largest count below the top, 8, and not to the 12 messages that reached
  // the top. The busiest edge therefore gets the full weight 3 and pen width 8.0 whatever the size
  // of the history.
  const std::string dot = route_graph(load(routes), routes.size(), GraphSettings{});
  // The arrowhead grows with the pen: 0.4 + penwidth / 10, in tenths.
  EXPECT_NE(dot.find("  n0 -> n1 [weight=3, penwidth=8.0, arrowsize=1.2];\n"), std::string::npos) << dot;
  // weight 1 + 2 * 3/8 and penwidth 1 + 7 * 3/8, rounded; then 1 + 2 * 1/8 and 1 + 7 * 1/8.
  EXPECT_NE(dot.find("  n0 -> n2 [weight=2, penwidth=3.6, arrowsize=0.7];\n"), std::string::npos) << dot;
  // The arrow size is cut to tenths, not rounded: 0.4 + 1.9 / 10 is 0.59 and is written as 0.5,
  // just as 0.76 became 0.7 above.
  EXPECT_NE(dot.find("  n0 -> n3 [weight=1, penwidth=1.9, arrowsize=0.5];\n"), std::string::npos) << dot;
}

TEST(CaptionLines, CountsWhatWasDrawnAndTheShading) {
  const std::vector<_path_stats> paths = load(sample_routes());
  GraphSettings settings;
  const std::string boxes = ", each with (messages entered there of messages counted there)";
  EXPECT_EQ(caption_lines(paths, 9, settings),
            (std::vector<std::string>{"9 messages, 7 nodes" + boxes,
                                      "shaded: the 5 nodes that entered the most messages"}));
  // At least 3 messages were counted by the top (9), 2:250/2 (4), 2:250/1 (3) and 2:240/5 (3),
  // which makes the 4 nodes drawn. The first line still gives all 7.
  settings.min_count = 3;
  settings.top = 1;
  // The message total is an argument of its own, so 1 can be passed with the same paths to get the
  // singular "1 message". A top of 1 likewise gives the singular shading line.
  EXPECT_EQ(caption_lines(paths, 1, settings),
            (std::vector<std::string>{
                "1 message, 7 nodes" + boxes,
                "drawn: 4 nodes, those that counted at least 3 messages and the nodes above them",
                "shaded: the drawn node that entered the most messages"}));
  settings.min_count = 1;
  settings.top = 0;
  // A minimum of 1 leaves nothing out and a top of 0 shades nothing, so neither has a line to say.
  EXPECT_EQ(caption_lines({}, 0, settings), std::vector<std::string>{"0 messages, 0 nodes" + boxes});
}

// Routes of `count` messages from each of the nodes 2:net/1 .. 2:net/nodes straight to the top.
void add_feeds(std::vector<std::vector<_node_addr>>& routes, int16_t net, int16_t nodes, int count) {
  // Appends to what routes already holds, which lets a test load a small tree and then a larger
  // one grown from it. Each message is a record of its own. The count of nodes has to stay below
  // 32767, or the int16_t loop variable could not pass it.
  for (int16_t node = 1; node <= nodes; ++node) {
    for (int i = 0; i < count; ++i) routes.push_back({addr(2, net, node), TOP});
  }
}

TEST(DrawingWidth, GrowsWithWhatIsDrawnSideBySide) {
  // One box: "2:250/100", 9 characters of 5.6 points, 51 rounded up, and 11 points on either side;
  // 4 points of padding on either side of the drawing.
  const std::vector<_path_stats> alone = load({{TOP}});
  EXPECT_EQ(drawing_width(alone, walk_order(alone)), 51u + 22u + 8u);
  // The width depends on the steps given, not on the paths: with no steps it is 0, without even
  // the padding.
  EXPECT_EQ(drawing_width(alone, {}), 0u);
  // The count line decides where it is the longer: "(10000 of 10000)" is 16 characters, 90 points.
  std::vector<std::vector<_node_addr>> many(10000, std::vector<_node_addr>{addr(0, 1, 2)});
  // The routes don't end at TOP, so 1/2 is itself the root and the one box drawn. Its address has
  // 3 characters against the 16 of the count line, and 16 times 5.6 is 89.6, rounded up to 90.
  const std::vector<_path_stats> counted = load(many);
  EXPECT_EQ(drawing_width(counted, walk_order(counted)), 90u + 22u + 8u);

  // Feeds side by side: each more costs its box and the space between.
  std::vector<std::vector<_node_addr>> routes;
  add_feeds(routes, 250, 10, 1);
  const std::vector<_path_stats> ten = load(routes);
  add_feeds(routes, 251, 10, 1);
  const std::vector<_path_stats> twenty = load(routes);
  const uint64_t width_ten = drawing_width(ten, walk_order(ten));
  const uint64_t width_twenty = drawing_width(twenty, walk_order(twenty));
  // 67 is the width of one feed's box: the 8 characters of "(1 of 1)" take 44.8 points, rounded up
  // to 45, plus 22 for the two sides. Ten boxes alone come to 670, and the spaces between them
  // have to make it more.
  EXPECT_GT(width_ten, 10u * 67u);
  EXPECT_GT(width_twenty, width_ten + 10u * 67u);

  // A chain is as wide as its widest box, however long.
  std::vector<_node_addr> chain;
  // Each node of the chain is the one child of the next, so its 41 levels stand one above the
  // other. The top's address, with 9 characters, is the longest line in it and sets the width.
  for (int16_t node = 1; node <= 40; ++node) chain.push_back(addr(2, 250, node));
  chain.push_back(TOP);
  const std::vector<_path_stats> deep = load({chain});
  EXPECT_EQ(drawing_width(deep, walk_order(deep)), 51u + 22u + 8u);
}

TEST(FittingMinCount, OneWhereTheTreeFitsElseTheLeastCountThatFits) {
  // Three feeds that carried 50 messages each, and 60 that carried one: the 60 make the tree a
  // strip; from a minimum count of 2 on, only the three are drawn.
  std::vector<std::vector<_node_addr>> routes;
  add_feeds(routes, 250, 3, 50);
  add_feeds(routes, 251, 60, 1);
  const std::vector<_path_stats> paths = load(routes);
  const std::vector<WalkStep> walk = walk_order(paths);
  // Without this the next check could not tell a fitted count from an unneeded one. The 60
  // single-message feeds alone take at least 60 boxes side by side.
  EXPECT_GT(drawing_width(paths, walk), SCREEN_WIDTH_POINTS);
  EXPECT_EQ(fitting_min_count(paths, walk, SCREEN_WIDTH_POINTS), 2u);
  // The root and the three busy feeds.
  EXPECT_EQ(drawn_steps(paths, walk, 2).size(), 4u);

  // Room for the whole tree: every node.
  EXPECT_EQ(fitting_min_count(paths, walk, drawing_width(paths, walk)), 1u);
  // Room for the root alone: one more than the largest count, the root's 210.
  EXPECT_EQ(fitting_min_count(paths, walk, 81), 211u);
  // With nothing to draw, everything fits, and the answer is the lowest minimum, 1, rather than 0.
  EXPECT_EQ(fitting_min_count({}, {}, SCREEN_WIDTH_POINTS), 1u);
}

TEST(FittingMinCount, IsTheLeastThatFitsForEveryWidth) {
  // Many routes over a few nets, as in the walk test: a tree of many branches and depths.
  std::vector<std::vector<_node_addr>> routes;
  // The generator of the walk test with another seed and other ranges: 1 to 5 nodes before the
  // top, from nets 300 to 304 and nodes 0 to 39.
  uint32_t seed = 11;
  for (int r = 0; r < 600; ++r) {
    std::vector<_node_addr> route;
    const int length = 1 + static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 5;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      route.push_back(
          addr(2, static_cast<int16_t>(300 + (seed >> 16) % 5), static_cast<int16_t>((seed >> 20) % 40)));
    }
    route.push_back(TOP);
    routes.push_back(route);
  }
  const std::vector<_path_stats> paths = load(routes);
  const std::vector<WalkStep> walk = walk_order(paths);
  // The width is taken from the same two functions that a drawing goes through, so the answer is
  // checked by its effect and not against a second search.
  const auto width_at = [&](uint64_t min_count) {
    return drawing_width(paths, drawn_steps(paths, walk, min_count));
  };
  uint64_t previous = 1;
  // Each round takes a quarter off the width, starting from one where the whole tree fits. It
  // stops at 100, still above the root's box alone: "(0 of 600)" has 10 characters, 56 points, and
  // with 22 and 8 added that is 86. So there is a minimum that fits at every width tried.
  for (uint64_t width = drawing_width(paths, walk); width >= 100; width = width * 3 / 4) {
    const uint64_t min_count = fitting_min_count(paths, walk, width);
    EXPECT_LE(width_at(min_count), width) << "width " << width;
    // One less must be too wide, or the answer was not the least. A minimum of 1 has nothing below
    // it to try.
    if (min_count > 1) {
      EXPECT_GT(width_at(min_count - 1), width) << "width " << width;
    }
    EXPECT_GE(min_count, previous) << "a narrower screen never draws more";
    previous = min_count;
  }
  // Shows that the loop did get to widths where nodes had to go; had each round answered 1, the
  // checks above would have proved little.
  EXPECT_GT(previous, 2u);
}

TEST(HtmlText, EscapesWhatHtmlWouldReadAsMarkup) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Broken UTF-8 and control characters are mended as in a DOT label, but the rest differs: both
  // kinds of quotes are escaped, so that the text can stand in an attribute too, a line end
  // becomes one blank, and a backslash has no meaning and stays single.
  const Case cases[] = {
      {"plain", "/var/spool/fido/echo", "/var/spool/fido/echo"},
      {"markup", "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"attribute quotes and ampersand", "a \"b\" & c", "a &quot;b&quot; &amp; c"},
      {"an entity stays text", "&amp;", "&amp;amp;"},
      {"line ends are blanks", "a\r\nb\nc", "a b c"},
      {"control characters", std::string("a\x01\x7F", 3), "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid UTF-8 kept", "\xD0\xBB\xD0\xB8\xD0\xBD\xD1\x83\xD0\xBA\xD1\x81",
       "\xD0\xBB\xD0\xB8\xD0\xBD\xD1\x83\xD0\xBA\xD1\x81"},
      {"a Latin-1 byte", "\xC4rger", "\xC3\x84rger"},
      {"backslashes are text", "C:\\FIDO\\", "C:\\FIDO\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_text(c.text), c.expected) << c.name;
}

TEST(SvgElement, FromTheOpeningTagToTheLastClosingOne) {
  // The inner picture's closing tag must not end the element, so the end is the last </svg> in the
  // text. The declaration, document type and comment before it go, and so does the final newline.
  EXPECT_EQ(svg_element("<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"x\" \"y\">\n<!-- c -->\n"
                        "<svg width=\"8pt\">\n<g><svg></svg></g>\n</svg>\n"),
            "<svg width=\"8pt\">\n<g><svg></svg></g>\n</svg>");
  EXPECT_EQ(svg_element("no picture"), "");
  // Without a closing tag, or with one that comes before the opening tag, there is no whole
  // element and the result is empty rather than a piece of one.
  EXPECT_EQ(svg_element("<svg width=\"8pt\">cut short"), "");
  EXPECT_EQ(svg_element("</svg><svg"), "");
  EXPECT_EQ(svg_element(""), "");
}

TEST(HtmlPage, LeavesOutWhatIsNotKnown) {
  // The title and both message dates are left at their defaults, and the page has to do without
  // the heading and the two table rows instead of showing empty ones.
  PageFacts facts;
  facts.area = "$/var/spool/squish/<ECHO>";
  facts.made = 1798000000;
  facts.caption = {"1 message, 1 node"};
  facts.generator = "hopra-graph 9";
  const std::string page = html_page(facts, "<svg></svg>");
  // No title: no heading, and the window's title names the area.
  EXPECT_EQ(page.find("<h1>"), std::string::npos);
  EXPECT_NE(page.find("<title>Routes of $/var/spool/squish/&lt;ECHO&gt;</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<tr><th>Area</th><td>$/var/spool/squish/&lt;ECHO&gt;</td></tr>"), std::string::npos);
  EXPECT_EQ(page.find("Earliest message"), std::string::npos);
  EXPECT_EQ(page.find("Latest message"), std::string::npos);
  EXPECT_NE(page.find("<p>1 message, 1 node</p>\n<figure>\n<svg></svg>\n</figure>"), std::string::npos);

  // The same facts, now complete, so that the parts missing above are seen to come from the facts.
  facts.title = "Routes & <more>";
  facts.earliest = 1797000000;
  facts.latest = 1797500000;
  const std::string titled = html_page(facts, "<svg></svg>");
  EXPECT_NE(titled.find("<title>Routes &amp; &lt;more&gt;</title>"), std::string::npos);
  EXPECT_NE(titled.find("<h1>Routes &amp; &lt;more&gt;</h1>"), std::string::npos);
  // The expected time is made by page_time itself: this checks that the row is there with the
  // right date, not how a time is written.
  EXPECT_NE(titled.find("<tr><th>Earliest message</th><td>" + page_time(1797000000) + "</td></tr>"),
            std::string::npos);
  EXPECT_NE(titled.find("<tr><th>Latest message</th><td>" + page_time(1797500000) + "</td></tr>"),
            std::string::npos);
}

// --- the program, drawing pictures with Graphviz -------------------------------------------------

bool graphviz_installed() {
  // The PATH of run_program.
  return access("/usr/bin/dot", X_OK) == 0 || access("/bin/dot", X_OK) == 0;
}

// The header has to come before the records. A fatal check in this helper ends the helper, not the
// test that called it, though the test is still marked as failed. The result of fclose is checked
// because buffered bytes may fail to be written as late as that.
void write_history(const std::string& database, const std::vector<std::vector<_node_addr>>& routes) {
  FILE* out = std::fopen(database.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  write_header(out);
  for (const auto& route : routes) write_path_rec(out, record_of(route));
  ASSERT_EQ(std::fclose(out), 0);
}

// The program runs inside the scratch directory, so "." and the relative output names in the
// arguments mean that directory, and messages name files without its path.
RunResult graph(const ScratchDir& dir, const std::vector<std::string>& args) {
  return test::run_program(GRAPH_PATH, args, dir.path());
}

TEST(Rendering, SvgWithEveryNodeAndTheCaptionAsText) {
  if (!graphviz_installed()) HOPRA_SKIP() << "Graphviz's dot is not installed";
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  // The title ends in a backslash, and in the label the line break escape follows it directly.
  // Left single, it would pair with that escape's own backslash, and the picture would show a
  // backslash and an n in place of a new line.
  const RunResult run =
      graph(dir, {"--title", "Echo <TEST> & \"more\" at C:\\FIDO\\", "--output", "tree.svg", "."});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const std::string svg = test::read_file(dir / "tree.svg");
  // rfind with position 0 can match at the start alone, so this reads as "begins with".
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 200);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // The brackets around each text pin it to a whole text element; without them "2:240/5" would
  // also be found in "2:240/5.1".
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
  // No format is given, so it comes from the ending of the output name, here in capitals.
  const RunResult png = graph(dir, {"--output", "tree.PNG", "."});
  ASSERT_EQ(png.exit_code, 0) << png.err;
  EXPECT_EQ(test::read_file(dir / "tree.PNG").substr(0, 8), "\x89PNG\r\n\x1A\n");

  // Standard output has no name to take a format from, so it is given.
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
  // Comparing the whole listing also catches a temporary file left behind. It is sorted first
  // because a directory is read in no set order.
  EXPECT_EQ(names, (std::vector<std::string>{"PathData.Dat", "tree.svg"}));
}

TEST(Output, ALinkAtTheNameIsReplacedNeverFollowed) {
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  // DOT output needs no Graphviz, so this test runs without it. Following the first link would
  // send the text to /dev/null; following the second would open a FIFO that has no reader.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir / "null.dot");
  std::filesystem::create_symlink("fifo", dir / "fifo.dot");
  for (const std::string name : {"null.dot", "fifo.dot"}) {
    const RunResult run = graph(dir, {"--output", name, "."});
    ASSERT_EQ(run.exit_code, 0) << name << ": " << run.err;
    EXPECT_FALSE(std::filesystem::is_symlink(dir / name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
    EXPECT_NE(test::read_file(dir / name).find("digraph"), std::string::npos) << name;
  }
  // The things the links pointed at are still what they were.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
  // A FIFO named itself that nobody reads is refused at once rather than waited on.
  const RunResult run = graph(dir, {"--format", "dot", "--output", "fifo", "."});
  EXPECT_EQ(run.exit_code, 1);
  // The text is that of ENXIO, which a non-blocking open for writing gives on a FIFO without a
  // reader.
  EXPECT_EQ(run.err, "hopra-graph: can't write 'fifo': No such device or address\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"PathData.Dat", "fifo", "fifo.dot", "null.dot"}));
}

// The files in `dir` whose names are `name`, a dot and more: the temporary files of runs writing it.
std::vector<std::string> temporary_files(const ScratchDir& dir, const std::string& name) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string leaf = entry.path().filename().string();
    // The added dot keeps the output itself out of the list: "tree.svg" doesn't match,
    // "tree.svg.x" does.
    if (leaf.starts_with(name + ".")) names.push_back(leaf);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Output, ASignalThatEndsTheRunRemovesItsTemporaryFile) {
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  test::write_file(dir / "tree.svg", "old picture\n");
  // A dot that writes part of the picture and then stops the run, which is waiting for it, there.
  const std::filesystem::path bin = dir.path() / "bin";
  std::filesystem::create_directory(bin);
  // The script reads its whole input first, so the run can finish writing the graph. It stops its
  // parent after the printf, so once the run is seen to be stopped the partial picture is already
  // in the file. $PPID is the run itself as long as the run starts dot directly.
  test::write_file(bin / "dot", "#!/bin/sh\ncat >/dev/null\nprintf '<svg>part'\nkill -STOP $PPID\n");
  std::filesystem::permissions(bin / "dot", std::filesystem::perms::owner_all);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    // The scratch bin comes first in PATH so that its dot is the one found. The system directories
    // stay behind it because the script needs cat.
    test::RunningProgram running(GRAPH_PATH, {"--output", "tree.svg", "."}, dir.path(),
                                 {"PATH=" + bin.string() + ":/usr/bin:/bin"});
    ASSERT_TRUE(running.wait_until_stopped());
    const std::vector<std::string> writing = temporary_files(dir, "tree.svg");
    ASSERT_EQ(writing.size(), 1u);
    EXPECT_EQ(test::read_file(dir.path() / writing[0]), "<svg>part");
    const int probe = open((dir.path() / writing[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    // A flock belongs to the open file description, so this separate open competes with the run's
    // lock. LOCK_NB makes it fail at once instead of waiting for a stopped process.
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the file being written is not locked";
    close(probe);
    // Sent while the run is stopped, the signal stays pending and takes effect when it is resumed,
    // so the run can't get on to finish the picture first.
    running.send(signal_number);
    running.resume();
    const RunResult ended = running.finish();
    // The run has to die of the signal rather than exit with a code, so that whoever started it
    // can see why it ended.
    EXPECT_EQ(running.signal_number(), signal_number) << "the run did not end as by the signal: " << ended.err;
    EXPECT_EQ(temporary_files(dir, "tree.svg"), std::vector<std::string>{});
    EXPECT_EQ(test::read_file(dir / "tree.svg"), "old picture\n");
  }
}

TEST(Output, ASignalThatEndsTheRunEndsItsDotToo) {
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  // A dot that stops the run, which is waiting for it, and then draws for a long time.
  const std::filesystem::path bin = dir.path() / "bin";
  std::filesystem::create_directory(bin);
  // The process number is written before the run is stopped, so it can be read once the stop is
  // seen. The exec keeps that number for the sleep, which is then the process the run has to end.
  test::write_file(bin / "dot",
                   "#!/bin/sh\necho $$ >dot.pid\ncat >/dev/null\nkill -STOP $PPID\nexec sleep 30 2>/dev/null\n");
  std::filesystem::permissions(bin / "dot", std::filesystem::perms::owner_all);
  // The dot that the run leaves behind when it ends becomes this test's child, to be waited for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    test::RunningProgram running(GRAPH_PATH, {"--output", "tree.svg", "."}, dir.path(),
                                 {"PATH=" + bin.string() + ":/usr/bin:/bin"});
    ASSERT_TRUE(running.wait_until_stopped());
    const pid_t dot = static_cast<pid_t>(std::stol(test::read_file(dir / "dot.pid")));
    running.send(signal_number);
    running.resume();
    running.finish();
    EXPECT_EQ(running.signal_number(), signal_number);
    int status = 0;
    // If the run left its dot alone, the sleep would end by itself after 30 seconds and count as a
    // normal exit: the test then fails instead of hanging.
    ASSERT_EQ(waitpid(dot, &status, 0), dot);
    // Whichever signal ended the run, its dot is ended with SIGTERM.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "dot was not ended: status " << status;
  }
  // The setting belongs to the whole process, so it is taken back before other tests run in it.
  EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  EXPECT_EQ(temporary_files(dir, "tree.svg"), std::vector<std::string>{});
}

TEST(Output, TheLeftoversOfKilledRunsAreRemovedAndAFileBeingWrittenIsLeft) {
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  test::write_file(dir / "tree.dot.Ab12Cd", "a killed run's");  // nobody holds it
  test::write_file(dir / "tree.dot.Ef34Gh", "being written");
  // The ending has three characters where the two names above have six, so it isn't taken for a
  // leftover and has to stay, although nobody holds it.
  test::write_file(dir / "tree.dot.old", "no temporary file's name");
  const int writer = open((dir.path() / "tree.dot.Ef34Gh").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The lock, not the name or the age, tells a file in use from a leftover. This process holds it
  // for the whole run and closes the descriptor after it.
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  const RunResult run = graph(dir, {"--output", "tree.dot", "."});
  close(writer);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(temporary_files(dir, "tree.dot"), (std::vector<std::string>{"tree.dot.Ef34Gh", "tree.dot.old"}));
  EXPECT_EQ(test::read_file(dir / "tree.dot.Ef34Gh"), "being written");
  EXPECT_EQ(test::read_file(dir / "tree.dot").rfind("digraph", 0), 0u);
}

// The width that dot gave a picture: the <svg> element's width="...pt".
uint64_t svg_width(const std::string& svg) {
  const std::string attribute = "<svg width=\"";
  const size_t at = svg.find(attribute);
  if (at == std::string::npos) return 0;
  // stoull stops at the first character that isn't a digit, so "1234.56pt" gives 1234. A text
  // without the element gives 0, which the lower bounds in the test below turn into a failure.
  return std::stoull(svg.substr(at + attribute.size()));
}

// Routes of a large echo: a few busy feeds with branches below them, and a hundred nodes that sent a
// message or two straight to the top.
std::vector<std::vector<_node_addr>> wide_routes() {
  // Each hub passes on 10 + 20 + ... + 60 = 210 messages, 840 for the four. With 200 and 40 from
  // the direct feeds that makes 1080 messages, over 169 nodes with the top.
  std::vector<std::vector<_node_addr>> routes;
  for (int16_t hub = 1; hub <= 4; ++hub) {
    for (int16_t node = 1; node <= 6; ++node) {
      for (int i = 0; i < 10 * node; ++i) {
        routes.push_back({addr(2, static_cast<int16_t>(400 + hub), node), addr(2, 250, hub), TOP});
      }
    }
  }
  add_feeds(routes, 460, 100, 2);
  add_feeds(routes, 470, 40, 1);
  return routes;
}

TEST(Rendering, AWideTreeIsDrawnDownToAScreensWidthAndSaysSo) {
  if (!graphviz_installed()) HOPRA_SKIP() << "Graphviz's dot is not installed";
  const ScratchDir dir;
  const std::vector<std::vector<_node_addr>> routes = wide_routes();
  write_history(dir / "PathData.Dat", routes);
  // An explicit minimum of 1 turns the fitting off: every node is drawn, however wide, and no note
  // is written. It also shows that dot's own layout of this tree is wider than the screen.
  const RunResult whole = graph(dir, {"--min-count", "1", "--output", "whole.svg", "."});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  EXPECT_GT(svg_width(test::read_file(dir / "whole.svg")), SCREEN_WIDTH_POINTS);

  const RunResult fitted = graph(dir, {"--output", "tree.svg", "."});
  ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  const std::string svg = test::read_file(dir / "tree.svg");
  const uint64_t width = svg_width(svg);
  // The program picks the minimum from an estimated width, and this compares the estimate with
  // what dot really drew: too low and the picture passes the screen, too high and it is thinned
  // out more than it needs.
  EXPECT_GT(width, SCREEN_WIDTH_POINTS / 2) << "drawn well short of the screen";
  EXPECT_LE(width, SCREEN_WIDTH_POINTS);
  // The note names the minimum count the caption names; the busiest branch is drawn, the one-message
  // feeds are not.
  const std::vector<_path_stats> paths = load(routes);
  const std::vector<WalkStep> walk = walk_order(paths);
  const uint64_t min_count = fitting_min_count(paths, walk, SCREEN_WIDTH_POINTS);
  // Above 2, so that the hundred feeds with two messages each are left out along with the forty
  // with one.
  ASSERT_GT(min_count, 2u);
  const std::string drawn = std::to_string(drawn_steps(paths, walk, min_count).size());
  EXPECT_EQ(fitted.err, "hopra-graph: the whole tree of " + std::to_string(paths.size()) +
                            " nodes is wider than a screen: drawn are the " + drawn +
                            " nodes that counted at least " + std::to_string(min_count) +
                            " messages and the nodes above them (--min-count 1 draws every node)\n");
  EXPECT_NE(svg.find(">drawn: " + drawn + " nodes, those that counted at least " + std::to_string(min_count) +
                     " messages and the nodes above them<"),
            std::string::npos);
  EXPECT_NE(svg.find(">2:404/6<"), std::string::npos);
  EXPECT_EQ(svg.find(">2:470/1<"), std::string::npos);
}

TEST(Rendering, AWebPageHoldsThePictureAndNothingFromElsewhere) {
  if (!graphviz_installed()) HOPRA_SKIP() << "Graphviz's dot is not installed";
  const ScratchDir dir;
  write_history(dir / "PathData.Dat", sample_routes());
  // The title holds markup that would run a script or load an image if it reached the page
  // unescaped; the checks at the end rely on it.
  const RunResult run =
      graph(dir, {"--title", "<script>alert(\"x\")</script> & <img src=x>", "--output", "tree.html", "."});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  const std::string page = test::read_file(dir / "tree.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u) << page.substr(0, 200);
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  // The picture inline, once, without the XML declaration and document type of a file of its own.
  const size_t svg_at = page.find("<svg");
  ASSERT_NE(svg_at, std::string::npos);
  EXPECT_EQ(page.find("<svg", svg_at + 1), std::string::npos);
  EXPECT_EQ(page.find("<?xml"), std::string::npos);
  EXPECT_EQ(page.find("<!DOCTYPE svg"), std::string::npos);
  for (const char* text : {">2:250/100<", ">(1 of 9)<", ">2:240/5.1<", ">1:120/7<", ">250/3<"}) {
    EXPECT_NE(page.find(text, svg_at), std::string::npos) << text;
  }
  // The caption is the page's text, not the picture's.
  const std::string heading = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &lt;img src=x&gt;";
  EXPECT_NE(page.find("<h1>" + heading + "</h1>"), std::string::npos);
  EXPECT_NE(page.find("<title>" + heading + "</title>"), std::string::npos);
  EXPECT_NE(
      page.find("<p>9 messages, 7 nodes, each with (messages entered there of messages counted there)</p>"),
      std::string::npos);
  // Searched from the start of the picture on, since the page has the same words before it.
  EXPECT_EQ(page.find("each with", svg_at), std::string::npos);
  // No script, nothing loaded: no element with a source or a link, no address but the SVG name spaces.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // The patterns include the opening quote because the escaped title rightly shows src=x as text.
  for (const char* reference : {"src=\"", "href=\"", "url(", "@import"}) {
    EXPECT_EQ(page.find(reference), std::string::npos) << reference;
  }
  // The two name spaces are identifiers that nothing is loaded from. They are removed from a copy,
  // and each erase shortens it, so the loop ends when none is left.
  std::string addresses = page;
  for (const char* name_space : {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"}) {
    for (size_t at; (at = addresses.find(name_space)) != std::string::npos;) {
      addresses.erase(at, std::strlen(name_space));
    }
  }
  // The message is put together only when the check fails, so substr isn't reached with npos.
  EXPECT_EQ(addresses.find("://"), std::string::npos) << addresses.substr(addresses.find("://"), 80);
  // The page's own policy tells the browser to load nothing, with the styles written in the page
  // as the one exception.
  EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'\""), std::string::npos);
}

}  // namespace
}  // namespace hopra::graph
