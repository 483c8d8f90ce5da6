// Durability at the system calls: PROCESS and REPORT run under strace, and the calls they make must
// replace the history and the report durably (system_call_trace.h): the new file flushed to the disk
// after its last write and before the rename that puts it in place, the directory flushed after the
// rename, the file's name never removed, truncated or written in place. A kill can't show such a
// fault, since the page cache keeps what a killed process wrote; only a crash of the machine would.
// Every kind of area of the three programs, for a first run and for one that replaces what is there
// (hopra works on an area in a process of its own: strace follows it there).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/skip.h"
#include "support/test_support.h"
#include "system_call_trace.h"
#include "two_areas.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;
using test::AreaFormat;
using test::read_file;
using test::RunResult;

enum class Program { hoprap, hopra2, hopra };

struct Kind {
  const char* name;
  Program program;
  AreaFormat format;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind Kinds[] = {
    {"hoprap_msg", Program::hoprap, AreaFormat::msg}, {"hoprap_squish", Program::hoprap, AreaFormat::squish},
    {"hoprap_jam", Program::hoprap, AreaFormat::jam}, {"hopra2_msg", Program::hopra2, AreaFormat::msg},
    {"hopra_msg", Program::hopra, AreaFormat::msg},   {"hopra_squish", Program::hopra, AreaFormat::squish},
    {"hopra_jam", Program::hopra, AreaFormat::jam}};

enum class Command { PROCESS, REPORT, BOTH };
const char* command_word(Command command) {
  return command == Command::PROCESS ? "PROCESS" : command == Command::REPORT ? "REPORT" : "BOTH";
}

using Param = std::tuple<Kind, Command, bool /* a previous file is replaced */>;

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + command_word(std::get<1>(info.param)) +
         (std::get<2>(info.param) ? "_replacing" : "_first");
}

// Why strace can't trace a program here (ptrace refused, in a container that forbids it), or empty.
const std::string& strace_refused() {
  static const std::string refused = [] {
    test::ScratchDir dir;
    const RunResult probe = test::run_program(STRACE_PATH, {"-qq", "-o", "/dev/null", "--", "/bin/true"}, dir.path());
    return probe.exit_code == 0 ? std::string() : "strace can't trace a program here: " + probe.err;
  }();
  return refused;
}

// The system calls of `program` run with `args` in `dir` under strace; the test fails unless the run
// succeeds.
std::vector<test::SystemCall> traced_run(const std::string& program, const std::vector<std::string>& args,
                                         const fs::path& dir) {
  const fs::path trace = dir / "calls.trace";
  std::vector<std::string> strace = test::strace_options(trace.string());
  strace.push_back("--");
  strace.push_back(program);
  strace.insert(strace.end(), args.begin(), args.end());
  // LeakSanitizer stops the program's threads with ptrace, which strace holds: it is left out here.
  const RunResult traced = test::run_program(STRACE_PATH, strace, dir, {"ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(traced.exit_code, 0) << traced.err;
  std::vector<test::SystemCall> calls = test::parse_strace(read_file(trace));
  fs::remove(trace);
  return calls;
}

// Checks that the calls replaced `file` durably, and that the trace holds every byte of the new file:
// none of its writes went past strace.
void expect_replaced_durably(const std::vector<test::SystemCall>& calls, const fs::path& file, const fs::path& dir) {
  const fs::path target = fs::canonical(file);
  const fs::path start = fs::canonical(dir);
  SCOPED_TRACE(target.string());
  std::string faults;
  for (const std::string& fault : test::replacement_faults(calls, target, start)) faults += fault + "\n";
  EXPECT_TRUE(faults.empty()) << faults;
  const fs::path temp = test::renamed_over(calls, target, start);
  EXPECT_EQ(test::bytes_written(calls, temp), fs::file_size(target)) << temp;
}

class DurabilityTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!strace_refused().empty()) HOPRA_SKIP() << strace_refused();
  }

  const Kind& kind() const { return std::get<0>(GetParam()); }
  Command command() const { return std::get<1>(GetParam()); }
  bool replacing() const { return std::get<2>(GetParam()); }
  bool processes() const { return command() != Command::REPORT; }
  bool reports() const { return command() != Command::PROCESS; }

  bool base() const { return kind().format != AreaFormat::msg; }
  std::string area(const std::string& name) const {
    return kind().format == AreaFormat::squish ? "$" + name : kind().format == AreaFormat::jam ? "!" + name : name;
  }
  fs::path history(const std::string& name) const {
    return base() ? dir_.path() / (name + ".PTH") : dir_.path() / name / "PathData.Dat";
  }
  fs::path report() const { return base() ? dir_.path() / "full.RPT" : dir_.path() / "full" / "Msg-Path.Pth"; }

  std::vector<std::string> args(Command command, const std::string& name) const {
    if (kind().program != Program::hopra) return {command_word(command), area(name), "-q", "-k2000", "-a2:250/100"};
    std::string word = command_word(command);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {word, "--quiet", "--keep-weeks", "2000", "--address", "2:250/100", area(name)};
  }
  std::string program() const {
    switch (kind().program) {
      case Program::hoprap: return test::hoprap_path();
      case Program::hopra2: return test::hopra2_path();
      case Program::hopra: return test::hopra_path();
    }
    return {};
  }
  RunResult run(Command command, const std::string& name) {
    return test::run_program(program(), args(command, name), dir_.path());
  }

  test::ScratchDir dir_;
};

