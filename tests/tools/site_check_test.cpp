// Checks of the site's pages as a browser and a validator see them: valid HTML5 (a strict parser and
// a validator), and laid out in headless Chromium at a phone's width and a laptop's with nothing wider
// than the window but the boxes that scroll (the report and the pictures).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/load.h"
#include "report/report_writer.h"
#include "route_graph.h"
#include "site_command.h"
#include "site_pages.h"
#include "support/skip.h"
#include "support/test_support.h"

namespace hopra::site {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunResult;
using test::ScratchDir;
using test::write_file;

// A history of made-up routes, the same every time: 150 nodes below two feeds, dates over the last
// six weeks.
HistoryLoad made_up_history(std::time_t now) {
  HistoryLoad load(now);
  // A fixed seed makes the routes repeat from run to run; only the dates move, since they are
  // counted back from the caller's clock.
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t below) {
    // A linear congruential step in uint32_t, where overflow wraps modulo 2^32 by definition. The
    // low bits of such a generator repeat quickly, so the lowest eight are dropped. That leaves 24
    // bits, so results stay below 16777216, and a zero bound would divide by zero.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (int message = 0; message < 400; ++message) {
    _path_rec record;
    // One to five hops, then this node itself at the end: three hops fill nodes[0] to nodes[3] and
    // count is 4.
    const int hops = 1 + static_cast<int>(next(5));
    record.count = static_cast<int16_t>(hops + 1);
    // 42 * 86400 is 3628800 seconds, within the generator's 24 bits, so dates can reach over the
    // whole six weeks and none lies after now.
    record.date = static_cast<int32_t>(now - static_cast<std::time_t>(next(42 * 86400)));
    for (int i = 0; i < hops; ++i) {
      // The position is added to the net, so one address doesn't turn up at two depths: position 2
      // gives net 202, 212 or 222, position 3 gives 203, 213 or 223.
      const int net = 200 + static_cast<int>(next(3)) * 10 + i;
      record.nodes[i] = {2, static_cast<int16_t>(net), static_cast<int16_t>(next(30) + 1), 0};
    }
    // The last hop drawn above is replaced by one of the two feeds in turn: even messages come
    // through 2:250/1, odd ones through 2:250/2. Of 400 messages each feed carries 200, the
    // figures write_sample_site puts into area.feeds, so keep the two in step.
    record.nodes[hops - 1] = {2, 250, static_cast<int16_t>(1 + message % 2), 0};
    // Each path ends at the node that NodeSite names as its own address below.
    record.nodes[hops] = {2, 250, 100, 0};
    load.add(record);
  }
  return load;
}

// Draws the routes without a caption, leaving nodes to min_count, and passes the drawing through
// page_svg for use inside a page. When nothing can be drawn the result is an empty string and the
// reason in problem is dropped, which is why the tests look for dot first.
std::string picture_of(const HistoryLoad& load, uint64_t min_count) {
  graph::GraphSettings settings;
  settings.caption = false;
  settings.min_count = min_count;
  std::string problem;
  const std::optional<std::string> svg =
      draw_svg(graph::route_graph(load.Paths, load.message_count, settings), problem);
  return svg ? page_svg(*svg) : std::string();
}

