// Tests of the *.MSG reader: header mapping, texts, numbering, names and damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "area_writer.h"
#include "msgapi/msg_area.h"
#include "msgapi/msgapi.h"
#include "platform/read_only_file.h"
#include "read_back.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

using msgapi::AREA_MSG;
using msgapi::open_area;
namespace fs = std::filesystem;

// Makes the directory, with any missing parents, and returns it with a slash at the end, because
// the tests append file names straight to the result.
std::string area_dir(const ScratchDir& scratch, const std::string& leaf = "echo") {
  const fs::path dir = scratch.path() / leaf;
  fs::create_directories(dir);
  return dir.string() + "/";
}

// The bytes a *.MSG file of `msg` must hold after its header.
std::string msg_text_of(const area_writer::MessageToWrite& msg) {
  // Control lines come first, each opened by a 0x01 byte and closed by a carriage return, then the
  // text unchanged. No NUL is added at the end.
  std::string text;
  for (const std::string& line : msg.control) text += "\x01" + line + "\r";
  return text + msg.text;
}

// Nearly every field gets a different value, so a field read from the wrong offset or in the wrong
// byte order breaks the comparison of the whole record below.
TEST(MsgArea, MapsTheFileHeaderOntoTheHeaderRecord) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  // A file header built byte by byte at the offsets of FTS-0001, not through the writer.
  std::string file(190, '\0');
  file.replace(0, 9, "Joe Sysop");
  file.replace(36, 3, "All");
  file.replace(72, 12, "Test subject");
  file.replace(144, 19, "19 Apr 12  19:51:02");
  // Stores a 16-bit value low byte first: 300 is 0x012C and becomes 2C 01.
  const auto put16 = [&file](size_t at, uint16_t v) {
    file[at] = static_cast<char>(v & 0xFF);
    file[at + 1] = static_cast<char>(v >> 8);
  };
  put16(164, 7);       // times read
  put16(166, 300);     // destination node
  put16(168, 101);     // origin node
  put16(170, 55);      // cost
  put16(172, 5020);    // origin net
  put16(174, 250);     // destination net
  // The date packs day, month and years since 1980 from the low bits up: 0x4093 gives 19, 4 and
  // 32. The time packs seconds halved, minutes and hours: 0x9E61 gives 1 (2 seconds), 51 and 19.
  put16(176, 0x4093);  // date written: 19 Apr 2012 19:51:02
  put16(178, 0x9E61);
  put16(180, 0x4094);  // date arrived: 20 Apr 2012 19:51:04
  put16(182, 0x9E62);
  put16(184, 9);       // reply to
  // The top bit is set on purpose: widening this as a signed number would fill the upper half of
  // the 32-bit attribute word with ones, where zeros are expected.
  put16(186, 0x8181);  // attributes
  put16(188, 11);      // next reply
  // The control line stands after ordinary text here, so it has to stay in the text, and the
  // separate control string is expected to be empty.
  file += "Text\r\x01PATH: 5020/101 250/300\r";
  file += '\0';
  write_file(dir + "12.MSG", file);

  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 12u);
  const auto m = read_message(*area, 12);
  ASSERT_TRUE(m);

  // Starts as all zeros, so whatever is not put in below must be zero in the result. The times
  // read, the cost and the reply links (7, 55, 9 and 11 in the file) must therefore not turn up
  // anywhere.
  std::array<unsigned char, 238> expected{};
  // Copies without a bounds check: offset plus length must stay within the 238 bytes.
  const auto put = [&expected](size_t at, const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // The length is given because the literal holds NUL bytes. Without it the string would end after
  // the second byte.
  put(0, std::string("\x81\x81\x00\x00", 4));  // attribute word, upper bits 0
  put(4, "Joe Sysop");
  put(40, "All");
  put(76, "Test subject");
  // Addresses are zone, net, node and point, 16 bits each, low byte first: net 5020 is 0x139C,
  // node 101 is 0x65. The file's header stores node and net far apart, here they are side by side.
  put(148, std::string("\x00\x00\x9c\x13\x65\x00\x00\x00", 8));  // 0:5020/101.0
  put(156, std::string("\x00\x00\xfa\x00\x2c\x01\x00\x00", 8));  // 0:250/300.0
  // The date word comes before the time word, as in the file.
  put(164, std::string("\x93\x40\x61\x9e", 4));
  put(168, std::string("\x94\x40\x62\x9e", 4));
  // The date text takes the last 20 bytes of the record: 19 characters at 218 and the zero left at
  // 237.
  put(218, "19 Apr 12  19:51:02");
  EXPECT_EQ(m->header, expected);  // every other field (utc offset, replies, message id) is 0
  EXPECT_EQ(m->text, file.substr(190));
  EXPECT_EQ(m->control, "");
}

