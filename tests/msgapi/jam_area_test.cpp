// Tests of the JAM reader: a base laid out by hand, round trips through the writer, names, damaged
// base headers, headers, subfields and index records, truncated files, and the pure conversions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "area_writer.h"
#include "msgapi/jam_area.h"
#include "msgapi/msgapi.h"
#include "platform/little_endian.h"
#include "read_back.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

using msgapi::AREA_JAM;
using msgapi::open_area;
namespace fs = std::filesystem;

// Subfield ids, written out here rather than taken from the layer, whose table the writer shares.
namespace js {
// A wrong id in the shared table would cancel itself out in a round trip; literals here let the
// tests catch it.
constexpr uint16_t OADDRESS = 0, DADDRESS = 1, SENDERNAME = 2, RECEIVERNAME = 3, MSGID = 4, REPLYID = 5,
                   SUBJECT = 6, PID = 7, FTSKLUDGE = 2000, SEENBY2D = 2001, PATH2D = 2002, FLAGS = 2003,
                   TZUTCINFO = 2004;
}  // namespace js

// The low byte comes first and anything above 16 bits is dropped, which le32 relies on for its low
// half only in part, since it masks before calling.
std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// A writable view, so the tests can patch fields in place. It ends its use when the string is
// reassigned or resized.
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
// Four bytes must exist from `at` on; the offsets come from files the tests have just written
// whole.
uint32_t u32_at(const std::string& s, size_t at) {
  return get_u32(reinterpret_cast<const unsigned char*>(s.data()) + at);
}

// The stored length counts the data only, so the next subfield begins 8 + length bytes on. A high
// id other than 0 makes a subfield the reader has to skip.
std::string subfield(uint16_t id, const std::string& data, uint16_t high_id = 0) {
  return le16(id) + le16(high_id) + le32(static_cast<uint32_t>(data.size())) + data;
}

// A 76-byte message header with the fields the tests set; the others 0 (CRCs as "none").
struct HeaderFields {
  // The bytes of subfields that follow the header, including their own 8-byte headers.
  uint32_t subfield_length = 0;
  uint32_t date_written = 0;
  uint32_t date_processed = 0;
  uint32_t number = 0;
  uint32_t attributes = 0;
  // Counted from the start of the .jdt file, not from the message.
  uint32_t text_offset = 0;
  uint32_t text_length = 0;
  uint32_t reply_to = 0;
  uint32_t reply_1st = 0;
};

// The order of the terms is the layout: 8 bytes of signature, revision and reserved word, then
// seventeen 32-bit fields, 76 bytes in all. A term added or dropped would shift every field after
// it.
std::string header_bytes(const HeaderFields& f) {
  return std::string("JAM\0", 4) + le16(1) + le16(0) + le32(f.subfield_length) + le32(0) + le32(0xFFFFFFFF) +
         le32(0xFFFFFFFF) + le32(f.reply_to) + le32(f.reply_1st) + le32(0) + le32(f.date_written) + le32(0) +
         le32(f.date_processed) + le32(f.number) + le32(f.attributes) + le32(0) + le32(f.text_offset) +
         le32(f.text_length) + le32(0xFFFFFFFF) + le32(0);
}

// An echo message whose SEEN-BY and ^APATH: lines close its text, as tossers store them: the JAM view
// of it is its text as it stands.
area_writer::MessageToWrite echo_message(int i) {
  area_writer::MessageToWrite m = sample_message(i);
  const std::string n = std::to_string(i);
  // The filler line is 37 characters long for message 1, 74 for message 2 and so on, with another
  // letter each time. A text read with a neighbour's offset or length can't pass for the right
  // one.
  m.text = "Hello " + n + "!\r" + std::string(static_cast<size_t>(i) * 37, static_cast<char>('a' + i)) +
           "\r--- \r * Origin: test (2:" + std::to_string(5020 + i) + "/" + std::to_string(100 + i) + "." + n +
           ")\rSEEN-BY: 5020/" + n + " 250/100\rSEEN-BY: 250/" +
           n + "\r\x01PATH: 5020/" + n + "\r\x01PATH: 250/100\r";
  return m;
}

// An ASSERT failing in here leaves this function only, and the calling test goes on. The function
// has to return void for ASSERT to be usable.
void write_base(const std::string& base, int count,
                area_writer::JamWriter::Extension ext = area_writer::JamWriter::Extension::lower) {
  area_writer::JamWriter writer;
  ASSERT_TRUE(writer.create(base, ext)) << writer.error();
  for (int i = 1; i <= count; ++i) ASSERT_TRUE(writer.append(echo_message(i))) << writer.error();
  ASSERT_TRUE(writer.finish()) << writer.error();
}

// The record a JAM base gives back for a message written from `w` through jam_message as message
// `number`: the attribute bits that FTS-0001 and JAM share, the date written from the date text (JAM
// keeps no packed dates; echo_message's texts are of day 1d April 2012, 19:51:02), the message
// number as the unique id, the rest as written.
HeaderRecord jam_header_of(const area_writer::MessageToWrite& w, uint32_t number) {
  HeaderRecord h = squish_header_of(w, number);
  // The mask drops 0x0400 and the three top bits, which have no JAM bit to come back from.
  h.attributes &= 0x1BFF;
  // The second character of the date text is the day's last digit: '3' gives 10 + 3 = 13. The
  // time's second is even, so packing it loses nothing.
  const area_writer::PackedStamp written = area_writer::pack_stamp(2012, 4, 10 + w.date_text[1] - '0', 19, 51, 2);
  h.date_written = {written.date, written.time};
  return h;
}

// Message n reads as echo_message(i) (i = n unless given).
void expect_message(msgapi::MessageArea& area, uint32_t n, int i = 0) {
  const auto m = read_message(area, n);
  ASSERT_TRUE(m) << "message " << n;
  // The two numbers differ when a base doesn't start at 1 or has gaps: the content then comes from
  // message i, while the unique id expected below is still n.
  const area_writer::MessageToWrite w = echo_message(i != 0 ? i : static_cast<int>(n));
  EXPECT_EQ(header_record(*m), jam_header_of(w, n));
  EXPECT_EQ(m->control, "\x01" + w.control[0] + "\x01" + w.control[1]);
  EXPECT_EQ(m->text, w.text);
}

// ---- a base laid out by hand ----

