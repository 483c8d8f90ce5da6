// Tests of the Squish reader: round trips, names, damaged base headers and frames, truncated files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "area_writer.h"
#include "msgapi/msgapi.h"
#include "msgapi/squish_area.h"
#include "platform/little_endian.h"
#include "read_back.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

using msgapi::AREA_SQUISH;
using msgapi::open_area;
namespace fs = std::filesystem;
namespace sq = squish_layout;

// Lengths inside a frame are counted from here: the message length covers this record, the control
// information and the text. The text length that the tests expect is therefore message length -
// RECORD - control length.
constexpr uint32_t RECORD = msgapi::MSG_HEADER_SIZE;  // the header record that begins a message

// A 32-bit field of a file's bytes, read and written.
uint32_t u32_at(const std::string& bytes, size_t offset) {
  // There is no bounds check, so the caller must keep offset + 4 within the string. The
  // damaged-file tests take offsets from the intact files for this reason.
  return get_u32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}
void set_u32(std::string& bytes, size_t offset, uint32_t value) {
  // Overwrites four bytes in place, so the size of the string and the offsets of its other fields
  // stay as they were.
  put_u32(reinterpret_cast<unsigned char*>(bytes.data()) + offset, value);
}

// Writes a base of `count` sample messages (message i is sample_message(i)); message 2 gets unused
// room at the end of its frame, as bases that have been rewritten in place have.
void write_base(const std::string& base, int count,
                area_writer::SquishWriter::Extension ext = area_writer::SquishWriter::Extension::lower) {
  // The writer is used in a fixed order: create, append for each message, finish. The ASSERT
  // macros return from the current function, which is why this helper returns void. A failure here
  // ends the helper but not a test body that calls it directly.
  area_writer::SquishWriter writer;
  ASSERT_TRUE(writer.create(base, ext)) << writer.error();
  for (int i = 1; i <= count; ++i) {
    // The 40 spare bytes make message 2's frame length differ from its message length.
    // DamagedFramesAndIndexRecords relies on exactly this figure to tell the two bounds apart.
    ASSERT_TRUE(writer.append(sample_message(i), i == 2 ? 40 : 0)) << writer.error();
  }
  ASSERT_TRUE(writer.finish()) << writer.error();
}

// Compares message n with what sample_message(n) gives, so it holds only for bases made by
// write_base whose message n is still sample n. The expected control information is the two lines,
// each with a \x01 put before it. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void expect_message(msgapi::MessageArea& area, uint32_t n) {
  const auto m = read_message(area, n);
  ASSERT_TRUE(m) << "message " << n;
  const area_writer::MessageToWrite w = sample_message(static_cast<int>(n));
  EXPECT_EQ(header_record(*m), squish_header_of(w, n)) << "message " << n;  // the writer's ids count from 1
  EXPECT_EQ(m->control, "\x01" + w.control[0] + "\x01" + w.control[1]);
  EXPECT_EQ(m->text, w.text);
}

// Gives each test its own directory with a fresh base of three messages, so a test may damage the
// files without restoring them for the next. If write_base fails fatally in SetUp, GoogleTest
// skips the test body.
class SquishBase : public ::testing::Test {
 protected:
  void SetUp() override { write_base(base_, 3); }

  std::string sqd() const { return read_file(base_ + ".sqd"); }
  // Rewrites the .SQD with `edit` applied to its bytes.
  void patch(const std::function<void(unsigned char*)>& edit) {
    // Starts from the file as it is on disk now, so the edits of successive calls add up. A test
    // that wants one edit at a time must write the original bytes back first.
    std::string bytes = sqd();
    edit(reinterpret_cast<unsigned char*>(bytes.data()));
    write_file(base_ + ".sqd", bytes);
  }
  // Offset of message n's frame, from the index.
  uint32_t frame_of(uint32_t n) const {
    // Message numbers count from 1 and records from 0, so message 3's record starts at byte 24.
    // The index is read from disk on each call and shows any edit made to it so far.
    return u32_at(read_file(base_ + ".sqi"), (n - 1) * sq::INDEX_RECORD_SIZE + sq::INDEX_FRAME);
  }

