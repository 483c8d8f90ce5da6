// Tests of hopra-graph's links view: the DOT text of every route's links with its colours and marks,
// the pruning to a screen's width, and the program's view and page with the findings beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/audit_writer.h"
#include "history/history_file.h"
#include "html_page.h"
#include "links_graph.h"
#include "support/skip.h"
#include "support/test_support.h"

namespace hopra::graph {
namespace {

// Checks the links view at two levels: the functions that turn an audit's findings into DOT text,
// called directly, and the hopra-graph program run on a history file. Both start from the same
// short list of routes: record_of makes history records of it, which go either into an audit in
// memory or through write_history into a database in a scratch directory. So the program's output
// can be compared with what links_graph returns for the same routes.
constexpr int32_t T = 1'793'520'000;  // 2026-11-01 08:00 UTC
constexpr int32_t DAY = 86'400;

constexpr _node_addr US{2, 250, 100, 0};
// Zone 0 gives a label without a zone: this node is drawn as "250/1", while US, with zone 2, is
// "2:250/100".
constexpr _node_addr A{0, 250, 1, 0};
constexpr _node_addr B{0, 249, 88, 0};
constexpr _node_addr C{0, 246, 12, 0};
constexpr _node_addr D{0, 250, 2, 0};

struct Rec {
  int32_t date;
  std::vector<_node_addr> route;
};

// The route runs from the node where the message entered to the reporting node, and has to fit the
// record's nodes array.
_path_rec record_of(const Rec& rec) {
  _path_rec record;
  record.date = rec.date;
  record.count = static_cast<int16_t>(rec.route.size());
  for (size_t i = 0; i < rec.route.size(); ++i) record.nodes[i] = rec.route[i];
  return record;
}

// Takes the records in the order of the list, the same order in which write_history puts them into
// a file.
audit::Findings findings_of(const std::vector<Rec>& history) {
  audit::HistoryAudit audit;
  for (const Rec& rec : history) audit.add(record_of(rec));
  return audit.findings();
}

// A loop (250/1 249/88 250/1), a second feed of 246/12 through 250/1 and 249/88, and 250/2 fed by
// 250/1 alone.
std::vector<Rec> sample() {
  // Newest first. Counted by link: 250/1 to US carries 3 messages, 246/12 to 250/1 carries 2, and
  // the other five links 1 each, which makes the 7 links of the caption.
  return {{T + 3 * DAY, {C, A, B, A, US}},
          {T + 2 * DAY, {C, B, US}},
          {T + DAY, {C, A, US}},
          {T, {D, A, US}}};
}

TEST(LinksGraph, EveryLinkWithItsCountColoursAndMarks) {
  GraphSettings settings;
  settings.title = "ECHO \"test\"";
  // Nodes are numbered in order of zone, net and node, so US with its zone comes last. The widths
  // fit 1 + 7 * count / 3, three being the largest count: 3.3, 5.7 and 8.0. Only the two links
  // between 249/88 and 250/1 are red, as they form the loop. The \n in the caption is a backslash
  // and an n for DOT to read, since the literal is raw.
  EXPECT_EQ(links_graph(findings_of(sample()), settings), R"(digraph links {
  graph [rankdir=TB, nodesep=0.25, ranksep=0.4, fontname="Helvetica", fontsize=12, labelloc=t, label="ECHO \"test\"\n4 messages, 5 nodes, 7 links, each with the messages it carried\nred: the links of loops and circular paths; violet: the links of rings; double border: a node with a second feed; orange border: a node whose feed changed"];
  node [shape=box, style="rounded,filled", fillcolor="#ffffff", color="#5a6978",
        fontname="Helvetica", fontsize=10, margin="0.15,0.06", height=0.3];
  edge [color="#4a77b4", fontname="Helvetica", fontsize=9, arrowsize=0.6];
  n0 [label="246/12", peripheries=2, fillcolor="#fdebd0", color="#e67e22"];
  n1 [label="249/88"];
  n2 [label="250/1"];
  n3 [label="250/2"];
  n4 [label="2:250/100", penwidth=2.5];
  { rank=sink; n4; }
  n0 -> n1 [label="1", penwidth=3.3];
  n0 -> n2 [label="2", penwidth=5.7];
  n1 -> n2 [label="1", penwidth=3.3, color="#c0392b", fontcolor="#c0392b"];
  n1 -> n4 [label="1", penwidth=3.3];
  n2 -> n1 [label="1", penwidth=3.3, color="#c0392b", fontcolor="#c0392b"];
  n2 -> n4 [label="3", penwidth=8.0];
  n3 -> n2 [label="1", penwidth=3.3];
}
)");
}

TEST(LinksGraph, AMinimumCountDrawsTheLinksThatCarriedThatManyAndTheReportingNode) {
  GraphSettings settings;
  settings.caption = false;
  // Only the link from 250/1 to US carried 3 messages. The nodes left without a link go, and the
  // rest are numbered again from n0.
  settings.min_count = 3;
  EXPECT_EQ(links_graph(findings_of(sample()), settings), R"(digraph links {
  graph [rankdir=TB, nodesep=0.25, ranksep=0.4, fontname="Helvetica", fontsize=12];
  node [shape=box, style="rounded,filled", fillcolor="#ffffff", color="#5a6978",
        fontname="Helvetica", fontsize=10, margin="0.15,0.06", height=0.3];
  edge [color="#4a77b4", fontname="Helvetica", fontsize=9, arrowsize=0.6];
  n0 [label="250/1"];
  n1 [label="2:250/100", penwidth=2.5];
  { rank=sink; n1; }
  n0 -> n1 [label="3", penwidth=8.0];
}
)");
}

