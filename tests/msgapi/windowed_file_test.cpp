// Tests of reading through a window: pieces in any order and size read as the file holds them, a
// Squish base larger than the window read back newest first and oldest first, and a file read through
// mapped windows: a whole one in windows of bounded size, and one cut under its mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "area_writer.h"
#include "msgapi/msgapi.h"
#include "platform/read_only_file.h"
#include "read_back.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

using platform::ReadOnlyFile;
using platform::WindowedFile;

constexpr size_t WINDOW = WindowedFile::WINDOW_SIZE;

// Bytes that tell their own offset apart from their neighbours'.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(WindowedFile, PiecesReadAsTheFileHoldsThemInEveryOrder) {
  ScratchDir scratch;
  const std::string path = scratch / "data";
  const size_t size = 3 * WINDOW + 12345;
  const std::string bytes = patterned(size);
  write_file(path, bytes);
  WindowedFile file(ReadOnlyFile::open(path));
  ASSERT_TRUE(file.is_open());
  ASSERT_EQ(file.size(), size);

  struct Piece {
    uint64_t offset;
    size_t length;
  };
  std::vector<Piece> pieces = {
      {0, 256},                                  // first read: the window from the start
      {size - 300, 300},                         // far forward: the last bytes of the file
      {size - 300 - 5000, 5000},                 // moving back, just before
      {size - 2 * WINDOW, 100},                  // moving back beyond the window
      {size - 2 * WINDOW + 100, 70000},          // then what follows, longer than the tail
      {WINDOW / 2, WINDOW / 2 + 1},              // larger than half the window: straight from the file
      {WINDOW - 10, 20},                         // across a window's end
      {12, 0},                                   // nothing
  };
  // A walk back through the file in steps of a few KB, as frames are read newest first.
  for (uint64_t at = size; at > 4000;) {
    at -= 3000 + at % 1000;
    pieces.push_back({at, 28});
    pieces.push_back({at + 28, 1500});
  }
  for (const Piece& p : pieces) {
    SCOPED_TRACE("offset " + std::to_string(p.offset) + ", length " + std::to_string(p.length));
    std::string got(p.length, '\x55');
    ASSERT_EQ(file.read_at(p.offset, got.data(), p.length), p.length);
    ASSERT_EQ(got, bytes.substr(p.offset, p.length));
    // Where the window holds it, the same piece (no larger than half the window).
    const unsigned char* seen = file.view(p.offset, p.length);
    if (p.length > WINDOW / 2) {
      ASSERT_EQ(seen, nullptr);
    } else {
      ASSERT_NE(seen, nullptr);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(seen), p.length), bytes.substr(p.offset, p.length));
    }
  }
}

TEST(WindowedFile, TheEndOfTheFileEndsAPiece) {
  ScratchDir scratch;
  const std::string path = scratch / "data";
  const std::string bytes = patterned(WINDOW + 1000);
  write_file(path, bytes);
  WindowedFile file(ReadOnlyFile::open(path));
  unsigned char buffer[64];
  EXPECT_EQ(file.read_at(bytes.size() - 10, buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), bytes.substr(bytes.size() - 10));
  EXPECT_EQ(file.read_at(bytes.size(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.read_at(bytes.size() + 5000, buffer, sizeof buffer), 0u);
  // A piece the file doesn't hold whole is no view.
  EXPECT_EQ(file.view(bytes.size() - 10, sizeof buffer), nullptr);
  EXPECT_EQ(file.view(bytes.size() + 5000, 1), nullptr);
  ASSERT_NE(file.view(bytes.size() - 10, 10), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.view(bytes.size() - 10, 10)), 10),
            bytes.substr(bytes.size() - 10));
  EXPECT_EQ(file.read_at(5000, buffer, sizeof buffer), sizeof buffer);  // moving back from past the end
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), bytes.substr(5000, sizeof buffer));

  std::string filled(100, '\x55');
  EXPECT_EQ(file.read_at_filled(bytes.size() - 30, reinterpret_cast<unsigned char*>(filled.data()), 100), 30u);
  EXPECT_EQ(filled, bytes.substr(bytes.size() - 30) + std::string(70, '\0'));

  WindowedFile none(ReadOnlyFile::open(scratch / "missing"));
  EXPECT_FALSE(none.is_open());
  EXPECT_EQ(none.read_at(0, buffer, sizeof buffer), 0u);
}