// Messages 10 to 14 of a base whose BaseMsgNum is 10: 10 a full echo message with its subfields in
// an odd order, some repeated, some unknown; 11 a header without subfields or text; 12 a hole in the
// index; 13 deleted; 14 an index record pointing at 10's header. A stale header (deleted, indexed by
// no record) stands first in the .jhr and 11's header before 10's.
class HandMadeBase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string jhr = std::string("JAM\0", 4) + le32(0x11111111) + le32(7) + le32(2) + le32(0xFFFFFFFF) + le32(10) +
                      le32(99);  // a high-water mark some writers keep at 24
    // Message headers may start only after the full 1024 bytes of the base header, so the rest is
    // filled with zeros.
    jhr.resize(1024, '\0');
    // A reader that walked the .jhr from the top would take this header for the first message.
    // Only the index says which headers count.
    const std::string stale_subfields = subfield(js::SENDERNAME, "Stale");
    HeaderFields stale;
    stale.subfield_length = static_cast<uint32_t>(stale_subfields.size());
    stale.attributes = 0x80000000;
    jhr += header_bytes(stale) + stale_subfields;

    HeaderFields empty;
    empty.number = 11;
    empty.text_offset = 0xFFFFFFF0;  // no text: the offset is never used
    // Each offset is taken before its header is appended, when the file's size is the place where
    // the header will begin.
    const uint32_t empty_at = static_cast<uint32_t>(jhr.size());
    jhr += header_bytes(empty);

    // The text ends without a CR, so the reader has to put one in before the lines it rebuilds.
    const std::string text = "Hello\r--- x\r * Origin: Hand (2:250/5.3)";
    // PATH2D stands before SEENBY2D, a second SENDERNAME must lose to the first, and the PATH2D
    // with high id 1 must be ignored. The empty SEENBY2D at the end still makes a line of its own.
    const std::string subfields =
        subfield(js::PATH2D, "250/5 100") + subfield(js::SUBJECT, "Hand made") + subfield(js::SEENBY2D, "250/5 100") +
        subfield(js::SENDERNAME, "Ann Author") + subfield(js::OADDRESS, "2:250/5.3@fidonet") +
        subfield(js::RECEIVERNAME, "All") + subfield(js::MSGID, "2:250/5.3 0badcafe") +
        subfield(js::FTSKLUDGE, "TID: hand 1") + subfield(js::PATH2D, "300/1") + subfield(js::SEENBY2D, "300/1") +
        subfield(js::SENDERNAME, "Second Sender") + subfield(js::FLAGS, "DIR") + subfield(js::TZUTCINFO, "0200") +
        subfield(9999, "unknown") + subfield(js::PATH2D, "1/1", 1) + subfield(js::PID, "Hand 1.0") +
        subfield(js::REPLYID, "2:250/6 12345678") + subfield(js::SEENBY2D, "");
    HeaderFields full;
    full.subfield_length = static_cast<uint32_t>(subfields.size());
    full.date_written = 1334865063;    // 2012-04-19 19:51:03
    full.date_processed = 1334865600;  // 2012-04-19 20:00:00
    full.number = 10;
    full.attributes = 0x01000019;  // TYPEECHO, SENT, READ, LOCAL
    // Matches the 100 filler bytes put before the text in the .jdt.
    full.text_offset = 100;
    full.text_length = static_cast<uint32_t>(text.size());
    full.reply_to = 7;
    full.reply_1st = 12;
    const uint32_t full_at = static_cast<uint32_t>(jhr.size());
    jhr += header_bytes(full) + subfields;

    // The copy keeps the same subfields and text, so the deleted bit is the one thing that can
    // stop the message from opening.
    HeaderFields deleted = full;
    deleted.number = 13;
    deleted.attributes |= 0x80000000;
    const uint32_t deleted_at = static_cast<uint32_t>(jhr.size());
    jhr += header_bytes(deleted) + subfields;

    // Five records of CRC and header offset, for numbers 10 to 14. The CRCs are arbitrary, since
    // the reader must find messages by offset and not by them.
    const std::string jdx = le32(0x12345678) + le32(full_at) + le32(0) + le32(empty_at) + le32(0xFFFFFFFF) +
                            le32(0xFFFFFFFF) + le32(1) + le32(deleted_at) + le32(2) + le32(full_at);
    write_file(base_ + ".jhr", jhr);
    // Filler before the text and bytes after it show up if the offset or the length is misapplied.
    write_file(base_ + ".jdt", std::string(100, 'x') + text + "trailing bytes");
    write_file(base_ + ".jdx", jdx);
  }

  // Must be declared before base_, whose initializer uses it: members are initialized in the order
  // of declaration.
  ScratchDir scratch_;
  std::string base_ = scratch_ / "hand";
};

TEST_F(HandMadeBase, ReadsEachFieldFromItsPlace) {
  const auto area = open_area(base_.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 14u);
  // 0, 1 and 9 lie below the base number, 12 is the hole, 13 is deleted and 15 lies past the last
  // record.
  for (const uint32_t n : {0u, 1u, 9u, 12u, 13u, 15u}) EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, n)) << n;

  for (const uint32_t n : {10u, 14u}) {
    const auto m = read_message(*area, n);
    ASSERT_TRUE(m) << n;
    HeaderRecord expected;
    // LOCAL 0x01 becomes 0x0100, READ 0x08 becomes 0x0004 and SENT 0x10 becomes 0x0008. TYPEECHO
    // has no counterpart and disappears.
    expected.attributes = 0x010C;  // Local, Sent, Recd
    expected.from = "Ann Author";
    expected.to = "All";
    expected.subject = "Hand made";
    expected.orig = {2, 250, 5, 3};
    expected.date_written = {0x4093, 0x9E61};  // 19 April 2012 19:51:02 (seconds in twos)
    expected.date_arrived = {0x4093, 0xA000};  // 20:00:00
    // The id follows the number asked for, not the one stored in the header. Message 14 shares a
    // header that says 10 and still has to report 14.
    expected.umsgid = n;
    // The text keeps the odd second 03, which the packed stamp above rounds down to 02.
    expected.date_text = "19 Apr 12  19:51:03";
    EXPECT_EQ(header_record(*m), expected);
    const unsigned char* h = m->header.data();
    EXPECT_EQ(get_u16(h + 172), 0);  // no offset from UTC
    EXPECT_EQ(get_u32(h + 174), 7u);   // reply to
    EXPECT_EQ(get_u32(h + 178), 12u);  // the first reply
    EXPECT_EQ(get_u32(h + 182), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->header.data()) + 218, 20),
              std::string("19 Apr 12  19:51:03\0", 20));
    // Control lines keep the order of their subfields and have no CR. FLAGS, TZUTCINFO and the
    // unknown id give no line.
    EXPECT_EQ(m->control, "\x01MSGID: 2:250/5.3 0badcafe\x01TID: hand 1\x01PID: Hand 1.0\x01REPLY: 2:250/6 12345678");
    // SEEN-BY lines come before PATH lines, although the first subfield stored is a PATH2D. Within
    // each group the stored order is kept.
    EXPECT_EQ(m->text,
              "Hello\r--- x\r * Origin: Hand (2:250/5.3)\rSEEN-BY: 250/5 100\rSEEN-BY: 300/1\rSEEN-BY: \r"
              "\x01PATH: 250/5 100\r\x01PATH: 300/1\r");
  }

  const auto empty = read_message(*area, 11);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->control, "");
  // Starts as all zeros, so the comparison at the end also proves that no other byte of the header
  // was set.
  std::array<unsigned char, msgapi::MSG_HEADER_SIZE> expected{};
  // The unique id 11, low byte first; the literal's explicit NULs are counted in the 4.
  std::memcpy(expected.data() + 214, "\x0B\0\0\0", 4);
  std::memcpy(expected.data() + 218, "01 Jan 70  00:00:00", 19);  // date 0, before packed dates begin
  EXPECT_EQ(empty->header, expected);
}

