// Tests of the driver: the reporting node read from Address, and the dispatch of the command words
// to the commands, over fake commands that record what ran.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "arg_vector.h"
#include "base/banner.h"
#include "base/settings.h"
#include "history/process.h"
#include "report/load.h"
#include "support/node_addr_fields.h"
#include "support/settings_fixture.h"

namespace hopra {
namespace {

struct AddressCase {
  const char* address;
  _node_addr node;
};

TEST(ReadTopNode, ReadsTheAddressFormsFieldByFieldFromTheLeft) {
  const AddressCase cases[] = {
      {"2:250/1", {2, 250, 1, 0}},
      {"2:250/1.7", {2, 250, 1, 7}},
      {"250/1", {250, 0, 0, 0}},
      {"2:", {0, 0, 0, 0}},  // two characters: not read
      {"12", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"123", {123, 0, 0, 0}},
      {"2:250", {2, 250, 0, 0}},
      {"2:250/", {2, 250, 0, 0}},
      {"2:250/1.7.9", {2, 250, 1, 7}},
      {"1:2/3.4junk", {1, 2, 3, 4}},
      {" 2: 250/\t1. 7", {2, 250, 1, 7}},  // blanks before a number, as scanf skips them
      {"2 :250/1", {2, 0, 0, 0}},           // but not before a separator
      {"2:-250/+1", {2, -250, 1, 0}},
      {"2:+/1", {2, 0, 0, 0}},
      {"2:70000/1", {2, 4464, 1, 0}},
      {"2:250/65535.1", {2, 250, -1, 1}},
      {"abc", {0, 0, 0, 0}},
      {"2/250:1", {2, 0, 0, 0}},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(read_top_node(c.address), c.node) << '"' << c.address << '"';
}

// What the fake commands saw, in order.
std::vector<std::string> Calls;

// What the fake commands do when the driver calls them.
enum class Fake {
  record,         // note the call in Calls
  refuse,         // must not run: an unexpected call ends a death test with a code of its own
  out_of_memory,  // throw std::bad_alloc
};
Fake FakeCommands = Fake::record;

void fake_command(const std::string& call) {
  switch (FakeCommands) {
    case Fake::record:
      Calls.push_back(call);
      return;
    case Fake::refuse:
      std::exit(7);
    case Fake::out_of_memory:
      throw std::bad_alloc();
  }
}

}  // namespace

// The commands the driver runs, in place of PROCESS and REPORT: this test links no history or report
// code, so the driver's calls reach these.
void PROCESS(const Area& area) {
  fake_command("process " + area.argument + (std::getenv("TMP") ? " TMP set" : ""));
}
int do_report(const Area& area) {
  fake_command("report " + area.argument);
  return 0;
}

namespace {

class DriverTest : public test::DefaultSettings<::testing::TestWithParam<Edition>> {
 protected:
  void SetUp() override {
    DefaultSettings::SetUp();
    BannerSkipped = 0;
    Calls.clear();
  }

  // Runs the driver over `args` (the program name prepended) and returns its exit code; the banner
  // and the Top Node line are captured.
  int run(const std::vector<std::string>& args) {
    FakeCommands = Fake::record;
    test::ArgVector argv(args);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = run_driver(argv.argc(), argv.argv(), GetParam());
    std::fflush(stdout);
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return code;
  }
  // The same for a run that ends the process (inside a death test; its standard output is dropped).
  void run_to_exit(const std::vector<std::string>& args, Fake commands = Fake::refuse) {
    FakeCommands = commands;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(9);
    test::ArgVector argv(args);
    run_driver(argv.argc(), argv.argv(), GetParam());
    std::exit(0);
  }