TEST(WindowedFile, PiecesPastTheSizeAtOpeningAreReadAsFarAsTheFileNowGoes) {
  // The window reads ahead no further than the file went when it was opened; a piece itself is read
  // as far as the file goes now, before and after the window has grown to its whole size.
  ScratchDir scratch;
  const std::string path = scratch / "data";
  const size_t opened = 3 * WINDOW;
  const std::string bytes = patterned(opened + WINDOW);
  write_file(path, bytes.substr(0, opened));
  WindowedFile file(ReadOnlyFile::open(path));
  ASSERT_EQ(file.size(), opened);
  write_file(path, bytes);  // the same file, longer now

  struct Piece {
    uint64_t offset;
    size_t length;
  };
  const Piece pieces[] = {
      {opened - 100, 300},    // across the size at opening, in the first (small) read
      {opened + 500, 1000},   // wholly past it
      {10, 64},               // back to the start
      {70'000, 40'000},       // forward, larger than the first reads
      {opened - 5000, 9000},  // across it again, the window grown
      {opened + WINDOW - 20, 20},
  };
  for (const Piece& p : pieces) {
    SCOPED_TRACE("offset " + std::to_string(p.offset) + ", length " + std::to_string(p.length));
    std::string got(p.length, '\x55');
    ASSERT_EQ(file.read_at(p.offset, got.data(), p.length), p.length);
    ASSERT_EQ(got, bytes.substr(p.offset, p.length));
    const unsigned char* seen = file.view(p.offset, p.length);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(seen), p.length), bytes.substr(p.offset, p.length));
  }
  // Cut short again: a piece past the new end is read as far as it goes.
  write_file(path, bytes.substr(0, 1000));
  unsigned char buffer[64];
  EXPECT_EQ(file.read_at(opened - 64, buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.read_at(980, buffer, sizeof buffer), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 20), bytes.substr(980, 20));
}

// Message i of the large base: texts from a few bytes to more than the window.
area_writer::MessageToWrite large_base_message(int i) {
  area_writer::MessageToWrite m = sample_message(i);
  const size_t sizes[] = {40, 1500, 70'000, 9000, WINDOW / 2 + 100, 300, WINDOW + 5, 2500};
  m.text = patterned(sizes[static_cast<size_t>(i) % std::size(sizes)] + static_cast<size_t>(i));
  return m;
}

TEST(WindowedFile, ASquishBaseLargerThanTheWindowReadsBackInBothDirections) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  constexpr int COUNT = 300;
  area_writer::SquishWriter writer;
  ASSERT_TRUE(writer.create(base)) << writer.error();
  for (int i = 1; i <= COUNT; ++i) ASSERT_TRUE(writer.append(large_base_message(i))) << writer.error();
  ASSERT_TRUE(writer.finish()) << writer.error();

  for (const bool newest_first : {true, false}) {
    SCOPED_TRACE(newest_first ? "newest first" : "oldest first");
    const auto area = msgapi::open_area(base.c_str(), 0, msgapi::AREA_SQUISH);
    ASSERT_TRUE(area);
    ASSERT_EQ(area->high_message(), static_cast<uint32_t>(COUNT));
    for (int k = 0; k < COUNT; ++k) {
      const int n = newest_first ? COUNT - k : k + 1;
      const auto m = read_message(*area, static_cast<uint32_t>(n));
      ASSERT_TRUE(m) << "message " << n;
      const area_writer::MessageToWrite w = large_base_message(n);
      ASSERT_EQ(header_record(*m).from, w.from) << "message " << n;
      ASSERT_EQ(m->control, "\x01" + w.control[0] + "\x01" + w.control[1]) << "message " << n;
      ASSERT_TRUE(m->text == w.text) << "message " << n;
    }
  }
}

namespace mapped {

std::vector<uint64_t> windows_mapped;
void note_window(int /*fd*/, uint64_t offset) { windows_mapped.push_back(offset); }

// Counts the windows a file maps while a test runs.
struct MapCount {
  MapCount() {
    windows_mapped.clear();
    platform::set_map_hook(&note_window);
  }
  ~MapCount() { platform::set_map_hook(nullptr); }
};

// Reads `file` back from its end as PROCESS reads a base, a frame's two pieces at a time, down to
// `down_to`; false at the first piece that isn't the file's.
bool read_back(WindowedFile& file, const std::string& bytes, uint64_t from, uint64_t down_to) {
  for (uint64_t at = from; at > down_to + 2000;) {
    at -= 1500 + at % 700;
    const unsigned char* head = file.view(at, 28);
    const unsigned char* text = file.view(at + 28, 1200);
    if (text == nullptr || std::string(reinterpret_cast<const char*>(text), 1200) != bytes.substr(at + 28, 1200)) {
      return false;
    }
    if (head == nullptr) return false;
  }
  return true;
}

}  // namespace mapped

