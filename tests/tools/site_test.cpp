// Tests of the node's web site: code page 437 as UTF-8, the escaping of outside texts, the pages' file
// names and sorted tables, the pages byte for byte, and the directory that a new site is swapped into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cp437.h"
#include "site_dir.h"
#include "site_pages.h"
#include "site_golden.h"
#include "support/test_support.h"

namespace hopra::site {
namespace {

namespace fs = std::filesystem;
using test::expect_golden;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// The dates of the pages are shown in local time: the tests read them in UTC.
class InUtc : public ::testing::Test {
 protected:
  // localtime follows TZ once tzset has read it, so both calls are needed before a page is made.
  // The setting isn't taken back and holds for later tests in the same process.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// Converts one byte with the C library's own table, as an independent witness for cp437_to_utf8.
// Failures come back as words, which no single converted byte can equal, so a missing converter
// shows up as a mismatch with its reason.
std::string iconv_cp437(unsigned char byte) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "no converter";
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* in_at = in;
  char* out_at = out;
  size_t in_left = 1;
  size_t out_left = sizeof out;
  // iconv moves both pointers on and lowers both counts, which is why it gets copies and not the
  // arrays. The length of the result follows from the room left: a character of two bytes leaves 6
  // of 8, so 2 are returned.
  const size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  // Looked at after iconv_close, so the converter is released on failure too.
  if (done == static_cast<size_t>(-1)) return "not converted";
  return std::string(out, sizeof out - out_left);
}

TEST(Cp437, TheUpperHalfIsTheCodePageAsTheCLibraryKnowsIt) {
  // The counter is wider than a byte on purpose: an unsigned char would wrap from 0xFF to 0 and
  // the loop wouldn't end.
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    EXPECT_EQ(cp437_to_utf8(text), iconv_cp437(static_cast<unsigned char>(byte))) << "byte " << byte;
  }
  // Printable ASCII must come through unchanged. 0x7F is left out because the console drew it as a
  // sign of its own, which the next test covers.
  for (unsigned byte = 0x20; byte < 0x7F; ++byte) {
    EXPECT_EQ(cp437_to_utf8(std::string(1, static_cast<char>(byte))),
              std::string(1, static_cast<char>(byte)));
  }
}

TEST(Cp437, ControlBytesShowAsTheConsoleDrewThemAndLineEndsAreLf) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The zero byte is built with a length, since the literal "\0" would turn into an empty string.
  // In the last case the first CR stands alone and the second pairs with the LF, so three bytes
  // make two line ends.
  const Case cases[] = {
      {"\x10", "\u25BA"},  // the arrowhead of the report's branches
      {"\x11", "\u25C4"},
      {"\x01", "\u263A"},
      {"\x1F", "\u25BC"},
      {"\x7F", "\u2302"},
      {std::string(1, '\0'), "\uFFFD"},
      {"a\tb\n", "a\tb\n"},      // the tab and LF stay
      {"a\r\nb\r\n", "a\nb\n"},  // CR LF is one line end
      {"a\rb\r", "a\nb\n"},      // and so is a lone CR
      {"\r\r\n", "\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_to_utf8(c.bytes), c.expected) << c.expected;
}

TEST(Cp437, TheReportsTreeReadsWithItsBoxCharactersAndArrowheads) {
  // The literals are broken after \x10 because a hex escape swallows every hex digit that follows:
  // "\x10633" would be read as one number. The bytes C3, B3 and C0 are the branch, the upright and
  // the corner, C4 the line and 10 the arrowhead.
  const std::string report =
      "3:633/260  (0 of 7)\n"
      "  \xC3\xC4\x10"
      "633/265  (1 of 5)\n"
      "  \xB3    \xC3\xC4\x10"
      "640/1  (2 of 2)\n"
      "  \xB3    \xC0\xC4\x10"
      "640/2  (2 of 2)\n"
      "  \xC0\xC4\x10"
      "633/300  (2 of 2)\n";
  EXPECT_EQ(cp437_to_utf8(report),
            "3:633/260  (0 of 7)\n"
            "  ├─►633/265  (1 of 5)\n"
            "  │    ├─►640/1  (2 of 2)\n"
            "  │    └─►640/2  (2 of 2)\n"
            "  └─►633/300  (2 of 2)\n");
}

TEST(PreText, EscapesMarkupKeepsLineEndsAndMendsBadUtf8) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The quotes are escaped as well, although a pre wouldn't need it. Line feeds stay, because the
  // pre shows them as they are. The lone E9 byte isn't valid UTF-8 and becomes é, while the box
  // characters are valid already and must not be converted a second time.
  const Case cases[] = {
      {"a <b> & c\nd", "a &lt;b&gt; &amp; c\nd"},
      {"</pre><script>x</script>", "&lt;/pre&gt;&lt;script&gt;x&lt;/script&gt;"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
      {"caf\xE9", "café"},  // a byte that is no UTF-8 is taken as Latin-1
      {"\u2500\u25BA", "\u2500\u25BA"},
  };
  for (const Case& c : cases) EXPECT_EQ(pre_text(c.text), c.expected) << c.text;
}

TEST(FileNames, EveryTagGivesAFileOfItsOwnInTheSite) {
  struct Case {
    std::string tag;
    std::string page;
  };
  // Letters, digits, dots and hyphens stay, with their case; other bytes become an underscore and
  // two lower-case hex digits, so a slash is _2f and can't lead out of the directory. "\x8E"
  // stands apart from "CHO" because C is a hex digit and would be drawn into the escape.
  const Case cases[] = {
      {"LINUX", "area-LINUX.html"},
      {"linux.ger", "area-linux.ger.html"},
      {"FIDO-REQ", "area-FIDO-REQ.html"},
      {"A_B", "area-A_5fB.html"},
      {"../../etc/passwd", "area-.._2f.._2fetc_2fpasswd.html"},
      {"<b> \"x\"", "area-_3cb_3e_20_22x_22.html"},
      {"\x8E"
       "CHO",
       "area-_8eCHO.html"},
      {"", "area-.html"},
  };
  std::set<std::string> pages;
  for (const Case& c : cases) {
    EXPECT_EQ(area_file_name(c.tag), c.page) << c.tag;
    EXPECT_EQ(c.page.find('/'), std::string::npos);
    pages.insert(area_file_name(c.tag));
  }
  // The set drops duplicates, so an equal size means that no two tags share a page.
  EXPECT_EQ(pages.size(), std::size(cases));
  // The escape character is escaped itself, so no tag can take another's file.
  EXPECT_NE(area_file_name("A_2fB"), area_file_name("A/B"));
  // A tree's file name escapes the tag in the same way as the page's.
  EXPECT_EQ(tree_file_name("A/B"), "area-A_2fB-tree.svg");
  EXPECT_EQ(index_file_name(Column::tag), "index.html");
  EXPECT_EQ(index_file_name(Column::per_week), "index-per-week.html");
}

// Builds an area with just the fields that sorting looks at. No findings means an area that wasn't
// audited, which is something else than an audited area with 0 findings; the order below depends
// on that difference.
AreaSite area_of(std::string tag, std::string kind, uint64_t messages, uint64_t nodes, std::time_t latest,
                 std::optional<double> per_week, std::optional<uint64_t> findings) {
  AreaSite area;
  area.tag = std::move(tag);
  area.figures.type_word = std::move(kind);
  area.figures.messages = messages;
  area.figures.nodes = nodes;
  area.figures.latest = latest;
  area.figures.per_week = per_week;
  area.audited = findings.has_value();
  if (findings) area.findings = {{"loops", *findings}};
  return area;
}

TEST(SortedOrder, TextsAToZNumbersHighestFirstTiesByTagTheUnknownLast) {
  const std::vector<AreaSite> areas = {
      area_of("MID", "JAM", 50, 9, 300, 5.0, 2),                          // 0
      area_of("ALPHA", "SQUISH", 50, 20, 0, std::nullopt, std::nullopt),  // 1
      area_of("ZED", "*.MSG", 900, 3, 100, 1.5, 0),                       // 2
      area_of("BETA", "JAM", 10, 20, 300, 40.0, 7),                       // 3
      area_of("alpha", "JAM", 10, 20, 300, 40.0, 7),                      // 4, the same as 3 but for the tag
  };
  struct Case {
    Column column;
    std::vector<size_t> order;
  };
  // By messages: ZED has 900, ALPHA and MID tie at 50, alpha and BETA at 10, giving 2, 1, 0, 4, 3.
  // Ties go by tag without regard to case, as byte order would put BETA before alpha. By findings,
  // ZED's audited 0 still comes before ALPHA, which has none known. A latest date of 0 counts as
  // unknown and sorts last as well.
  const Case cases[] = {
      {Column::tag, {1, 4, 3, 0, 2}},      {Column::kind, {2, 4, 3, 0, 1}},
      {Column::messages, {2, 1, 0, 4, 3}}, {Column::nodes, {1, 4, 3, 0, 2}},
      {Column::latest, {4, 3, 0, 2, 1}},   {Column::per_week, {4, 3, 0, 2, 1}},
      {Column::findings, {4, 3, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted_order(areas, c.column), c.order) << index_file_name(c.column);
  }
}

TEST(PageSvg, TheElementAloneWithItsSizeInPixels) {
  struct Case {
    std::string document;
    std::string expected;
  };
  // Points become pixels at 96 to 72, rounded: 694pt is 925.33 and gives 925, 246pt gives 328,
  // 62.5pt gives 83. The viewBox keeps its numbers, so the drawing scales with the new size. A
  // size that isn't a number with pt is left alone, what stands outside the svg element is
  // dropped, and a text without one gives an empty string.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- made by dot -->\n<svg width=\"694pt\" height=\"246pt\"\n"
       " viewBox=\"0.00 0.00 694.00 246.00\" xmlns=\"http://www.w3.org/2000/svg\">\n<g/>\n</svg>\n",
       "<svg width=\"925\" height=\"328\"\n viewBox=\"0.00 0.00 694.00 246.00\" "
       "xmlns=\"http://www.w3.org/2000/svg\">\n<g/>\n</svg>"},
      {"<svg width=\"62.5pt\" height=\"3pt\"><g/></svg>", "<svg width=\"83\" height=\"4\"><g/></svg>"},
      {"<svg width=\"100\" height=\"50%\"></svg>", "<svg width=\"100\" height=\"50%\"></svg>"},
      {"<svg width=\"xpt\"></svg>", "<svg width=\"xpt\"></svg>"},
      {"no picture", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(page_svg(c.document), c.expected) << c.document;
}

// A small node of two areas; one area's texts are all markup, as a hostile area list could make them.
struct SampleSite {
  NodeSite node;
  std::vector<AreaSite> areas;
};

// Everything here is fixed, the time of making included, because the golden pages are compared
// byte for byte. A change to any text or number shown means writing those pages anew.
SampleSite sample_site() {
  SampleSite site;
  site.node.addresses = {"2:250/100", "2:250/100.1"};
  site.node.made = 1798800000;  // 2027-01-01 10:40 UTC
  site.node.generator = "hopra 9.9";
  site.node.links_svg = "<svg width=\"10\" height=\"10\"><g/></svg>";

  AreaSite linux;
  linux.tag = "LINUX";
  // The figures are filled by position, with nodes before messages: 3 nodes and 4 messages, as the
  // caption below says. area_of takes them the other way round.
  linux.figures = {
      "/var/spool/fido/linux\\", "*.MSG", "2:250/100", 3, 4, 1798000000, 1798700000, 5.2, 1.3, 1.5, 2};
  linux.audited = true;
  linux.findings = {{"circular paths", 0}, {"loops", 1}, {"second feeds", 2}};
  linux.audit_text = {"Loops elsewhere: 1 message: 249/88 -> 250/1 -> 249/88"};
  // 3 and 1 add up to the area's 4 messages and agree with the branches of the report below.
  linux.feeds = {{"2:250/1", 3}, {"2:250/2", 1}};
  linux.picture.svg = "<svg width=\"20\" height=\"20\"><g/></svg>";
  linux.picture.caption = {"4 messages, 3 nodes"};
  linux.picture.pruned = true;
  linux.report =
      "2:250/100  (0 of 4)\n  \xC3\xC4\x10"
      "250/1  (1 of 3)\n  \xC0\xC4\x10"
      "250/2  (1 of 1)\n";

  AreaSite hostile;
  hostile.tag = "<i>&\"'";
  // This area also stands for the one about which little is known: no dates, no rate per week, no
  // audit and no picture, so its golden page holds the forms used for missing values.
  hostile.figures = {"/x/<script>\\", "JAM", "2:250/100.1", 1, 1, 0, 0, std::nullopt, 0, 0, 0};
  hostile.audited = false;
  hostile.feeds = {{"250/1", 1}};  // the same neighbour as LINUX's 2:250/1, its zone not given
  hostile.report = "</pre><script>alert(1)</script>\n";
  site.areas = {linux, hostile};
  return site;
}

// Adds nothing of its own; it gives the page tests their suite name and, through InUtc, the fixed
// time zone their dates need.
class Pages : public InUtc {};

TEST_F(Pages, AreByteForByteTheGoldenPages) {
  const SampleSite site = sample_site();
  expect_golden("index.html", index_page(site.node, site.areas, Column::tag));
  // A second sort column is compared to pin down what differs between index pages. The other
  // columns are covered by the next test, which goes through COLUMNS.
  expect_golden("index-messages.html", index_page(site.node, site.areas, Column::messages));
  expect_golden("area-LINUX.html", area_page(site.node, site.areas[0]));
  expect_golden("area-hostile.html", area_page(site.node, site.areas[1]));
  expect_golden("feeds.html", feeds_page(site.node, site.areas));
  expect_golden("hopra.css", std::string(stylesheet()));
}

TEST_F(Pages, HoldNoScriptNoOutsideLinkAndEveryOutsideTextEscaped) {
  SampleSite site = sample_site();
  // Holds all five characters that need escaping, so a text field that forgets one of them shows
  // up in the checks below.
  const std::string markup = "<img src=x onerror=alert(1)>\"'&";
  for (AreaSite& area : site.areas) {
    area.tag += markup;
    area.figures.shown += markup;
    area.figures.type_word += markup;
    area.figures.reporting_node += markup;
    area.audit_text.push_back(markup);
    area.picture.caption.push_back(markup);
    area.findings.push_back({markup, 1});
    // Set for both areas, so that the area left unaudited in the sample is also shown as audited,
    // with the findings added above.
    area.audited = true;
    area.feeds.push_back({markup, 1});
    area.report += markup;
  }
  site.node.addresses.push_back(markup);
  site.node.generator += markup;
  std::vector<std::string> pages = {feeds_page(site.node, site.areas)};
  for (const Column column : COLUMNS) pages.push_back(index_page(site.node, site.areas, column));
  for (const AreaSite& area : site.areas) pages.push_back(area_page(site.node, area));
  const std::regex href("(href|src)=\"([^\"]*)\"");
  // Matches an ampersand that doesn't begin one of the five escapes in use. Escaped text such as
  // &lt; passes, a raw & followed by anything else doesn't.
  const std::regex bare_ampersand("&(?!(amp|lt|gt|quot|#39);)");
  for (const std::string& page : pages) {
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_FALSE(std::regex_search(page, bare_ampersand));
    // The escaped form must be there too: a page that merely left the text out would pass the
    // checks for raw markup.
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "style-src 'self'; img-src 'self'\">"),
              std::string::npos);
    size_t links = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[2];
      ++links;
      // A colon would mean a scheme such as http: or javascript:, a leading slash a path from the
      // server's root or another host, a leading dot a step through directories. What remains are
      // plain names beside the page, so the site works from whatever directory it is served.
      EXPECT_TRUE(target.find(':') == std::string::npos && !target.starts_with("/") &&
                  !target.starts_with("."))
          << target;
    }
    // Keeps the loop above from passing because the pattern found nothing to look at.
    EXPECT_GT(links, 2u);
  }
}