  std::string out_, err_;
};

struct DispatchCase {
  std::vector<std::string> args;
  std::vector<std::string> calls;
};

TEST_P(DriverTest, CommandWordsInAnyCaseRunTheirCommandsOnTheArea) {
  const DispatchCase cases[] = {
      {{"PROCESS", "AREA"}, {"process AREA"}},
      {{"process", "AREA"}, {"process AREA"}},
      {{"pRoCeSs", "$SQ"}, {"process $SQ"}},
      {{"REPORT", "C:\\MAIL\\ECHO"}, {"report C:\\MAIL\\ECHO"}},
      {{"Report", "A", "third"}, {"report A"}},
      {{"BOTH", "AREA"}, {"process AREA", "report AREA"}},
      {{"-v", "both", "-k8", "AREA", "-d"}, {"process AREA", "report AREA"}},
  };
  for (const DispatchCase& c : cases) {
    SetUp();
    setenv("TMP", "/tmp", 1);
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(Calls, c.calls) << ::testing::PrintToString(c.args);
    EXPECT_EQ(ProgramEdition, GetParam());
  }
}

TEST_P(DriverTest, BannerComesFirstAndTheTopNodeLineUnderVerbose) {
  EXPECT_EQ(run({"-a2:250/1.7", "REPORT", "A"}), 0);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_.rfind("HOPRA: Maintain and report HOPRA", 0), 0u);
  EXPECT_EQ(TopNode, (_node_addr{2, 250, 1, 7}));

  SetUp();
  EXPECT_EQ(run({"REPORT", "-v", "A", "-a250/1"}), 0);
  EXPECT_EQ(out_, "Top Node = 250:0/0.0\n\n");

  SetUp();
  EXPECT_EQ(run({"-vq", "REPORT", "A", "-a2:250/1"}), 0);  // Quiet clears Verbose
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(Verbose, 0);
  EXPECT_EQ(BannerSkipped, 1);
}

TEST_P(DriverTest, ErrorsEndTheRunBeforeAnyCommand) {
  struct {
    std::vector<std::string> args;
    const char* report;
  } const cases[] = {
      {{}, "Error 001"},
      {{"-a2:250/1"}, "Error 001"},
      {{"PROCESSES", "AREA"}, "Error 001"},
      {{"PROC", "AREA"}, "Error 001"},
      {{"BOTHER", "AREA"}, "Error 001"},
      {{"AREA", "PROCESS"}, "Error 001"},
      {{"/var/spool/fido/echo", "PROCESS"}, "Error 001"},
      {{"PROCESS"}, "Error 002"},
      {{"PROCESS", ""}, "Error 002"},
      {{"REPORT"}, "Error 003"},
      {{"BOTH"}, "Error 003"},
      {{"both", ""}, "Error 003"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(run_to_exit(c.args), ::testing::ExitedWithCode(1), c.report) << ::testing::PrintToString(c.args);
}

TEST_P(DriverTest, HelpAndNoticeEndTheRunWithZero) {
  EXPECT_EXIT(run_to_exit({"-?", "PROCESS", "AREA"}), ::testing::ExitedWithCode(0), "Release 2a");
  EXPECT_EXIT(run_to_exit({"-s"}), ::testing::ExitedWithCode(0), "Release 2a");
  EXPECT_EXIT(run_to_exit({"-q", "-?"}), ::testing::ExitedWithCode(1), "^\n?HOPRA: \\*\\*\\* Error 001");
}

TEST_P(DriverTest, MemoryThatRunsOutAnywhereIsError8) {
  const bool old = GetParam() == Edition::hopra2;
  const std::string report = old ? "^HOPRA: \\*\\*\\* Error 008\a \\*\\*\\*\nUnrecognised Problem #8, Tell Author\\.\n$"
                                 : "^\nHOPRA: \\*\\*\\* Error 008\a \\*\\*\\*\nError trying to get memory\n$";
  for (const char* command : {"PROCESS", "REPORT", "BOTH"})
    EXPECT_EXIT(run_to_exit({command, "AREA", "-q"}, Fake::out_of_memory), ::testing::ExitedWithCode(1), report)
        << command;
}

INSTANTIATE_TEST_SUITE_P(BothEditions, DriverTest, ::testing::Values(Edition::hoprap, Edition::hopra2),
                         [](const ::testing::TestParamInfo<Edition>& edition) {
                           return edition.param == Edition::hoprap ? std::string("hoprap") : std::string("hopra2");
                         });

}  // namespace
}  // namespace hopra