  // Must be declared before base_, because members are initialized in order of declaration and
  // base_ is built from the scratch path.
  ScratchDir scratch_;
  std::string base_ = scratch_ / "echo";
};

TEST_F(SquishBase, ReadsBackWhatTheWriterWrote) {
  const auto area = open_area(base_.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  // Numbers run from 1 to the highest message, so the two nearest numbers outside that range, 0
  // and 4, must give no message.
  EXPECT_EQ(area->high_message(), 3u);
  for (uint32_t n = 1; n <= 3; ++n) expect_message(*area, n);
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 0));
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 4));
}

TEST_F(SquishBase, ReadsAPartOfTheTextAndOfTheControlInformation) {
  const auto area = open_area(base_.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  const auto msg = area->open_message(msgapi::OPEN_READ, 1);
  ASSERT_TRUE(msg);
  const area_writer::MessageToWrite w = sample_message(1);
  // Both buffers are longer than what is asked for, and the '#' filling shows whether read writes
  // past the requested length: 5 bytes of text leave three '#', 4 bytes of control information
  // leave four.
  std::string text(8, '#');
  std::string ctrl(8, '#');
  // A null header pointer asks for no header record. Offset 2 and length 5 select "llo 1" from
  // "Hello 1!", and the result counts text bytes only, not the 4 control bytes.
  EXPECT_EQ(msg->read(nullptr, 2, 5, reinterpret_cast<unsigned char*>(text.data()), 4,
                      reinterpret_cast<unsigned char*>(ctrl.data())),
            5);
  EXPECT_EQ(text, w.text.substr(2, 5) + "###");
  EXPECT_EQ(ctrl, "\x01MSG####");
  // Five bytes are asked for where one is left: the request is cut to what the text holds, and the
  // result says how much was read.
  EXPECT_EQ(msg->read(nullptr, msg->text_length() - 1, 5, reinterpret_cast<unsigned char*>(text.data()),
                      0, nullptr),
            1);
  // Reading at the very end gives 0, which a caller can tell from a failure, since
  // read_open_message treats a negative result as one.
  EXPECT_EQ(msg->read(nullptr, msg->text_length(), 5, reinterpret_cast<unsigned char*>(text.data()), 0,
                      nullptr),
            0);
}

TEST_F(SquishBase, ATextIsHeldInMemoryInTheWindow) {
  const auto area = open_area(base_.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  // Going down to 1 is fine with an unsigned counter, as n becomes 0 and ends the loop. A
  // condition of n >= 0 would always be true.
  for (uint32_t n = 3; n >= 1; --n) {
    const auto msg = area->open_message(msgapi::OPEN_READ, n);
    ASSERT_TRUE(msg);
    const unsigned char* text = msg->text_in_memory();
    ASSERT_NE(text, nullptr) << n;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), msg->text_length()),
              sample_message(static_cast<int>(n)).text);
  }
}

TEST_F(SquishBase, MessagesReadAlikeHoweverTheyAreHeld) {
  // The helper calls the lambda several times and needs a new area from each call, so that a
  // message read alone shares nothing with those read before it. It also needs at least three
  // messages, which is just what the fixture has.
  expect_messages_read_alike_however_held([this] { return open_area(base_.c_str(), 0, AREA_SQUISH); }, 1, 3);
}

