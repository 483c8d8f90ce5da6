// The area lists of the tossers read line by line: for each format a table of lines with the area,
// the area passed over or the error each gives.
#include "arealist/area_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hopra::arealist {
namespace {

// What one list gave, as one text a line: "area TAG KIND PATH AKA @LINE", "skip TAG: REASON @LINE" or
// "error LINE: TEXT", in that order.
std::string described(const AreaList& list) {
  // One string holds the whole list, so a single comparison also fails on an area, skip or error
  // that wasn't expected. An empty string means the list gave none of the three.
  std::string text;
  // Indexed by the numeric value of area.kind, so the names must stand in the order of its
  // enumerators: 0 msg, 1 squish, 2 jam.
  static const char* const KINDS[] = {"msg", "squish", "jam"};
  for (const ListedArea& area : list.areas) {
    // The brackets show where a path with blanks begins and ends. An empty aka leaves two blanks
    // before the "@", as the areas.bbs cases expect. The file is written too, since an include can
    // bring in areas from another one.
    text += "area " + area.tag + " " + KINDS[static_cast<int>(area.kind)] + " [" + area.path + "] " + area.aka + " @" +
            area.file + ":" + std::to_string(area.line) + "\n";
  }
  for (const SkippedArea& area : list.skipped)
    text += "skip " + area.tag + ": " + area.reason + " @" + std::to_string(area.line) + "\n";
  // error_text puts the place in front itself: "c:1: ..." for an error of a line, "locked: ..."
  // for one of the file as a whole.
  for (const ListError& error : list.errors) text += "error " + error_text(error) + "\n";
  return text;
}

// One row of a table. The test that runs it decides what surrounds the line and so which number is
// expected: 1 for crashmail, 2 where a first line stands in front. An empty `gives` means the line
// is read over without area, skip or error.
struct LineCase {
  std::string line;
  std::string gives;  // described() of a list of that line alone (after the lines in front)
};

// crashmail.prefs, crashmail's own example lines among them.
TEST(CrashmailPrefs, Lines) {
  // The rows cover keywords in either case, optional quotes, and tabs between words. In the WITH
  // BLANK row the file itself holds with\\blank\" inside the quotes, which is read as with\blank",
  // so a backslash takes the next character literally. A missing type and path is a skip, but a
  // type without a path is an error.
  const std::vector<LineCase> cases = {
      {R"(AREA "R20_INTRESSE" 2:200/108.7 JAM "/var/spool/ftn/msg/R20_INTRESSE")",
       "area R20_INTRESSE jam [/var/spool/ftn/msg/R20_INTRESSE] 2:200/108.7 @c:1\n"},
      {R"(AREA "BAD" 2:200/108.7 JAM "/var/spool/ftn/msg/BAD")", "skip BAD: the bad-message area @1\n"},
      {R"(AREA "DEFAULT_A" 2:200/108.7 JAM "/var/spool/ftn/msg/%a")", "skip DEFAULT_A: a template for new areas @1\n"},
      {R"(AREA "DEFAULT" 2:200/108.7 MSG "/var/spool/ftn/msg/%l")", "skip DEFAULT: a template for new areas @1\n"},
      {R"(NETMAIL "NETMAIL" 2:200/108.7 JAM "/var/spool/ftn/msg/NETMAIL")", "skip NETMAIL: a netmail area @1\n"},
      {R"(LOCALAREA "SYSOP" 2:200/108.7 MSG "/var/spool/ftn/sysop")", "skip SYSOP: a local area @1\n"},
      {R"(AREA "PASS.ECHO" 2:200/108.7)", "skip PASS.ECHO: passed through (no message base) @1\n"},
      {"area fido.msg 2:250/100 msg /var/spool/fido/msg ; quotes are optional",
       "area fido.msg msg [/var/spool/fido/msg] 2:250/100 @c:1\n"},
      {"Area \"WITH BLANK\" 2:250/100.5 Jam \"/var/spool/my bases/with\\\\blank\\\"\"",
       "area WITH BLANK jam [/var/spool/my bases/with\\blank\"] 2:250/100.5 @c:1\n"},
      {"\tAREA\t\"TABS\"\t1:2/3\tMSG\t\"/x\"", "area TABS msg [/x] 1:2/3 @c:1\n"},
      {"; AREA \"COMMENTED\" 2:250/100 JAM \"/x\"", ""},
      {"EXPORT %2:200/100.0", ""},
      {R"(AREA "SQ" 2:250/100 SQUISH "/x/sq")", "error c:1: message base type 'SQUISH' is not read (MSG or JAM)\n"},
      {R"(AREA "NOPATH" 2:250/100 JAM)", "error c:1: AREA NOPATH has a type but no path\n"},
      {R"(AREA "X" nowhere JAM "/x")", "error c:1: 'nowhere' is not a node address\n"},
      {R"(AREA "X")", "error c:1: AREA needs a tag and an address\n"},
      {R"(AREA "X" 2:250/100 JAM "/x" extra)", "error c:1: 'extra' after the path of AREA X\n"},
      {R"(AREA "X 2:250/100 JAM /x)", "error c:1: a quote is not closed\n"},
  };
  // The line is given as the failure message, since the expected text alone may be empty or alike
  // for several rows. EXPECT_EQ lets the remaining rows run after a failure.
  for (const LineCase& c : cases) EXPECT_EQ(described(read_crashmail(c.line + "\n", "c")), c.gives) << c.line;
}

// UNCONFIRMED stands on a line of its own and acts on the area above it, even with an EXPORT line
// between. NEW.ECHO would otherwise be a complete JAM area.
TEST(CrashmailPrefs, UnconfirmedAreaIsPassedOver) {
  // The lines end in CR LF, and the expected paths have no CR: the reader must drop it, also for
  // UNCONFIRMED to be recognized.
  const std::string text =
      "AREA \"NEW.ECHO\" 2:250/100 JAM \"/x/new\"\r\n"
      "EXPORT %2:250/1\r\n"
      "UNCONFIRMED\r\n"
      "AREA \"KEPT\" 2:250/100 MSG \"/x/kept\"\r\n"
      "NETMAIL \"NET\" 2:250/100 MSG \"/x/net\"\r\n"
      "UNCONFIRMED\r\n";
  EXPECT_EQ(described(read_crashmail(text, "c")),
            "area KEPT msg [/x/kept] 2:250/100 @c:4\n"
            "skip NEW.ECHO: unconfirmed (added by crashmail, not yet confirmed) @1\n"
            "skip NET: a netmail area @5\n");
}

// areas.bbs: each line after the name line.
TEST(AreasBbs, Lines) {
  // The path's first character chooses the kind: "$" squish, "!" jam, none msg; "#" means passed
  // through and wins over a "$" after it. Shortened links such as "2" and ".5" still count as
  // links, so they aren't taken for the tag. After a quoted path the tag is the very next word,
  // which makes "more" an error there.
  const std::vector<LineCase> cases = {
      {"/var/spool/fido/echo FIDO.ECHO 2:250/1 2:240/5", "area FIDO.ECHO msg [/var/spool/fido/echo]  @a:2\n"},
      {"$/var/spool/squish/R20 R20_TALK 250/1 2 .5", "area R20_TALK squish [/var/spool/squish/R20]  @a:2\n"},
      {"!/var/spool/jam/r20 R20.JAM", "area R20.JAM jam [/var/spool/jam/r20]  @a:2\n"},
      {"#PASS.AREA PASS.AREA 2:250/1", "skip PASS.AREA: passed through (no message base) @2\n"},
      {"#$/x/pass PASS2", "skip PASS2: passed through (no message base) @2\n"},
      {"/tmp/cmx/bad BAD ", "skip BAD: the bad-message area @2\n"},
      // crashexport writes a path with a blank as it is: the tag is the last word before the links.
      {"!/tmp/cmx/my echo/r20 R20.TEST 2:250/1", "area R20.TEST jam [/tmp/cmx/my echo/r20]  @a:2\n"},
      {"\"/var/my echo\" QUOTED 2:250/1", "area QUOTED msg [/var/my echo]  @a:2\n"},
      {"\"/var/my echo\" QUOTED more 2:250/1",
       "error a:2: 'more' after the tag QUOTED is not a link address\n"},
      {"/x/y TAG ; a comment 2:250/1", "area TAG msg [/x/y]  @a:2\n"},
      {"-NoKillDupes", ""},
      {"; /x/y COMMENTED", ""},
      {"/x/lonely", "error a:2: a path without a tag\n"},
      {"$ EMPTY", "error a:2: area EMPTY has an empty path\n"},
  };
  for (const LineCase& c : cases)
    EXPECT_EQ(described(read_areas_bbs("My BBS ! The Sysop\n" + c.line + "\n", "a")), c.gives) << c.line;
}

// What crashexport AREASBBS writes from a crashmail.prefs.
TEST(AreasBbs, AsCrashexportWritesIt) {
  const std::string text =
      "; Generated by CrashExport 1.7\n"
      "; Sat Jan  2 13:44:57 2027\n"
      "\n"
      "Default origin ! Test Sysop\n"
      "/tmp/cmx/bad BAD \n"
      "!/tmp/cmx/jam/r20 R20.TEST 2:250/1\n"
      "/tmp/cmx/msgarea MSG.AREA 2:250/1\n"
      "#PASS.AREA PASS.AREA 2:250/1\n";
  EXPECT_EQ(detect_format(text), Format::areas_bbs);
  EXPECT_EQ(described(read_areas_bbs(text, "a")),
            "area R20.TEST jam [/tmp/cmx/jam/r20]  @a:6\n"
            "area MSG.AREA msg [/tmp/cmx/msgarea]  @a:7\n"
            "skip BAD: the bad-message area @5\n"
            "skip PASS.AREA: passed through (no message base) @8\n");
}

// fidoconfig: each line after the Address line.
TEST(Fidoconfig, Lines) {
  // Without -b an area is msg, and without -a it takes the address of the Address line. In the
  // DESC row the "-b jam" inside the quoted description and the "-b Jam" after "#" must both be
  // ignored, which leaves Squish.
  const std::vector<LineCase> cases = {
      {"EchoArea FIDO.TEST /var/spool/fido/fidotest -b Squish 2:5020/1",
       "area FIDO.TEST squish [/var/spool/fido/fidotest] 2:5020/100 @f:2\n"},
      {"echoarea R50.JAM /x/r50 -b jam -a 2:5020/100.1 -p 30", "area R50.JAM jam [/x/r50] 2:5020/100.1 @f:2\n"},
      {"ECHOAREA MSG.ECHO /x/msgecho -b Msg", "area MSG.ECHO msg [/x/msgecho] 2:5020/100 @f:2\n"},
      {"EchoArea PLAIN /x/plain", "area PLAIN msg [/x/plain] 2:5020/100 @f:2\n"},
      {"EchoArea PASS passthrough 2:5020/1", "skip PASS: passed through (no message base) @2\n"},
      {"EchoArea PASS2 /x/p2 -b Squish -pass", "skip PASS2: passed through (no message base) @2\n"},
      {"EchoArea DESC /x/desc -d \"a -b jam in words\" -b Squish # comment -b Jam",
       "area DESC squish [/x/desc] 2:5020/100 @f:2\n"},
      {"EchoArea CONT /x/cont \\", "area CONT squish [/x/cont] 2:5020/100 @f:2\n"},
      {"# EchoArea COMMENTED /x/c", ""},
      {"EchoArea ODD /x/odd -b Sdm", "error f:2: message base type 'Sdm' is not read (Squish, Jam or Msg)\n"},
      {"EchoArea NOB /x/nob -b", "error f:2: -b needs a value\n"},
      {"EchoArea LONELY", "error f:2: EchoArea needs a tag and a path\n"},
      {"EchoArea BADAKA /x/b -a somewhere", "error f:2: 'somewhere' is not a node address\n"},
      {"if [module] == hpt",
       "error f:2: holds a conditional or a variable, which only husky's own parser reads: run husky's "
       "'tparser -E' and give its output instead\n"},
      {"EchoArea V [BaseDir]/v -b Jam",
       "error f:2: holds a [VARIABLE], which only husky's own parser reads: run husky's 'tparser -E' and "
       "give its output instead\n"},
      {"EchoArea B /x/`hostname` -b Jam",
       "error f:2: holds a command in backticks, which only husky's own parser reads: run husky's "
       "'tparser -E' and give its output instead\n"},
      {"set BaseDir=/x",
       "error f:2: holds a conditional or a variable, which only husky's own parser reads: run husky's "
       "'tparser -E' and give its output instead\n"},
  };
  // No row includes a file, so this reader only fills the parameter; it gives no contents for
  // whatever path it is asked.
  const FileReader none = [](const std::string&, std::string& why) -> std::optional<std::string> {
    why = "no such file";
    return std::nullopt;
  };
  for (const LineCase& c : cases) {
    // The last line serves the CONT row: its trailing backslash joins " -b Squish" to it, so the
    // area becomes squish. After the other rows that line stands alone and must add neither an
    // area nor an error.
    const std::string text = "Address 2:5020/100\n" + c.line + "\n -b Squish\n";
    EXPECT_EQ(described(read_fidoconfig(text, "f", none)), c.gives) << c.line;
  }
}

// Defaults that hold until the next, an include read relative to the including file, a continued
// line, a refused include.
TEST(Fidoconfig, DefaultsIncludesAndContinuations) {
  const std::map<std::string, std::string> files = {
      {"/etc/fido/config",
       "# husky's main file\n"
       "Address 2:5020/100\n"
       "Address 2:5020/100.1\n"
       "EchoAreaDefaults -b Jam -a 2:5020/100.1\n"
       "include areas\n"
       "EchoAreaDefaults OFF\n"
       "EchoArea AFTER.OFF /x/after\n"
       "include /etc/fido/missing\n"
       "include /etc/fido/config\n"},
      {"/etc/fido/areas",
       "EchoArea FROM.DEFAULTS /var/jam/defaults\n"
       "EchoArea LONG.LINE /var/squish/long \\\n"
       "   -b Squish \\\n"
       "   -a 2:5020/100 2:5020/1 2:5020/2\n"
       "EchoArea OWN.AKA /var/jam/own -a 2:5020/100.2\n"},
  };
  // Paths are looked up exactly as asked, so "include areas" succeeds only if the reader is called
  // with /etc/fido/areas, the name joined to the including file's directory.
  const FileReader read = [&files](const std::string& path, std::string& why) -> std::optional<std::string> {
    const auto it = files.find(path);
    if (it == files.end()) {
      why = "No such file or directory";
      return std::nullopt;
    }
    return it->second;
  };
  EXPECT_EQ(detect_format(files.at("/etc/fido/config")), Format::fidoconfig);
  EXPECT_EQ(described(read_area_list("/etc/fido/config", std::nullopt, read)),
            "area FROM.DEFAULTS jam [/var/jam/defaults] 2:5020/100.1 @/etc/fido/areas:1\n"
            "area LONG.LINE squish [/var/squish/long] 2:5020/100 @/etc/fido/areas:2\n"
            "area OWN.AKA jam [/var/jam/own] 2:5020/100.2 @/etc/fido/areas:5\n"
            "area AFTER.OFF msg [/x/after] 2:5020/100 @/etc/fido/config:7\n"
            "error /etc/fido/config:8: can't read the included file '/etc/fido/missing': No such file or directory\n"
            "error /etc/fido/config:9: '/etc/fido/config' includes itself\n");
}

TEST(AreaList, FormatToldFromContent) {
  // "Area 51 BBS" begins like a crashmail AREA line but is a name line, so the word alone must not
  // decide. In the row with both AREA and EchoAreaDefaults, fidoconfig wins. A name line with no
  // area after it gives no format.
  const std::vector<std::pair<std::string, std::optional<Format>>> cases = {
      {"; crashmail\nSYSOP \"Me\"\nAREA \"X\" 2:250/100 JAM \"/x\"\n", Format::crashmail},
      {"Area 51 BBS ! Sysop\n/x/y TAG 2:250/1\n", Format::areas_bbs},
      {"Area 51 BBS\n#PASS PASS\n", Format::areas_bbs},
      {"# husky\nEchoArea X /x\n", Format::fidoconfig},
      {"address 2:5020/1\ninclude /etc/fido/areas\n", Format::fidoconfig},
      {"AREA \"X\" 2:250/100 JAM \"/x\"\nEchoAreaDefaults -b Jam\n", Format::fidoconfig},
      {"", std::nullopt},
      {"; only a comment\n\nMy BBS\n", std::nullopt},
  };
  for (const auto& [text, format] : cases) EXPECT_EQ(detect_format(text), format) << text;
}

TEST(AreaList, FileErrors) {
  // "empty" can be read but holds only a comment; any other path fails with a reason, which must
  // appear in the error.
  const FileReader read = [](const std::string& path, std::string& why) -> std::optional<std::string> {
    if (path == "empty") return std::string("; nothing\n");
    why = "Permission denied";
    return std::nullopt;
  };
  EXPECT_EQ(described(read_area_list("locked", std::nullopt, read)),
            "error locked: can't be read: Permission denied\n");
  // The file is readable, but nothing in it tells the format, and that is an error when none was
  // named.
  EXPECT_EQ(described(read_area_list("empty", std::nullopt, read)),
            "error empty: holds no area of a format read here; name the format with --areas-format "
            "crashmail|areas.bbs|fidoconfig\n");
  // With the format named, the same contents are simply a list without areas, and no error.
  EXPECT_EQ(described(read_area_list("empty", Format::crashmail, read)), "");
  EXPECT_EQ(format_named("areas.bbs"), Format::areas_bbs);
  // "squish" is a kind of message base here, not a format of area list, so the name is unknown.
  EXPECT_EQ(format_named("squish"), std::nullopt);
}

}  // namespace
}  // namespace hopra::arealist
