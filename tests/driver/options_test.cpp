// Tests of the option parser: numbers, letters, option groups, the "/" forms and the listing.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arg_vector.h"
#include "base/settings.h"
#include "support/settings_fixture.h"

namespace hopra {
namespace {

using namespace std::string_literals;

using Args = test::ArgVector;

// One input of the number reader: the text, its value after the wrap to 16 bits, and the part of
// the text that must stay unread.
struct NumberCase {
  const char* text;
  int16_t value;
  const char* rest;  // what read_option_number leaves
};

TEST(ReadNumber, ReadsEveryFormAndStopsAtTheFirstUnusedCharacter) {
  // The prefix chooses the base, and reading stops at the first character that is no digit of it:
  // "019" is octal, so it gives 1 and leaves "9". A minus sign is taken but a plus sign isn't, so
  // "+5" gives 0 with nothing consumed. Values wrap to 16 bits: 70000 - 65536 = 4464, and octal
  // 177777 is 65535, which becomes -1.
  const NumberCase cases[] = {
      {"12", 12, ""},          {"012", 10, ""},          {"0x1F", 31, ""},      {"0X1f", 31, ""},
      {"-3", -3, ""},          {"", 0, ""},              {"08", 0, "8"},        {"019", 1, "9"},
      {"+5", 0, "+5"},         {"-+5", 0, "+5"},         {"-", 0, ""},          {"0x", 0, ""},
      {"0xg", 0, "g"},         {"70000", 4464, ""},      {"-70000", -4464, ""}, {"65535", -1, ""},
      {"32768", -32768, ""},   {"0x12345", 0x2345, ""},  {"0177777", -1, ""},   {"-0x10", -16, ""},
      {"  \t12v", 12, "v"},    {" \n-3x", -3, "x"},      {"12v", 12, "v"},      {"v", 0, "v"},
      {"9a", 9, "a"},          {"0", 0, ""},
  };
  for (const NumberCase& c : cases) {
    // The reader moves this pointer past what it used, so each case needs one of its own.
    const char* position = c.text;
    EXPECT_EQ(read_option_number(position), c.value) << "text \"" << c.text << '"';
    EXPECT_STREQ(position, c.rest) << "text \"" << c.text << '"';
  }
}

// The typed number is what a range check needs: 65540 wraps to 4, which would pass for a valid
// count if only the 16-bit value were known.
TEST(ReadNumber, KnowsTheNumberAsTypedBeforeTheWrap) {
  // The twenty nines show both results apart: the typed number stops growing at 2^40, while the
  // value keeps the low 16 bits of the full number. 10^20 is a multiple of 65536, so 10^20 - 1
  // ends in 0xFFFF, and its negative ends in 1.
  const struct {
    const char* text;
    int16_t value;
    int64_t typed;
  } cases[] = {
      {"12", 12, 12},
      {"-3", -3, -3},
      {"", 0, 0},
      {"-", 0, 0},
      {"32767", 32767, 32767},
      {"32768", -32768, 32768},
      {"70000", 4464, 70000},
      {"-70000", -4464, -70000},
      {"65540", 4, 65540},
      {"0x7FFF", 32767, 32767},
      {"0x10000", 0, 65536},
      {"0200000", 0, 65536},
      {"99999999999999999999", static_cast<int16_t>(0xFFFF), int64_t{1} << 40},  // held, value still wraps
      {"-99999999999999999999", 1, -(int64_t{1} << 40)},
  };
  for (const auto& c : cases) {
    const char* position = c.text;
    const TypedNumber read = read_typed_number(position);
    EXPECT_EQ(read.value, c.value) << "text \"" << c.text << '"';
    EXPECT_EQ(read.typed, c.typed) << "text \"" << c.text << '"';
    // Every digit is consumed even once the typed number is held; digits left over would be read
    // as option letters.
    EXPECT_EQ(*position, '\0') << "text \"" << c.text << '"';
    // Both readers must give the same wrapped value for the same text.
    const char* again = c.text;
    EXPECT_EQ(read_option_number(again), c.value) << "text \"" << c.text << '"';
  }
}

// Tests that don't call reset_settings themselves count on this fixture to start from the
// defaults, such as the 5 weeks expected in a listing below.
class ArgTableTest : public test::DefaultSettings<> {};

TEST_F(ArgTableTest, FindArgIgnoresCaseAndRefusesOtherCharacters) {
  EXPECT_EQ(find_arg('v', ArgTable), &ArgTable[8]);
  EXPECT_EQ(find_arg('V', ArgTable), &ArgTable[8]);
  EXPECT_EQ(find_arg('?', ArgTable), &ArgTable[10]);
  EXPECT_EQ(find_arg('x', ArgTable), nullptr);
  EXPECT_EQ(find_arg('-', ArgTable), nullptr);
  EXPECT_EQ(find_arg('\xF6', ArgTable), nullptr);  // 'v' | 0x80 is not 'v'
  // 0xD6 is 'V' (0x56) with the high bit set, so the folding of case must not drop that bit
  // either.
  EXPECT_EQ(find_arg('\xD6', ArgTable), nullptr);
}

TEST_F(ArgTableTest, TableHoldsTheElevenOptionsInListingOrder) {
  // The order is that of the printed listing, and the indexes used in these tests depend on it:
  // 'v' is entry 8 and '?' entry 10.
  const char letters[] = "adckpqstvw?";
  for (int i = 0; i < ARG_TABLE_SIZE; ++i) EXPECT_EQ(arg_letter(ArgTable[i].letter_type), letters[i]);
  // The low seven bits are the letter: 0x01E1 & 0x7F is 0x61, 'a'. The bits above them are 3 for
  // the text options a and p, and 1 for the flag '?'.
  EXPECT_EQ(ArgTable[0].letter_type, 0x01E1);
  EXPECT_EQ(ArgTable[4].letter_type, 0x01F0);
  EXPECT_EQ(ArgTable[10].letter_type, 0x00BF);
}

// The settings of ArgTable after one command line.
struct Settings {
  // The initial values are the defaults of the program, so a case names only what its command line
  // changes, and {} means that nothing changed. Designated initialisers must follow the order of
  // declaration, so moving a member here breaks the cases that name several.
  std::string address = "";
  int16_t detailed = 0;
  int16_t keep_weeks = 5;
  std::string report_file = "Msg-Path.Pth";
  int16_t verbose = 0;
  int16_t quiet = 0;
};

// A command line without the program name, the arguments that must remain after it in their order,
// and the settings it must leave.
struct ParseCase {
  std::vector<std::string> args;
  std::vector<std::string> kept;
  Settings settings;
};

TEST_F(ArgTableTest, GetArgsAppliesOptionsAnywhereAndKeepsTheOtherArguments) {
  // A flag toggles across the whole command line, so two v's cancel out whether they share an
  // argument or not, and a third sets it again. A text option takes the rest of its argument, so
  // "-pv" names a file "v" and leaves Verbose alone. "-k-0" is valid because its number is 0. A
  // lone "-" or "/" is dropped. "/dv" is an option group, while the arguments with a second slash
  // are kept.
  const ParseCase cases[] = {
      {{"-dv"}, {}, {.detailed = 1, .verbose = 1}},
      {{"-vv"}, {}, {}},
      {{"-v", "-v"}, {}, {}},
      {{"-v", "-v", "-v"}, {}, {.verbose = 1}},
      {{"-V"}, {}, {.verbose = 1}},
      {{"/v"}, {}, {.verbose = 1}},
      {{"/dv"}, {}, {.detailed = 1, .verbose = 1}},
      {{"/k8"}, {}, {.keep_weeks = 8}},
      {{"-k12v"}, {}, {.keep_weeks = 12, .verbose = 1}},
      {{"-k0"}, {}, {.keep_weeks = 0}},
      {{"-k3", "-k-0"}, {}, {.keep_weeks = 0}},
      {{"-k32767"}, {}, {.keep_weeks = 32767}},
      {{"-k0x7fff"}, {}, {.keep_weeks = 32767}},
      {{"-kv"}, {}, {.keep_weeks = 0, .verbose = 1}},  // a value is there: no digits read as 0
      {{"-pOUT.TXT"}, {}, {.report_file = "OUT.TXT"}},
      {{"-pv"}, {}, {.report_file = "v"}},
      {{"-vpX"}, {}, {.report_file = "X", .verbose = 1}},
      {{"-a2:250/1", "-qv"}, {}, {.address = "2:250/1", .verbose = 1, .quiet = 1}},
      {{"-", "/", "AREA"}, {"AREA"}, {}},
      {{"-v", "PROCESS", "-k8", "AREA"}, {"PROCESS", "AREA"}, {.keep_weeks = 8, .verbose = 1}},
      {{"PROCESS", "AREA", "-v", "-k8"}, {"PROCESS", "AREA"}, {.keep_weeks = 8, .verbose = 1}},
      {{"REPORT", "A", "third", "-d"}, {"REPORT", "A", "third"}, {.detailed = 1}},
      // An absolute path of this host is an ordinary argument, however it looks as options.
      {{"/var/spool/fido/echo", "PROCESS"}, {"/var/spool/fido/echo", "PROCESS"}, {}},
      {{"PROCESS", "/echo/", "/v"}, {"PROCESS", "/echo/"}, {.verbose = 1}},
      {{"//"}, {"//"}, {}},
  };
  for (const ParseCase& c : cases) {
    // The settings are globals and flags toggle: a Verbose left at 1 by one case would be cleared
    // by the "-v" of the next.
    reset_settings();
    // The strings must live until the checks below are done, since a text setting points into
    // them.
    Args args(c.args);
    const int count = get_args(args.argc(), args.argv(), ArgTable, &bad_args_exit);
    const std::string where = "args " + ::testing::PrintToString(c.args);
    // The count includes the program name, which is why it is one more than the number of kept
    // arguments.
    EXPECT_EQ(count, static_cast<int>(c.kept.size()) + 1) << where;
    EXPECT_EQ(args.kept(count), c.kept) << where;
    // The kept arguments are moved together, and the null terminator must follow the last of them,
    // not stay at its old place.
    EXPECT_EQ(args.element(static_cast<size_t>(count)), nullptr) << where;
    EXPECT_EQ(Address, c.settings.address) << where;
    EXPECT_EQ(Detailed, c.settings.detailed) << where;
    EXPECT_EQ(KeepWeeks, c.settings.keep_weeks) << where;
    EXPECT_EQ(ReportFile, c.settings.report_file) << where;
    EXPECT_EQ(Verbose, c.settings.verbose) << where;
    EXPECT_EQ(Quiet, c.settings.quiet) << where;
  }
}

// The listing of ArgTable with these settings (ConfigFile and the flags s, t, w and ? at their defaults).
std::string listing(const Settings& settings) {
  // Both words are five characters wide, like the number field below, so the closing bracket stays
  // in its column.
  auto flag = [](int16_t value) { return value ? "TRUE " : "FALSE"; };
  char weeks[16];
  std::snprintf(weeks, sizeof weeks, "%-5d", settings.keep_weeks);
  // The help texts of -t and -w are longer than the 40 columns given to a text, so they push their
  // values to the right instead of being cut.
  return "-a<str> Address of reporting node.               (value is <" + settings.address + ">)\n" +
         "-d      Detailed report.                         (value is " + flag(settings.detailed) + ")\n" +
         "-c<str> Configuration file.                      (value is <(null)>)\n" +
         "-k<num> Number of weeks to keep path data.       (value is " + weeks + ")\n" +
         "-p<str> File to send path information.           (value is <" + settings.report_file + ">)\n" +
         "-q      Don't show copyright information.        (value is " + flag(settings.quiet) + ")\n" +
         "-s      Show shareware notice.                   (value is FALSE)\n" +
         "-t      Use text date as the date of the message. (value is FALSE)\n" +
         "-v      Give details on processing.              (value is " + flag(settings.verbose) + ")\n" +
         "-w      Use the binary date a message was written. (value is FALSE)\n" +
         "-?      More detailed help.                      (value is FALSE)\n";
}

// The callback takes no arguments and returns nothing, so it reports through this global, which
// each case must set back to 0.
int IllegalCalls = 0;
// Unlike bad_args_exit this returns, which lets a test look at the settings after the error.
void count_illegal() { ++IllegalCalls; }

// An option that takes a value and has none in its argument, or a number of weeks outside 0..32767:
// the illegal-argument message naming its letter, the listing with the values as they stood (the bad
// value not taken), the callback.
TEST_F(ArgTableTest, MissingOrOutOfRangeValuesAreIllegalArguments) {
  // The next argument is never taken as a value: "-k" "8" is an error. The range is checked on the
  // number as typed, so 65540 is refused although it wraps to 4. In "-k-3v" the v is not applied.
  // The letter is reported as typed, hence 'K'.
  const struct {
    std::vector<std::string> args;
    char letter;
    Settings settings;  // after the run, the callback returning
  } cases[] = {
      {{"-k", "8"}, 'k', {}},
      {{"-k8", "-k"}, 'k', {.keep_weeks = 8}},
      {{"-dk"}, 'k', {.detailed = 1}},
      {{"-vk", "PROCESS"}, 'k', {.verbose = 1}},
      {{"-a", "2:250/100"}, 'a', {}},
      {{"-da"}, 'a', {.detailed = 1}},
      {{"-p", "OUT.TXT"}, 'p', {}},
      {{"-vp"}, 'p', {.verbose = 1}},
      {{"-c"}, 'c', {}},
      {{"-K"}, 'K', {}},
      {{"-k-1"}, 'k', {}},
      {{"-k-3v"}, 'k', {}},  // the rest of the argument goes with the bad value
      {{"-k32768"}, 'k', {}},
      {{"-k65535"}, 'k', {}},
      {{"-k65540"}, 'k', {}},
      {{"-k70000"}, 'k', {}},
      {{"-k-70000"}, 'k', {}},
      {{"-k0x8000"}, 'k', {}},
      {{"-k0100000"}, 'k', {}},
      {{"-k99999999999999999999"}, 'k', {}},
      {{"/k"}, 'k', {}},
  };
  for (const auto& c : cases) {
    reset_settings();
    IllegalCalls = 0;
    Args args(c.args);
    const std::string where = "args " + ::testing::PrintToString(c.args);
    ::testing::internal::CaptureStderr();
    get_args(args.argc(), args.argv(), ArgTable, &count_illegal);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(IllegalCalls, 1) << where;
    // The same settings describe both the listing, printed at the error, and the state after the
    // run. A new case must therefore not change a setting after its bad option.
    EXPECT_EQ(err, std::string("Illegal argument <") + c.letter + ">.   Legal arguments are:\n\n" + listing(c.settings))
        << where;
    EXPECT_EQ(Address, c.settings.address) << where;
    EXPECT_EQ(Detailed, c.settings.detailed) << where;
    EXPECT_EQ(KeepWeeks, c.settings.keep_weeks) << where;
    EXPECT_EQ(ReportFile, c.settings.report_file) << where;
    EXPECT_EQ(Verbose, c.settings.verbose) << where;
  }
}

TEST_F(ArgTableTest, MissingValueEndsTheRunBeforeTheArgumentsAfterIt) {
  Args args({"PROCESS", "-k", "8", "echo"});
  // The pattern skips the lines of a, d and c to reach that of k. It shows 5, the default, so the
  // "8" after "-k" was not used.
  EXPECT_EXIT(get_args(args.argc(), args.argv(), ArgTable, &bad_args_exit), ::testing::ExitedWithCode(1),
              "^Illegal argument <k>\\.   Legal arguments are:\n\n"
              "(.*\n){3}-k<num> Number of weeks to keep path data\\. +\\(value is 5    \\)\n");
}

TEST_F(ArgTableTest, TextSettingsPointIntoTheArgumentVector) {
  Args args({"-pREPORT.TXT", "-cHOPRA.CFG"});
  // Saved before the call, because get_args removes options from the vector and this element no
  // longer holds the argument afterwards.
  char* report_argument = args.argv()[1];
  get_args(args.argc(), args.argv(), ArgTable, &bad_args_exit);
  // This compares addresses, not text: the setting is the argument itself past "-p", with no copy
  // made, so the argument vector must outlive its use.
  EXPECT_EQ(ReportFile, report_argument + 2);
  EXPECT_STREQ(ConfigFile, "HOPRA.CFG");
}

TEST_F(ArgTableTest, IllegalLetterEndsTheRunWithTheListingOfValuesSetToItsLeft) {
  // Parsing runs from left to right, so the listing already shows 9 weeks and Detailed set by the
  // d before the x, but not yet the "-v" that follows.
  Args args({"-k9", "AREA", "-dx", "-v"});
  EXPECT_EXIT(get_args(args.argc(), args.argv(), ArgTable, &bad_args_exit), ::testing::ExitedWithCode(1),
              "^Illegal argument <x>\\.   Legal arguments are:\n\n"
              "-a<str> Address of reporting node\\. +\\(value is <>\\)\n"
              "-d +Detailed report\\. +\\(value is TRUE \\)\n"
              ".*\\(value is 9    \\)\n"
              ".*Give details on processing\\. +\\(value is FALSE\\)\n");
}

// A table with every argument type, over settings of its own.
int16_t TestNumber = 0;
int16_t TestFlag = 0;
int16_t TestChar = 0;
const char* TestText = nullptr;
std::vector<std::string> FunctionCalls;
int ErrorCalls = 0;

// The text is copied, so the record doesn't depend on the argument vector. The 99 must have no
// effect on the count or the settings.
int record_call(const char* rest) {
  FunctionCalls.emplace_back(rest);
  return 99;
}
void count_error() { ++ErrorCalls; }

// The order matters: the listing test takes the first four entries as a span. 'F' is upper case to
// show that "-f" finds it and that the listing prints it as defined. The last two entries are
// wrong on purpose: type 5 has no meaning, and 'm' is a text type whose target is a number.
const _arg_def TestTable[] = {
    {arg_word('n', ARG_NUM), &TestNumber, "A number."},
    {arg_word('F', ARG_FLAG), &TestFlag, "A flag."},
    {arg_word('c', ARG_CHAR), &TestChar, "A character."},
    {arg_word('s', ARG_STR), &TestText, "A text."},
    {arg_word('g', ARG_FUNC), &record_call, "A function."},
    {arg_word('b', 5), &TestFlag, "An entry of no defined type."},
    {arg_word('m', ARG_STR), &TestFlag, "A text entry over a number."},
};

class TestTableTest : public ::testing::Test {
 protected:
  // Called again by the test that loops over cases, since the framework runs it only once per
  // test.
  void SetUp() override {
    TestNumber = TestFlag = TestChar = 0;
    TestText = nullptr;
    FunctionCalls.clear();
    ErrorCalls = 0;
  }
  int parse(Args& args) { return get_args(args.argc(), args.argv(), TestTable, &count_error); }
};

TEST_F(TestTableTest, CharTakesOneCharacterSignExtended) {
  // The character after c is taken whatever it is, so "-cf" stores 'f' and sets no flag, while in
  // "-cZf" parsing goes on with f. The byte 0xE9 is stored as 233 - 256 = -23.
  struct {
    const char* arg;
    int16_t character;
    int16_t flag;
  } const cases[] = {
      {"-cZ", 'Z', 0}, {"-cZf", 'Z', 1}, {"-cf", 'f', 0}, {"-c", 0, 0}, {"-fc", 0, 1}, {"-c\xE9", -23, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    Args args({c.arg});
    EXPECT_EQ(parse(args), 1) << c.arg;
    EXPECT_EQ(TestChar, c.character) << c.arg;
    EXPECT_EQ(TestFlag, c.flag) << c.arg;
    EXPECT_EQ(ErrorCalls, 0) << c.arg;
  }
}

TEST_F(TestTableTest, FunctionGetsTheRestOfTheArgument) {
  Args args({"-fgHELLO", "X", "-g", "/g/"});
  // The program name, "X" and "/g/" remain. The second slash makes "/g/" an ordinary argument, so
  // the function is called twice, not three times.
  EXPECT_EQ(parse(args), 3);
  EXPECT_EQ(args.kept(3), (std::vector<std::string>{"X", "/g/"}));
  EXPECT_EQ(TestFlag, 1);
  EXPECT_EQ(FunctionCalls, (std::vector<std::string>{"HELLO", ""}));
}

TEST_F(TestTableTest, NumberWithoutARangeWrapsAndOnlyNumbersAndTextsNeedAValue) {
  Args wrapped({"-n70000", "-c", "-g"});
  EXPECT_EQ(parse(wrapped), 1);
  EXPECT_EQ(TestNumber, 4464);
  EXPECT_EQ(FunctionCalls, (std::vector<std::string>{""}));
  EXPECT_EQ(ErrorCalls, 0);

  // The callback returns, so parsing continues after each error: f is applied before s fails, and
  // "-n5" still sets the number.
  Args missing({"-n", "-fs", "-n5"});
  ::testing::internal::CaptureStderr();
  parse(missing);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ErrorCalls, 2);
  EXPECT_EQ(err.find("Illegal argument <n>."), 0u) << err;
  EXPECT_NE(err.find("Illegal argument <s>."), std::string::npos) << err;
  EXPECT_EQ(TestFlag, 1);
  EXPECT_EQ(TestNumber, 5);
  EXPECT_EQ(TestText, nullptr);
}

TEST_F(TestTableTest, FlagTogglesOnlyFromOne) {
  // Only 1 turns to 0; any other value, such as 7, becomes 1. A plain logical negation would give
  // 0 here.
  TestFlag = 7;
  Args args({"-f"});
  parse(args);
  EXPECT_EQ(TestFlag, 1);
  Args again({"-f"});
  parse(again);
  EXPECT_EQ(TestFlag, 0);
}

TEST_F(TestTableTest, BadEntryIsReportedAndParsingGoesOnWithTheNextLetter) {
  Args args({"-bf", "-mn7"});
  ::testing::internal::CaptureStderr();
  parse(args);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "INTERNAL ERROR: BAD ARGUMENT TYPE\nINTERNAL ERROR: BAD ARGUMENT TYPE\n");
  EXPECT_EQ(TestFlag, 1);
  EXPECT_EQ(TestNumber, 7);
  // A bad table entry is not an error of the command line, so the callback isn't called.
  EXPECT_EQ(ErrorCalls, 0);
}

TEST_F(TestTableTest, ListingShowsEveryTypeWithItsValue) {
  TestNumber = -12;
  TestFlag = 1;
  TestChar = 'Q';
  ::testing::internal::CaptureStderr();
  // The whole table is passed, but the entries b and m leave no line. This call comes before
  // TestText is set, to show how a null text is printed.
  list_args(TestTable);
  TestText = "some text";
  TestFlag = 0;
  list_args(std::span(TestTable, 4));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "-n<num> A number.                                (value is -12  )\n"
            "-F      A flag.                                  (value is TRUE )\n"
            "-c<c>   A character.                             (value is Q    )\n"
            "-s<str> A text.                                  (value is <(null)>)\n"
            "-g<str> A function.                             \n"
            "-n<num> A number.                                (value is -12  )\n"
            "-F      A flag.                                  (value is FALSE)\n"
            "-c<c>   A character.                             (value is Q    )\n"
            "-s<str> A text.                                  (value is <some text>)\n");
}

TEST_F(TestTableTest, IllegalLetterListsTheTableAndCallsTheCallback) {
  // The z is reported while the number is still 3; then n4 is read, and the second dash of "--" is
  // looked up as a letter and reported with the number at 4.
  Args args({"-n3", "-fzn4", "--"});
  ::testing::internal::CaptureStderr();
  parse(args);
  // TestChar is 0, so the listing holds a real NUL byte. The s suffix applies to the whole joined
  // literal and keeps its length; as a plain C string it would end at that byte.
  auto listing = [](const char* number) {
    return "-n<num> A number.                                (value is " + std::string(number) +
           ")\n"
           "-F      A flag.                                  (value is TRUE )\n"
           "-c<c>   A character.                             (value is \0    )\n"s
           "-s<str> A text.                                  (value is <(null)>)\n"
           "-g<str> A function.                             \n";
  };
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Illegal argument <z>.   Legal arguments are:\n\n" + listing("3    ") +
                "Illegal argument <->.   Legal arguments are:\n\n" + listing("4    "));
  EXPECT_EQ(ErrorCalls, 2);
  EXPECT_EQ(TestNumber, 4);  // a callback that returns: the letter is passed over
}

}  // namespace
}  // namespace hopra
