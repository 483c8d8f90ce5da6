// Tests of the area writers: the bytes they put on disk, field by field at the formats' offsets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "area_writer.h"
#include "platform/little_endian.h"
#include "read_back.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

// The bytes are viewed as unsigned so that the little-endian readers can take them at an offset.
// The pointer borrows the string's storage, so the string must be a named one that outlives it and
// isn't changed meanwhile.
const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(PackStamp, PacksDateWordAndTimeWord) {
  // 19 April 2012, 19:51:02 is stored as 93 40 61 9E.
  const area_writer::PackedStamp s = area_writer::pack_stamp(2012, 4, 19, 19, 51, 2);
  // The date word is (year - 1980) << 9 | month << 5 | day: 32 << 9 is 0x4000, 4 << 5 is 0x80 and
  // 19 is 0x13, together 0x4093. The time word is hour << 11 | minute << 5 | second / 2: 0x9800 +
  // 0x660 + 1 = 0x9E61.
  EXPECT_EQ(s.date, 0x4093);
  EXPECT_EQ(s.time, 0x9E61);
  const area_writer::PackedStamp first = area_writer::pack_stamp(1980, 1, 1, 0, 0, 1);
  EXPECT_EQ(first.date, 0x0021);
  EXPECT_EQ(first.time, 0x0000);  // seconds are counted in twos
  // The last year seven bits can hold is 1980 + 127 = 2107. The odd second 59 is stored as 29, the
  // 0x1D at the end of 0xBF7D.
  const area_writer::PackedStamp last = area_writer::pack_stamp(2107, 12, 31, 23, 59, 59);
  EXPECT_EQ(last.date, 0xFF9F);
  EXPECT_EQ(last.time, 0xBF7D);
}

// The hash shifts left by four bits and adds the next lower-cased character: for "All" 0x61, then
// 0x610 + 0x6C = 0x67C, then 0x67C0 + 0x6C = 0x682C. The two long names push bits into the top
// four, which have to be folded back in.
TEST(SquishHash, FoldsCaseAndHighBits) {
  const struct {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"All", 0x682C},
      {"ALL", 0x682C},
      {"Sysop of the BBS", 0x7EEFF8F3},
      {"Konstantin Kudryavtsev", 0x1FFFFFD6},
  };
  for (const auto& c : cases) EXPECT_EQ(area_writer::squish_hash(c.name), c.hash) << c.name;
  // The explicit length 11 carries the NUL and the seven letters after it into the string. The
  // hash must stop at the NUL and give the value of "All".
  EXPECT_EQ(area_writer::squish_hash(std::string("All\0ignored", 11)), 0x682Cu);
}

TEST(MsgFileBytes, HeaderFieldsAtTheirOffsets) {
  area_writer::MessageToWrite m = sample_message(5);
  m.from = std::string(40, 'F');  // longer than the field: cut at 36
  const std::string file = area_writer::msg_file_bytes(m);
  const unsigned char* p = bytes_of(file);
  // A name that fills its field has no NUL after it, so a reader has to stop at 36 bytes by
  // itself.
  EXPECT_EQ(file.substr(0, 36), std::string(36, 'F'));
  // Shorter strings are padded with NULs up to the field's end. The subtraction needs names that
  // fit their fields, since a longer one would wrap the unsigned difference.
  EXPECT_EQ(file.substr(36, 36), m.to + std::string(36 - m.to.size(), '\0'));
  EXPECT_EQ(file.substr(72, 72), m.subject + std::string(72 - m.subject.size(), '\0'));
  // The field is 20 bytes, so this holds for a date text of exactly 19 characters and its NUL.
  EXPECT_EQ(file.substr(144, 20), m.date_text + '\0');
  EXPECT_EQ(get_u16(p + 164), 0);  // times read
  // The destination node comes before the origin node here, while the nets at 172 and 174 come
  // origin first. The four values differ, so a swapped pair is caught.
  EXPECT_EQ(get_u16(p + 166), 205);
  EXPECT_EQ(get_u16(p + 168), 105);
  EXPECT_EQ(get_u16(p + 170), 0);  // cost
  EXPECT_EQ(get_u16(p + 172), 5025);
  EXPECT_EQ(get_u16(p + 174), 250);
  EXPECT_EQ(get_u16(p + 176), m.date_written.date);
  EXPECT_EQ(get_u16(p + 178), m.date_written.time);
  EXPECT_EQ(get_u16(p + 180), m.date_arrived.date);
  EXPECT_EQ(get_u16(p + 182), m.date_arrived.time);
  EXPECT_EQ(get_u16(p + 184), 0);
  EXPECT_EQ(get_u16(p + 186), 0x0105);  // low 16 bits of the attributes
  EXPECT_EQ(get_u16(p + 188), 0);
  // In this format each control line is 0x01, the line and a CR, placed straight before the text.
  // Comparing up to the end of the file also shows that nothing follows the text.
  EXPECT_EQ(file.substr(190), "\x01MSGID: 2:5020/5 1234abcd\r\x01TID: test 5\r" + m.text);
}

