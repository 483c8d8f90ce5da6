// Unit tests of a file taking the place of a name: whole once complete, nothing beside the name after
// it is given up or fails, and a device written directly only where asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/replacing_file.h"
#include "support/test_support.h"

namespace hopra::platform {
namespace {

namespace fs = std::filesystem;

// The names in the directory, in order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplacingFile, TakesTheNameWholeOnlyOnceComplete) {
  const test::ScratchDir dir;
  test::write_file(dir.path() / "out.txt", "old\n");
  ReplacingFile file;
  ASSERT_TRUE(file.open(dir / "out.txt", true));
  ASSERT_FALSE(file.temp().empty());
  ASSERT_EQ(std::fputs("new\n", file.stream()), 1);
  ASSERT_EQ(std::fflush(file.stream()), 0);
  EXPECT_EQ(test::read_file(dir.path() / "out.txt"), "old\n");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
  EXPECT_EQ(file.complete(), 0);
  EXPECT_EQ(test::read_file(dir.path() / "out.txt"), "new\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(file.temp(), "");
}

TEST(ReplacingFile, GivenUpOrFailedLeavesTheNameAsItWasAndNothingBeside) {
  const test::ScratchDir dir;
  test::write_file(dir.path() / "out.txt", "old\n");
  {
    ReplacingFile gone;  // goes without being completed
    ASSERT_TRUE(gone.open(dir / "out.txt", true));
    std::fputs("half", gone.stream());
  }
  ReplacingFile abandoned;
  ASSERT_TRUE(abandoned.open(dir / "out.txt", true));
  std::fputs("half", abandoned.stream());
  abandoned.abandon();
  EXPECT_EQ(test::read_file(dir.path() / "out.txt"), "old\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});

  // A directory at the name: the file is written beside it, but can't take its place.
  fs::create_directory(dir.path() / "sub");
  ReplacingFile over_directory;
  ASSERT_TRUE(over_directory.open(dir / "sub", true));
  std::fputs("new\n", over_directory.stream());
  EXPECT_EQ(over_directory.complete(), EISDIR);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.txt", "sub"}));
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));

  errno = 0;
  ReplacingFile nowhere;
  EXPECT_FALSE(nowhere.open(dir / "no/out.txt", true));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(nowhere.stream(), nullptr);
}

TEST(ReplacingFile, ADeviceIsWrittenDirectlyWhereAsked) {
  ReplacingFile file;
  ASSERT_TRUE(file.open("/dev/null", true));
  EXPECT_EQ(file.temp(), "");
  std::fputs("gone\n", file.stream());
  EXPECT_EQ(file.complete(), 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // /dev/full takes nothing: the flush says so.
  ASSERT_TRUE(file.open("/dev/full", true));
  std::fputs("lost\n", file.stream());
  EXPECT_EQ(file.complete(), ENOSPC);
}

}  // namespace
}  // namespace hopra::platform