// Absent numbers matter as much as present ones: a gap must read as no message, not as the next
// file found.
TEST(MsgArea, ReadsBackWhatTheWriterWroteWithGapsInTheNumbers) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  const uint32_t numbers[] = {1, 2, 5, 9, 10, 100};
  for (const uint32_t n : numbers) {
    ASSERT_TRUE(area_writer::write_msg_file(dir, n, sample_message(static_cast<int>(n))));
  }
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 100u);

  // Runs from 0 to one past the highest number, so both ends are tried as well as the gaps
  // between.
  for (uint32_t n = 0; n <= 101; ++n) {
    const bool present = std::find(std::begin(numbers), std::end(numbers), n) != std::end(numbers);
    const auto m = read_message(*area, n);
    ASSERT_EQ(m.has_value(), present) << "message " << n;
    if (!present) continue;
    // The sample depends on the number, so a reader that returned a neighbouring message would
    // fail the comparison.
    const area_writer::MessageToWrite w = sample_message(static_cast<int>(n));
    EXPECT_EQ(header_record(*m), msg_header_of(w)) << "message " << n;  // no zones, points or id
    EXPECT_EQ(m->text, msg_text_of(w)) << "message " << n;
  }
}

// Number 1 gets no special treatment: it counts for the highest number and its text is returned as
// it stands.
TEST(MsgArea, MessageOneIsReadLikeAnyOther) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  area_writer::MessageToWrite mark;
  // The length of 7 keeps the NUL as part of the text, and the comparison at the end expects it
  // back.
  mark.text = std::string("NOECHO\0", 7);
  ASSERT_TRUE(area_writer::write_msg_file(dir, 1, mark));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 1u);
  const auto m = read_message(*area, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, std::string("NOECHO\0", 7));
}