TEST_F(HandMadeBase, ReadsPartsOfTheTextOnBothSidesOfTheRebuiltLines) {
  const auto area = open_area(base_.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  const auto msg = area->open_message(msgapi::OPEN_READ, 10);
  ASSERT_TRUE(msg);
  const std::string whole = read_message(*area, 10)->text;
  ASSERT_EQ(msg->text_length(), whole.size());
  // The stored text is 39 bytes, so in the view byte 39 is the inserted CR and the rebuilt lines
  // begin at 40.
  const size_t stored = std::string("Hello\r--- x\r * Origin: Hand (2:250/5.3)").size();
  // In order: the start, up to the stored text's end, across the border, the inserted CR alone,
  // inside the rebuilt lines, past the end (cut to 4 bytes), and at the very end, which gives 0.
  for (const auto& [offset, bytes] : {std::pair<size_t, size_t>{0, 5}, {stored - 3, 3}, {stored - 3, 10}, {stored, 1},
                                      {stored + 1, 12}, {whole.size() - 4, 10}, {whole.size(), 5}}) {
    std::string text(12, '#');
    const int32_t got = msg->read(nullptr, static_cast<uint32_t>(offset), static_cast<uint32_t>(bytes),
                                  reinterpret_cast<unsigned char*>(text.data()), 0, nullptr);
    const std::string expected = offset < whole.size() ? whole.substr(offset, bytes) : "";
    EXPECT_EQ(got, static_cast<int32_t>(expected.size())) << offset << "+" << bytes;
    EXPECT_EQ(text.substr(0, expected.size()), expected) << offset << "+" << bytes;
    // Bytes beyond what was returned must keep their filler: the read neither pads the buffer nor
    // adds a NUL.
    EXPECT_EQ(text.substr(expected.size()), std::string(12 - expected.size(), '#')) << offset << "+" << bytes;
  }
  std::string ctrl(10, '#');
  // The result counts bytes of text, so a read of control data alone returns 0. Nine bytes are
  // asked for and the tenth stays as it was.
  EXPECT_EQ(msg->read(nullptr, 0, 0, nullptr, 9, reinterpret_cast<unsigned char*>(ctrl.data())), 0);
  EXPECT_EQ(ctrl, "\x01MSGID: 2#");
}

// ---- round trips through the writer ----

class JamBase : public ::testing::Test {
 protected:
  // Each test gets a fresh base of three messages numbered from 1, which it may then damage.
  void SetUp() override { write_base(base_, 3); }

  std::string file(const char* extension) const { return read_file(base_ + extension); }
  // Offset of message n's header, from the index.
  uint32_t header_of(uint32_t n) const { return u32_at(file(".jdx"), (n - 1) * 8 + 4); }

  ScratchDir scratch_;
  std::string base_ = scratch_ / "echo";
};

TEST_F(JamBase, ReadsBackWhatTheWriterWrote) {
  const auto area = open_area(base_.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  // The last number is 3 here because the base starts at 1; the loop and the two refusals after it
  // cover that range and both its neighbours.
  EXPECT_EQ(area->high_message(), 3u);
  for (uint32_t n = 1; n <= 3; ++n) expect_message(*area, n);
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 0));
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 4));
}

TEST_F(JamBase, AnOpenMessageOutlivesItsArea) {
  auto area = open_area(base_.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  const auto msg = area->open_message(msgapi::OPEN_READ, 3);
  ASSERT_TRUE(msg);
  // The area goes first while the message is still open. The message has to keep what it needs of
  // the files alive by itself.
  area.reset();
  std::string text(msg->text_length(), '#');
  EXPECT_EQ(msg->read(nullptr, 0, msg->text_length(), reinterpret_cast<unsigned char*>(text.data()), 0, nullptr),
            static_cast<int32_t>(text.size()));
  EXPECT_EQ(text, echo_message(3).text);
}

// The area rebuilds the SEEN-BY and ^APATH: lines of the message it opens in the walk that checks its
// subfields: a message opened before another, or before one whose walk was done but that could not be
// opened (message 3, its text moved past the end of the .jdt), builds its own lines again.
TEST_F(JamBase, MessagesOpenedTogetherEachHaveTheirOwnRebuiltLines) {
  std::string jhr = file(".jhr");
  jhr.replace(header_of(3) + 60, 4, le32(static_cast<uint32_t>(file(".jdt").size())));
  write_file(base_ + ".jhr", jhr);
  const auto area = open_area(base_.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  const auto in_memory = [](msgapi::OpenMessage& msg) {
    const unsigned char* text = msg.text_in_memory();
    return text == nullptr ? std::string("(none)") : std::string(reinterpret_cast<const char*>(text), msg.text_length());
  };
  const auto one = area->open_message(msgapi::OPEN_READ, 1);
  ASSERT_TRUE(one);
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 3));
  EXPECT_EQ(in_memory(*one), echo_message(1).text);
  const auto two = area->open_message(msgapi::OPEN_READ, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(in_memory(*one), echo_message(1).text);
  EXPECT_EQ(in_memory(*two), echo_message(2).text);
  EXPECT_EQ(in_memory(*one), echo_message(1).text);
}

TEST(JamArea, MessagesReadAlikeHoweverTheyAreHeld) {
  // Message 2's subfields are more than half a window: the message keeps a copy of its header.
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  area_writer::JamWriter writer;
  ASSERT_TRUE(writer.create(base));
  ASSERT_TRUE(writer.append(echo_message(1)));
  area_writer::JamMessageToWrite big;
  big.subfields = {{js::SENDERNAME, "Big"},
                   {js::FTSKLUDGE, std::string(200'000, 'k')},
                   {js::PATH2D, "2:250/100"}};
  big.text = "A text of its own\r";
  ASSERT_TRUE(writer.append(big));
  for (int i = 3; i <= 4; ++i) ASSERT_TRUE(writer.append(echo_message(i)));
  ASSERT_TRUE(writer.finish());
  expect_messages_read_alike_however_held([&base] { return open_area(base.c_str(), 0, AREA_JAM); }, 1, 4);
}

TEST(JamArea, FilesInAnyCaseAndTheNameInSystemForm) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "Jam");
  const std::string base = (scratch.path() / "Jam" / "Echo").string();
  write_base(base, 2, area_writer::JamWriter::Extension::upper);
  // The same base by its exact name, with the directory and file name in other cases, and as a DOS
  // path with a drive letter and backslashes.
  for (const std::string& name :
       {base, scratch.path().string() + "/jam/ECHO", "D:" + scratch.path().string() + "\\JAM\\echo"}) {
    const auto area = open_area(name.c_str(), 0, AREA_JAM);
    ASSERT_TRUE(area) << name;
    EXPECT_EQ(area->high_message(), 2u);
    expect_message(*area, 2);
  }
  // Each file may be in its own case; the .jlr is not needed.
  fs::rename(base + ".JDT", base + ".jdt");
  // The base is now .JHR, .jdt and .Jdx, so each extension has to be looked up separately and not
  // in the case of the first one found.
  fs::rename(base + ".JDX", base + ".Jdx");
  fs::remove(base + ".JLR");
  const auto area = open_area(base.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  expect_message(*area, 1);
}

TEST(JamArea, AnEmptyBaseHasNoMessages) {
  ScratchDir scratch;
  const std::string base = scratch / "empty";
  write_base(base, 0);
  // An empty base is a full base header and two empty files. Empty .jdt and .jdx files must
  // therefore not be taken for a failure.
  EXPECT_EQ(read_file(base + ".jhr").size(), 1024u);
  EXPECT_EQ(read_file(base + ".jdt").size(), 0u);
  EXPECT_EQ(read_file(base + ".jdx").size(), 0u);
  const auto area = open_area(base.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 0u);
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 1));
}

