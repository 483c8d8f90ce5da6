// Tests of the banner: the release texts of each edition, Quiet holding back only the first banner,
// and the help and notice ending the run.
#include "base/banner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/settings.h"
#include "support/settings_fixture.h"

namespace hopra {
namespace {

// Each test sets global settings, calls show_banner or show_help, and compares the text that comes
// out. The fixture zeroes BannerSkipped before and after each test, so a banner held back in one
// cannot affect the next. Banner text is read back through a temporary stream, help text is
// captured from standard output, and calls that end the process run as exit tests.
class BannerTest : public test::DefaultSettings<> {
 protected:
  void SetUp() override {
    DefaultSettings::SetUp();
    BannerSkipped = 0;
  }
  void TearDown() override {
    DefaultSettings::TearDown();
    BannerSkipped = 0;
  }

  // What show_banner writes to a stream of its own.
  static std::string banner_text() {
    FILE* stream = std::tmpfile();
    show_banner(stream);
    std::string text;
    // Rewinding is required between writing and reading on the same stream; it also returns to the
    // first byte.
    std::rewind(stream);
    // An int keeps EOF distinct from every byte value, which a char could not.
    for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
    std::fclose(stream);
    return text;
  }
};

const char* const HOPRAP_BANNER =
    "HOPRA: Maintain and report HOPRA a message takes within an echo.\n"
    "       Free to use and to pass on; -s shows the notice.\n"
    "       Release 2a for OS/2 (10th January 1993, 21:20) {-? for help}\n\n";

TEST_F(BannerTest, EachEditionNamesItsOwnBuild) {
  EXPECT_EQ(banner_text(), HOPRAP_BANNER);
  ProgramEdition = Edition::hopra2;
  EXPECT_EQ(banner_text(),
            "HOPRA: Maintain and report HOPRA a message takes within an echo.\n"
            "       Free to use and to pass on; -s shows the notice.\n"
            "       Release 2a for OS/2 (11th August 1991, 15:59) {-? for help}\n\n");
  EXPECT_EQ(BannerSkipped, 0);
}

TEST_F(BannerTest, QuietHoldsBackTheFirstBannerAlone) {
  Quiet = 1;
  MoreHelp = 1;  // not looked at while the banner is held back
  EXPECT_EQ(banner_text(), "");
  EXPECT_EQ(BannerSkipped, 1);
  // Cleared first because this banner is shown, and MoreHelp would then end the test process
  // itself.
  MoreHelp = 0;
  EXPECT_EQ(banner_text(), HOPRAP_BANNER);
  EXPECT_EQ(banner_text(), HOPRAP_BANNER);
}

TEST_F(BannerTest, HelpWinsOverTheNoticeAndEndsTheRunWithZero) {
  MoreHelp = 1;
  ShowNotice = 1;
  // The exit happens in a child process, so this one goes on. The pattern is matched against
  // standard error, hence the stream passed.
  EXPECT_EXIT(show_banner(stderr), ::testing::ExitedWithCode(0), "Release 2a");
  MoreHelp = 0;
  EXPECT_EXIT(show_banner(stderr), ::testing::ExitedWithCode(0), "Release 2a");
}

TEST_F(BannerTest, Hopra2HelpNamesNeitherBothNorDetailedNorTheBases) {
  ::testing::internal::CaptureStdout();
  show_help();
  std::fflush(stdout);
  const std::string full = ::testing::internal::GetCapturedStdout();
  ProgramEdition = Edition::hopra2;
  ::testing::internal::CaptureStdout();
  show_help();
  std::fflush(stdout);
  const std::string old = ::testing::internal::GetCapturedStdout();

  const std::string both = "BOTH         : Process a message directory AND create a PATH text file.\n";
  const std::string detailed = " -d          : Produce a detailed report.\n";
  const std::string bases =
      "It may also be $path, a Squish base, or !path, a JAM base, each without\n"
      "extension and in single quotes: '$/var/spool/squish/LINUX'.\n";
  std::string expected = full;
  for (const std::string& line : {both, detailed, bases}) {
    // Stops the test before erase gets npos, which would throw.
    ASSERT_NE(expected.find(line), std::string::npos) << line;
    // Only these three passages are cut, so any other difference between the editions fails the
    // comparison below.
    expected.erase(expected.find(line), line.size());
  }
  EXPECT_EQ(old, expected);
  EXPECT_EQ(full.substr(full.size() - 2), "\n\n");
}

}  // namespace
}  // namespace hopra
