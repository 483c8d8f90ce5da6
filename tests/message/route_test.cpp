// Route extraction: origin lines, ^APATH: lines, the reporting node and the origin rules, in both editions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "base/settings.h"
#include "message/number_rule.h"
#include "message/route.h"
#include "message/text_search.h"
#include "support/settings_fixture.h"
#include "support/skip.h"

namespace hopra {
namespace {

// Feeds message texts to the route readers and compares the addresses they return, written out in
// full. Short texts go through parse_path and, as a cross-check, through parse_path_read_only;
// long ones go through parse_long_path, which fetches the text in pieces by a callback and must
// agree with parse_path on the same text. The edition and the reporting node are globals that
// steer these readers, so the helpers set both before each call, and they keep their last values
// afterwards.
const std::string PATH = "\x01PATH: ";

// "2:250/100.5", "250/100", "250/100.5"; an empty text is the address 0:0/0.0.
_node_addr addr(const std::string& text) {
  // The numbers start at 0 and sscanf stops at the first part that doesn't match, so parts absent
  // from the text stay 0. "250/100" gives zone 0 and point 0, and an empty text fills nothing.
  _node_addr a;
  int zone = 0, net = 0, node = 0, point = 0;
  if (text.find(':') != std::string::npos)
    std::sscanf(text.c_str(), "%d:%d/%d.%d", &zone, &net, &node, &point);
  else
    std::sscanf(text.c_str(), "%d/%d.%d", &net, &node, &point);
  a.zone = static_cast<int16_t>(zone);
  a.net = static_cast<int16_t>(net);
  a.node = static_cast<int16_t>(node);
  a.point = static_cast<int16_t>(point);
  return a;
}

std::string show(const _node_addr& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) + "." +
         std::to_string(a.point);
}

// Sends expected addresses through the same parsing and printing as the results, so a short form
// can be compared: "250/100" becomes "0:250/100.0".
std::vector<std::string> shown(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const std::string& a : addresses) out.push_back(show(addr(a)));
  return out;
}

// A message text: each line followed by CR.
std::string lines(const std::vector<std::string>& text_lines) {
  std::string text;
  for (const std::string& line : text_lines) text += line + "\r";
  return text;
}

struct Parsed {
  int16_t count = 0;
  std::vector<std::string> route;  // shown in full
  std::string text_after;
};

// Runs parse_path on a copy of `text` (NUL after its last byte) in `edition` with the reporting node `top`.
Parsed parse(const std::string& text, Edition edition, const std::string& top) {
  ProgramEdition = edition;
  TopNode = addr(top);
  // parse_path may change the line ends in the text, so it works on a copy and the caller's text
  // stays usable for the next edition or reader.
  std::vector<unsigned char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  _node_addr route[MAX_PATH_NODES];
  Parsed parsed;
  parsed.count = parse_path(buffer.data(), static_cast<uint32_t>(text.size()), route);
  for (int i = 0; i < parsed.count; ++i) parsed.route.push_back(show(route[i]));
  // The last byte is the NUL added above, which isn't part of the message text.
  parsed.text_after.assign(buffer.begin(), buffer.end() - 1);

  // The same text read where it lies, in a buffer of exactly its bytes (a read past them is caught by
  // the address sanitizer): the same route, and the text unchanged.
  const std::unique_ptr<unsigned char[]> exact(new unsigned char[std::max<size_t>(text.size(), 1)]);
  std::memcpy(exact.get(), text.data(), text.size());
  _node_addr read_only[MAX_PATH_NODES];
  // This must read the original text and not the buffer above, whose line ends parse_path may
  // already have rewritten. A difference between the two readers then shows up in every test that
  // uses this helper.
  EXPECT_EQ(parse_path_read_only(exact.get(), static_cast<uint32_t>(text.size()), read_only), parsed.count);
  for (int i = 0; i < parsed.count; ++i) EXPECT_EQ(show(read_only[i]), parsed.route[static_cast<size_t>(i)]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exact.get()), text.size()), text);
  return parsed;
}

class RouteTest : public test::DefaultSettings<> {};

struct RouteCase {
  const char* name;
  std::string text;
  std::vector<std::string> route;                     // hoprap
  // Left empty when both editions give the same route. An expected route without entries has to be
  // written as an empty vector, since nullopt falls back to the hoprap route.
  std::optional<std::vector<std::string>> hopra2_route = std::nullopt;  // when it differs
  std::string top = "2:250/300";
};