// The two files written by full path have extensions in other cases, the third gets its name from
// the writer. All three must be found through a directory name that differs in case too.
TEST(MsgArea, FindsNamesAndTheDirectoryInAnotherCase) {
  ScratchDir scratch;
  area_dir(scratch, "Mail/Echo");
  const std::string real = (scratch.path() / "Mail/Echo").string() + "/";
  ASSERT_TRUE(area_writer::write_msg_file_at(real + "3.msg", sample_message(3)));
  ASSERT_TRUE(area_writer::write_msg_file_at(real + "7.Msg", sample_message(7)));
  ASSERT_TRUE(area_writer::write_msg_file(real, 5, sample_message(5)));

  // The area named in the system's form, another case, backslashes and a drive letter.
  const std::string name = "C:" + scratch.path().string() + "\\MAIL\\ECHO\\";
  // The name mixes both kinds of separator, so the drive has to be dropped, the backslashes taken
  // as separators and MAIL and ECHO matched to Mail and Echo.
  const auto area = open_area(name.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  // The highest number comes from "7.Msg", so the scan of the directory has to ignore case, not
  // just the later opening of a file.
  EXPECT_EQ(area->high_message(), 7u);
  for (const int n : {3, 5, 7}) {
    const auto m = read_message(*area, static_cast<uint32_t>(n));
    ASSERT_TRUE(m) << n;
    EXPECT_EQ(m->text, msg_text_of(sample_message(n)));
  }
  // Without a separator at the end it is the same directory.
  const std::string bare = scratch.path().string() + "/mail/echo";
  const auto again = open_area(bare.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->high_message(), 7u);
}

// Each file has its own body number, so the text that comes back tells which of several files for
// one number was chosen.
TEST(MsgArea, OnlyNamesOfDigitsAndMsgAreMessages) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  const struct {
    const char* name;
    int body;
  } files[] = {
      {"12.MSG", 12},  {"012.MSG", 99},       {"0012.msg", 98},  // one message 12: its own spelling wins
      {"020.MSG", 20},                                           // leading zeros alone: message 20
      {"12A.MSG", 97}, {"ABC.MSG", 96},       {"-4.MSG", 95}, {"+4.MSG", 94}, {" 4.MSG", 93},
      {"4.MSG.bak", 92}, {"4.MS", 91},        {"0.MSG", 90},  {"4.txt", 89},
      {"2147483648.MSG", 88},  // beyond a signed 32-bit message number
      {"99999999999999999999.MSG", 87},
  };
  for (const auto& f : files) {
    ASSERT_TRUE(area_writer::write_msg_file_at(dir + f.name, sample_message(f.body)));
  }
  // Were the directory counted, the highest number would be 30 and not 20.
  fs::create_directory(dir + "30.MSG");  // a directory is not a message
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  // The highest number comes from "020.MSG", so leading zeros are dropped. The two oversized names
  // must be ignored, neither cut down to 32 bits nor clamped to the limit.
  EXPECT_EQ(area->high_message(), 20u);
  const auto twelve = read_message(*area, 12);
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->text, msg_text_of(sample_message(12)));
  const auto twenty = read_message(*area, 20);
  ASSERT_TRUE(twenty);
  EXPECT_EQ(twenty->text, msg_text_of(sample_message(20)));
  // Each of these numbers has a tempting entry: "0.MSG" for 0, the signed, spaced and wrongly
  // ended names for 4, and the directory for 30.
  for (const uint32_t n : {0u, 4u, 30u}) EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, n)) << n;
}

// The choice has three steps: the exact spelling, then the same digits in another case, then names
// with leading zeros. Byte order settles a tie within a step, so the result does not depend on the
// order in which the directory is listed. The table needs a file system that tells case apart,
// since "8.msg" and "8.Msg" must be two files.
TEST(MsgArea, AmongSpellingsOfANumberTheClosestAndThenTheFirstInByteOrderIsTheMessage) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  const struct {
    const char* name;
    int body;
  } files[] = {
      {"8.msg", 81}, {"08.MSG", 82}, {"8.Msg", 83},  // 8: another case beats leading zeros; "8.Msg" < "8.msg"
      {"009.msg", 91}, {"09.MSG", 92},               // 9: leading zeros only; "009.msg" < "09.MSG"
      {"10.MSG", 101}, {"10.msg", 102},              // 10: its own spelling
  };
  for (const auto& f : files) {
    ASSERT_TRUE(area_writer::write_msg_file_at(dir + f.name, sample_message(f.body)));
  }
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 10u);
  // "8.Msg" wins because 'M' (0x4D) sorts before 'm' (0x6D), and "009.msg" because its second byte
  // '0' sorts before '9'.
  for (const auto& [number, body] : {std::pair{8, 83}, std::pair{9, 91}, std::pair{10, 101}}) {
    const auto m = read_message(*area, static_cast<uint32_t>(number));
    ASSERT_TRUE(m) << number;
    EXPECT_EQ(m->text, msg_text_of(sample_message(body))) << number;
  }
}