// A node of twelve areas like a real one: drawn trees, reports, feeds, a tag too long for a phone.
void write_sample_site(const fs::path& dir) {
  const std::time_t now = std::time(nullptr);
  HistoryLoad load = made_up_history(now);
  const std::vector<graph::WalkStep> walk = graph::walk_order(load.Paths);
  // The threshold is worked out once from the width of a screen and shared by the links picture
  // and the twelve area pictures, which all show the same history.
  const uint64_t fitting = graph::fitting_min_count(load.Paths, walk, graph::SCREEN_WIDTH_POINTS);

  std::string report;
  {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream lets the report writer, which wants a FILE*, write into memory. The buffer
    // and its size are only settled once the stream is flushed or closed, so the fclose must come
    // before the assign. The buffer then belongs to the caller, hence the free after the copy.
    FILE* stream = open_memstream(&text, &size);
    write_report_contents(stream, {"/var/spool/fido/linux\\", "*.MSG", "unused"}, load.Paths,
                          load.message_count, load.earliest, load.latest, now);
    std::fclose(stream);
    report.assign(text, size);
    std::free(text);
  }

  NodeSite node;
  node.addresses = {"2:250/100"};
  node.made = now;
  node.generator = "hopra test";
  node.links_svg = picture_of(load, fitting);
  std::vector<AreaSite> areas;
  for (int i = 0; i < 12; ++i) {
    AreaSite area;
    // The first tag is 44 characters without a space, to strain the narrow layout. The layout test
    // derives the page's file name from the same literal, so both must change together.
    area.tag = i == 0 ? "FIDONET.SYSOPS.INTERNATIONAL.DISCUSSION_AREA" : "AREA." + std::to_string(i);
    area.figures = {"/var/spool/fido/a/very/long/path/to/the/area/of/this/tag/" + area.tag + "\\",
                    i % 2 ? "JAM" : "*.MSG",
                    "2:250/100",
                    load.Paths.size(),
                    load.message_count,
                    load.earliest,
                    load.latest,
                    66.7,
                    6.0,
                    2.4,
                    5};
    // Areas 0, 3, 6 and 9 are left unaudited, so both kinds of area page get checked. The long tag
    // belongs to area 0, one of the unaudited.
    area.audited = i % 3 != 0;
    area.findings = {{"circular paths", static_cast<uint64_t>(i % 2)},
                     {"loops", 2},
                     {"rings", 1},
                     {"second feeds", 14},
                     {"changed feeds", 3}};
    area.audit_text = {
        "Second feeds: 2:210/17 reached us through 2:250/1 (120 messages) and 2:250/2 (80 "
        "messages), from 2026-11-20 to 2026-12-30"};
    area.feeds = {{"2:250/1", 200}, {"2:250/2", 200}};
    area.picture.svg = picture_of(load, fitting);
    area.picture.caption = {"400 messages, many nodes"};
    // A threshold of 1 counts as the whole picture; from 2 upwards the page is told that nodes
    // were left out.
    area.picture.pruned = fitting > 1;
    area.report = report;
    write_file(dir / area_file_name(area.tag), area_page(node, area));
    // An area page needs only its own area, so it is written inside the loop; the index and feeds
    // pages need the full list and have to wait until the loop is done.
    areas.push_back(area);
  }
  for (const Column column : COLUMNS)
    write_file(dir / index_file_name(column), index_page(node, areas, column));
  write_file(dir / "feeds.html", feeds_page(node, areas));
  write_file(dir / "hopra.css", std::string(stylesheet()));
}

// Lists the HTML pages only, so the stylesheet isn't handed to the HTML checkers. A directory is
// read in no fixed order; sorting keeps the checkers' output the same between runs.
std::vector<std::string> pages_of(const fs::path& dir) {
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".html") pages.push_back(entry.path().string());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// A page that breaks the rules both checkers know, to show that they look.
const char* BROKEN_PAGE =
    "<!DOCTYPE html><html lang=\"en\"><head><title>x</title></head><body><p><div></p>"
    "<table><td>x</table></body></html>";