// The editions differ mainly in the origin point. With the origin 2:250/100.5 and the path 250/100
// 200, hoprap puts 2:250/100.5 in front of 2:250/100, while hopra2 only fills in the zone. When
// the first path entry is 250/5, whose node equals the point, both replace that entry by
// 2:250/100.5 instead of adding one.
TEST_F(RouteTest, RoutesOfBothEditions) {
  // At 130 bytes this pushes the address beyond the first 120 bytes of the origin line, where it
  // is found only if a CR ends the line.
  const std::string long_origin_text(130, 'x');
  // A bare number takes the net of the entry before it, even from an earlier path line, so 250/100
  // followed by 200 gives 250/200; with no entry before it the net is 0. Numbers wrap to 16 bits:
  // 70000/65537 becomes 4464/1. The reporting node comes last unless the route already ends with
  // its net, node and point. Thus 250/300 stands for 2:250/300, but not for 2:250/300.1.
  const std::vector<RouteCase> cases = {
      {"no origin line, no path line", lines({"Hello there"}), {"2:250/300"}},
      {"no reporting node", lines({"Hello there"}), {}, std::nullopt, ""},
      {"two path lines after the origin line",
       lines({"Hi", " * Origin: Sys (250/100)", "SEEN-BY: 250/100", PATH + "250/100 200", PATH + "300/5 6"}),
       {"250/100", "250/200", "300/5", "300/6", "2:250/300"}},
      {"a path line before the last origin line is ignored",
       lines({"Hi", PATH + "111/1", " * Origin: A (250/100)", PATH + "250/100"}), {"250/100", "2:250/300"}},
      {"origin line at position 0 does not count", lines({" * Origin: A (2:250/100.5)", PATH + "250/100"}),
       {"250/100", "2:250/300"}},
      {"origin mark after another byte does not count",
       lines({"Hi", PATH + "111/1", "x * Origin: A (2:250/100.5)", PATH + "250/100"}),
       {"111/1", "250/100", "2:250/300"}},
      {"origin line cut at CR", lines({"Hi", " * Origin: A", "(2:250/100.5)", PATH + "250/100"}),
       {"250/100", "2:250/300"}},
      {"origin line without CR cut after 120 bytes",
       "Hi\r * Origin: " + long_origin_text + " (2:250/100.5)\n" + PATH + "250/100\n", {"250/100", "2:250/300"}},
      {"origin line with CR after 120 bytes",
       "Hi\r * Origin: " + long_origin_text + " (2:250/100.5)\r" + PATH + "250/100\r",
       {"2:250/100.5", "2:250/100", "2:250/300"}, std::vector<std::string>{"2:250/100", "2:250/300"}},
      {"origin line without CR, address within 120 bytes",
       "Hi\r * Origin: A (2:250/100.5)\n" + PATH + "250/100\n", {"2:250/100.5", "2:250/100", "2:250/300"},
       std::vector<std::string>{"2:250/100", "2:250/300"}},
      {"origin search stops at the NUL", "Hi\r" + std::string(1, '\0') + lines({"", " * Origin: A (2:250/100.5)", PATH + "250/100"}),
       {"250/100", "2:250/300"}},
      {"last parenthesis of the origin line", lines({"Hi", " * Origin: Sys (1:2/3.4) (2:250/100.5)", PATH + "250/100"}),
       {"2:250/100.5", "2:250/100", "2:250/300"}, std::vector<std::string>{"2:250/100", "2:250/300"}},
      {"double, leading and trailing blanks", lines({"Hi", PATH + " 250/100  200 "}),
       {"250/100", "250/200", "2:250/300"}},
      {"a path line of blanks", lines({"Hi", PATH + "   "}), {"2:250/300"}},
      {"other bytes among the digits of entries", lines({"Hi", PATH + "250/ 100 \t250/5 250x/7 250/8x 9"}),
       {"250/100", "250/100", "250/5", "250/7", "250/8", "250/9", "2:250/300"}},
      {"a slash not followed by the node's digits and a blank", lines({"Hi", PATH + "250/100/5 6/ 250/-7 250/+8 12/34x"}),
       {"250/100", "6/250", "250/-7", "250/8", "12/34", "2:250/300"}},
      {"a blank before the slash makes a bare number", lines({"Hi", PATH + "\t 250/100 7 /5"}),
       {"0/250", "250/100", "250/7", "0/5", "2:250/300"}},
      {"bare number first takes net 0", lines({"Hi", PATH + "200 250/100"}), {"0/200", "250/100", "2:250/300"}},
      {"bare number keeps the net across lines", lines({"Hi", PATH + "250/100", PATH + "200"}),
       {"250/100", "250/200", "2:250/300"}},
      {"LF ends path lines", "Hi\r * Origin: A (250/100)\n" + PATH + "250/100 200\n" + PATH + "300/5\n",
       {"250/100", "250/200", "300/5", "2:250/300"}},
      {"a path line without terminator yields nothing", lines({"Hi", PATH + "250/10"}) + PATH + "250/100",
       {"250/10", "2:250/300"}},
      {"16-bit numbers wrap", lines({"Hi", PATH + "70000/65537"}), {"4464/1", "2:250/300"}},
      {"reporting node already last, zone not compared", lines({"Hi", PATH + "250/100 300"}),
       {"250/100", "250/300"}},
      {"reporting node with another point is appended", lines({"Hi", PATH + "250/100 300"}),
       {"250/100", "250/300", "2:250/300.1"}, std::nullopt, "2:250/300.1"},
      {"origin point inserted before its boss node",
       lines({"Hi", " * Origin: A (2:250/100.5)", PATH + "250/100 200"}),
       {"2:250/100.5", "2:250/100", "250/200", "2:250/300"},
       std::vector<std::string>{"2:250/100", "250/200", "2:250/300"}},
      {"origin address after other text in its parentheses",
       lines({"Hi", " * Origin: A (fidonet 2:250/100.5)", PATH + "250/100 200"}),
       {"2:250/100.5", "2:250/100", "250/200", "2:250/300"},
       std::vector<std::string>{"2:250/100", "250/200", "2:250/300"}},
      {"an origin address with a second colon is read by the rule's searches",
       lines({"Hi", " * Origin: A (2:3:4/5.6)", PATH + "3/5"}), {"2:3/5.6", "2:3/5", "2:250/300"},
       std::vector<std::string>{"2:3/5", "2:250/300"}},
      {"an origin address's dot without digits sets the point 0",
       lines({"Hi", " * Origin: A (1:1/1.7)", " * Origin: B (2:3/4.)", PATH + "3/4"}), {"2:3/4", "2:250/300"}},
      {"origin without point: zone only", lines({"Hi", " * Origin: A (2:250/100)", PATH + "250/100 200"}),
       {"2:250/100", "250/200", "2:250/300"}},
      {"first entry holding the point number is replaced",
       lines({"Hi", " * Origin: A (2:250/100.5)", PATH + "250/5 250/100"}),
       {"2:250/100.5", "250/100", "2:250/300"}},
      {"origin without zone changes nothing", lines({"Hi", " * Origin: A (250/100.5)", PATH + "250/100 200"}),
       {"250/100", "250/200", "2:250/300"}},
      {"zone and point kept from an earlier origin line",
       lines({"Hi", " * Origin: A (3:711/401.7)", " * Origin: B (250/100)", PATH + "250/100"}),
       {"3:250/100.7", "3:250/100", "2:250/300"}, std::vector<std::string>{"3:250/100", "2:250/300"}},
      {"a malformed origin line moves the scan start, keeps the address",
       lines({"Hi", " * Origin: A (2:250/100.5)", PATH + "111/1", " * Origin: broken (no address",
              PATH + "250/100 200"}),
       {"2:250/100.5", "2:250/100", "250/200", "2:250/300"},
       std::vector<std::string>{"2:250/100", "250/200", "2:250/300"}},
      {"stars near the mark: only the mark right after a line end counts",
       lines({"*Hi* *", " * Origin: A (1:250/100.7)", "** Origin: B (4:250/100.9)", "x * Origin: C (3:250/100.8)",
              "* * Origin: D (3:250/100.6) *", PATH + "250/100"}),
       {"1:250/100.7", "1:250/100", "2:250/300"}, std::vector<std::string>{"1:250/100", "2:250/300"}},
      {"route of the reporting node alone", lines({"Hi", " * Origin: A (2:250/100.5)"}),
       {"2:250/100.5", "2:250/100"}, std::vector<std::string>{"2:250/100"}, "2:250/100"},
  };
  for (const RouteCase& c : cases) {
    for (Edition edition : {Edition::hoprap, Edition::hopra2}) {
      SCOPED_TRACE(std::string(c.name) + (edition == Edition::hopra2 ? " (hopra2)" : " (hoprap)"));
      const Parsed parsed = parse(c.text, edition, c.top);
      // A case with its own hopra2 route uses it for that edition only; otherwise one expected
      // route serves both.
      const std::vector<std::string>& expected =
          edition == Edition::hopra2 && c.hopra2_route ? *c.hopra2_route : c.route;
      EXPECT_EQ(parsed.route, shown(expected));
    }
  }
}