TEST(MsgArea, TheHighestNumberIsThirtyTwoBit) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  ASSERT_TRUE(area_writer::write_msg_file(dir, 70000, sample_message(1)));  // above 16 bits
  ASSERT_TRUE(area_writer::write_msg_file(dir, 3, sample_message(3)));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 70000u);
  EXPECT_TRUE(read_message(*area, 70000));
  // 70000 - 65536 is 4464, the number that would remain if 70000 were cut to 16 bits. No message
  // may answer to it.
  EXPECT_FALSE(read_message(*area, 70000 - 65536));
}

// The numbers lie far apart, so a walk that tried every number downwards would need over two
// billion steps.
TEST(MsgArea, FromTheHighestNumberDownOnlyTheNumbersOfFilesAreVisited) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  // This is the largest number a message can have, the top of the signed 32-bit range.
  ASSERT_TRUE(area_writer::write_msg_file_at(dir + "/2147483647.MSG", sample_message(1)));
  ASSERT_TRUE(area_writer::write_msg_file_at(dir + "/012.MSG", sample_message(2)));
  ASSERT_TRUE(area_writer::write_msg_file_at(dir + "/7.msg", sample_message(3)));
  ASSERT_TRUE(area_writer::write_msg_file(dir, 5, sample_message(4)));
  ASSERT_TRUE(area_writer::write_msg_file(dir, 1, sample_message(5)));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  std::vector<uint32_t> visited;
  // The loop relies on message_below returning 0 once no lower number is left. As 0 is never a
  // message number, it can serve as the end mark.
  for (uint32_t number = area->high_message(); number >= 1; number = area->message_below(number))
    visited.push_back(number);
  EXPECT_EQ(visited, (std::vector<uint32_t>{2147483647u, 12, 7, 5, 1}));
}

// An empty directory is a valid area whose highest number is 0. A directory that is missing, or a
// name that is no directory, gives no area at all.
TEST(MsgArea, EmptyAndMissingAreas) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  const auto empty = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->high_message(), 0u);
  EXPECT_FALSE(empty->open_message(msgapi::OPEN_READ, 1));

  EXPECT_FALSE(open_area((scratch / "nowhere/").c_str(), 0, AREA_MSG));
  write_file(scratch / "plain", "not a directory");
  EXPECT_FALSE(open_area((scratch / "plain").c_str(), 0, AREA_MSG));
  // An empty or null name is refused with a null result, like a missing directory.
  EXPECT_FALSE(open_area("", 0, AREA_MSG));
  EXPECT_FALSE(open_area(nullptr, 0, AREA_MSG));
  EXPECT_FALSE(open_area(dir.c_str(), 0, 3));  // no such area type
}

// The header takes 190 bytes, so 189 is the longest file that must fail and 190 the shortest that
// opens.
TEST(MsgArea, AFileShorterThanItsHeaderCannotBeOpened) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  const std::string full = area_writer::msg_file_bytes(sample_message(4));
  for (const size_t length : {size_t{0}, size_t{1}, size_t{100}, size_t{189}}) {
    // Each round overwrites the same file and opens the area anew, so nothing from an earlier
    // length can carry over.
    write_file(dir + "4.MSG", full.substr(0, length));
    const auto area = open_area(dir.c_str(), 0, AREA_MSG);
    ASSERT_TRUE(area);
    // The number comes from the file name alone, so even an empty file keeps its number taken.
    EXPECT_EQ(area->high_message(), 4u);  // it still counts for the highest number
    EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 4)) << length;
  }
  write_file(dir + "4.MSG", full.substr(0, 190));  // a header and no text
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  const auto m = read_message(*area, 4);
  ASSERT_TRUE(m);
  // No text is a success with an empty string, distinct from the missing result of a file that is
  // too short.
  EXPECT_EQ(m->text, "");
  EXPECT_EQ(header_record(*m).from, "Sender 4");
}