TEST_F(SquishBase, AnOpenMessageOutlivesItsArea) {
  auto area = open_area(base_.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  const auto msg = area->open_message(msgapi::OPEN_READ, 3);
  ASSERT_TRUE(msg);
  // Releasing the area before the first read means that the message itself has to keep whatever
  // the read needs, be it a file or memory.
  area.reset();
  std::string text(msg->text_length(), '#');
  EXPECT_EQ(msg->read(nullptr, 0, msg->text_length(), reinterpret_cast<unsigned char*>(text.data()), 0,
                      nullptr),
            static_cast<int32_t>(text.size()));
  EXPECT_EQ(text, sample_message(3).text);
}

TEST(SquishArea, FilesInAnotherCaseAndTheNameInSystemForm) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "Squish");
  const std::string base = (scratch.path() / "Squish" / "Echo").string();
  write_base(base, 2, area_writer::SquishWriter::Extension::upper);
  // The files on disk are Squish/Echo.SQD and .SQI. The names tried are the exact one, one that
  // differs in case in both the directory and the file name, and one with a drive letter and
  // backslashes. All three must lead to the same base.
  for (const std::string& name :
       {base, scratch.path().string() + "/squish/ECHO", "D:" + scratch.path().string() + "\\SQUISH\\echo"}) {
    const auto area = open_area(name.c_str(), 0, AREA_SQUISH);
    ASSERT_TRUE(area) << name;
    EXPECT_EQ(area->high_message(), 2u);
    expect_message(*area, 2);
  }
  // Either file may be in either case.
  fs::rename(base + ".SQI", base + ".sqi");
  // The base now has an upper-case .SQD beside a lower-case .sqi, so the case found for one file
  // can't be carried over to the other.
  const auto area = open_area(base.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  expect_message(*area, 1);
}

TEST(SquishArea, AnEmptyBaseHasNoMessages) {
  ScratchDir scratch;
  const std::string base = scratch / "empty";
  write_base(base, 0);
  // With no messages the data file is the base header alone and the index has no records at all.
  // Such a base must still open, with 0 as its highest message.
  EXPECT_EQ(read_file(base + ".sqd").size(), sq::BASE_HEADER_SIZE);
  EXPECT_EQ(read_file(base + ".sqi").size(), 0u);
  const auto area = open_area(base.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 0u);
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 1));
}

TEST(SquishArea, ABaseWithoutBothFilesCannotBeOpened) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  write_base(base, 1);
  // One file is renamed away at a time and the first is put back before the second goes, so each
  // refusal has a single cause.
  fs::rename(base + ".sqi", base + ".idx");
  EXPECT_FALSE(open_area(base.c_str(), 0, AREA_SQUISH));
  fs::rename(base + ".idx", base + ".sqi");
  fs::rename(base + ".sqd", base + ".dat");
  EXPECT_FALSE(open_area(base.c_str(), 0, AREA_SQUISH));
  EXPECT_FALSE(open_area((scratch / "nothing").c_str(), 0, AREA_SQUISH));
  // A directory where the data file should be.
  fs::create_directory(base + ".sqd");
  // The index is in place and only the data file's name is taken by a directory. On Linux a
  // directory can be opened for reading, so success in opening it doesn't prove that there is a
  // file to read.
  EXPECT_FALSE(open_area(base.c_str(), 0, AREA_SQUISH));
}