TEST(JamArea, ABaseWithoutAllThreeFilesCannotBeOpened) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  write_base(base, 1);
  for (const char* extension : {".jhr", ".jdt", ".jdx"}) {
    // One file is moved away at a time and put back at the end of the pass, so each refusal is due
    // to that file alone.
    fs::rename(base + extension, base + ".away");
    EXPECT_FALSE(open_area(base.c_str(), 0, AREA_JAM)) << extension;
    // A directory where the file should be.
    fs::create_directory(base + extension);
    EXPECT_FALSE(open_area(base.c_str(), 0, AREA_JAM)) << extension;
    fs::remove(base + extension);
    fs::rename(base + ".away", base + extension);
  }
  // Opening works again once the files are back, which shows that the refusals came from the
  // missing files and not from a base spoiled on the way.
  EXPECT_TRUE(open_area(base.c_str(), 0, AREA_JAM));
  EXPECT_FALSE(open_area((scratch / "nothing").c_str(), 0, AREA_JAM));
}

TEST(JamArea, HolesAndDeletedMessagesAreGaps) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  area_writer::JamWriter writer;
  // Numbering starts at 5, so the four records below are messages 5, 6, 7 and 8.
  ASSERT_TRUE(writer.create(base, area_writer::JamWriter::Extension::lower, 5));
  ASSERT_TRUE(writer.append(echo_message(1)));
  ASSERT_TRUE(writer.append_hole());
  area_writer::JamMessageToWrite deleted = area_writer::jam_message(echo_message(3));
  deleted.attributes |= 0x80000000;  // DELETED
  ASSERT_TRUE(writer.append(deleted));
  ASSERT_TRUE(writer.append(echo_message(4)));
  ASSERT_TRUE(writer.finish());
  const auto area = open_area(base.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 8u);
  // Number 5 is the first record and holds echo_message(1); number 8, after the two gaps, holds
  // echo_message(4). Gaps use up numbers and don't move the later messages down.
  expect_message(*area, 5, 1);
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 6));
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 7));
  expect_message(*area, 8, 4);
  // 1 and 4 would be good record positions but lie below the base number, and 9 is one past the
  // last record.
  for (const uint32_t n : {1u, 4u, 9u}) EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, n)) << n;
}

// Where the rebuilt lines begin: always at the start of a line, a CR put between the .jdt text and
// them only where the text doesn't end one; a message without SEEN-BY or PATH keeps its text as it is.
TEST(JamArea, TheRebuiltLinesBeginALine) {
  const std::string lines = "SEEN-BY: 1/1\r\x01PATH: 1/1\r";
  // Only the last stored byte decides. In "x\r\0" it is a NUL, so a CR is added although one
  // stands just before it. An empty text with lines also gets a CR, so its view begins with an
  // empty line.
  const struct {
    std::string stored;
    bool with_lines;
    std::string view;
  } cases[] = {
      {"", true, "\r" + lines},
      {"x", true, "x\r" + lines},
      {"x\r", true, "x\r" + lines},
      {"x\n", true, "x\n" + lines},
      {std::string(1, '\0'), true, std::string(1, '\0') + "\r" + lines},  // a writer's empty text
      {std::string("x\r\0", 3), true, std::string("x\r\0\r", 4) + lines},
      {"x", false, "x"},
      {"", false, ""},
  };
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  area_writer::JamWriter writer;
  ASSERT_TRUE(writer.create(base));
  for (const auto& c : cases) {
    area_writer::JamMessageToWrite m;
    m.text = c.stored;
    // PATH2D is put in first on purpose; the expected view still has the SEEN-BY line in front.
    if (c.with_lines) m.subfields = {{js::PATH2D, "1/1"}, {js::SEENBY2D, "1/1"}};
    ASSERT_TRUE(writer.append(m));
  }
  ASSERT_TRUE(writer.finish());
  const auto area = open_area(base.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  for (uint32_t n = 1; n <= std::size(cases); ++n) {
    const auto m = read_message(*area, n);
    ASSERT_TRUE(m) << n;
    // Messages are numbered from 1 and the cases from 0.
    EXPECT_EQ(m->text, cases[n - 1].view) << n;
  }
}

TEST(JamArea, NamesAreCutToTheirFieldsAndAbsentOnesAreEmpty) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  area_writer::JamWriter writer;
  ASSERT_TRUE(writer.create(base));
  area_writer::JamMessageToWrite m;
  m.subfields = {{js::SENDERNAME, std::string(100, 'F')}, {js::SUBJECT, std::string(80, 'S')},
                 {js::OADDRESS, "not an address"}};
  ASSERT_TRUE(writer.append(m));
  ASSERT_TRUE(writer.finish());
  const auto area = open_area(base.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  const auto read = read_message(*area, 1);
  ASSERT_TRUE(read);
  // The cut name fills its 36 bytes to the last one, with no room for a NUL. The next check shows
  // that nothing of it ran over into the recipient's field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->header.data()) + 4, 36), std::string(36, 'F'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->header.data()) + 40, 36), std::string(36, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->header.data()) + 76, 72), std::string(72, 'S'));
  // An address that can't be parsed leaves the field at zeros and doesn't keep the message from
  // being read.
  EXPECT_EQ(header_record(*read).orig, HeaderRecord::Address{});
}

// ---- damaged bases ----

TEST_F(JamBase, DamagedBaseHeaders) {
  const struct {
    const char* what;
    std::function<void(unsigned char*)> edit;
    bool opens;
    uint32_t first;  // the number of the first message when it opens
  } cases[] = {
      {"as written", [](unsigned char*) {}, true, 1},
      {"signature wrong", [](unsigned char* p) { p[0] = 'j'; }, false, 0},
      {"signature without its NUL", [](unsigned char* p) { p[3] = ' '; }, false, 0},
      {"BaseMsgNum 0", [](unsigned char* p) { put_u32(p + 20, 0); }, false, 0},
      {"BaseMsgNum beyond signed 32 bits", [](unsigned char* p) { put_u32(p + 20, 0x80000000u); }, false, 0},
      {"BaseMsgNum 100", [](unsigned char* p) { put_u32(p + 20, 100); }, true, 100},
      // The counters, dates and CRCs of the base header are not looked at.
      {"counts and CRC as crashmail leaves them",
       [](unsigned char* p) { put_u32(p + 4, 0x6b2c62ef); put_u32(p + 12, 99); put_u32(p + 16, 0xf4f4f4ff); }, true, 1},
  };
  const std::string original = file(".jhr");
  for (const auto& c : cases) {
    // Each case edits a fresh copy of the original, so damage doesn't add up from case to case.
    std::string jhr = original;
    c.edit(bytes_of(jhr));
    write_file(base_ + ".jhr", jhr);
    const auto area = open_area(base_.c_str(), 0, AREA_JAM);
    ASSERT_EQ(static_cast<bool>(area), c.opens) << c.what;
    if (!area) continue;
    // Three records numbered from `first` end at first + 2: with base number 100 the last is 102.
    EXPECT_EQ(area->high_message(), c.first + 2) << c.what;
    for (uint32_t i = 1; i <= 3; ++i) {
      const auto m = read_message(*area, c.first + i - 1);
      ASSERT_TRUE(m) << c.what;
      EXPECT_EQ(m->text, echo_message(static_cast<int>(i)).text) << c.what;
    }
    // The number just below the base number, which is 0 for a base that starts at 1, must be
    // refused too.
    EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, c.first - 1)) << c.what;
  }
}