TEST(SquishWriter, BaseHeaderFramesChainAndIndex) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  area_writer::SquishWriter writer;
  ASSERT_TRUE(writer.create(base));
  // The third frame gets 10 bytes more than its message needs. That makes its frame length differ
  // from its message length, so the checks below can tell the two fields apart.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(writer.append(sample_message(i), i == 3 ? 10 : 0));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.messages(), 3u);

  const std::string sqd = read_file(base + ".sqd");
  const std::string sqi = read_file(base + ".sqi");
  const unsigned char* d = bytes_of(sqd);
  const unsigned char* x = bytes_of(sqi);
  // Three index records of 12 bytes each. The test stops here on another size, because the reads
  // below go as far as byte 35.
  ASSERT_EQ(sqi.size(), 36u);
  EXPECT_EQ(get_u16(d + 0), 256);
  EXPECT_EQ(get_u32(d + 4), 3u);
  EXPECT_EQ(get_u32(d + 8), 3u);
  EXPECT_EQ(get_u32(d + 20), 4u);  // the next message id
  EXPECT_EQ(sqd.substr(24, 80), std::string(80, '\0'));
  // The first frame begins right after the 256-byte base header, and the last frame's offset must
  // agree with the third index record, at 24.
  EXPECT_EQ(get_u32(d + 104), 256u);
  EXPECT_EQ(get_u32(d + 108), get_u32(x + 24));
  // Both ends of the chain of free frames are 0, as no message was deleted.
  EXPECT_EQ(get_u32(d + 112), 0u);
  EXPECT_EQ(get_u32(d + 116), 0u);
  EXPECT_EQ(get_u32(d + 120), sqd.size());
  // The size of a frame header; message headers are looked for this far into their frames below.
  EXPECT_EQ(get_u16(d + 130), 28);

  uint32_t previous = 0;
  // The walk follows the frames' own next links from the first frame and compares each stop with
  // the index, so the chain and the index are checked against each other. `previous` starts at 0,
  // the back link of the first frame.
  uint32_t at = get_u32(d + 104);
  for (int i = 1; i <= 3; ++i) {
    const area_writer::MessageToWrite m = sample_message(i);
    ASSERT_EQ(get_u32(x + (i - 1) * 12), at) << i;           // index: frame offset
    EXPECT_EQ(get_u32(x + (i - 1) * 12 + 4), static_cast<uint32_t>(i));  // message id
    EXPECT_EQ(get_u32(x + (i - 1) * 12 + 8), area_writer::squish_hash(m.to));
    const unsigned char* f = d + at;
    // The frame's signature as its bytes lie on disk, low byte first.
    EXPECT_EQ(sqd.substr(at, 4), "\x53\x44\xAE\xAF");
    EXPECT_EQ(get_u32(f + 8), previous);
    // Here a control line is 0x01 and the line without a CR, unlike in the .msg file.
    const std::string ctrl = "\x01" + m.control[0] + "\x01" + m.control[1];
    // The message length counts the 238-byte message header, the control lines and the text, but
    // not the 28-byte frame header.
    const uint32_t msg_length = static_cast<uint32_t>(238 + ctrl.size() + m.text.size());
    EXPECT_EQ(get_u32(f + 16), msg_length);
    EXPECT_EQ(get_u32(f + 12), msg_length + (i == 3 ? 10 : 0));
    EXPECT_EQ(get_u32(f + 20), ctrl.size());
    EXPECT_EQ(get_u16(f + 24), 0);
    const unsigned char* h = f + 28;
    EXPECT_EQ(get_u32(h + 0), m.attributes);
    EXPECT_EQ(sqd.substr(at + 28 + 4, m.from.size() + 1), m.from + '\0');
    // An address is four signed 16-bit numbers in the order zone, net, node, point. The origin's
    // start at 148 and the destination's at 156, which puts the destination's node at 160.
    EXPECT_EQ(get_i16(h + 148), m.orig.zone);
    EXPECT_EQ(get_i16(h + 154), m.orig.point);
    EXPECT_EQ(get_i16(h + 160), m.dest.node);
    // The two stamps follow each other, date word before time word: written at 164 and 166,
    // arrived at 168 and 170.
    EXPECT_EQ(get_u16(h + 164), m.date_written.date);
    EXPECT_EQ(get_u16(h + 170), m.date_arrived.time);
    EXPECT_EQ(get_u32(h + 214), static_cast<uint32_t>(i));
    EXPECT_EQ(sqd.substr(at + 28 + 218, 20), m.date_text + '\0');
    EXPECT_EQ(sqd.substr(at + 28 + 238, ctrl.size() + m.text.size()), ctrl + m.text);
    // This frame's offset is kept before `at` moves on, since the next frame's back link must
    // equal it.
    previous = at;
    const uint32_t next = get_u32(f + 4);
    if (i < 3) {
      EXPECT_EQ(next, at + 28 + get_u32(f + 12));
    } else {
      EXPECT_EQ(next, 0u);
      // The last frame has no successor to measure against, so its end is compared with the
      // file's. This holds only if the 10 extra bytes were really written.
      EXPECT_EQ(at + 28 + get_u32(f + 12), sqd.size());
    }
    at = next;
  }
}