TEST(ValidHtml, EveryPageParsesStrictlyAndPassesTheValidator) {
  // The std::string makes this a comparison of text; two char pointers would be compared by
  // address.
  if (!fs::exists(HOPRA_TIDY) || HOPRA_HTML5LIB == std::string("NO")) {
    HOPRA_SKIP() << "the HTML checks need tidy and python3-html5lib";
  }
  if (!fs::exists(HOPRA_DOT_PROGRAM)) HOPRA_SKIP() << "the pictures need Graphviz's dot";
  const ScratchDir scratch;
  write_sample_site(scratch.path());
  const std::vector<std::string> pages = pages_of(scratch.path());
  // Twelve area pages, one index for each of the seven columns and the feeds page. It is an ASSERT
  // because with an empty list the checks below would pass without having looked at a page.
  ASSERT_EQ(pages.size(), 12u + 7u + 1u);

  // The strict parser gets all pages in a single run, tidy one page at a time, so that a complaint
  // of tidy's can be tied to its page.
  RunResult parsed = test::run_program(HTML_CHECK, pages, scratch.path());
  EXPECT_EQ(parsed.exit_code, 0) << parsed.out << parsed.err;
  for (const std::string& page : pages) {
    RunResult validated =
        test::run_program(HOPRA_TIDY, {"-q", "-e", "--show-warnings", "yes", page}, scratch.path());
    // tidy exits with 1 for warnings and 2 for errors, so 0 asks for neither. The empty stderr
    // below also catches remarks that don't change the exit code.
    EXPECT_EQ(validated.exit_code, 0) << page << "\n" << validated.err;
    EXPECT_EQ(validated.err, "") << page;
  }

  // Written only now, after the list of pages was taken, so it can't spoil the checks above. It
  // shows that a passing result means something: both checkers must reject it.
  write_file(scratch / "broken.html", BROKEN_PAGE);
  EXPECT_EQ(test::run_program(HTML_CHECK, {scratch / "broken.html"}, scratch.path()).exit_code, 1);
  EXPECT_NE(test::run_program(HOPRA_TIDY, {"-q", "-e", scratch / "broken.html"}, scratch.path()).exit_code,
            0);
}

// The test's own page around the site's pages, each in a frame of a window's size: once they are
// laid out, its script (the site itself has none) notes for each every element that reaches past the
// frame's width, outside the report and the pictures, whether the page scrolls sideways, and that the
// boxes that may be wide do scroll. Chromium dumps the page with the notes.
std::string measuring_page(const std::vector<std::pair<std::string, std::pair<int, int>>>& frames) {
  // Each entry of frames is a page's file name with the width and height of its frame. The order
  // matters, because the script reports one line per frame in document order and the layout test
  // compares the lines as one text.
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>layout</title></head><body>\n";
  for (size_t i = 0; i < frames.size(); ++i) {
    page += "<iframe id=\"f" + std::to_string(i) + "\" src=\"" + frames[i].first + "\" width=\"" +
            std::to_string(frames[i].second.first) + "\" height=\"" +
            std::to_string(frames[i].second.second) + "\" style=\"border:0;display:block\"></iframe>\n";
  }
  // The window's load event comes after the frames have loaded, so their layout can be read. An
  // element inside a pre or .picture is skipped by asking its parent, so the box itself is still
  // measured. Half a pixel of slack absorbs fractional positions. In this raw string the \n stays
  // two characters for JavaScript to interpret. If the script doesn't run, "not measured" remains
  // and the test finds no result.
  page += R"(<pre id="result">not measured</pre>
<script>
window.addEventListener('load', function () {
  var lines = [];
  var frames = document.getElementsByTagName('iframe');
  for (var f = 0; f < frames.length; ++f) {
    var notes = [];
    var doc = frames[f].contentDocument;
    if (!doc || !doc.body) {
      notes.push('not readable');
    } else {
      var width = doc.documentElement.clientWidth;
      if (doc.documentElement.scrollWidth > width) notes.push('the page is ' + doc.documentElement.scrollWidth + ' wide');
      var all = doc.body.querySelectorAll('*');
      for (var i = 0; i < all.length; ++i) {
        var el = all[i];
        if (el.parentElement.closest('pre, .picture')) continue;
        var r = el.getBoundingClientRect();
        if (r.width > 0 && (r.right > width + 0.5 || r.left < -0.5)) {
          notes.push(el.tagName.toLowerCase() + (el.className ? '.' + el.className : '') + ' at ' +
                     Math.round(r.left) + '..' + Math.round(r.right));
        }
        if (el.matches('pre, .picture') && el.scrollWidth > el.clientWidth + 1 &&
            ['auto', 'scroll'].indexOf(getComputedStyle(el).overflowX) < 0) {
          notes.push(el.tagName.toLowerCase() + ' is wider than its box and does not scroll');
        }
      }
      if (doc.querySelectorAll('pre, .picture').length == 0 && doc.querySelectorAll('table').length == 0)
        notes.push('nothing to measure');
    }
    lines.push(frames[f].getAttribute('src') + ' ' + frames[f].width + ': ' + (notes.length ? notes.join('; ') : 'fits'));
  }
  document.getElementById('result').textContent = 'MEASURED\n' + lines.join('\n') + '\nEND';
});
</script></body></html>
)";
  return page;
}