TEST_F(JamBase, ABaseNumberedToTheLastSigned32BitNumberKeepsTheRecordsThatCanBeNumbered) {
  std::string jhr = file(".jhr");
  // The three records would be 0x7FFFFFFE, 0x7FFFFFFF and 0x80000000. The last doesn't fit a
  // signed 32-bit number, so the area ends one record early instead of failing to open.
  put_u32(bytes_of(jhr) + 20, 0x7FFFFFFE);
  write_file(base_ + ".jhr", jhr);
  const auto area = open_area(base_.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->high_message(), 0x7FFFFFFFu);
  expect_message(*area, 0x7FFFFFFE, 1);
  expect_message(*area, 0x7FFFFFFF, 2);
}

TEST_F(JamBase, AHeaderFileShorterThanItsBaseHeaderCannotBeOpened) {
  const std::string original = file(".jhr");
  // Nothing, the signature alone, everything up to the end of BaseMsgNum, and one byte short of
  // the full header. Having the fields it needs isn't enough for the reader to accept the file.
  for (const size_t length : {size_t{0}, size_t{4}, size_t{24}, size_t{1023}}) {
    write_file(base_ + ".jhr", original.substr(0, length));
    EXPECT_FALSE(open_area(base_.c_str(), 0, AREA_JAM)) << length;
  }
}

TEST_F(JamBase, DamagedHeadersSubfieldsAndIndexRecords) {
  // Message 2 is the one damaged, so that a sound message on each side can show that the damage
  // stays local.
  const uint32_t header = header_of(2);
  const std::string jhr = file(".jhr");
  const std::string jdt = file(".jdt");
  const uint32_t jhr_size = static_cast<uint32_t>(jhr.size());
  const uint32_t jdt_size = static_cast<uint32_t>(jdt.size());
  const uint32_t subfield_length = u32_at(jhr, header + 8);
  const uint32_t text_offset = u32_at(jhr, header + 60);
  // The stored text ends with the CR of the origin line and the rest of the view is rebuilt.
  // text_length is therefore also the place in `text` where the SEEN-BY lines begin.
  const uint32_t text_length = u32_at(jhr, header + 64);
  // The first subfield (SENDERNAME) and where the last one (a PATH2D) begins.
  const uint32_t first = header + 76;
  uint32_t last = first;
  // Steps over each subfield by its 8-byte header and its data; `last` ends up at the start of the
  // final one.
  for (uint32_t at = first; at < first + subfield_length; at += 8 + u32_at(jhr, at + 4)) last = at;
  // The cases below count on a PATH2D being last, with the 7 bytes of "250/100" as its data. If
  // the writer's order changed, they would damage something else, so the test stops here.
  ASSERT_EQ(get_u16(reinterpret_cast<const unsigned char*>(jhr.data()) + last), js::PATH2D);
  // The line missing from the view when the last subfield is cut off or not recognised.
  const std::string path_line = "\x01PATH: 250/100\r";
  const std::string text = echo_message(2).text;

  // Edits of the .jhr at message 2's header (h points at it), of its index record (i), or of the
  // .jdt (t: the whole file); `text` is what the message reads when it opens.
  const struct {
    const char* what;
    // Either edit may be null, which means that file is left as written.
    std::function<void(unsigned char* h)> header_edit;
    std::function<void(unsigned char* i)> index_edit;
    bool opens;
    // Empty for the cases that don't open, where it isn't compared.
    std::string text;
  } cases[] = {
      {"as written", nullptr, nullptr, true, text},
      {"signature wrong", [](unsigned char* h) { h[1] = 'a'; }, nullptr, false, ""},
      {"revision 0", [](unsigned char* h) { put_u16(h + 4, 0); }, nullptr, false, ""},
      {"revision 2", [](unsigned char* h) { put_u16(h + 4, 2); }, nullptr, false, ""},
      {"deleted", [](unsigned char* h) { put_u32(h + 52, get_u32(h + 52) | 0x80000000u); }, nullptr, false, ""},
      {"CRCs wrong, as crashmail writes them",
       [](unsigned char* h) { put_u32(h + 16, 0xe130156b); put_u32(h + 20, 0xfffefefe); put_u32(h + 68, 0x1234); },
       [](unsigned char* i) { put_u32(i, 0x000055c0); }, true, text},
      {"message number of another message", [](unsigned char* h) { put_u32(h + 48, 77); }, nullptr, true, text},
      {"SubfieldLen past the end of the file",
       [=](unsigned char* h) { put_u32(h + 8, jhr_size - header - 76 + 1); }, nullptr, false, ""},
      {"SubfieldLen of 4 GB", [](unsigned char* h) { put_u32(h + 8, 0xFFFFFFFFu); }, nullptr, false, ""},
      {"SubfieldLen one short of the last subfield", [=](unsigned char* h) { put_u32(h + 8, subfield_length - 1); },
       nullptr, false, ""},
      {"SubfieldLen inside a subfield's header",
       [=](unsigned char* h) { put_u32(h + 8, last - first + 5); }, nullptr, false, ""},
      {"SubfieldLen ending before the last subfield",
       [=](unsigned char* h) { put_u32(h + 8, last - first); }, nullptr, true,
       text.substr(0, text.size() - path_line.size())},
      {"SubfieldLen 0", [](unsigned char* h) { put_u32(h + 8, 0); }, nullptr, true,
       text.substr(0, text.find("SEEN-BY"))},
      {"a subfield longer than SubfieldLen",
       [=](unsigned char* h) { put_u32(h + (last - header) + 4, 8 + 5); }, nullptr, false, ""},
      {"a subfield's length of 4 GB",
       [=](unsigned char* h) { put_u32(h + (first - header) + 4, 0xFFFFFFF8u); }, nullptr, false, ""},
      {"a subfield's high id set: one this reader doesn't know",
       [=](unsigned char* h) { put_u16(h + (last - header) + 2, 1); }, nullptr, true,
       text.substr(0, text.size() - path_line.size())},
      {"text past the end of the .jdt", [=](unsigned char* h) { put_u32(h + 64, jdt_size - text_offset + 1); },
       nullptr, false, ""},
      {"text offset past the end of the .jdt", [=](unsigned char* h) { put_u32(h + 60, jdt_size); }, nullptr, false,
       ""},
      {"text offset and length that wrap 32 bits",
       [=](unsigned char* h) { put_u32(h + 60, 0xFFFFFFF0u); put_u32(h + 64, 0x20); }, nullptr, false, ""},
      {"text of length 4 GB", [](unsigned char* h) { put_u32(h + 64, 0xFFFFFFFFu); }, nullptr, false, ""},
      {"text shorter: its origin line without its CR",
       [=](unsigned char* h) { put_u32(h + 64, text_length - 1); }, nullptr, true,
       text.substr(0, text_length - 1) + "\r" + text.substr(text_length)},
      {"no text, its offset past the end", [](unsigned char* h) { put_u32(h + 60, 0xFFFFFFFFu); put_u32(h + 64, 0); },
       nullptr, true, "\r" + text.substr(text.find("SEEN-BY"))},
      {"index: a hole", nullptr, [](unsigned char* i) { put_u32(i, 0xFFFFFFFFu); put_u32(i + 4, 0xFFFFFFFFu); }, false,
       ""},
      {"index: no header, whatever the CRC", nullptr, [](unsigned char* i) { put_u32(i + 4, 0xFFFFFFFFu); }, false,
       ""},
      {"index: header at 0", nullptr, [](unsigned char* i) { put_u32(i + 4, 0); }, false, ""},
      {"index: header inside the base header", nullptr, [](unsigned char* i) { put_u32(i + 4, 1023); }, false, ""},
      {"index: header past the end of the file", nullptr, [=](unsigned char* i) { put_u32(i + 4, jhr_size); }, false,
       ""},
      {"index: header cut by the end of the file", nullptr, [=](unsigned char* i) { put_u32(i + 4, jhr_size - 75); },
       false, ""},
      {"index: header one byte off", nullptr, [=](unsigned char* i) { put_u32(i + 4, header + 1); }, false, ""},
      {"index: message 1's header", nullptr, [this](unsigned char* i) { put_u32(i + 4, header_of(1)); }, true,
       echo_message(1).text},
  };
  const std::string jdx = file(".jdx");
  for (const auto& c : cases) {
    std::string headers = jhr;
    std::string index = jdx;
    if (c.header_edit) c.header_edit(bytes_of(headers) + header);
    // Index records are 8 bytes, so message 2's begins at 8: the CRC is at the pointer and the
    // header's offset 4 bytes on.
    if (c.index_edit) c.index_edit(bytes_of(index) + 8);
    write_file(base_ + ".jhr", headers);
    write_file(base_ + ".jdx", index);

    const auto area = open_area(base_.c_str(), 0, AREA_JAM);
    // The area opens whatever the damage, because headers and texts are checked when a message is
    // opened. The last number also stays at 3, since it comes from the index's length.
    ASSERT_TRUE(area) << c.what;
    EXPECT_EQ(area->high_message(), 3u);
    // Opening is tried by itself first, so a message that opens but then can't be read fails at
    // the next check instead of passing for a refusal.
    const auto msg = area->open_message(msgapi::OPEN_READ, 2);
    EXPECT_EQ(static_cast<bool>(msg), c.opens) << c.what;
    if (msg) {
      const auto m = read_message(*area, 2);
      ASSERT_TRUE(m) << c.what;
      EXPECT_EQ(m->text, c.text) << c.what;
    }
    // The damage of one message leaves the others readable.
    expect_message(*area, 1);
    expect_message(*area, 3);
  }
}

