// The summary of a node-wide run, and the reason of a failed area from its console.
#include "node/summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "msgapi/msgapi.h"

namespace hopra::node {
namespace {

// Compares the texts that end a node-wide run with exact strings, so column widths and line ends
// count too. Areas and outcomes are built by hand and belong together by index. The time zone is
// set to UTC before the tables are made, so that the expected dates hold on any machine. The other
// two tests cover the list of passed-over areas and the reason taken from a console's text.
TEST(Summary, Table) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::vector<NodeArea> areas = {
      {"FIDO.TEST", msgapi::AREA_MSG, "/x", "2:250/100", ""},
      {"R20.TALK", msgapi::AREA_JAM, "!/y", "2:250/100", ""},
      {"A.TAG.OF.TWENTY.FOUR", msgapi::AREA_SQUISH, "$/z", "2:250/100", ""},
      {"NEVER.READ", msgapi::AREA_MSG, "/n", "2:250/100", ""},
      {"EMPTY", msgapi::AREA_MSG, "/e", "2:250/100", ""},
  };
  std::vector<AreaOutcome> outcomes(5);
  outcomes[0] = {true, false, 10, 5000, 123, 1'798'200'000, "", ""};
  outcomes[1] = {true, true, 0, 77, 12, 1'798'300'000, "", ""};
  outcomes[2] = {true, false, 999999, 12345678, 4321, 1'700'000'000, "", ""};
  // A failed area: its zero records and nodes are shown as dashes, while the successful but empty
  // area after it shows real zeros. A latest time of 0 is a dash in both.
  outcomes[3] = {false, false, -1, 0, 0, 0, "Unable to open the file '/n/PathData.Dat'", ""};
  outcomes[4] = {true, false, 0, 0, 0, 0, "", ""};
  // The -1 of the failed area is left out of the sum: 10 + 0 + 999999 + 0 = 1000009. The total's
  // date is the latest of all rows, and the 20-character tag just fills its column.
  EXPECT_EQ(summary_table(areas, outcomes),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "FIDO.TEST            *.MSG      10     5000    123  2026-12-25  ok\n"
            "R20.TALK             JAM         0       77     12  2026-12-26  locked, waited\n"
            "A.TAG.OF.TWENTY.FOUR SQUISH 999999 12345678   4321  2023-11-14  ok\n"
            "NEVER.READ           *.MSG       -        -      -  -           error: Unable to open the file "
            "'/n/PathData.Dat'\n"
            "EMPTY                *.MSG       0        0      0  -           ok\n"
            "Total: 5 areas              1000009 12350755   4456  2026-12-26  4 ok, 1 failed\n");
  // Messages that may still be being written were left for the next run, after a wait for the lock
  // or without one.
  outcomes = {{true, false, 9, 9, 4, 1'798'200'000, "", "", true}, {true, true, 2, 80, 7, 1'798'300'000, "", "", true}};
  // The span is cut to two areas to match the two outcomes. Held-back messages show in their rows
  // only; the total stays a plain ok because no area failed.
  EXPECT_EQ(summary_table(std::span(areas).first(2), outcomes),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "FIDO.TEST            *.MSG       9        9      4  2026-12-25  ok, some held back\n"
            "R20.TALK             JAM         2       80      7  2026-12-26  locked, waited, some held back\n"
            "Total: 2 areas                  11       89     11  2026-12-26  ok\n");
  // Only reports: nothing new to count.
  outcomes = {{true, false, -1, 3, 2, 0, "", ""}};
  // With no area that counted new messages, the total shows a dash as well, not 0.
  EXPECT_EQ(summary_table(std::span(areas).first(1), outcomes),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "FIDO.TEST            *.MSG       -        3      2  -           ok\n"
            "Total: 1 area                    -        3      2  -           ok\n");
}

TEST(Summary, SkippedAreas) {
  // The second entry has its line number inside the source and 0 as line, so nothing more is
  // appended: c.prefs:4, beside c.prefs:3 put together from two fields.
  const std::vector<arealist::SkippedArea> skipped = {{"PASS", "passed through (no message base)", "c.prefs", 3},
                                                      {"R20.X", "not picked by --only", "c.prefs:4", 0}};
  EXPECT_EQ(skipped_text(skipped, false), "2 areas passed over (--verbose lists them)\n");
  EXPECT_EQ(skipped_text(skipped, true),
            "2 areas passed over:\n"
            "  PASS (c.prefs:3): passed through (no message base)\n"
            "  R20.X (c.prefs:4): not picked by --only\n");
  // Nothing skipped gives no text at all, not even a heading, with verbose on.
  EXPECT_EQ(skipped_text({}, true), "");
}

TEST(Summary, FailureReason) {
  // Each reason is the last line with visible text, without its line end. Blank lines, a carriage
  // return and a line holding just a bell are dropped, so "\a\n" leaves an empty reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\nHOPRA: *** Error 004\a ***\nUnable to open the file 'x'\n", "Unable to open the file 'x'"},
      {"Error opening area `/x\\' (type 1) for read!\n", "Error opening area `/x\\' (type 1) for read!"},
      {"History file 'y' is damaged\r\n\n  \n", "History file 'y' is damaged"},
      {"\a\n", ""},
      {"", ""},
      {"no line end", "no line end"},
  };
  for (const auto& [console, reason] : cases) EXPECT_EQ(failure_reason(console), reason) << console;
}

}  // namespace
}  // namespace hopra::node