TEST(SquishWriter, ReportsAFileItCannotCreate) {
  ScratchDir scratch;
  area_writer::SquishWriter writer;
  EXPECT_FALSE(writer.create(scratch / "no/such/dir/echo"));
  // The error names the file with its extension, so a user can see which of the base's files
  // failed. A writer whose create failed must also refuse messages instead of writing nowhere.
  EXPECT_NE(writer.error().find("no/such/dir/echo.sqd"), std::string::npos) << writer.error();
  EXPECT_FALSE(writer.append(sample_message(1)));
  EXPECT_FALSE(area_writer::write_msg_file(scratch / "no/such/dir", 1, sample_message(1)));
}

TEST(JamCrc, TheReflectedCrcOfTheLowerCasedTextNotInverted) {
  // Without input the CRC stays at its starting value, all ones, and isn't inverted at the end.
  EXPECT_EQ(area_writer::jam_crc(""), 0xFFFFFFFFu);
  EXPECT_EQ(area_writer::jam_crc("All"), 0xC4E78E22u);
  EXPECT_EQ(area_writer::jam_crc("ALL"), 0xC4E78E22u);
  EXPECT_EQ(area_writer::jam_crc("all"), ~0x3B1871DDu);  // the complement of the usual CRC-32 of "all"
  EXPECT_EQ(area_writer::jam_crc("\xC0"), area_writer::jam_crc("\xC0"));
  EXPECT_NE(area_writer::jam_crc("\xC0"), area_writer::jam_crc("\xE0"));  // only A-Z are folded
}

TEST(JamDate, CalendarFieldsCountedAsUtc) {
  EXPECT_EQ(area_writer::jam_date(1970, 1, 1, 0, 0, 0), 0u);
  // The fields are taken as they stand, with no time zone applied. The other cases are the epoch,
  // a leap day's last second, and the last second that 32 unsigned bits can count.
  EXPECT_EQ(area_writer::jam_date(2012, 4, 19, 19, 51, 3), 1334865063u);
  EXPECT_EQ(area_writer::jam_date(2024, 2, 29, 23, 59, 59), 1709251199u);
  EXPECT_EQ(area_writer::jam_date(2106, 2, 7, 6, 28, 15), 4294967295u);
}

