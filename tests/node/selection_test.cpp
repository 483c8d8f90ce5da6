// The areas of a node-wide run: from lists and the command line, picked by tag, with their address.
#include "node/selection.h"

#include <gtest/gtest.h>

#include <map>

#include "msgapi/msgapi.h"

namespace hopra::node {
namespace {

// Checks how select_areas sorts the areas of lists and of the command line into chosen ones,
// skipped ones and errors. The lists are held in memory here and handed over by read, so no disk
// is touched. described flattens a result into text, and one string comparison then covers
// entries, order and wording. Tag patterns and argument prefixes are checked on their own at the
// end.
const std::map<std::string, std::string> FILES = {
    {"crashmail.prefs",
     "AREA \"R20.TALK\" 2:250/100 JAM \"/spool/jam/r20\"\n"
     "AREA \"FIDO.TEST\" 2:250/100.5 MSG \"/spool/msg/fidotest\"\n"
     "AREA \"PASS\" 2:250/100\n"
     "AREA \"LOCAL.TEST\" 2:250/100 JAM \"/spool/jam/localtest\"\n"},
    {"areas.bbs", "My BBS\n$/spool/squish/net250 NET250.ECHO 250/1\n!/spool/jam/r20 R20.AGAIN\n"},
    {"broken.prefs", "AREA \"X\" 2:250/100 SQUISH \"/x\"\nAREA \"Y\" 2:250/100 JAM \"/y\"\n"},
};

// Stands in for the file reader given to select_areas. why is set only on failure, and its text
// turns up in the expected error for "missing".
std::optional<std::string> read(const std::string& path, std::string& why) {
  const auto it = FILES.find(path);
  if (it != FILES.end()) return it->second;
  why = "No such file or directory";
  return std::nullopt;
}

// One line an area: tag, type, argument, address, source; then the skipped and the errors.
std::string described(const SelectedAreas& selected) {
  // The three groups are printed one after another, so order is checked within a group but not
  // between, say, a skip and an error.
  std::string text;
  for (const NodeArea& area : selected.areas) {
    text += area.tag + " " + std::to_string(area.type) + " " + area.argument + " " + area.address + " " + area.source +
            "\n";
  }
  for (const arealist::SkippedArea& area : selected.skipped) text += "skip " + area.tag + ": " + area.reason + "\n";
  for (const std::string& error : selected.errors) text += "error " + error + "\n";
  return text;
}

TEST(Selection, FromListsAndCommandLine) {
  // The choices below are filled by position: lists, format, command line areas, --only patterns,
  // --skip patterns, address. A field added in the middle of AreaChoice would shift them.
  struct Case {
    AreaChoice choice;
    std::string gives;
  };
  // In the second case LOCAL.TEST matches both *test and local.*, and --skip wins. An area from
  // the command line has its argument as tag, which is how *EXTRA picks $/spool/squish/extra. In
  // the fourth, an unreadable list and a bad line leave Y standing, and the address of Y is not
  // lent to /x.
  const std::vector<Case> cases = {
      {{{"crashmail.prefs"}, {}, {}, {}, {}, ""},
       "R20.TALK 3 !/spool/jam/r20 2:250/100 crashmail.prefs:1\n"
       "FIDO.TEST 1 /spool/msg/fidotest 2:250/100.5 crashmail.prefs:2\n"
       "LOCAL.TEST 3 !/spool/jam/localtest 2:250/100 crashmail.prefs:4\n"
       "skip PASS: passed through (no message base)\n"},
      // -a overrides the list's address; the command line's areas come after the lists'.
      {{{"crashmail.prefs"}, {}, {"$/spool/squish/extra", "/spool/msg/x"}, {"*test", "*EXTRA"}, {"local.*"}, "1:2/3"},
       "FIDO.TEST 1 /spool/msg/fidotest 1:2/3 crashmail.prefs:2\n"
       "$/spool/squish/extra 2 $/spool/squish/extra 1:2/3 command line\n"
       "skip PASS: passed through (no message base)\n"
       "skip R20.TALK: not picked by --only\n"
       "skip LOCAL.TEST: left out by --skip\n"
       "skip /spool/msg/x: not picked by --only\n"},
      // An area named twice is worked on once; a list without addresses needs -a.
      {{{"crashmail.prefs", "areas.bbs"}, {}, {}, {"R20*", "NET*"}, {}, ""},
       "R20.TALK 3 !/spool/jam/r20 2:250/100 crashmail.prefs:1\n"
       "skip PASS: passed through (no message base)\n"
       "skip FIDO.TEST: not picked by --only\n"
       "skip LOCAL.TEST: not picked by --only\n"
       "skip R20.AGAIN: the same area as R20.TALK (crashmail.prefs:1)\n"
       "error NET250.ECHO (areas.bbs:2): no reporting node; give it with -a ADDRESS\n"},
      {{{"missing", "broken.prefs"}, {}, {"/x"}, {}, {}, ""},
       "Y 3 !/y 2:250/100 broken.prefs:2\n"
       "error missing: can't be read: No such file or directory\n"
       "error broken.prefs:1: message base type 'SQUISH' is not read (MSG or JAM)\n"
       "error /x (command line): no reporting node; give it with -a ADDRESS\n"},
      {{{}, {}, {"/x"}, {}, {}, "nowhere"}, "error /x (command line): 'nowhere' is not a node address\n"},
      // The format named on the command line is the one read.
      {{{"areas.bbs"}, arealist::Format::crashmail, {}, {}, {}, "2:250/100"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(described(select_areas(c.choice, &read)), c.gives);
}

TEST(Selection, TagPatterns) {
  // Case is ignored on both sides and the pattern must cover the whole tag: R20 alone does not
  // match R20.TALK. NET[0-9]* fails on NETMAIL because M is not a digit.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"R20.*", "r20.talk", true},   {"r20.*", "R20.TALK", true}, {"*.TEST", "FIDO.TEST", true},
      {"FIDO.?EST", "fido.test", true}, {"[FL]*", "local.test", true}, {"R20", "R20.TALK", false},
      {"*", "", true},               {"NET[0-9]*", "NETMAIL", false},
  };
  for (const auto& [pattern, tag, matches] : cases)
    EXPECT_EQ(tag_matches(pattern, tag), matches) << pattern << " " << tag;
  // The first character decides the type, and an argument without $ or ! is a *.MSG directory.
  EXPECT_EQ(type_of_argument("$/x"), msgapi::AREA_SQUISH);
  EXPECT_EQ(type_of_argument("!/x"), msgapi::AREA_JAM);
  EXPECT_EQ(type_of_argument("/x"), msgapi::AREA_MSG);
}

}  // namespace
}  // namespace hopra::node