// The limit lies between 6 and 7 bytes. Up to 6 bytes hoprap returns 0 and doesn't even add the
// reporting node, whereas hopra2 returns that node for the same text, and for an empty one too.
TEST_F(RouteTest, ShortTextLeavesTheRouteInHoprapOnly) {
  for (const std::string text : {"abcdef", ""}) {
    // Set again on each round, because the hopra2 call at the end of the round leaves the other
    // edition in the global.
    ProgramEdition = Edition::hoprap;
    TopNode = addr("2:250/300");
    std::vector<unsigned char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    _node_addr route[MAX_PATH_NODES];
    // A marker address that no step here would produce: if it is still there after the call, the
    // route array was not written.
    route[0] = addr("9:9/9.9");
    EXPECT_EQ(parse_path(buffer.data(), static_cast<uint32_t>(text.size()), route), 0);
    EXPECT_EQ(show(route[0]), show(addr("9:9/9.9")));
    EXPECT_EQ(parse(text, Edition::hopra2, "2:250/300").route, shown({"2:250/300"}));
  }
  EXPECT_EQ(parse("abcdefg", Edition::hoprap, "2:250/300").route, shown({"2:250/300"}));
}

// Only the LF that ends a path line turns into CR. The LF after the origin line and the one after
// the tail stay, so the length and the other bytes of the text are the same as before.
TEST_F(RouteTest, PathLineTerminatorsAreRewrittenAsCr) {
  const std::string text = "Hi\r * Origin: A (250/100)\n" + PATH + "250/100\n" + PATH + "200\nTail\n";
  const std::string after = "Hi\r * Origin: A (250/100)\n" + PATH + "250/100\r" + PATH + "200\rTail\n";
  EXPECT_EQ(parse(text, Edition::hoprap, "").text_after, after);
}