// Full fields leave no room for a NUL, so the reader has to stop at the width of the field. Each
// field has its own letter: reading on past "from" would add a 'T' to the row of 'F's.
TEST(MsgArea, FieldsThatFillTheirWidthAndTextsWithoutANul) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  area_writer::MessageToWrite w;
  w.from = std::string(36, 'F');
  w.to = std::string(36, 'T');
  w.subject = std::string(72, 'S');
  w.date_text = std::string(20, 'D');
  // With no NUL to mark the end, the size of the file decides where the text stops.
  w.text = "no NUL at the end\r";
  ASSERT_TRUE(area_writer::write_msg_file(dir, 2, w));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  const auto m = read_message(*area, 2);
  ASSERT_TRUE(m);
  const HeaderRecord h = header_record(*m);
  EXPECT_EQ(h.from, w.from);
  EXPECT_EQ(h.to, w.to);
  EXPECT_EQ(h.subject, w.subject);
  EXPECT_EQ(h.date_text, w.date_text);
  EXPECT_EQ(m->text, w.text);
}

TEST(MsgArea, LongTextsAreReadWhole) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  area_writer::MessageToWrite w;
  // The running number makes the lines differ, so a block that was skipped, repeated or put in the
  // wrong place shows up in the comparison.
  for (int i = 0; w.text.size() < 200000; ++i) w.text += "line " + std::to_string(i) + "\r";
  ASSERT_TRUE(area_writer::write_msg_file(dir, 8, w));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  const auto m = read_message(*area, 8);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, w.text);
}

TEST(MsgArea, MessagesReadAlikeHoweverTheyAreHeld) {
  // Message 2 is longer than the open reads: the rest of it is read from its file.
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  area_writer::MessageToWrite large = sample_message(2);
  large.text = std::string(msgapi::MSG_OPEN_READ_SIZE + 1000, 'x');
  ASSERT_TRUE(area_writer::write_msg_file(dir, 1, sample_message(1)));
  ASSERT_TRUE(area_writer::write_msg_file(dir, 2, large));
  ASSERT_TRUE(area_writer::write_msg_file(dir, 3, sample_message(3)));
  // Passes a function that opens the area rather than an open area, so the helper can open it
  // afresh. The short messages 1 and 3 lie on either side of the long one.
  expect_messages_read_alike_however_held([&dir] { return open_area(dir.c_str(), 0, AREA_MSG); }, 1, 3);
}

// A message hands out a pointer to its text only if the open already has all of it. Otherwise the
// pointer is null and the text has to be fetched with read.
TEST(MsgArea, ATextTheOpenReadWholeIsHeldInMemory) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  area_writer::MessageToWrite small = sample_message(2);
  area_writer::MessageToWrite large = sample_message(3);
  // The limit covers header and text together, so a text of exactly this size goes over it by at
  // least the 190 bytes of the header.
  large.text = std::string(msgapi::MSG_OPEN_READ_SIZE, 'x');  // with its header, more than the open reads
  ASSERT_TRUE(area_writer::write_msg_file(dir, 2, small));
  ASSERT_TRUE(area_writer::write_msg_file(dir, 3, large));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  const auto two = area->open_message(msgapi::OPEN_READ, 2);
  ASSERT_TRUE(two);
  ASSERT_NE(two->text_in_memory(), nullptr);
  // The length must go with the pointer, as the text need not end in a NUL. Control lines are part
  // of what it points to.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(two->text_in_memory()), two->text_length()),
            msg_text_of(small));
  const auto three = area->open_message(msgapi::OPEN_READ, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->text_in_memory(), nullptr);
  // The null pointer above is not an error: the same message still reads whole.
  const auto m = read_message(*area, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, msg_text_of(large));
}