TEST(FittingLinksMinCount, OneWhereTheLinksFitElseTheLeastCountThatFits) {
  EXPECT_EQ(fitting_links_min_count(findings_of(sample()), SCREEN_WIDTH_POINTS), 1u);
  // 200 nodes feeding the reporting node side by side, one of them with many messages.
  std::vector<Rec> wide;
  for (int16_t n = 1; n <= 200; ++n) wide.push_back({T, {_node_addr{2, 300, n, 0}, US}});
  // Node 2:300/1 ends up with 21 messages and the other 199 with one each. A minimum of 1 draws
  // 200 links, too wide for a screen; a minimum of 2 leaves a single link, so 2 is the least that
  // fits.
  for (int i = 0; i < 20; ++i) wide.push_back({T, {_node_addr{2, 300, 1, 0}, US}});
  const audit::Findings findings = findings_of(wide);
  EXPECT_GT(links_drawing_width(findings, drawn_links(findings, 1)), SCREEN_WIDTH_POINTS);
  const uint64_t fitting = fitting_links_min_count(findings, SCREEN_WIDTH_POINTS);
  EXPECT_EQ(fitting, 2u);
  EXPECT_EQ(drawn_links(findings, fitting).size(), 1u);
  EXPECT_LE(links_drawing_width(findings, drawn_links(findings, fitting)), SCREEN_WIDTH_POINTS);
}

// --- the program ----------------------------------------------------------------------------------

void write_history(const std::string& database, const std::vector<Rec>& history) {
  FILE* out = std::fopen(database.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // HistoryHeader is a global that write_header, given just the file, takes its content from.
  // Zeroing it keeps out what earlier use in this process left there.
  std::fill(std::begin(HistoryHeader), std::end(HistoryHeader), 0);
  ASSERT_TRUE(write_header(out));
  for (const Rec& rec : history) ASSERT_TRUE(write_path_rec(out, record_of(rec)));
  // Buffered bytes may reach the disk only now, so a failed write can first show in fclose.
  ASSERT_EQ(std::fclose(out), 0);
}

// Runs inside the scratch directory, so "." names the database written there.
test::RunResult graph(const test::ScratchDir& dir, const std::vector<std::string>& args) {
  return test::run_program(GRAPH_PATH, args, dir.path());
}

TEST(LinksView, TheProgramWritesTheLinksOfTheHistory) {
  const test::ScratchDir dir;
  write_history(dir / "PathData.Dat", sample());
  const test::RunResult run = graph(dir, {"--view", "links", "--title", "ECHO \"test\"", "."});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  GraphSettings settings;
  settings.title = "ECHO \"test\"";
  EXPECT_EQ(run.out, links_graph(findings_of(sample()), settings));
  EXPECT_EQ(run.err, "");

  const test::RunResult tree = graph(dir, {"--view", "tree", "."});
  const test::RunResult plain = graph(dir, {"."});
  EXPECT_EQ(tree.exit_code, 0);
  // The tree is the default view: asking for it by name gives the same bytes as giving no view.
  EXPECT_EQ(tree.out, plain.out);
  EXPECT_EQ(tree.out.rfind("digraph route_tree {", 0), 0u);

  const test::RunResult bad = graph(dir, {"--view", "ring", "."});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("--view takes tree or links, not 'ring'"), std::string::npos) << bad.err;

  const test::RunResult missing = graph(dir, {"--view", "links", "none"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("can't open the history database"), std::string::npos) << missing.err;
}

TEST(LinksView, ThePageHoldsTheFindingsBesideThePicture) {
  // Without dot in either place there is no picture to test, so the test is skipped instead of
  // failing.
  if (access("/usr/bin/dot", X_OK) != 0 && access("/bin/dot", X_OK) != 0) {
    HOPRA_SKIP() << "Graphviz's dot is not installed";
  }
  const test::ScratchDir dir;
  write_history(dir / "PathData.Dat", sample());
  const test::RunResult run = graph(dir, {"--view", "links", "--output", "links.html", "."});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string page = test::read_file(dir / "links.html");
  const size_t findings = page.find("<h2 style=\"font-size: 1.1em\">Findings</h2>\n<pre>");
  ASSERT_NE(findings, std::string::npos);
  const size_t figure = page.find("<figure");
  ASSERT_NE(figure, std::string::npos);
  EXPECT_LT(findings, figure);
  // The findings are the audit's text, line by line.
  const std::string text = audit::findings_text(findings_of(sample()), ".");
  std::string escaped;
  // Cuts the text at each newline and escapes the pieces. The text has to end with a newline:
  // otherwise find gives npos, end + 1 wraps to 0 and the loop starts over.
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    escaped += html_text(text.substr(start, end - start)) + "\n";
  }
  EXPECT_NE(page.find("<pre>" + escaped + "</pre>"), std::string::npos) << page.substr(findings, 2000);
  // The route went 250/1, 249/88, 250/1, but the findings name the loop from 249/88 on. The arrows
  // are escaped, and the leading newline ties the match to the start of a line.
  EXPECT_NE(page.find("\n    249/88 -&gt; 250/1 -&gt; 249/88: 1 message, "), std::string::npos);
  // Searched from the figure on, so that an <svg elsewhere above doesn't count.
  EXPECT_NE(page.find("<svg", figure), std::string::npos);
}

}  // namespace
}  // namespace hopra::graph