TEST_F(SquishBase, DamagedBaseHeaders) {
  // The size of the intact file, against which the cases place their offsets: size + 1 is the
  // first value past the end. No edit changes the length of the file, so the value holds for all
  // cases.
  const uint32_t size = static_cast<uint32_t>(sqd().size());
  const struct {
    const char* what;
    std::function<void(unsigned char*)> edit;
    bool opens;
  } cases[] = {
      {"as written", [](unsigned char*) {}, true},
      {"header length 255", [](unsigned char* p) { put_u16(p + sq::BASE_LENGTH, 255); }, false},
      {"header length 0", [](unsigned char* p) { put_u16(p + sq::BASE_LENGTH, 0); }, false},
      {"header length 300 (longer is allowed)",
       [](unsigned char* p) { put_u16(p + sq::BASE_LENGTH, 300); }, true},
      {"frame header size 27", [](unsigned char* p) { put_u16(p + sq::BASE_FRAME_HEADER_SIZE, 27); }, false},
      {"frame header size 0", [](unsigned char* p) { put_u16(p + sq::BASE_FRAME_HEADER_SIZE, 0); }, false},
      {"number of messages above the highest",
       [](unsigned char* p) { put_u32(p + sq::BASE_NUM_MSG, 4); }, false},
      {"highest above the number of messages",
       [](unsigned char* p) { put_u32(p + sq::BASE_HIGH_MSG, 4); }, false},
      {"both counts changed alike",
       [](unsigned char* p) { put_u32(p + sq::BASE_NUM_MSG, 9); put_u32(p + sq::BASE_HIGH_MSG, 9); }, true},
      {"first frame beyond the end offset",
       [size](unsigned char* p) { put_u32(p + sq::BASE_BEGIN_FRAME, size + 1); }, false},
      {"last frame beyond the end offset",
       [size](unsigned char* p) { put_u32(p + sq::BASE_LAST_FRAME, size + 1); }, false},
      {"first free frame beyond the end offset",
       [size](unsigned char* p) { put_u32(p + sq::BASE_FREE_FRAME, size + 1); }, false},
      {"last free frame beyond the end offset",
       [size](unsigned char* p) { put_u32(p + sq::BASE_LAST_FREE_FRAME, size + 1); }, false},
      {"end offset below the last frame", [](unsigned char* p) { put_u32(p + sq::BASE_END_FRAME, 300); }, false},
      {"frames and end offset beyond the file",
       [size](unsigned char* p) {
         // The last frame at size + 50 is still below the end offset of size + 100, so the two
         // fields agree with each other and only a comparison with the real file size can refuse
         // them. The next case moves the end offset alone and must open.
         put_u32(p + sq::BASE_END_FRAME, size + 100);
         put_u32(p + sq::BASE_LAST_FRAME, size + 50);
       },
       false},
      {"end offset beyond the file, frames within it",
       [size](unsigned char* p) { put_u32(p + sq::BASE_END_FRAME, size + 100); }, true},
      {"free chain within the file",
       [](unsigned char* p) {
         // First and last free frame are set alike, to the offset right after the base header. A
         // free chain that lies within the file is no reason to refuse the base.
         put_u32(p + sq::BASE_FREE_FRAME, 256);
         put_u32(p + sq::BASE_LAST_FREE_FRAME, 256);
       },
       true},
  };
  const std::string original = sqd();
  for (const auto& c : cases) {
    // patch edits what is on disk, so without this each case would also carry the damage of those
    // before it.
    write_file(base_ + ".sqd", original);
    patch(c.edit);
    const auto area = open_area(base_.c_str(), 0, AREA_SQUISH);
    EXPECT_EQ(static_cast<bool>(area), c.opens) << c.what;
    if (area) {
      // The highest message number comes from the index, whatever the header counts.
      EXPECT_EQ(area->high_message(), 3u) << c.what;
      // A base that opens despite an odd header must also give its messages unchanged, not merely
      // open.
      for (uint32_t n = 1; n <= 3; ++n) expect_message(*area, n);
    }
  }
}

TEST_F(SquishBase, ADataFileShorterThanItsBaseHeaderCannotBeOpened) {
  const std::string original = sqd();
  // The lengths are 0, 1 and 255, the last being one byte short of a whole base header.
  for (const size_t length : {size_t{0}, size_t{1}, sq::BASE_HEADER_SIZE - 1}) {
    write_file(base_ + ".sqd", original.substr(0, length));
    EXPECT_FALSE(open_area(base_.c_str(), 0, AREA_SQUISH)) << length;
  }
}