// A read gives the smaller of the bytes asked for and the bytes left after the offset. At offset 8
// of 10, a request for 5 returns 2. An offset at or past the end returns 0, not an error.
TEST(MsgArea, ReadsAPartOfTheTextAndNeverMoreThanAsked) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  area_writer::MessageToWrite w;
  w.text = "0123456789";
  ASSERT_TRUE(area_writer::write_msg_file(dir, 6, w));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  const auto msg = area->open_message(msgapi::OPEN_READ, 6);
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->text_length(), 10u);

  const struct {
    uint32_t offset, bytes;
    int32_t result;
    const char* filled;  // the buffer of 12 '#' afterwards
  } cases[] = {
      {0, 10, 10, "0123456789##"}, {0, 12, 10, "0123456789##"}, {3, 4, 4, "3456########"},
      {8, 5, 2, "89##########"},   {10, 5, 0, "############"},   {99, 5, 0, "############"},
      {0, 0, 0, "############"},
  };
  for (const auto& c : cases) {
    // Filled anew for every case, so any '#' that is gone afterwards was overwritten by this read.
    std::string buffer(12, '#');
    EXPECT_EQ(msg->read(nullptr, c.offset, c.bytes, reinterpret_cast<unsigned char*>(buffer.data()), 0,
                        nullptr),
              c.result)
        << c.offset << "+" << c.bytes;
    // Bytes past the returned count must be untouched: the read neither pads the buffer nor adds a
    // NUL.
    EXPECT_EQ(buffer, c.filled) << c.offset << "+" << c.bytes;
  }
}

TEST(MsgArea, AMessageOpenedBeforeItsFileShrankReadsZerosForTheLostBytes) {
  // What the open read of the file is given as it was read; of the rest of a long text, the bytes
  // the file no longer holds are zeros, never what the buffer held before.
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  area_writer::MessageToWrite w;
  w.text = std::string(2 * msgapi::MSG_OPEN_READ_SIZE, 'a');
  // Every seventh byte becomes a letter from 'b' to 'u' that depends on its position: index 0
  // gives 'b', index 7 gives 'i'. A read from a wrong offset would otherwise go unnoticed among
  // equal letters.
  for (size_t i = 0; i < w.text.size(); i += 7) w.text[i] = static_cast<char>('b' + i % 20);
  ASSERT_TRUE(area_writer::write_msg_file(dir, 2, w));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);
  const auto msg = area->open_message(msgapi::OPEN_READ, 2);
  ASSERT_TRUE(msg);
  const uint32_t beyond = msgapi::MSG_OPEN_READ_SIZE;  // a text offset past the open's read
  // There are no control lines, so the text starts at byte 190 and exactly four text bytes from
  // this offset on remain in the file.
  fs::resize_file(dir + "2.MSG", 190 + beyond + 4);
  std::string buffer(10, '#');
  // The result counts the 4 bytes really read, although all 10 are written: the other 6 become
  // zeros. This differs from a request past the end of the text, which leaves the buffer alone.
  EXPECT_EQ(msg->read(nullptr, beyond, 10, reinterpret_cast<unsigned char*>(buffer.data()), 0, nullptr), 4);
  EXPECT_EQ(buffer, w.text.substr(beyond, 4) + std::string(6, '\0'));
  // These bytes came in when the message was opened, so the shorter file does not affect them.
  EXPECT_EQ(msg->read(nullptr, 0, 10, reinterpret_cast<unsigned char*>(buffer.data()), 0, nullptr), 10);
  EXPECT_EQ(buffer, w.text.substr(0, 10));
}