TEST(JamMessage, StoresAMessageAsATosserDoes) {
  area_writer::MessageToWrite m;
  m.from = "Ann";
  m.to = "All";
  m.subject = "Hi";
  m.date_text = "19 Apr 12  19:51:03";
  // This date differs from date_text on purpose: the result shows which of the two was used.
  m.date_written = area_writer::pack_stamp(2000, 1, 1, 0, 0, 0);
  m.date_arrived = area_writer::pack_stamp(2012, 4, 19, 20, 0, 0);
  m.orig = {2, 250, 5, 3};
  // An all-zero destination gives no DADDRESS subfield, so none is in the expected list.
  m.dest = {0, 0, 0, 0};
  // The bits move: 0x0100 becomes 0x01, 0x0008 becomes 0x10 and 0x0001 becomes 0x04, together
  // 0x15.
  m.attributes = 0x0109;  // Local, Sent, Private
  // The two blanks after the first colon must both be dropped. TZUTC goes into the general kludge
  // subfield with its name, while the first three have ids of their own and lose theirs.
  m.control = {"MSGID:  2:250/5.3 1", "REPLY: 2:250/6 2", "PID: Ed 1", "TZUTC: 0200"};
  // The literal is split after \x01 because the C of CHRS is a hex digit and would be read as part
  // of the escape. Bytes after the NUL must not reach the text or the subfields.
  m.text = "Hello\r\x01" "CHRS: CP866 2\r * Origin: X (2:250/5.3)\rSEEN-BY: 250/5\rSEEN-BY: 250/6\r"
           "\x01PATH: 250/5\r\x01PATH: 250/6\r" + std::string(1, '\0') + "after the NUL";
  const area_writer::JamMessageToWrite j = area_writer::jam_message(m);
  EXPECT_EQ(j.attributes, 0x00000015u);  // LOCAL, SENT, PRIVATE
  EXPECT_EQ(j.date_written, 1334865063u);   // from the text, to the second
  EXPECT_EQ(j.date_processed, 1334865600u);
  EXPECT_EQ(j.date_received, 0u);
  EXPECT_EQ(j.text, "Hello\r * Origin: X (2:250/5.3)\r");
  // The names and the origin, the kludges of control and then of the text, SEEN-BY, PATH.
  const std::vector<std::pair<uint16_t, std::string>> expected = {
      {2, "Ann"},           {3, "All"},           {6, "Hi"},          {0, "2:250/5.3"}, {4, "2:250/5.3 1"},
      {5, "2:250/6 2"},     {7, "Ed 1"},          {2000, "TZUTC: 0200"}, {2000, "CHRS: CP866 2"},
      {2001, "250/5"},      {2001, "250/6"},      {2002, "250/5"},    {2002, "250/6"}};
  std::vector<std::pair<uint16_t, std::string>> got;
  for (const area_writer::JamSubfield& f : j.subfields) got.emplace_back(f.id, f.data);
  // Comparing the whole list checks the order as well, and that no subfield is extra or missing.
  EXPECT_EQ(got, expected);

  // A date text that isn't one: the packed date written; a destination: DADDRESS.
  m.date_text = "19 Apr 12 19:51";
  m.dest = {1, 2, 3, 0};
  const area_writer::JamMessageToWrite k = area_writer::jam_message(m);
  // Without seconds the text isn't accepted, and the packed date of 1 January 2000 is taken
  // instead.
  EXPECT_EQ(k.date_written, 946684800u);
  // Index 4 comes after the three names and the origin address. A point of 0 is left out of the
  // address text.
  EXPECT_EQ(k.subfields[4].id, 1);
  EXPECT_EQ(k.subfields[4].data, "1:2/3");
  m.date_text = "19 Apr 12 19:51:03";  // one blank before the time
  EXPECT_EQ(area_writer::jam_message(m).date_written, 1334865063u);
}