TEST_F(SquishBase, DamagedFramesAndIndexRecords) {
  // The frame's place and lengths are taken from the intact files, before any case writes a
  // damaged copy. The lambdas below hold copies of these values.
  const uint32_t frame = frame_of(2);
  const uint32_t size = static_cast<uint32_t>(sqd().size());
  const uint32_t frame_length = u32_at(sqd(), frame + sq::FRAME_LENGTH);
  const uint32_t msg_length = u32_at(sqd(), frame + sq::FRAME_MSG_LENGTH);
  // The cases for the message length depend on this gap: frame_length is still allowed and takes
  // in the 40 spare bytes, while frame_length + 1 is refused.
  ASSERT_EQ(frame_length, msg_length + 40);  // message 2 has room to spare

  // Edits of the .SQD at message 2's frame (f points at it), or of its index record (i).
  const struct {
    // A case edits either the frame or the index record, and the other function is left empty.
    // Each edit should break one rule only, so limits are tried in pairs, one value on the limit
    // and one just past it. The control length 0xFFFFFFF0 tests the arithmetic: added to 238 in 32
    // bits it gives 222, which would look like a length that fits.
    const char* what;
    std::function<void(unsigned char* f)> frame_edit;
    std::function<void(unsigned char* i)> index_edit;
    bool opens;
  } cases[] = {
      {"as written", nullptr, nullptr, true},
      {"frame id wrong", [](unsigned char* f) { f[sq::FRAME_ID] ^= 1; }, nullptr, false},
      {"frame id of another byte order",
       [](unsigned char* f) { put_u32(f + sq::FRAME_ID, 0x5344AEAF); }, nullptr, false},
      {"free frame", [](unsigned char* f) { put_u16(f + sq::FRAME_TYPE, 1); }, nullptr, false},
      {"LZSS frame", [](unsigned char* f) { put_u16(f + sq::FRAME_TYPE, 2); }, nullptr, false},
      {"frame being updated", [](unsigned char* f) { put_u16(f + sq::FRAME_TYPE, 3); }, nullptr, false},
      {"message length one beyond the frame length",
       [=](unsigned char* f) { put_u32(f + sq::FRAME_MSG_LENGTH, frame_length + 1); }, nullptr, false},
      {"message length equal to the frame length",
       [=](unsigned char* f) { put_u32(f + sq::FRAME_MSG_LENGTH, frame_length); }, nullptr, true},
      {"message length too short for the header",
       [](unsigned char* f) {
         // 237 is one byte short of a header record. The control length is set to 0 as well, so
         // that the message length is the only thing wrong.
         put_u32(f + sq::FRAME_MSG_LENGTH, 237);
         put_u32(f + sq::FRAME_CONTROL_LENGTH, 0);
       },
       nullptr, false},
      {"message length the header alone",
       [](unsigned char* f) {
         // The smallest message that opens: the header record alone, with 238 - 238 - 0 = 0 bytes
         // of text and no control information.
         put_u32(f + sq::FRAME_MSG_LENGTH, 238);
         put_u32(f + sq::FRAME_CONTROL_LENGTH, 0);
       },
       nullptr, true},
      {"control length beyond the message",
       [=](unsigned char* f) { put_u32(f + sq::FRAME_CONTROL_LENGTH, msg_length - RECORD + 1); }, nullptr, false},
      {"control length the whole message",
       [=](unsigned char* f) { put_u32(f + sq::FRAME_CONTROL_LENGTH, msg_length - RECORD); }, nullptr, true},
      {"control length that wraps 32 bits",
       [](unsigned char* f) { put_u32(f + sq::FRAME_CONTROL_LENGTH, 0xFFFFFFF0u); }, nullptr, false},
      {"message and frame lengths of 4 GB",
       [](unsigned char* f) {
         // Both lengths are raised together, so the message length doesn't exceed the frame length
         // and the refusal has to come from the size of the file. In 32 bits the frame header's 28
         // bytes plus 0xFFFFFFFF would wrap to 27, and the frame would seem to end inside its own
         // header.
         put_u32(f + sq::FRAME_LENGTH, 0xFFFFFFFFu);
         put_u32(f + sq::FRAME_MSG_LENGTH, 0xFFFFFFFFu);
       },
       nullptr, false},
      {"frame length beyond the file",
       [=](unsigned char* f) { put_u32(f + sq::FRAME_LENGTH, size - frame - sq::FRAME_HEADER_SIZE + 1); }, nullptr,
       false},
      {"index: no frame", nullptr, [](unsigned char* i) { put_u32(i + sq::INDEX_FRAME, 0); }, false},
      {"index: frame inside the base header", nullptr,
       [](unsigned char* i) { put_u32(i + sq::INDEX_FRAME, 100); }, false},
      {"index: frame beyond the file", nullptr,
       [=](unsigned char* i) { put_u32(i + sq::INDEX_FRAME, size + 1000); }, false},
      {"index: frame header cut by the end of the file", nullptr,
       [=](unsigned char* i) { put_u32(i + sq::INDEX_FRAME, size - 10); }, false},
      {"index: offset of 4 GB", nullptr, [](unsigned char* i) { put_u32(i + sq::INDEX_FRAME, 0xFFFFFFFFu); }, false},
      {"index: frame one byte off", nullptr, [=](unsigned char* i) { put_u32(i + sq::INDEX_FRAME, frame + 1); }, false},
      {"index: message 1's frame", nullptr,
       [this](unsigned char* i) { put_u32(i + sq::INDEX_FRAME, frame_of(1)); }, true},
  };
  const std::string original_sqd = sqd();
  const std::string original_sqi = read_file(base_ + ".sqi");
  for (const auto& c : cases) {
    // Each case edits fresh copies of both files and writes both, so nothing is left over from the
    // case before.
    std::string data = original_sqd;
    std::string index = original_sqi;
    if (c.frame_edit) c.frame_edit(reinterpret_cast<unsigned char*>(data.data()) + frame);
    // Skipping one record leads to message 2's record, at byte 12.
    if (c.index_edit) c.index_edit(reinterpret_cast<unsigned char*>(index.data()) + sq::INDEX_RECORD_SIZE);
    write_file(base_ + ".sqd", data);
    write_file(base_ + ".sqi", index);

    const auto area = open_area(base_.c_str(), 0, AREA_SQUISH);
    // The base header is intact in all cases, so the area must open. Damage to a frame or an index
    // record shows only when that message is opened.
    ASSERT_TRUE(area) << c.what;
    EXPECT_EQ(area->high_message(), 3u);
    const auto msg = area->open_message(msgapi::OPEN_READ, 2);
    EXPECT_EQ(static_cast<bool>(msg), c.opens) << c.what;
    if (msg) {
      // What it reads lies inside the frame: the text ends at the message length.
      const uint32_t used = u32_at(data, frame + sq::FRAME_MSG_LENGTH);
      const uint32_t ctrl = u32_at(data, frame + sq::FRAME_CONTROL_LENGTH);
      // The index now leads to message 1's frame, so the lengths just read from message 2's frame
      // say nothing about what was opened. The text is compared with sample 1 instead.
      if (c.index_edit) {
        EXPECT_EQ(read_message(*area, 2)->text, sample_message(1).text) << c.what;
      } else {
        EXPECT_EQ(msg->text_length(), used - RECORD - ctrl) << c.what;
        EXPECT_EQ(msg->control_length(), ctrl) << c.what;
        const auto m = read_message(*area, 2);
        ASSERT_TRUE(m) << c.what;
        // Control information and text lie next to each other in the frame, so joined they must
        // equal the original bytes after the header record, wherever an edited control length puts
        // the border between them. With the message length raised to the frame length, the spare
        // bytes count as text.
        EXPECT_EQ(m->control + m->text,
                  original_sqd.substr(frame + sq::FRAME_HEADER_SIZE + RECORD, used - RECORD)) << c.what;
      }
    }
    // The damage of one message leaves the others readable.
    expect_message(*area, 1);
    expect_message(*area, 3);
  }
}