TEST_P(DurabilityTest, FilesAreReplacedDurably) {
  ASSERT_TRUE(test::write_two_areas(kind().format, 40, 30, 7, dir_.path() / "part", dir_.path() / "full"));
  if (processes() && replacing()) {
    ASSERT_EQ(run(Command::PROCESS, "part").exit_code, 0);
    fs::copy_file(history("part"), history("full"));
  }
  if (!processes()) {
    ASSERT_EQ(run(Command::PROCESS, "full").exit_code, 0);
  }
  if (reports() && replacing()) test::write_file(report(), "the previous report\n");

  const std::vector<test::SystemCall> calls = traced_run(program(), args(command(), "full"), dir_.path());
  ASSERT_FALSE(HasFailure());

  std::vector<fs::path> replaced;
  if (processes()) {
    const std::optional<std::vector<std::string>> routes = test::history_routes(history("full"));
    ASSERT_TRUE(routes.has_value());
    EXPECT_GT(routes->size(), 30u);  // the messages that only the whole area holds among them
    replaced.push_back(history("full"));
  }
  if (reports()) {
    EXPECT_NE(read_file(report()).find("Notes:"), std::string::npos);
    replaced.push_back(report());
  }
  for (const fs::path& file : replaced) expect_replaced_durably(calls, file, dir_.path());
}

INSTANTIATE_TEST_SUITE_P(Runs, DurabilityTest,
                         ::testing::Combine(::testing::ValuesIn(Kinds),
                                            ::testing::Values(Command::PROCESS, Command::REPORT, Command::BOTH),
                                            ::testing::Bool()),
                         param_name);

// hopra-graph's --output is replaced the same way, a previous file there or none.
TEST(GraphDurability, OutputIsReplacedDurably) {
  if (!strace_refused().empty()) HOPRA_SKIP() << strace_refused();
  test::ScratchDir dir;
  ASSERT_TRUE(test::write_two_areas(AreaFormat::squish, 40, 30, 7, dir.path() / "part", dir.path() / "full"));
  ASSERT_EQ(
      test::run_program(test::hoprap_path(), {"PROCESS", "$full", "-q", "-k2000", "-a2:250/100"}, dir.path()).exit_code,
      0);
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over a previous file" : "a new file");
    const std::vector<test::SystemCall> calls =
        traced_run(GRAPH_PATH, {"--output", "full.dot", "--format", "dot", "$full"}, dir.path());
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(read_file(dir.path() / "full.dot").rfind("digraph", 0), 0u);
    expect_replaced_durably(calls, dir.path() / "full.dot", dir.path());
  }
}

}  // namespace
}  // namespace hopra