TEST(Layout, IndexAndAreaPageFitAPhoneAndALaptopExceptTheBoxesThatScroll) {
  if (!fs::exists(HOPRA_CHROMIUM)) HOPRA_SKIP() << "the layout checks need chromium";
  if (!fs::exists(HOPRA_DOT_PROGRAM)) HOPRA_SKIP() << "the pictures need Graphviz's dot";
  const ScratchDir scratch;
  write_sample_site(scratch.path());
  const std::string area = area_file_name("FIDONET.SYSOPS.INTERNATIONAL.DISCUSSION_AREA");
  // A page that is too wide, to show that the measuring sees it.
  write_file(scratch / "wide.html",
             "<!DOCTYPE html><html><head><title>w</title></head><body><table><tr><td>" +
                 std::string(400, 'w') + "</td></tr></table><pre>" + std::string(400, 'p') +
                 "</pre></body></html>");
  // The measuring page lies beside the site's pages because its frames name them by relative file
  // names. Index and area page are tried at both widths, the feeds page and the deliberately wide
  // one at 360 only.
  write_file(scratch / "measure.html", measuring_page({{"index.html", {360, 800}},
                                                       {"index.html", {1366, 768}},
                                                       {area, {360, 800}},
                                                       {area, {1366, 768}},
                                                       {"feeds.html", {360, 800}},
                                                       {"wide.html", {360, 800}}}));

  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--allow-file-access-from-files",
                                   "--user-data-dir=" + (scratch / "profile"),
                                   "--window-size=1400,900",
                                   "--virtual-time-budget=10000",
                                   "--dump-dom",
                                   "file://" + (scratch / "measure.html")};
  // Chromium refuses to start as root with its sandbox on, which is the usual case in a container.
  if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  const RunResult run =
      test::run_program(HOPRA_CHROMIUM, args, scratch.path(), {"HOME=" + scratch.path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The markers are sought with real line feeds. The script's source, dumped along with the page,
  // holds a backslash and an n there, so it can't be mistaken for a result.
  const size_t start = run.out.find("MEASURED\n");
  const size_t end = run.out.find("\nEND");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << run.out.substr(0, 2000);
  // The 9 is the length of the start marker: eight letters and the line feed.
  const std::string measured = run.out.substr(start + 9, end - start - 9);
  const std::string expected = "index.html 360: fits\nindex.html 1366: fits\n" + area + " 360: fits\n" +
                               area + " 1366: fits\nfeeds.html 360: fits\nwide.html 360: ";
  // Only the front part is compared, up to "wide.html 360: ", since the wide page's notes hold
  // pixel positions that depend on the font. If the output is shorter, substr gives what there is
  // and the comparison fails with the whole text shown.
  EXPECT_EQ(measured.substr(0, expected.size()), expected) << measured;
  // The wide page is seen: the table reaches past the frame, the page scrolls, the <pre> does not.
  const std::string wide = measured.substr(std::min(measured.size(), expected.size()));
  EXPECT_NE(wide.find("the page is"), std::string::npos) << wide;
  // 8 is the browser's default body margin, which the wide page leaves as it is. The right edge
  // depends on the font and is left open.
  EXPECT_NE(wide.find("table at 8.."), std::string::npos) << wide;
  EXPECT_NE(wide.find("pre is wider than its box and does not scroll"), std::string::npos) << wide;
}

}  // namespace
}  // namespace hopra::site