TEST_F(SquishBase, AFrameInsideTheBaseHeaderIsNotAMessage) {
  // A frame header that would pass every check of its own, in the reserved bytes of the base header.
  patch([](unsigned char* p) {
    // The case with offset 100 above could also fail for want of a frame id there. Here the id and
    // lengths are in order, and what rules the frame out is its place: offset 132 is below 256,
    // where the base header ends.
    unsigned char* f = p + sq::BASE_RESERVED;
    put_u32(f + sq::FRAME_ID, 0xAFAE4453u);
    put_u32(f + sq::FRAME_LENGTH, RECORD);
    put_u32(f + sq::FRAME_MSG_LENGTH, RECORD);
  });
  std::string index = read_file(base_ + ".sqi");
  // Points message 2's index record at the planted frame. Message 1's record is untouched, and
  // that message must still read.
  set_u32(index, sq::INDEX_RECORD_SIZE + sq::INDEX_FRAME, sq::BASE_RESERVED);
  write_file(base_ + ".sqi", index);
  const auto area = open_area(base_.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 2));
  expect_message(*area, 1);
}

// Cuts the base's files at every length: the reader never crashes, and every message it opens reads
// exactly what was written; every message whose frame lies whole within what is left opens.
TEST(SquishArea, TruncatedFilesNeverMisread) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  write_base(base, 3);
  const std::string data = read_file(base + ".sqd");
  const std::string index = read_file(base + ".sqi");
  // Indexed by message number, so element 0 stays unused. The ends are 64-bit so that adding up
  // offset, header and length can't wrap.
  std::vector<uint64_t> frame_end(4);
  for (uint32_t n = 1; n <= 3; ++n) {
    const uint32_t at = u32_at(index, (n - 1) * sq::INDEX_RECORD_SIZE + sq::INDEX_FRAME);
    frame_end[n] = uint64_t{at} + sq::FRAME_HEADER_SIZE + u32_at(data, at + sq::FRAME_LENGTH);
  }
  const uint64_t last_frame = u32_at(data, sq::BASE_LAST_FRAME);

  for (size_t length = 0; length <= data.size(); ++length) {
    write_file(base + ".sqd", data.substr(0, length));
    const auto area = open_area(base.c_str(), 0, AREA_SQUISH);
    // The base header names the last frame: a file that ends before it is refused.
    ASSERT_EQ(static_cast<bool>(area), length >= sq::BASE_HEADER_SIZE && length >= last_frame)
        << "sqd cut at " << length;
    if (!area) continue;
    ASSERT_EQ(area->high_message(), 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
      const auto m = read_message(*area, n);
      // A message needs its whole frame, unused room included: message 2 doesn't open while any of
      // its 40 spare bytes are cut off, even if its text is complete.
      ASSERT_EQ(m.has_value(), frame_end[n] <= length) << "sqd cut at " << length << ", message " << n;
      if (m) expect_message(*area, n);
    }
  }
  // The data file is made whole again, so that the second loop tests cuts of the index alone.
  write_file(base + ".sqd", data);

  for (size_t length = 0; length <= index.size(); ++length) {
    write_file(base + ".sqi", index.substr(0, length));
    const auto area = open_area(base.c_str(), 0, AREA_SQUISH);
    ASSERT_TRUE(area) << "sqi cut at " << length;
    // Only whole records count: an index of 35 bytes holds 35 / 12 = 2 messages. Even an empty
    // index leaves a base that opens, with no messages, though its header counts three.
    ASSERT_EQ(area->high_message(), length / sq::INDEX_RECORD_SIZE) << "sqi cut at " << length;
    // Goes one past the highest number ever written, so message 4 must fail at each length.
    for (uint32_t n = 1; n <= 4; ++n) {
      const auto m = read_message(*area, n);
      ASSERT_EQ(m.has_value(), n <= length / sq::INDEX_RECORD_SIZE) << "sqi cut at " << length << ", message " << n;
      if (m) expect_message(*area, n);
    }
  }
}