// Opening a message takes in its header and the start of its text, so later reads depend neither
// on their order nor on what then happens to the file.
TEST(MsgArea, TheFileIsReadWhenTheMessageIsOpened) {
  ScratchDir scratch;
  const std::string dir = area_dir(scratch);
  area_writer::MessageToWrite w = sample_message(4);
  ASSERT_TRUE(area_writer::write_msg_file(dir, 2, w));
  ASSERT_TRUE(area_writer::write_msg_file(dir, 3, w));
  const auto area = open_area(dir.c_str(), 0, AREA_MSG);
  ASSERT_TRUE(area);

  // Text first, then the header alone: the header is still the file's.
  const auto two = area->open_message(msgapi::OPEN_READ, 2);
  ASSERT_TRUE(two);
  std::string text(5, '#');
  // The offset counts from the start of the control lines, not from the start of the text proper.
  EXPECT_EQ(two->read(nullptr, 3, 5, reinterpret_cast<unsigned char*>(text.data()), 0, nullptr), 5);
  EXPECT_EQ(text, msg_text_of(w).substr(3, 5));
  unsigned char header[msgapi::MSG_HEADER_SIZE];
  // Asks for the header alone, with no text buffer. The result is 0 because only text bytes are
  // counted, not because the read failed.
  EXPECT_EQ(two->read(header, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(header_record(header).from, w.from);

  // A file cut below its header after the message was opened: the message reads as the open found it.
  const auto three = area->open_message(msgapi::OPEN_READ, 3);
  ASSERT_TRUE(three);
  // 100 bytes is less than the header, so opening the message now would fail. The one already open
  // must not notice.
  fs::resize_file(dir + "3.MSG", 100);
  std::string whole(three->text_length(), '#');
  // Header and text are fetched in one call, and the result is still the number of text bytes
  // only.
  EXPECT_EQ(three->read(header, 0, three->text_length(), reinterpret_cast<unsigned char*>(whole.data()), 0,
                        nullptr),
            static_cast<int32_t>(msg_text_of(w).size()));
  EXPECT_EQ(whole, msg_text_of(w));
  EXPECT_EQ(header_record(header).from, w.from);
}

// One read fills the first buffer and carries on into the second. From offset 6 of 10, parts of 2
// and 5 bytes get "67" and "89", and the last three bytes stay as they were. Reaching the end
// gives a short count, or 0 when starting there.
TEST(ReadOnlyFile, TwoPartsInOneReadAsFarAsTheFileGoes) {
  ScratchDir scratch;
  const std::string path = scratch / "data";
  write_file(path, "0123456789");
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path);
  ASSERT_TRUE(file.is_open());
  const struct {
    uint64_t offset;
    size_t first, second;
    size_t got;
    std::string bytes;  // what the two parts hold, '#' where nothing was read
  } cases[] = {
      {0, 4, 6, 10, "0123456789"}, {2, 3, 2, 5, "23456"},     {6, 2, 5, 4, "6789###"},
      {8, 4, 3, 2, "89#####"},     {10, 2, 2, 0, "####"},    {1, 0, 3, 3, "123"},
  };
  for (const auto& c : cases) {
    // A part may be empty: with sizes 0 and 3 all the bytes go to the second buffer.
    std::string first(c.first, '#'), second(c.second, '#');
    EXPECT_EQ(file.read_at(c.offset, first.data(), c.first, second.data(), c.second), c.got) << c.offset;
    EXPECT_EQ(first + second, c.bytes) << c.offset;
  }
}

// The result is 0 for any name that is not a message file, which is why "0.MSG" and "000.MSG"
// cannot be messages either. Digits must fill the whole part before the one dot, and a number
// above 2147483647 gives 0 instead of wrapping round.
TEST(MsgFileNumber, NamesAndNumbers) {
  const struct {
    const char* name;
    uint32_t number;
  } cases[] = {
      {"1.MSG", 1},           {"1.msg", 1},  {"65536.mSg", 65536}, {"007.MSG", 7},
      {"2147483647.MSG", 2147483647u},       {"2147483648.MSG", 0}, {"0.MSG", 0},
      {"000.MSG", 0},         {".MSG", 0},   {"1.MSGX", 0},        {"1MSG", 0},
      {"1..MSG", 0},          {"1 .MSG", 0}, {"x1.MSG", 0},        {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(msgapi::msg_file_number(c.name), c.number) << c.name;
}

}  // namespace
}  // namespace hopra::test