TEST_F(JamBase, AHeaderInsideTheBaseHeaderIsNotAMessage) {
  // A header that would pass every check of its own, in the reserved bytes of the base header.
  std::string jhr = file(".jhr");
  // The replacement is as long as what it replaces, so the other headers stay at their offsets.
  // With no subfields and no text, the position is the one reason left to refuse this header.
  jhr.replace(100, 76, header_bytes(HeaderFields{}));
  write_file(base_ + ".jhr", jhr);
  std::string jdx = file(".jdx");
  // The header offset in message 2's index record: 8 bytes of record 1, then 4 of CRC.
  put_u32(bytes_of(jdx) + 8 + 4, 100);
  write_file(base_ + ".jdx", jdx);
  const auto area = open_area(base_.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  EXPECT_FALSE(area->open_message(msgapi::OPEN_READ, 2));
  expect_message(*area, 1);
  expect_message(*area, 3);
}

TEST_F(JamBase, SubfieldsAreBoundedInSize) {
  // A header whose subfields fill the most a header may hold opens; one byte more doesn't, even where
  // the file holds it.
  for (const uint32_t size : {msgapi::JAM_MAX_SUBFIELD_BYTES, msgapi::JAM_MAX_SUBFIELD_BYTES + 1}) {
    area_writer::JamWriter writer;
    ASSERT_TRUE(writer.create(base_));
    area_writer::JamMessageToWrite m;
    // Two 8-byte subfield headers and the 3 bytes of "Big" leave size - 19 for the kludge, so the
    // block comes to exactly `size` bytes.
    m.subfields = {{js::SENDERNAME, "Big"}, {js::FTSKLUDGE, std::string(size - 2 * 8 - 3, 'k')}};
    ASSERT_TRUE(writer.append(m));
    // A message after the large one shows that refusing the first leaves the rest of the base
    // readable.
    ASSERT_TRUE(writer.append(echo_message(2)));
    ASSERT_TRUE(writer.finish());
    const auto area = open_area(base_.c_str(), 0, AREA_JAM);
    ASSERT_TRUE(area);
    const auto big = read_message(*area, 1);
    EXPECT_EQ(big.has_value(), size == msgapi::JAM_MAX_SUBFIELD_BYTES) << size;
    if (big) {
      // The kludge's data and the 0x01 in front of it; the sender's name adds nothing to the
      // control lines.
      EXPECT_EQ(big->control.size(), size - 2 * 8 - 3 + 1);
    }
    expect_message(*area, 2);
  }
}

// A text the .jdt no longer holds whole when it is read can't be read, and nothing of it stays in the
// buffer. (A text as large as this is read straight from the file, not through a window.)
TEST(JamArea, ATextCutAfterItsMessageWasOpenedCannotBeRead) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  area_writer::MessageToWrite big = echo_message(1);
  big.text = std::string(700000, 'b') + "\r" + big.text;
  area_writer::JamWriter writer;
  ASSERT_TRUE(writer.create(base));
  ASSERT_TRUE(writer.append(big));
  ASSERT_TRUE(writer.finish());
  const auto area = open_area(base.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  // Opened while the .jdt is still whole, so the length check at opening passes and the shortage
  // can show up only in the read.
  const auto msg = area->open_message(msgapi::OPEN_READ, 1);
  ASSERT_TRUE(msg);
  fs::resize_file(base + ".jdt", 1000);
  std::string text(msg->text_length(), '#');
  // The whole read fails instead of returning the part that is still there.
  EXPECT_EQ(msg->read(nullptr, 0, msg->text_length(), reinterpret_cast<unsigned char*>(text.data()), 0, nullptr), -1);
  // Not one '#' may be left, so the whole buffer must have been written over; both the filler
  // letter and NUL are accepted.
  EXPECT_EQ(text.find_first_not_of(std::string(1, 'b') + std::string(1, '\0')), std::string::npos);
}

// Cuts each of the three files at every length: the reader never crashes, and every message it opens
// reads exactly what was written; every message that lies whole within what is left opens.
TEST(JamArea, TruncatedFilesNeverMisread) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  write_base(base, 3);
  const std::string jhr = read_file(base + ".jhr");
  const std::string jdt = read_file(base + ".jdt");
  const std::string jdx = read_file(base + ".jdx");
  // Slot 0 is unused, so the vectors are indexed by message number. The ends are 64-bit so that
  // adding offset and length can't wrap.
  std::vector<uint64_t> header_end(4), text_end(4);
  for (uint32_t n = 1; n <= 3; ++n) {
    const uint32_t at = u32_at(jdx, (n - 1) * 8 + 4);
    // The end of the message's part of the .jhr: its 76-byte header and the subfields after it.
    header_end[n] = uint64_t{at} + 76 + u32_at(jhr, at + 8);
    text_end[n] = uint64_t{u32_at(jhr, at + 60)} + u32_at(jhr, at + 64);
  }
  const auto check_messages = [](msgapi::MessageArea& area, const std::vector<uint64_t>& end, size_t length,
                                 const char* which) {
    for (uint32_t n = 1; n <= 3; ++n) {
      const auto m = read_message(area, n);
      // The test works in both directions: a message must open when its end lies within the cut
      // file, and must not when even one byte is missing.
      ASSERT_EQ(m.has_value(), end[n] <= length) << which << " cut at " << length << ", message " << n;
      if (m) expect_message(area, n);
    }
  };

  for (size_t length = 0; length <= jhr.size(); ++length) {
    write_file(base + ".jhr", jhr.substr(0, length));
    const auto area = open_area(base.c_str(), 0, AREA_JAM);
    // The base header needs its full 1024 bytes; from there on, damage costs messages and not the
    // area.
    ASSERT_EQ(static_cast<bool>(area), length >= 1024) << "jhr cut at " << length;
    if (!area) continue;
    // Cutting the .jhr doesn't change the count, which is taken from the untouched index.
    ASSERT_EQ(area->high_message(), 3u);
    check_messages(*area, header_end, length, "jhr");
  }
  // The file is put back whole before the next one is cut, so only one file is short at a time.
  write_file(base + ".jhr", jhr);

  for (size_t length = 0; length <= jdt.size(); ++length) {
    write_file(base + ".jdt", jdt.substr(0, length));
    const auto area = open_area(base.c_str(), 0, AREA_JAM);
    // Even an empty .jdt lets the area open, because the texts are checked message by message.
    ASSERT_TRUE(area) << "jdt cut at " << length;
    check_messages(*area, text_end, length, "jdt");
  }
  write_file(base + ".jdt", jdt);

  for (size_t length = 0; length <= jdx.size(); ++length) {
    write_file(base + ".jdx", jdx.substr(0, length));
    const auto area = open_area(base.c_str(), 0, AREA_JAM);
    ASSERT_TRUE(area) << "jdx cut at " << length;
    // A record cut short at the end doesn't count: 15 bytes hold one message and 16 hold two.
    ASSERT_EQ(area->high_message(), length / 8) << "jdx cut at " << length;
    // Number 4 is tried as well, one past the last record of the complete index.
    for (uint32_t n = 1; n <= 4; ++n) {
      const auto m = read_message(*area, n);
      ASSERT_EQ(m.has_value(), n <= length / 8) << "jdx cut at " << length << ", message " << n;
      if (m) expect_message(*area, n);
    }
  }
}