TEST(WindowedFile, AFewPiecesAreReadAndAWholeFileIsMappedInBoundedWindows) {
  ScratchDir scratch;
  const std::string path = scratch / "data";
  const size_t size = 3 * platform::MappedWindow::SIZE + 5000;
  const std::string bytes = patterned(size);
  write_file(path, bytes);
  mapped::MapCount count;
  {
    // An idle run's reads: the base's header, the newest message: read, not mapped.
    WindowedFile file(ReadOnlyFile::open(path));
    unsigned char header[256];
    ASSERT_EQ(file.read_at(0, header, sizeof header), sizeof header);
    ASSERT_NE(file.view(size - 3000, 28), nullptr);
    ASSERT_NE(file.view(size - 2972, 1500), nullptr);
    EXPECT_TRUE(mapped::windows_mapped.empty());
  }
  // A whole file read back: mapped windows (as many as the file's pages in the page cache let pay),
  // each at a multiple of the large page, a few at most.
  WindowedFile file(ReadOnlyFile::open(path));
  ASSERT_TRUE(mapped::read_back(file, bytes, size, 0));
  ASSERT_FALSE(mapped::windows_mapped.empty());
  EXPECT_LE(mapped::windows_mapped.size(), size / platform::MappedWindow::ALIGN + 1);
  for (const uint64_t offset : mapped::windows_mapped) EXPECT_EQ(offset % platform::MappedWindow::ALIGN, 0u);
  // And forward again.
  for (uint64_t at = 1000; at + 2000 < size; at += 190'000) {
    const unsigned char* seen = file.view(at, 2000);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(seen), 2000), bytes.substr(at, 2000));
  }
}

TEST(WindowedFile, AFileCutUnderItsMappedWindowReadsAsZerosThenAsFarAsItNowGoes) {
  ScratchDir scratch;
  const std::string path = scratch / "data";
  const size_t size = 2 * platform::MappedWindow::SIZE + 7000;
  const std::string bytes = patterned(size);
  write_file(path, bytes);
  mapped::MapCount count;
  WindowedFile file(ReadOnlyFile::open(path));
  // Read back until a window is mapped, then read on a little within it.
  uint64_t at = size;
  while (mapped::windows_mapped.empty() && at > 100'000) {
    at -= 3000;
    ASSERT_NE(file.view(at, 1000), nullptr);
  }
  ASSERT_EQ(mapped::windows_mapped.size(), 1u);
  const uint64_t window = mapped::windows_mapped.front();
  ASSERT_GT(at, window + 300'000);
  // A packer cuts the file below the reader, inside the window, not on a page.
  const uint64_t cut = window + 200'123;
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);

  // The piece the reader holds when it meets the cut reads as zeros; after it, a piece past the new
  // end is none, and what is left reads as it was.
  const unsigned char* gone = file.view(at - 3000, 1000);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gone), 1000), std::string(1000, '\0'));
  EXPECT_EQ(file.view(cut - 100, 300), nullptr);
  const unsigned char* kept = file.view(cut - 1100, 1100);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept), 1100), bytes.substr(cut - 1100, 1100));
  // A copy holds the file's bytes alone: the read stops at its end.
  std::string copy(300, '\x55');
  EXPECT_EQ(file.read_at_filled(cut - 100, reinterpret_cast<unsigned char*>(copy.data()), 300), 100u);
  EXPECT_EQ(copy, bytes.substr(cut - 100, 100) + std::string(200, '\0'));

  // Outside the window the file is read, not mapped again: pieces as far as it now goes.
  ASSERT_TRUE(mapped::read_back(file, bytes, window, 0));
  EXPECT_EQ(file.view(cut + 10, 10), nullptr);
  EXPECT_EQ(mapped::windows_mapped.size(), 1u);
}

TEST(WindowedFile, ABusErrorOutsideTheWindowsStillEndsTheProgram) {
  // The handler a mapped window puts in place takes only the faults in the windows: a file mapped
  // elsewhere and cut still ends the program where it touches the lost page.
  ScratchDir scratch;
  const std::string path = scratch / "data";
  const std::string bytes = patterned(2 * platform::MappedWindow::SIZE);
  write_file(path, bytes);
  const auto touch_lost_page = [&] {
    WindowedFile file(ReadOnlyFile::open(path));
    if (!mapped::read_back(file, bytes, bytes.size(), bytes.size() - 600'000)) std::_Exit(70);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void* other = ::mmap(nullptr, 65536, PROT_READ, MAP_SHARED, fd, 0);
    if (other == MAP_FAILED || ::ftruncate(::open(path.c_str(), O_WRONLY | O_CLOEXEC), 4096) != 0) std::_Exit(71);
    const volatile unsigned char* lost = static_cast<const unsigned char*>(other) + 20000;
    std::_Exit(*lost == 0 ? 72 : 73);  // reached only if the fault was swallowed
  };
  // Killed by SIGBUS; under the sanitizers, their handler's report and exit (status 1).
  EXPECT_EXIT(touch_lost_page(), [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) == 1; }, "");
}

}  // namespace
}  // namespace hopra::test