// What a directory holds: its names and files' contents, in name order.
std::vector<std::pair<std::string, std::string>> contents(const fs::path& dir) {
  // An entry that isn't a regular file is listed with empty contents, so an unexpected
  // subdirectory still makes a comparison fail.
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    found.emplace_back(entry.path().filename().string(),
                       entry.is_regular_file() ? read_file(entry.path()) : "");
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> found;
  // The iterator leaves out only "." and "..", so hidden names such as the lock and the leftovers
  // of a run are listed too.
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// Goes through a whole run: open, write each file, commit. After the first failure the && skips
// every later call, so nothing is committed and error() still tells of that failure. It is read
// before the SiteDirectory goes out of scope.
bool make_site(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files,
               std::string* error = nullptr) {
  SiteDirectory site;
  bool ok = site.open(dir);
  for (const auto& [name, bytes] : files) ok = ok && site.write(name, bytes);
  ok = ok && site.commit();
  if (error) *error = site.error();
  return ok;
}

const std::string MARK_TEXT =
    "A web site made by hopra site; the whole directory is made anew at each run.\n";

TEST(SiteDirectory, FirstRunThenARunThatReplacesTheWholeSite) {
  const ScratchDir scratch;
  const std::string dir = scratch / "www";
  ASSERT_TRUE(make_site(dir, {{"index.html", "one"}, {"old.html", "gone next time"}}));
  EXPECT_EQ(contents(dir),
            (std::vector<std::pair<std::string, std::string>>{
                {".hopra-site", MARK_TEXT}, {"index.html", "one"}, {"old.html", "gone next time"}}));
  // The trailing slash must lead to the same site. old.html isn't written this time and has to
  // vanish, because a run replaces the directory as a whole and doesn't add to it.
  ASSERT_TRUE(make_site(dir + "/", {{"index.html", "two"}}));
  EXPECT_EQ(contents(dir), (std::vector<std::pair<std::string, std::string>>{{".hopra-site", MARK_TEXT},
                                                                             {"index.html", "two"}}));
  // Beside it only the lock stays.
  EXPECT_EQ(names(scratch.path()), (std::vector<std::string>{".www.lock", "www"}));
}

TEST(SiteDirectory, ARunThatFailsOrIsKilledLeavesTheOldSiteAndTheNextRunClearsUp) {
  const ScratchDir scratch;
  const std::string dir = scratch / "www";
  ASSERT_TRUE(make_site(dir, {{"index.html", "old"}}));
  const auto old_site = contents(dir);
  {
    // The inner block matters: its end destroys the uncommitted SiteDirectory, and the checks
    // after it look at what that leaves on disk.
    SiteDirectory failed;
    ASSERT_TRUE(failed.open(dir));
    ASSERT_TRUE(failed.write("index.html", "half"));
    // Names with a slash are refused, whether they lead out of the directory or down into it.
    EXPECT_FALSE(failed.write("../escape.html", "x"));
    EXPECT_FALSE(failed.write("sub/page.html", "x"));
  }  // given up without commit
  EXPECT_EQ(contents(dir), old_site);
  EXPECT_EQ(names(scratch.path()), (std::vector<std::string>{".www.lock", "www"}));

  // A run killed in the middle: it leaves its new directory behind, never a changed site.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SiteDirectory killed;
    // The exit code 2 tells the parent that the child didn't get as far as a half-written site, in
    // which case the checks below would prove nothing.
    if (!killed.open(dir) || !killed.write("index.html", "half")) _exit(2);
    _exit(0);  // as SIGKILL would: no destructor, no clean-up
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(contents(dir), old_site);
  EXPECT_EQ(names(scratch.path()).size(), 3u);  // the lock, the site and the leftover

  // The leftover directory and the lock file of the dead run must not stop this one, which also
  // has to remove the leftover.
  ASSERT_TRUE(make_site(dir, {{"index.html", "new"}}));
  EXPECT_EQ(read_file(scratch / "www/index.html"), "new");
  EXPECT_EQ(names(scratch.path()), (std::vector<std::string>{".www.lock", "www"}));
}

TEST(SiteDirectory, RefusesWhatIsNoSiteAndLeavesItAlone) {
  const ScratchDir scratch;
  fs::create_directory(scratch / "home");
  write_file(scratch / "home/letter.txt", "keep me");
  write_file(scratch / "file", "a file");
  struct Case {
    std::string dir;
    std::string error;
  };
  // Each case gives only a part of the message, which is searched for within the whole. The third
  // shows that a missing parent directory isn't created.
  const Case cases[] = {
      {scratch / "home", "holds files but no site of hopra's (no .hopra-site in it)"},
      {scratch / "file", "is not a directory"},
      {scratch / "missing/www", "doesn't exist"},
      {"/", "names no directory of its own"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(make_site(c.dir, {{"index.html", "x"}}, &error)) << c.dir;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_EQ(read_file(scratch / "home/letter.txt"), "keep me");
  EXPECT_EQ(read_file(scratch / "file"), "a file");
  // An empty directory is taken.
  fs::create_directory(scratch / "empty");
  EXPECT_TRUE(make_site(scratch / "empty", {{"index.html", "x"}}));
  EXPECT_EQ(read_file(scratch / "empty/index.html"), "x");
}

TEST(SiteDirectory, ALinkAtTheNameKeepsPointingAtTheSiteAndTheModeStays) {
  const ScratchDir scratch;
  fs::create_directory(scratch / "srv");
  ASSERT_TRUE(make_site(scratch / "srv/hopra", {{"index.html", "one"}}));
  // The mode is changed after the first run, so the second one has to carry it over from the
  // directory it replaces to the new one.
  ASSERT_EQ(chmod((scratch / "srv/hopra").c_str(), 0750), 0);
  fs::create_directory_symlink(scratch / "srv/hopra", scratch / "www");
  // The run is given the link, yet the directory behind it must be the one swapped. Replacing the
  // name itself would put a directory where the link was and leave srv/hopra old.
  ASSERT_TRUE(make_site(scratch / "www", {{"index.html", "two"}}));
  EXPECT_TRUE(fs::is_symlink(scratch / "www"));
  EXPECT_EQ(read_file(scratch / "srv/hopra/index.html"), "two");
  struct stat info {};
  ASSERT_EQ(stat((scratch / "srv/hopra").c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
}

// A reader of the site finds DIR at every moment, and every file it opens whole: all of one run's
// bytes. (A reader that resolved DIR just before a swap may find the old site going; a web server
// that resolves each request anew finds the new one.)
TEST(SiteDirectory, AReaderFindsTheSiteAtEveryMomentAndEachFileWhole) {
  const ScratchDir scratch;
  const std::string dir = scratch / "www";
  // Each run's page is 20000 times one letter, 'a' for run 0 up to 'u' for run 20. A mixture of
  // two runs would show a second letter, a file cut short the wrong length.
  const auto page = [](int run) { return std::string(20000, static_cast<char>('a' + run % 26)); };
  ASSERT_TRUE(make_site(dir, {{"index.html", page(0)}}));
  // The flag and the counters are shared between the reader's thread and this one, hence atomic.
  std::atomic<bool> done = false;
  std::atomic<int> no_site = 0;
  std::atomic<int> torn = 0;
  std::atomic<int> reads = 0;
  const std::string index = dir + "/index.html";
  std::thread reader([&] {
    while (!done) {
      struct stat info {};
      if (stat(dir.c_str(), &info) != 0) ++no_site;
      const int file = open(index.c_str(), O_RDONLY);
      // A failed open isn't counted as an error, since the directory may be swapped while the path
      // is being looked up. That the directory is there at all is checked by the stat above.
      if (file < 0) continue;
      std::string seen;
      char buffer[8192];
      // 20000 bytes take several reads of at most 8192, so a swap can fall between them; the open
      // file must still deliver the bytes of its own run to the end.
      for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<size_t>(got));
      close(file);
      // The length is tested first, so seen[0] is only used when there are bytes to look at.
      if (seen.size() != 20000 || seen.find_first_not_of(seen[0]) != std::string::npos) ++torn;
      ++reads;
    }
  });
  for (int run = 1; run <= 20; ++run) ASSERT_TRUE(make_site(dir, {{"index.html", page(run)}}));
  done = true;
  // The counters are final only once the reader has ended, so the join comes before the checks.
  reader.join();
  EXPECT_EQ(no_site, 0);
  EXPECT_EQ(torn, 0);
  // Without a single complete read, the two zeros above would say nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(read_file(index), page(20));
}

}  // namespace
}  // namespace hopra::site