// Messages whose subfields are kept in the window of the .jhr read them again through it after the
// window has moved on: an open message reads what it read when it was opened, and one whose subfields
// the file no longer holds as they were then can't be read (nothing of them stays in the buffers).
TEST(JamArea, AnOpenMessageReadsItsSubfieldsAgainAfterTheWindowMoved) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  constexpr int COUNT = 6;  // 60 KB of subfields each: more than the window holds at once
  area_writer::JamWriter writer;
  ASSERT_TRUE(writer.create(base));
  for (int i = 1; i <= COUNT; ++i) {
    area_writer::JamMessageToWrite m = area_writer::jam_message(echo_message(i));
    // The subfield is filled with the message's own digit, so bytes from another message's block
    // would be noticed. Added after the PATH subfields, it still shows up before the PATH lines.
    m.subfields.push_back({js::SEENBY2D, std::string(60000, static_cast<char>('0' + i))});
    ASSERT_TRUE(writer.append(m));
  }
  ASSERT_TRUE(writer.finish());

  // The reference copies come from an area of their own, closed at the end of the block, so
  // nothing it held can help the reads tested below.
  std::vector<ReadMessage> expected;
  {
    const auto area = open_area(base.c_str(), 0, AREA_JAM);
    ASSERT_TRUE(area);
    for (uint32_t n = 1; n <= COUNT; ++n) {
      auto m = read_message(*area, n);
      ASSERT_TRUE(m) << n;
      EXPECT_NE(m->text.find(std::string(60000, static_cast<char>('0' + n)) + "\r\x01PATH: "), std::string::npos);
      expected.push_back(*m);
    }
  }
  const auto read_held = [](msgapi::OpenMessage& msg, ReadMessage& out) {
    // Both buffers are sized from the open message and filled with '#', so a byte the read doesn't
    // write stands out.
    out.text.assign(msg.text_length(), '#');
    out.control.assign(msg.control_length(), '#');
    return msg.read(out.header.data(), 0, msg.text_length(), reinterpret_cast<unsigned char*>(out.text.data()),
                    msg.control_length(), reinterpret_cast<unsigned char*>(out.control.data()));
  };
  const auto move_the_window = [](msgapi::MessageArea& area) {
    // Message 1 is left out on purpose: reading the five others makes the window leave the
    // subfields of the message held open.
    for (uint32_t n = COUNT; n >= 2; --n) ASSERT_TRUE(read_message(area, n)) << n;
  };

  const auto area = open_area(base.c_str(), 0, AREA_JAM);
  ASSERT_TRUE(area);
  const auto held = area->open_message(msgapi::OPEN_READ, 1);
  ASSERT_TRUE(held);
  // Between opening and reading, so the subfields have to be fetched again.
  move_the_window(*area);
  ReadMessage got;
  EXPECT_EQ(read_held(*held, got), static_cast<int32_t>(expected[0].text.size()));
  EXPECT_EQ(got.text, expected[0].text);
  EXPECT_EQ(got.control, expected[0].control);
  EXPECT_EQ(got.header, expected[0].header);
  move_the_window(*area);
  // This way of getting the text needs the subfields too, so the window is moved once more before
  // it. It has to give the whole view, rebuilt lines included.
  const unsigned char* in_memory = held->text_in_memory();
  ASSERT_NE(in_memory, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in_memory), held->text_length()), expected[0].text);

  // The first subfield of message 1 now claims one byte more: its block no longer ends with a whole
  // subfield, and the lines it gave can't be rebuilt.
  const std::string jdx = read_file(base + ".jdx");
  std::string jhr = read_file(base + ".jhr");
  // Message 1's header offset from the index, then 76 bytes of header and 4 bytes of subfield id
  // give the first length field.
  const uint32_t length_at = u32_at(jdx, 4) + 76 + 4;
  const std::string longer = le32(u32_at(jhr, length_at) + 1);
  // Four bytes replace four, so the file keeps its size and the change shows only in how the
  // subfields divide the block.
  jhr.replace(length_at, 4, longer);
  write_file(base + ".jhr", jhr);
  // Makes the reader drop what it has of message 1, so that the next access sees the changed
  // bytes.
  move_the_window(*area);
  EXPECT_EQ(held->text_in_memory(), nullptr);
  EXPECT_EQ(read_held(*held, got), -1);
  // The buffers held '#' before the call, so the NULs prove that the failed read cleared them.
  EXPECT_EQ(got.control.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(got.text.find_first_not_of('\0'), std::string::npos);
  std::string piece(10, '#');
  EXPECT_EQ(held->read(nullptr, 0, 0, nullptr, 5, reinterpret_cast<unsigned char*>(piece.data())), -1);
  // A failed read clears the 5 bytes that were asked for and leaves the rest of the buffer alone.
  EXPECT_EQ(piece, std::string(5, '\0') + "#####");
}

