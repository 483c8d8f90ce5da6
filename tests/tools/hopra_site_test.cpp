// `hopra site` end to end: the site of sample areas of every kind, its pages holding each area's own
// report and figures, byte for byte where the clock doesn't show, valid HTML; an area that can't be
// read left out of a site made of the others; the command line's and the directory's errors.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cp437.h"
#include "msgapi/msgapi.h"
#include "node_areas.h"
#include "site_pages.h"
#include "support/skip.h"
#include "site_golden.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

namespace fs = std::filesystem;

// Runs the hopra program in a scratch directory and checks the site it writes against the reports
// on disk, golden pages and exact messages. The fixture writes three sample areas, lists them with
// their tags in areas.bbs and runs `both` over them, so that each area has the history and the
// report the tests go on to use. The tests start from that prepared directory and run `site`
// themselves. Dates and times are masked before a page is compared with its golden file.
constexpr const char* TOP = "2:250/100";

// What follows the clock in a page: the dates and times it shows, and the report's time of the check.
std::string mask_clock(const std::string& page) {
  // The time is optional: "2023-11-14 22:13 UTC" and a bare "2023-11-14" both become "(date)".
  // Static, so that each pattern is compiled once.
  static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}( [0-9]{2}:[0-9]{2} UTC)?");
  // The form C's ctime gives, where a day below ten is padded with a space: [ 0-9][0-9] takes " 4"
  // as well as "14".
  static const std::regex report_date("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}");
  return std::regex_replace(std::regex_replace(page, time, "(date)"), report_date, "(date)");
}

// A directory is iterated in no set order, so the names are sorted; the callers compare them with
// lists sorted the same way.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HopraSite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The time handed to the samples lies an hour behind the clock. An ASSERT that fails in SetUp
    // keeps the test's body from running.
    const std::time_t now = std::time(nullptr) - 3600;
    for (const TestArea& area : areas_) ASSERT_TRUE(write_sample(area, 120, now)) << area.name;
    std::string list = "My BBS\n";
    // An area and its tag are paired by position: a new entry in areas_ needs one at the same
    // index in TAGS, or this loop reads past its end.
    for (size_t i = 0; i < areas_.size(); ++i) list += area_argument(areas_[i]) + " " + TAGS[i] + "\n";
    write_file(scratch_ / "areas.bbs", list);
    // Leaves the report that the first test compares with the area's page, and the history that a
    // later test damages.
    const RunResult processed = hopra({"both", "--areas", "areas.bbs", "-a", TOP, "-q"});
    ASSERT_EQ(processed.exit_code, 0) << processed.err;
  }

  // The scratch directory is the working directory, so "www" and "areas.bbs" in the arguments are
  // names inside it.
  RunResult hopra(std::vector<std::string> args) { return run_program(hopra_path(), args, scratch_.path()); }

  // The second tag holds <, > and &, so pages and file names are also made from characters that
  // HTML reserves.
  static constexpr const char* TAGS[] = {"FIDO.TEST", "R20.<SYSOP>&CO", "LOCAL.TEST"};
  ScratchDir scratch_;
  // Must stay below scratch_: members are initialized in the order of their declaration, and these
  // take its path.
  const std::vector<TestArea> areas_ = {{msgapi::AREA_MSG, scratch_.path(), "msg/fido.test", 11, 120},
                                          {msgapi::AREA_JAM, scratch_.path(), "jam/r20.test", 12, 120},
                                          {msgapi::AREA_SQUISH, scratch_.path(), "squish/local.test", 13, 120}};
};

TEST_F(HopraSite, PagesHoldEachAreasOwnReportAndFiguresAndTheSameRunGivesTheSameBytes) {
  const RunResult run = hopra({"site", "www", "--areas", "areas.bbs", "-a", TOP});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "The site of 3 areas is in www.\n");
  EXPECT_EQ(run.err, "");
  const fs::path www = scratch_.path() / "www";
  std::vector<std::string> expected = {".hopra-site", "feeds.html", "hopra.css"};
  // index.html and index-nodes.html, read further down, come into the list here, as file names of
  // columns.
  for (const site::Column column : site::COLUMNS) expected.push_back(site::index_file_name(column));
  for (const char* tag : TAGS) expected.push_back(site::area_file_name(tag));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> found = names_in(www);
  // The tree pictures are left out of the comparison of names. Erasing keeps the order, so `found`
  // is still sorted.
  std::erase_if(found, [](const std::string& name) { return name.ends_with("-tree.svg"); });
  EXPECT_EQ(found, expected);

  // Each area's page holds the report that hoprap REPORT wrote for it, in UTF-8.
  for (size_t i = 0; i < areas_.size(); ++i) {
    const std::string page = read_file(www / site::area_file_name(TAGS[i]));
    const std::string start = "<h2>The report</h2>\n<pre>";
    const size_t from = page.find(start);
    // The end mark takes in </main>, so it is the last block of the page that is cut out, not one
    // closed earlier.
    const size_t to = page.find("</pre>\n</main>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << TAGS[i];
    // The report on disk is CP437 and plain text: it is converted to UTF-8 and then escaped, as
    // the page shows it. The time of the check is masked on both sides.
    EXPECT_EQ(mask_check_time(page.substr(from + start.size(), to - from - start.size())),
              site::pre_text(site::cp437_to_utf8(mask_check_time(read_file(report_of(areas_[i]))))))
        << TAGS[i];
    EXPECT_NE(page.find("<svg"), std::string::npos) << TAGS[i];
  }
  expect_golden("command-index.html", mask_clock(read_file(www / "index.html")));
  expect_golden("command-index-nodes.html", mask_clock(read_file(www / "index-nodes.html")));
  expect_golden("command-feeds.html", mask_clock(read_file(www / "feeds.html")));
  const std::string page = read_file(www / site::area_file_name(TAGS[1]));
  // The golden file covers the page above the tree. Without that heading, find gives npos, substr
  // takes the whole page and the comparison fails.
  expect_golden("command-area.html", mask_clock(page.substr(0, page.find("<h2>The tree of routes</h2>"))));

  // Again: the new site in the old one's place, the same pages.
  const std::string index = read_file(www / "index.html");
  write_file(scratch_ / "areas.bbs", "My BBS\n" + area_argument(areas_[0]) + " " + TAGS[0] + "\n");
  ASSERT_EQ(hopra({"site", "www", "--areas", "areas.bbs", "-a", TOP, "-q"}).exit_code, 0);
  // The list now names the first area alone. The page of an area no longer listed must be gone, so
  // a second run may not merely add to what the directory holds.
  EXPECT_FALSE(fs::exists(www / site::area_file_name(TAGS[1])));
  EXPECT_TRUE(fs::exists(www / site::area_file_name(TAGS[0])));
  EXPECT_NE(read_file(www / "index.html"), index);
}

