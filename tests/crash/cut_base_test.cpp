// PROCESS of a Squish or JAM base that a packer cuts short while the run reads it through a mapped
// window: the run reads the piece it holds when it meets the cut as zeros, never dies of the bus
// error, reads on as far as the file now goes, and ends as it ends on a damaged base, with the
// messages it could read. The test build of the programs stops the
// run once the first window of the file is mapped, before it is read; the test then cuts the file
// inside that window, at the start of one message's frame (Squish) or text (JAM), and lets it go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "area_writer.h"
#include "support/echo_message.h"
#include "support/test_support.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;
using test::RunningProgram;
using test::RunResult;

constexpr int COUNT = 4000;

// Message i: a text of about 1,500 bytes that names the message, then its tear line, origin line,
// SEEN-BY and ^APATH:.
area_writer::MessageToWrite long_message(int i) {
  return test::echo_message(i, "Message " + std::to_string(i) + "\r" + std::string(1500, 'x') + "\r");
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

struct Format {
  std::string name;
  bool squish;
};

void PrintTo(const Format& f, std::ostream* out) { *out << f.name; }

class CutBaseTest : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    if (squish()) {
      area_writer::SquishWriter writer;
      ASSERT_TRUE(writer.create(base().string())) << writer.error();
      for (int i = 1; i <= COUNT; ++i) ASSERT_TRUE(writer.append(long_message(i))) << writer.error();
      ASSERT_TRUE(writer.finish()) << writer.error();
    } else {
      area_writer::JamWriter writer;
      ASSERT_TRUE(writer.create(base().string())) << writer.error();
      for (int i = 1; i <= COUNT; ++i) ASSERT_TRUE(writer.append(long_message(i))) << writer.error();
      ASSERT_TRUE(writer.finish()) << writer.error();
    }
  }

  bool squish() const { return GetParam().squish; }
  fs::path base() const { return dir_.path() / "echo"; }
  fs::path cut_file() const { return base().string() + (squish() ? ".sqd" : ".jdt"); }
  fs::path history() const { return base().string() + ".PTH"; }
  std::string area() const { return (squish() ? "$" : "!") + base().string(); }

  // Where message `number` begins in the file the test cuts: its frame in the .sqd (from its index
  // record), its text in the .jdt.
  uint64_t start_of(int number) const {
    if (squish()) return u32_at(test::read_file(base().string() + ".sqi"), size_t(number - 1) * 12);
    const size_t at = test::read_file(cut_file()).find("Message " + std::to_string(number) + "\r");
    EXPECT_NE(at, std::string::npos);
    return at;
  }

  test::ScratchDir dir_;
};

TEST_P(CutBaseTest, ABaseCutUnderTheMappedWindowEndsTheRunWithTheMessagesItCouldRead) {
  const uint64_t size = fs::file_size(cut_file());
  // The message whose start lies about 1.5 MB below the file's end: inside the first mapped window
  // (2 MB and more, from a multiple of 2 MB), below what the first reads of the run read.
  int cut_at = COUNT;
  while (cut_at > 1 && start_of(cut_at) + 1'500'000 > size) cut_at -= 50;
  ASSERT_GT(cut_at, COUNT / 2);
  const uint64_t cut = start_of(cut_at);

  RunningProgram run(test::seams_path(), {"PROCESS", area(), "-a2:250/100", "-q"}, dir_.path(),
                     {std::string("HOPRA_SEAM_PAUSE=after map ") + (squish() ? ".sqd" : ".jdt")});
  ASSERT_TRUE(run.wait_until_stopped()) << "no window of the file was mapped";
  ASSERT_EQ(truncate(cut_file().c_str(), static_cast<off_t>(cut)), 0);
  run.resume();
  const RunResult ended = run.finish();
  ASSERT_EQ(ended.exit_code, 0) << "signal " << run.signal_number() << "\n" << ended.err;
  EXPECT_EQ(ended.out, "");

  // The history: the newest messages, read before the cut, then those wholly below it; of those
  // between, what the run held when it met the cut.
  const auto routes = test::history_routes(history());
  ASSERT_TRUE(routes) << "no well-formed history";
  std::vector<std::string> expected;
  int newest_read = COUNT;
  while (static_cast<size_t>(COUNT - newest_read) < routes->size() &&
         (*routes)[size_t(COUNT - newest_read)] == test::echo_route(newest_read)) {
    expected.push_back(test::echo_route(newest_read--));
  }
  EXPECT_LT(newest_read, COUNT) << "nothing was read before the cut";
  EXPECT_GT(newest_read, cut_at) << "the run read no page the cut took";
  // A JAM message keeps its ^APATH: line in its header: the one whose text the run held when it met
  // the cut was read with the zeros in place of its text (no origin line), up to the lines rebuilt
  // from its header. A Squish frame past the cut fails its checks.
  if (!squish()) expected.push_back("250/" + std::to_string(newest_read) + " 250/100");
  for (int i = cut_at - 1; i >= 1; --i) expected.push_back(test::echo_route(i));
  EXPECT_EQ(*routes, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, CutBaseTest,
                         ::testing::Values(Format{"Squish", true}, Format{"JAM", false}),
                         [](const ::testing::TestParamInfo<Format>& param) { return param.param.name; });

}  // namespace
}  // namespace hopra