// ---- the conversions ----

TEST(JamDates, DateTextAndPackedStampByTheRulesOfUtc) {
  // For 951825601 the date word is 20 << 9 | 2 << 5 | 29 = 0x285D and the time word 12 << 11 =
  // 0x6000, the odd second being lost. The text has a two-digit year, so 2106 appears as 06. The
  // last two cases need the date taken as unsigned.
  const struct {
    uint32_t date;
    const char* text;
    uint32_t stamp;  // time word << 16 | date word
  } cases[] = {
      {0, "01 Jan 70  00:00:00", 0},
      {315532799, "31 Dec 79  23:59:59", 0},  // before 1980: no packed date
      {315532800, "01 Jan 80  00:00:00", 0x00000021},
      {951825601, "29 Feb 00  12:00:01", 0x6000285D},
      {1334865063, "19 Apr 12  19:51:03", 0x9E614093},
      {1709251199, "29 Feb 24  23:59:59", 0xBF7D585D},
      {1798106057, "24 Dec 26  09:54:17", 0x4EC85D98},
      {2147483648u, "19 Jan 38  03:14:08", 0x19C47433},
      {4294967295u, "07 Feb 06  06:28:15", 0x3387FC47},
  };
  for (const auto& c : cases) {
    char text[20];
    // The filler proves that the 20th byte, the NUL, is written by the conversion.
    std::memset(text, '#', sizeof text);
    msgapi::jam_date_text(c.date, text);
    EXPECT_EQ(std::string(text, 20), std::string(c.text) + '\0') << c.date;
    EXPECT_EQ(msgapi::jam_packed_stamp(c.date), c.stamp) << c.date;
  }
}

TEST(JamAddress, ReadsZoneNetNodePoint) {
  const struct {
    std::string data;
    // A missing zone or point gives 0, but without a net or node the whole address is zero.
    // Numbers keep their low 16 bits: 70000 - 65536 = 4464. Reading stops at an @ or a NUL.
    uint16_t zone, net, node, point;
  } cases[] = {
      {"2:5020/1.5", 2, 5020, 1, 5},
      {"1:120/7@fidonet", 1, 120, 7, 0},
      {"2:463/68.0", 2, 463, 68, 0},
      {"2:463/68.7@fidonet", 2, 463, 68, 7},
      {"250/101", 0, 250, 101, 0},
      {"70000:1/2", 4464, 1, 2, 0},
      {"2:5020/1.", 2, 5020, 1, 0},
      {"2:5020", 0, 0, 0, 0},
      {"2:/1", 0, 0, 0, 0},
      {"2:5020/", 0, 0, 0, 0},
      {":5020/1", 0, 0, 0, 0},
      {"text", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {std::string("2:5020/1\0.5", 11), 2, 5020, 1, 0},
  };
  for (const auto& c : cases) {
    unsigned char field[8];
    // With this filler, a field that is left unset can't pass for one set to zero.
    std::memset(field, 0xEE, sizeof field);
    // The length goes with the pointer because subfield data has no NUL at its end; the last case
    // has one in the middle, which ends the address early.
    msgapi::jam_address(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(), field);
    EXPECT_EQ(get_u16(field), c.zone) << c.data;
    EXPECT_EQ(get_u16(field + 2), c.net) << c.data;
    EXPECT_EQ(get_u16(field + 4), c.node) << c.data;
    EXPECT_EQ(get_u16(field + 6), c.point) << c.data;
  }
}

TEST(JamAttributes, TheBitsFts0001KnowsMoveToTheirPlaces) {
  // The single-bit cases pin down each place. The mask 0xFFFACE40 is the complement of the twelve
  // bits that are carried over, and all ones must give those twelve and nothing else.
  const struct {
    uint32_t jam;
    uint32_t fts;
  } cases[] = {
      {0, 0},
      {0x01000010, 0x0008},  // TYPEECHO|SENT, as crashmail stores echomail
      {0x00000001, 0x0100},  // LOCAL
      {0x00000002, 0x0020},  // INTRANSIT
      {0x00000004, 0x0001},  // PRIVATE
      {0x00000008, 0x0004},  // READ
      {0x00000020, 0x0080},  // KILLSENT
      {0x00000080, 0x0200},  // HOLD
      {0x00000100, 0x0002},  // CRASH
      {0x00001000, 0x0800},  // FILEREQUEST
      {0x00002000, 0x0010},  // FILEATTACH
      {0x00010000, 0x1000},  // RECEIPTREQ
      {0x00040000, 0x0040},  // ORPHAN
      {0xFFFACE40, 0x0000},  // bits FTS-0001 has no place for
      {0xFFFFFFFF, 0x1BFF},
  };
  // The failing input is printed in hex, to match the table.
  for (const auto& c : cases) EXPECT_EQ(msgapi::jam_message_attributes(c.jam), c.fts) << std::hex << c.jam;
}

}  // namespace
}  // namespace hopra::test