// Builds one path line with the entries 250/1 to 250/n. There is no blank or line end after the
// last entry, so the caller must add the terminator; without one the line would yield nothing.
std::string path_of(int entries) {
  std::string line = PATH;
  for (int i = 1; i <= entries; ++i) line += "250/" + std::to_string(i) + (i < entries ? " " : "");
  return line;
}

// With 49 path entries the reporting node makes 50, which still fits. The 50th path entry gives
// ROUTE_LIMIT_REACHED in place of a count.
TEST_F(RouteTest, FortyNineEntriesAreTakenTheFiftiethIsTheLimit) {
  for (Edition edition : {Edition::hoprap, Edition::hopra2}) {
    const Parsed full = parse(lines({"Hi", path_of(49)}), edition, "2:250/300");
    EXPECT_EQ(full.count, 50);
    EXPECT_EQ(full.route.back(), show(addr("2:250/300")));

    // Holds 25 entries, so together with a first line of 25 it reaches 50. This shows that the
    // limit counts the entries of all path lines together and not those of one line.
    const std::string second_line = PATH + "1/1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25";
    for (const std::string& text :
         {lines({"Hi", path_of(50)}), lines({"Hi", path_of(25), second_line}), lines({"Hi", path_of(60)})}) {
      // The caller decides what becomes of such a message: nothing is printed here, and the run goes on.
      Parsed parsed;
      // The capture returns only the printed text, so the result is handed out through the
      // variable captured by reference.
      const std::string out = test::capture_stdout([&] { parsed = parse(text, edition, "2:250/300"); });
      EXPECT_EQ(parsed.count, ROUTE_LIMIT_REACHED);
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(RouteTest, OriginPointIsNotInsertedIntoAFullRoute) {
  std::string path = path_of(49);
  // The blank in the search text makes it match the entry 250/1 alone and not 250/10 or 250/11.
  // The first entry becomes 250/100, the boss node of the origin point, which would normally get
  // that point inserted before it.
  path.replace(path.find("250/1 "), 6, "250/100 ");
  const Parsed parsed = parse(lines({"Hi", " * Origin: A (2:250/100.5)", path}), Edition::hoprap, "2:250/300");
  // The 49 entries and the reporting node already fill the array, so an inserted point would be
  // the 51st address. The zone of the origin is still filled in, which is why the front is
  // 2:250/100 and the point is missing.
  ASSERT_EQ(parsed.count, MAX_PATH_NODES);
  EXPECT_EQ(parsed.route.front(), show(addr("2:250/100")));
  EXPECT_EQ(parsed.route.back(), show(addr("2:250/300")));
}

// parse_long_path over a text held here: its result, its route, and how it read the text.
struct LongParsed {
  int16_t count = 0;
  std::vector<std::string> route;
  size_t largest_read = 0;
  bool reads_within_the_text = true;
};

// Stands in for a message file: the callback serves any range of the text and records the largest
// request and whether a request went outside. With reads_fail set it copies the bytes but reports
// failure, so the result depends on the reader heeding the return value.
LongParsed parse_long(const std::string& text, Edition edition, const std::string& top, size_t window,
                      bool reads_fail = false) {
  ProgramEdition = edition;
  TopNode = addr(top);
  LongParsed parsed;
  const TextReader read = [&](uint64_t offset, unsigned char* buffer, size_t length) {
    parsed.largest_read = std::max(parsed.largest_read, length);
    // The offset is checked first, so the subtraction can't go below zero. Adding offset and
    // length instead could overflow and let a bad request through.
    if (offset > text.size() || length > text.size() - offset) {
      parsed.reads_within_the_text = false;
      return false;
    }
    std::memcpy(buffer, text.data() + offset, length);
    return !reads_fail;
  };
  _node_addr route[MAX_PATH_NODES];
  // One byte longer than the window size that is passed on, so the reader has a place after a full
  // window of text.
  std::vector<unsigned char> buffer(window + 1);
  parsed.count = parse_long_path(read, text.size(), route, buffer.data(), window);
  for (int i = 0; i < parsed.count; ++i) parsed.route.push_back(show(route[i]));
  return parsed;
}

// Where the ^APATH: scan of a text starts: its last origin line before the first NUL (0 if none).
size_t last_origin_line(const std::string& text) {
  const std::string body = text.substr(0, text.find('\0'));
  size_t last = 0;
  for (size_t at = body.find(" * Origin: "); at != std::string::npos; at = body.find(" * Origin: ", at + 1))
    if (at > 0 && (body[at - 1] == '\r' || body[at - 1] == '\n')) last = at;
  return last;
}

// What parse_long_path must give: parse_path's result, unless the ^APATH: lines lie beyond the window.
void expect_as_whole(const std::string& text, Edition edition, size_t window, const std::string& trace) {
  SCOPED_TRACE(trace);
  const LongParsed parsed = parse_long(text, edition, "2:250/300", window);
  EXPECT_TRUE(parsed.reads_within_the_text);
  EXPECT_LE(parsed.largest_read, window);
  // What has to fit is the part from the last origin line to the end of the text, not the whole
  // text. With no origin line that part is the whole text. A part of exactly the window's size
  // still counts as fitting.
  if (text.size() - last_origin_line(text) > window) {
    EXPECT_EQ(parsed.count, PATH_BEYOND_WINDOW);
    return;
  }
  const Parsed whole = parse(text, edition, "2:250/300");
  EXPECT_EQ(parsed.count, whole.count);
  EXPECT_EQ(parsed.route, whole.route);
}

// Every place of an origin line and its ^APATH: lines relative to the blocks the text is read in.
TEST_F(RouteTest, LongTextGivesTheRouteOfTheWholeTextWhereverItsLinesFallInTheBlocks) {
  constexpr size_t WINDOW = 1100;
  const std::string head = " * Origin: First (3:711/401.7)\r";  // zone and point the last line lacks
  const std::string route_lines = "\r * Origin: A (250/100)\r" + PATH + "250/100 200\r" + PATH + "300/5 6\r";
  // Moves the last origin line and its path lines on by one byte a round, through more than two
  // windows. Without filler the text has 792 bytes, so up to a filler of 308 it fits the window of
  // 1100 whole, and beyond that it has to be read in parts. From the last origin line to the end
  // there are always 757 bytes, so each round must give a route.
  for (size_t filler = 0; filler <= 2 * WINDOW + 40; ++filler) {
    const std::string text = "Hi\r" + head + std::string(filler, 'x') + route_lines + std::string(700, 'y');
    for (Edition edition : {Edition::hoprap, Edition::hopra2})
      expect_as_whole(text, edition, WINDOW, "filler " + std::to_string(filler));
  }
  // The route of the last of them: the zone and point of the first origin line, the net and node of the last.
  const std::string text = "Hi\r" + head + std::string(3000, 'x') + route_lines;
  // The last origin line is more than 3000 bytes after the first, so the zone 3 and the point 7
  // have to be carried over from a part of the text that no longer fits in the window.
  EXPECT_EQ(parse_long(text, Edition::hoprap, "2:250/300", WINDOW).route,
            shown({"3:250/100.7", "3:250/100", "250/200", "300/5", "300/6", "2:250/300"}));
}

// Texts of origin lines, ^APATH: lines, NULs, LF line ends and filler in random order.
TEST_F(RouteTest, LongTextsOfEveryKindGiveTheRouteOfTheWholeText) {
  const std::vector<std::string> pieces = {
      "Hello all\r", "\r * Origin: Some BBS (2:250/100.5)\r", "\n * Origin: (3:711/401.7)\n",
      "\r * Origin: No address\r", "\r * Origin: Another (250/7)\r", PATH + "250/100 200\r",
      "\n" + PATH + "300/5 6\n", "\r" + PATH + "250/7 8 9\r", "SEEN-BY: 250/1 2\r", std::string(1, '\0'),
      " * Origin: not after a line end (1:2/3)\r", "\r * Origin: " + std::string(300, 'o') + " (4:5/6.7)",
      "\r", "\n",
  };
  // The seed is fixed and the sequence of this generator is laid down by the standard, so a
  // failing round number stands for the same kind of text on the next run.
  std::mt19937 random(20240601);
  for (int round = 0; round < 600; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 30) + 1;
    for (int i = 0; i < count; ++i) {
      // About one piece in three gets up to 1499 bytes of filler before it, so the texts range
      // from a few bytes to many times the smallest window.
      if (random() % 3 == 0) text += std::string(random() % 1500, 'x');
      text += pieces[random() % pieces.size()];
    }
    for (const size_t window : {size_t{1036}, size_t{1500}, size_t{4000}}) {
      for (Edition edition : {Edition::hoprap, Edition::hopra2})
        expect_as_whole(text, edition, window, "round " + std::to_string(round) + " window " + std::to_string(window));
    }
  }
}

// The route reader over each form of the text searches this host can run, against the portable form:
// an origin line, the stars and the NUL around it and the ^APATH: lines at every offset around the
// vectors' widths, in texts that end right after their last line (read where they lie, in a buffer of
// exactly their bytes) or go on.
TEST_F(RouteTest, EveryFormOfTheTextSearchesGivesTheRouteOfThePortableOne) {
  const std::vector<const text_search::Searches*> forms = text_search::usable_forms();
  // The portable form is among the usable ones, so a list of one leaves nothing to compare it
  // with.
  if (forms.size() == 1)
    HOPRA_SKIP_WITHOUT_INSTRUCTIONS() << "no form of the text searches but the portable one on this host";

  const std::string origin = "\r * Origin: Some BBS (2:250/100.5)\r";
  const std::vector<std::string> tails = {
      "SEEN-BY: 250/1 2\r" + PATH + "250/100 200\r", PATH + "250/100 7\n" + PATH + "300/5\n",
      std::string(1, '\0') + origin + PATH + "1/2\r", "*" + PATH + "250/100\r*", PATH + "250/100",
      " * Origin: (3:711/401.7)\r" + PATH + "711/401\r", "\r * Origin: Cut (4:5/6.7)", std::string(1, '\0'),
  };
  std::mt19937 random(20270103);
  for (size_t lead = 0; lead <= 140; ++lead) {
    for (const std::string& tail : tails) {
      std::string text(lead, 'x');
      // Scatters stars, line ends, the path mark's first byte and blanks over the filler at steps
      // of 1 to 40 bytes, so that the searches meet bytes that begin a match but don't complete
      // it.
      for (size_t i = 0; i < lead; i += 1 + random() % 40) text[i] = "*\r\n\x01 "[random() % 5];
      text += origin + tail;
      for (Edition edition : {Edition::hoprap, Edition::hopra2}) {
        // The loop variable is a reference into the vector, so its address minus the start gives
        // the index of the tail.
        SCOPED_TRACE("lead " + std::to_string(lead) + ", tail " + std::to_string(&tail - tails.data()));
        Parsed portable;
        LongParsed portable_long;
        {
          // The inner block limits this object's life to the two portable runs, so it is gone
          // before another form is chosen below.
          const text_search::UsingForm using_form(text_search::portable);
          portable = parse(text, edition, "2:250/300");
          portable_long = parse_long(text, edition, "2:250/300", 1036);
        }
        for (const text_search::Searches* form : forms) {
          if (form == &text_search::portable) continue;
          const text_search::UsingForm using_form(*form);
          const Parsed parsed = parse(text, edition, "2:250/300");
          EXPECT_EQ(parsed.count, portable.count) << form->name;
          EXPECT_EQ(parsed.route, portable.route) << form->name;
          EXPECT_EQ(parsed.text_after, portable.text_after) << form->name;
          const LongParsed parsed_long = parse_long(text, edition, "2:250/300", 1036);
          EXPECT_EQ(parsed_long.count, portable_long.count) << form->name;
          EXPECT_EQ(parsed_long.route, portable_long.route) << form->name;
        }
      }
      // Stops at the first text that fails, since neighbouring offsets would most likely repeat
      // the same failure many times over.
      if (HasFailure()) return;
    }
  }
}

TEST_F(RouteTest, LongTextBeyondTheWindowOrUnreadableGivesNoRoute) {
  // These 40 bytes hold an origin line and its path line, so once the origin line is found, they
  // fit easily in the window of 2000.
  const std::string lines_at_end = " * Origin: A (2:250/100)\r" + PATH + "250/100\r";
  // No origin line: the ^APATH: lines would have to be looked for in the whole text.
  EXPECT_EQ(parse_long(std::string(5000, 'x') + "\r" + PATH + "250/100\r", Edition::hoprap, "2:250/300", 2000).count,
            PATH_BEYOND_WINDOW);
  // A NUL before the origin line: the search for origin lines ends there.
  EXPECT_EQ(parse_long(std::string(1, '\0') + std::string(5000, 'x') + "\r" + lines_at_end, Edition::hoprap,
                       "2:250/300", 2000)
                .count,
            PATH_BEYOND_WINDOW);
  // The origin line near the end: read from there.
  EXPECT_EQ(parse_long(std::string(5000, 'x') + "\r" + lines_at_end, Edition::hoprap, "2:250/300", 2000).route,
            shown({"2:250/100", "2:250/300"}));
  // The same text gave a route just above; now the reads report failure, and that has a result of
  // its own, apart from the one for path lines beyond the window.
  EXPECT_EQ(parse_long(std::string(5000, 'x') + "\r" + lines_at_end, Edition::hoprap, "2:250/300", 2000, true).count,
            TEXT_UNREADABLE);
  // A text of 43 bytes fits the window whole, and a failed read must be reported there as well.
  EXPECT_EQ(parse_long("Hi\r" + lines_at_end, Edition::hoprap, "2:250/300", 2000, true).count, TEXT_UNREADABLE);
  // 50 entries are the limit in a long text too.
  EXPECT_EQ(parse_long(std::string(5000, 'x') + "\r * Origin: A (2:250/1)\r" + path_of(50) + "\r", Edition::hoprap,
                       "2:250/300", 2000)
                .count,
            ROUTE_LIMIT_REACHED);
}

// Blanks and tabs before the number are skipped, but a line feed is not, unlike in the C library's
// atoi: "\n5" gives 0. A sign must be directly followed by digits, so "- 5" gives 0. Larger values
// wrap instead of stopping at the limit: 40000 - 65536 = -25536.
TEST(NumberRule, ReadsLikeSixteenBitAtoi) {
  const struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"250", 250},     {"  \t42/1", 42}, {"-12x", -12},    {"+7", 7},      {"", 0},      {"abc", 0},
      {"40000", -25536}, {"65537", 1},    {"- 5", 0},       {"\n5", 0},     {"007", 7},   {"32767", 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The copy gives the length, since the function takes a begin and an end pointer and not a
    // NUL-terminated text.
    const std::string text = c.text;
    EXPECT_EQ(read_atoi_number(text.data(), text.data() + text.size()), c.value);
  }
  // More digits follow the end that is passed, so reading on past it would give a number other
  // than 12.
  const std::string digits = "12345";
  EXPECT_EQ(read_atoi_number(digits.data(), digits.data() + 2), 12);  // never past its end
}

}  // namespace
}  // namespace hopra
