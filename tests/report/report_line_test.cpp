// Tests of the report's lines put together in memory: each piece gives the bytes of its printf format.
#include "report/report_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "support/test_support.h"

namespace hopra {
namespace {

// What `line` holds, written to a stream and read back.
std::string written(ReportLine& line) {
  const test::ScratchDir dir;
  const std::string file = dir / "line";
  FILE* stream = std::fopen(file.c_str(), "wb");
  EXPECT_NE(stream, nullptr);
  line.write(stream);
  std::fclose(stream);
  return test::read_file(file);
}

TEST(ReportLineTest, NumbersAreWhatTheirFormatsPrint) {
  struct Case {
    uint32_t value;
    size_t width;
    char fill;
    const char* text;  // printf's, with the format beside it
  };
  const Case cases[] = {
      {0, 0, ' ', "0"},                    // %u
      {4294967295u, 0, ' ', "4294967295"}, // %u
      {5, 4, ' ', "   5"},                 // %4u
      {12345, 4, ' ', "12345"},            // %4u: a wider number is never cut
      {0, 7, ' ', "      0"},              // %7u
      {4294967295u, 7, ' ', "4294967295"}, // %7u
      {3, 2, '0', "03"},                   // %02u
      {0, 2, '0', "00"},                   // %02u
      {123, 2, '0', "123"},                // %02u
  };
  for (const Case& c : cases) {
    ReportLine line;
    line.number(c.value, c.width, c.fill);
    EXPECT_EQ(written(line), c.text) << c.value;
  }
  char printed[32];
  std::snprintf(printed, sizeof printed, "%4u|%7u|%02u", 5u, 4294967295u, 7u);
  ReportLine line;
  line.number(5, 4).text("|").number(4294967295u, 7).text("|").number(7, 2, '0');
  EXPECT_EQ(written(line), printed);
}

TEST(ReportLineTest, AddressesAreTheirTextsPaddedOnTheRightLikePercentMinus20s) {
  const _node_addr cases[] = {
      {3, 633, 260, 0}, {0, 633, 260, 0}, {0, 633, 260, 4}, {2, 250, 1, 7}, {-1, -2, -3, -4},
      {0, 0, 0, 0},     {-32768, -32768, -32768, -32768},   {32767, 32767, 32767, 32767},
  };
  for (const _node_addr& a : cases) {
    ReportLine plain;
    plain.address(a);
    EXPECT_EQ(written(plain), address_text(a));
    ReportLine padded;
    padded.address(a, 20).text("|");
    char printed[64];
    std::snprintf(printed, sizeof printed, "%-20s|", address_text(a).c_str());
    EXPECT_EQ(written(padded), printed);
  }
  // The text of address_text itself, which the report's other lines use.
  EXPECT_EQ(address_text({-32768, -32768, -32768, -32768}), "-32768:-32768/-32768.-32768");
  EXPECT_EQ(address_text({0, 633, 260, 4}), "633/260.4");
  EXPECT_EQ(address_text({0, 0, 0, 0}), "0/0");
}

TEST(ReportLineTest, DatesAreYearMonthDayAsTheNodeTablePrintsThem) {
  std::tm when{};
  when.tm_year = 123;
  when.tm_mon = 0;
  when.tm_mday = 9;
  ReportLine line;
  line.date(when, 3).text(" - ").date(when, 2);
  when.tm_year = 93;
  when.tm_mon = 11;
  when.tm_mday = 31;
  line.text(" ").date(when, 3).text("\n");
  EXPECT_EQ(written(line), "123/01/09 - 123/01/09  93/12/31\n");
  // A calendar the zone couldn't give (all fields 0) and a year before 1900 print as %u prints them.
  ReportLine odd;
  std::tm none{};
  std::tm early{};
  early.tm_year = -100;
  early.tm_mon = 1;
  early.tm_mday = 1;
  odd.date(none, 3).text(" ").date(early, 2);
  char printed[64];
  std::snprintf(printed, sizeof printed, "%3u/%02u/%02u %2u/%02u/%02u", 0u, 1u, 0u, static_cast<unsigned>(-100), 2u, 1u);
  EXPECT_EQ(written(odd), printed);
}

TEST(ReportLineTest, WriteEmptiesTheLineAndKeepShortensIt) {
  ReportLine line;
  line.text("  \xB3  ").text("more");
  line.keep(5);
  EXPECT_EQ(line.size(), 5u);
  EXPECT_EQ(written(line), "  \xB3  ");
  EXPECT_EQ(line.size(), 0u);
  EXPECT_EQ(written(line), "");
}

TEST(ReportLineTest, LinesHeldUntilABlockFillsReachTheStreamWholeAndInOrder) {
  const test::ScratchDir dir;
  const std::string file = dir / "lines";
  FILE* stream = std::fopen(file.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  ReportLine line;
  std::string expected;
  for (uint32_t i = 0; i < 20'000; ++i) {
    const std::string piece(i % 23, static_cast<char>('a' + i % 26));
    line.text(piece).number(i, 6).text("\n");
    expected += piece + std::string(i < 10 ? 5 : i < 100 ? 4 : i < 1'000 ? 3 : i < 10'000 ? 2 : 1, ' ') +
                std::to_string(i) + "\n";
    line.write_when_full(stream);
  }
  std::fflush(stream);
  // Blocks went out as they filled, and what is left is held: less than a block more.
  const size_t out = test::read_file(file).size();
  EXPECT_GT(out, 0u);
  EXPECT_EQ(out + line.size(), expected.size());
  EXPECT_LT(line.size(), 64u * 1024 + 40);
  line.write(stream);
  std::fclose(stream);
  EXPECT_EQ(test::read_file(file), expected);
}

}  // namespace
}  // namespace hopra
