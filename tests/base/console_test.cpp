// Console output: the progress percentages of PROCESS, their bytes and when they are made visible.
#include "base/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace hopra {
namespace {

// A stream whose buffer is large, so that its bytes leave it only when it is flushed: each flush is
// one write here.
class RecordingStream {
 public:
  RecordingStream() {
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* bytes, size_t size) -> ssize_t {
      static_cast<RecordingStream*>(self)->writes.emplace_back(bytes, size);
      return static_cast<ssize_t>(size);
    };
    stream = fopencookie(this, "w", io);
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
  }
  ~RecordingStream() { std::fclose(stream); }

  FILE* stream;
  std::vector<std::string> writes;
};

TEST(ConsoleTest, PercentageIsWrittenEveryTimeAndMadeVisibleWhenItChanges) {
  RecordingStream out;
  long shown = 0;  // the "Checking" line showed 0 and was made visible
  const struct {
    long percent;
    const char* visible;  // what reaches the terminal with this update; null: nothing yet
  } updates[] = {
      {0, nullptr},
      {0, nullptr},
      {1, "\b\b\b\b  0%\b\b\b\b  0%\b\b\b\b  1%"},
      {1, nullptr},
      {2, "\b\b\b\b  1%\b\b\b\b  2%"},
      {57, "\b\b\b\b 57%"},
      {100, "\b\b\b\b100%"},
  };
  for (const auto& u : updates) {
    const size_t before = out.writes.size();
    show_percentage(out.stream, u.percent, shown);
    if (u.visible) {
      ASSERT_EQ(out.writes.size(), before + 1) << u.percent;
      EXPECT_EQ(out.writes.back(), u.visible);
    } else {
      EXPECT_EQ(out.writes.size(), before) << u.percent;
    }
    EXPECT_EQ(shown, u.percent);
  }
}

}  // namespace
}  // namespace hopra