// The index is read a block at a time: messages across several blocks read back in every order, and
// records an index loses after the base was opened are messages that can't be opened.
TEST(SquishArea, IndexOfManyBlocksReadsBackInEveryOrder) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  // Two full blocks and 100 records more, so the index spans at least three blocks and the last
  // one is only partly filled. The count must also exceed 5000 for the cut at the end of this test
  // to remove records.
  const auto count = static_cast<int>(2 * msgapi::SQUISH_INDEX_BLOCK + 100);
  area_writer::SquishWriter writer;
  ASSERT_TRUE(writer.create(base)) << writer.error();
  for (int i = 1; i <= count; ++i) {
    area_writer::MessageToWrite m;
    m.from = "Sender " + std::to_string(i);
    m.text = "Text " + std::to_string(i) + "\r";
    ASSERT_TRUE(writer.append(m)) << writer.error();
  }
  ASSERT_TRUE(writer.finish()) << writer.error();

  std::vector<int> newest_first, oldest_first, jumping;
  for (int k = 0; k < count; ++k) {
    newest_first.push_back(count - k);
    oldest_first.push_back(k + 1);
    // Steps of 4099 taken modulo count jump about the index. As 4099 is prime, each number from 1
    // to count comes up exactly once unless count is a multiple of it. The product is 64-bit so
    // that it can't overflow an int.
    jumping.push_back(static_cast<int>((static_cast<int64_t>(k) * 4099) % count) + 1);
  }
  for (const auto& order : {newest_first, oldest_first, jumping}) {
    // Each order gets an area of its own, so no index block read for one order is still held for
    // the next.
    const auto area = open_area(base.c_str(), 0, AREA_SQUISH);
    ASSERT_TRUE(area);
    ASSERT_EQ(area->high_message(), static_cast<uint32_t>(count));
    for (const int n : order) {
      const auto m = read_message(*area, static_cast<uint32_t>(n));
      ASSERT_TRUE(m) << "message " << n;
      const HeaderRecord header = header_record(m->header.data());
      ASSERT_EQ(header.from, "Sender " + std::to_string(n));
      ASSERT_EQ(header.umsgid, static_cast<uint32_t>(n));
      ASSERT_EQ(m->text, "Text " + std::to_string(n) + "\r");
    }
  }

  const auto area = open_area(base.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  // The index is cut while the area is open, leaving records 1 to 5000. Messages 5001 and 5000
  // below lie on either side of the cut.
  fs::resize_file(base + ".sqi", squish_layout::INDEX_RECORD_SIZE * 5000);
  EXPECT_FALSE(read_message(*area, static_cast<uint32_t>(count)));
  EXPECT_FALSE(read_message(*area, 5001));
  EXPECT_TRUE(read_message(*area, 5000));
  EXPECT_TRUE(read_message(*area, 1));
  EXPECT_EQ(area->high_message(), static_cast<uint32_t>(count));  // as the base was when it was opened
}

TEST(SquishArea, MoreIndexRecordsThanTheHeaderCounts) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  write_base(base, 3);
  // A crash between the writes of the two files: the header still counts 2.
  std::string data = read_file(base + ".sqd");
  // Both counts are lowered together because a header whose two counts differ is refused, as
  // DamagedBaseHeaders shows. Message 3 must still be found, since the highest number is taken
  // from the index's three records.
  set_u32(data, sq::BASE_NUM_MSG, 2);
  set_u32(data, sq::BASE_HIGH_MSG, 2);
  write_file(base + ".sqd", data);
  const auto area = open_area(base.c_str(), 0, AREA_SQUISH);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 3u);
  expect_message(*area, 3);
}

}  // namespace
}  // namespace hopra::test