TEST(JamWriter, BaseHeaderMessageHeadersSubfieldsTextsAndIndex) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  area_writer::JamWriter writer;
  // Numbering starts at 7, and the creation time is passed in so that the header's bytes don't
  // depend on the clock.
  ASSERT_TRUE(writer.create(base, area_writer::JamWriter::Extension::lower, 7, 1700000000));
  area_writer::JamMessageToWrite first;
  first.attributes = 0x01000010;
  first.date_written = 1334865063;
  first.date_received = 5;
  first.date_processed = 1334865600;
  first.reply_to = 3;
  first.reply_1st = 4;
  first.subfields = {{3, "All"}, {4, "2:250/5 1"}, {2002, "250/5"}};
  first.text = "Hello\r";
  ASSERT_TRUE(writer.append(first));
  // The hole uses up number 8 and gets an index record, but no header.
  ASSERT_TRUE(writer.append_hole());
  area_writer::JamMessageToWrite second;
  // The deleted bit: the message is written in full but isn't counted among the active ones.
  second.attributes = 0x80000000;
  second.text = "Bye\r";
  ASSERT_TRUE(writer.append(second));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.messages(), 3u);
  EXPECT_EQ(read_file(base + ".jlr"), "");

  const std::string jhr = read_file(base + ".jhr");
  const std::string jdt = read_file(base + ".jdt");
  const std::string jdx = read_file(base + ".jdx");
  const unsigned char* h = bytes_of(jhr);
  EXPECT_EQ(jhr.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(get_u32(h + 4), 1700000000u);
  EXPECT_EQ(get_u32(h + 8), 3u);   // modification counter
  EXPECT_EQ(get_u32(h + 12), 1u);  // messages not deleted
  EXPECT_EQ(get_u32(h + 16), 0xFFFFFFFFu);
  EXPECT_EQ(get_u32(h + 20), 7u);
  EXPECT_EQ(jhr.substr(24, 1000), std::string(1000, '\0'));

  // A subfield is a 16-bit id, a 16-bit high id, a 32-bit data length and the data: 11 + 17 + 13 =
  // 41 bytes here. The address literals stand apart from the escapes, or the digit 2 would be read
  // as part of the octal \0.
  const std::string subfields = std::string("\x03\0\0\0\x03\0\0\0All", 11) +
                                std::string("\x04\0\0\0\x09\0\0\0" "2:250/5 1", 17) +
                                std::string("\xD2\x07\0\0\x05\0\0\0" "250/5", 13);
  ASSERT_EQ(jhr.size(), 1024u + 76 + subfields.size() + 76);
  const unsigned char* m = h + 1024;
  EXPECT_EQ(jhr.substr(1024, 4), std::string("JAM\0", 4));
  EXPECT_EQ(get_u16(m + 4), 1);
  EXPECT_EQ(get_u16(m + 6), 0);
  EXPECT_EQ(get_u32(m + 8), subfields.size());
  EXPECT_EQ(get_u32(m + 12), 0u);
  // This CRC is made from the MSGID subfield. Without such a subfield the field is all ones, as in
  // the second header.
  EXPECT_EQ(get_u32(m + 16), area_writer::jam_crc("2:250/5 1"));
  EXPECT_EQ(get_u32(m + 20), 0xFFFFFFFFu);  // no REPLY
  EXPECT_EQ(get_u32(m + 24), 3u);
  EXPECT_EQ(get_u32(m + 28), 4u);
  EXPECT_EQ(get_u32(m + 32), 0u);
  EXPECT_EQ(get_u32(m + 36), 1334865063u);
  EXPECT_EQ(get_u32(m + 40), 5u);
  EXPECT_EQ(get_u32(m + 44), 1334865600u);
  EXPECT_EQ(get_u32(m + 48), 7u);
  EXPECT_EQ(get_u32(m + 52), 0x01000010u);
  EXPECT_EQ(get_u32(m + 56), 0u);
  EXPECT_EQ(get_u32(m + 60), 0u);
  EXPECT_EQ(get_u32(m + 64), 6u);
  EXPECT_EQ(get_u32(m + 68), 0xFFFFFFFFu);
  EXPECT_EQ(get_u32(m + 72), 0u);
  EXPECT_EQ(jhr.substr(1024 + 76, subfields.size()), subfields);
  // 1024 + 76 + 41 = 1141: headers follow each other without padding.
  const size_t second_at = 1024 + 76 + subfields.size();
  EXPECT_EQ(get_u32(h + second_at + 8), 0u);
  EXPECT_EQ(get_u32(h + second_at + 16), 0xFFFFFFFFu);
  EXPECT_EQ(get_u32(h + second_at + 48), 9u);
  EXPECT_EQ(get_u32(h + second_at + 52), 0x80000000u);
  // The second text begins where the six bytes of "Hello\r" end; the texts have no separator or
  // NUL between them.
  EXPECT_EQ(get_u32(h + second_at + 60), 6u);
  EXPECT_EQ(get_u32(h + second_at + 64), 4u);

  EXPECT_EQ(jdt, "Hello\rBye\r");
  const unsigned char* x = bytes_of(jdx);
  ASSERT_EQ(jdx.size(), 24u);
  // An index record is the CRC of the recipient's name and the header's offset. The second message
  // has no recipient, and the CRC of an empty name is all ones too, so only the offset tells its
  // record from the hole's.
  EXPECT_EQ(get_u32(x + 0), area_writer::jam_crc("All"));
  EXPECT_EQ(get_u32(x + 4), 1024u);
  EXPECT_EQ(get_u32(x + 8), 0xFFFFFFFFu);
  EXPECT_EQ(get_u32(x + 12), 0xFFFFFFFFu);
  EXPECT_EQ(get_u32(x + 16), area_writer::jam_crc(""));
  EXPECT_EQ(get_u32(x + 20), second_at);
}

TEST(JamWriter, ReportsAFileItCannotCreate) {
  ScratchDir scratch;
  area_writer::JamWriter writer;
  EXPECT_FALSE(writer.create(scratch / "no/such/dir/echo"));
  EXPECT_NE(writer.error().find("no/such/dir/echo.jhr"), std::string::npos) << writer.error();
  // After a failed create every later call must fail, finish included.
  EXPECT_FALSE(writer.append(sample_message(1)));
  EXPECT_FALSE(writer.append_hole());
  EXPECT_FALSE(writer.finish());
}

}  // namespace
}  // namespace hopra::test