TEST_F(HopraSite, EveryPageIsValidHtml) {
  // HOPRA_HTML5LIB is a string literal; the std::string on the other side makes this a comparison
  // of text, not of pointers.
  if (!fs::exists(HOPRA_TIDY) || HOPRA_HTML5LIB == std::string("NO")) {
    HOPRA_SKIP() << "the HTML checks need tidy and python3-html5lib";
  }
  ASSERT_EQ(hopra({"site", "www", "--areas", "areas.bbs", "-a", TOP, "-q"}).exit_code, 0);
  std::vector<std::string> pages;
  for (const std::string& name : names_in(scratch_.path() / "www")) {
    if (name.ends_with(".html")) pages.push_back(scratch_ / ("www/" + name));
  }
  // Eleven is feeds.html, three area pages and one index page for each of seven columns, so a new
  // column or area changes it.
  ASSERT_EQ(pages.size(), 11u);
  const RunResult parsed = run_program(HTML_CHECK, pages, scratch_.path());
  EXPECT_EQ(parsed.exit_code, 0) << parsed.out << parsed.err;
  for (const std::string& page : pages) {
    // tidy exits with 1 for warnings and 2 for errors, so a page with a mere warning fails too.
    // One page a run lets the failure name it.
    const RunResult validated = run_program(HOPRA_TIDY, {"-q", "-e", page}, scratch_.path());
    EXPECT_EQ(validated.exit_code, 0) << page << "\n" << validated.err;
  }
}

TEST_F(HopraSite, AnAreaThatCantBeReadIsLeftOutOfTheSiteOfTheOthers) {
  {
    std::ofstream history(history_of(areas_[2]), std::ios::binary | std::ios::app);
    // The length is given because the bytes include NULs: without it the string would end after
    // the first byte. The block closes the stream, so the bytes are on disk before the size is
    // taken.
    history << std::string("\x07\x00\x00", 3);  // a record cut short
  }
  const size_t size = fs::file_size(history_of(areas_[2]));
  const RunResult run = hopra({"site", "www", "--areas", "areas.bbs", "-a", TOP});
  // An area left out makes the exit code 1, although the site of the other two is written.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "The site of 2 areas is in www; 1 area left out, see above.\n");
  // The damaged record starts where the file ended before the three bytes were added, hence size -
  // 3.
  EXPECT_EQ(run.err, "LOCAL.TEST: the history file 'squish/local.test.PTH' is damaged: the record at byte " +
                         std::to_string(size - 3) + " is cut short\n")
      << run.err;
  const std::string index = read_file(scratch_ / "www/index.html");
  EXPECT_EQ(index.find("LOCAL.TEST"), std::string::npos);
  EXPECT_NE(index.find("FIDO.TEST"), std::string::npos);
}

TEST_F(HopraSite, ErrorsOfTheCommandLineAndOfTheDirectoryChangeNothing) {
  fs::create_directory(scratch_ / "home");
  write_file(scratch_ / "home/letter.txt", "keep");
  const std::string try_help = "Try 'hopra --help' for more information.\n";
  // A faulty command line exits with 2, and only then comes the hint about --help; a directory
  // that can't take the site exits with 1.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {{"site"}, 2, "hopra: site: give the directory of the site, DIR\n" + try_help},
      {{"site", "www"}, 2, "hopra: no areas: give --areas FILE or areas on the command line\n" + try_help},
      {{"site", "home", "--areas", "areas.bbs", "-a", TOP}, 1,
       "hopra: 'home' holds files but no site of hopra's (no .hopra-site in it): give a new or empty directory "
       "for the site\n"},
      {{"site", "nowhere/www", "--areas", "areas.bbs", "-a", TOP}, 1,
       "hopra: the directory 'nowhere' that is to hold the site doesn't exist\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = hopra(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.size();
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // Checked after all the cases, as they share one directory: none may have made www or touched
  // the letter in home.
  EXPECT_FALSE(fs::exists(scratch_ / "www"));
  EXPECT_EQ(names_in(scratch_ / "home"), std::vector<std::string>{"letter.txt"});
}

}  // namespace
}  // namespace hopra::test
