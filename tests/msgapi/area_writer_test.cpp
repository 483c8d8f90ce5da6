// Tests of the area writers: the bytes they put on disk, field by field at the formats' offsets.
#include <gtest/gtest.h>

#include <string>

#include "area_writer.h"
#include "platform/little_endian.h"
#include "read_back.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(PackStamp, PacksDateWordAndTimeWord) {
  // 19 April 2012, 19:51:02 is stored as 93 40 61 9E.
  const area_writer::PackedStamp s = area_writer::pack_stamp(2012, 4, 19, 19, 51, 2);
  EXPECT_EQ(s.date, 0x4093);
  EXPECT_EQ(s.time, 0x9E61);
  const area_writer::PackedStamp first = area_writer::pack_stamp(1980, 1, 1, 0, 0, 1);
  EXPECT_EQ(first.date, 0x0021);
  EXPECT_EQ(first.time, 0x0000);  // seconds are counted in twos
  const area_writer::PackedStamp last = area_writer::pack_stamp(2107, 12, 31, 23, 59, 59);
  EXPECT_EQ(last.date, 0xFF9F);
  EXPECT_EQ(last.time, 0xBF7D);
}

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
  EXPECT_EQ(area_writer::squish_hash(std::string("All\0ignored", 11)), 0x682Cu);
}

TEST(MsgFileBytes, HeaderFieldsAtTheirOffsets) {
  area_writer::MessageToWrite m = sample_message(5);
  m.from = std::string(40, 'F');  // longer than the field: cut at 36
  const std::string file = area_writer::msg_file_bytes(m);
  const unsigned char* p = bytes_of(file);
  EXPECT_EQ(file.substr(0, 36), std::string(36, 'F'));
  EXPECT_EQ(file.substr(36, 36), m.to + std::string(36 - m.to.size(), '\0'));
  EXPECT_EQ(file.substr(72, 72), m.subject + std::string(72 - m.subject.size(), '\0'));
  EXPECT_EQ(file.substr(144, 20), m.date_text + '\0');
  EXPECT_EQ(get_u16(p + 164), 0);  // times read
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
  EXPECT_EQ(file.substr(190), "\x01MSGID: 2:5020/5 1234abcd\r\x01TID: test 5\r" + m.text);
}

TEST(SquishWriter, BaseHeaderFramesChainAndIndex) {
  ScratchDir scratch;
  const std::string base = scratch / "echo";
  area_writer::SquishWriter writer;
  ASSERT_TRUE(writer.create(base));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(writer.append(sample_message(i), i == 3 ? 10 : 0));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.messages(), 3u);

  const std::string sqd = read_file(base + ".sqd");
  const std::string sqi = read_file(base + ".sqi");
  const unsigned char* d = bytes_of(sqd);
  const unsigned char* x = bytes_of(sqi);
  ASSERT_EQ(sqi.size(), 36u);
  EXPECT_EQ(get_u16(d + 0), 256);
  EXPECT_EQ(get_u32(d + 4), 3u);
  EXPECT_EQ(get_u32(d + 8), 3u);
  EXPECT_EQ(get_u32(d + 20), 4u);  // the next message id
  EXPECT_EQ(sqd.substr(24, 80), std::string(80, '\0'));
  EXPECT_EQ(get_u32(d + 104), 256u);
  EXPECT_EQ(get_u32(d + 108), get_u32(x + 24));
  EXPECT_EQ(get_u32(d + 112), 0u);
  EXPECT_EQ(get_u32(d + 116), 0u);
  EXPECT_EQ(get_u32(d + 120), sqd.size());
  EXPECT_EQ(get_u16(d + 130), 28);

  uint32_t previous = 0;
  uint32_t at = get_u32(d + 104);
  for (int i = 1; i <= 3; ++i) {
    const area_writer::MessageToWrite m = sample_message(i);
    ASSERT_EQ(get_u32(x + (i - 1) * 12), at) << i;           // index: frame offset
    EXPECT_EQ(get_u32(x + (i - 1) * 12 + 4), static_cast<uint32_t>(i));  // message id
    EXPECT_EQ(get_u32(x + (i - 1) * 12 + 8), area_writer::squish_hash(m.to));
    const unsigned char* f = d + at;
    EXPECT_EQ(sqd.substr(at, 4), "\x53\x44\xAE\xAF");
    EXPECT_EQ(get_u32(f + 8), previous);
    const std::string ctrl = "\x01" + m.control[0] + "\x01" + m.control[1];
    const uint32_t msg_length = static_cast<uint32_t>(238 + ctrl.size() + m.text.size());
    EXPECT_EQ(get_u32(f + 16), msg_length);
    EXPECT_EQ(get_u32(f + 12), msg_length + (i == 3 ? 10 : 0));
    EXPECT_EQ(get_u32(f + 20), ctrl.size());
    EXPECT_EQ(get_u16(f + 24), 0);
    const unsigned char* h = f + 28;
    EXPECT_EQ(get_u32(h + 0), m.attributes);
    EXPECT_EQ(sqd.substr(at + 28 + 4, m.from.size() + 1), m.from + '\0');
    EXPECT_EQ(get_i16(h + 148), m.orig.zone);
    EXPECT_EQ(get_i16(h + 154), m.orig.point);
    EXPECT_EQ(get_i16(h + 160), m.dest.node);
    EXPECT_EQ(get_u16(h + 164), m.date_written.date);
    EXPECT_EQ(get_u16(h + 170), m.date_arrived.time);
    EXPECT_EQ(get_u32(h + 214), static_cast<uint32_t>(i));
    EXPECT_EQ(sqd.substr(at + 28 + 218, 20), m.date_text + '\0');
    EXPECT_EQ(sqd.substr(at + 28 + 238, ctrl.size() + m.text.size()), ctrl + m.text);
    previous = at;
    const uint32_t next = get_u32(f + 4);
    if (i < 3) {
      EXPECT_EQ(next, at + 28 + get_u32(f + 12));
    } else {
      EXPECT_EQ(next, 0u);
      EXPECT_EQ(at + 28 + get_u32(f + 12), sqd.size());
    }
    at = next;
  }
}

TEST(SquishWriter, ReportsAFileItCannotCreate) {
  ScratchDir scratch;
  area_writer::SquishWriter writer;
  EXPECT_FALSE(writer.create(scratch / "no/such/dir/echo"));
  EXPECT_NE(writer.error().find("no/such/dir/echo.sqd"), std::string::npos) << writer.error();
  EXPECT_FALSE(writer.append(sample_message(1)));
  EXPECT_FALSE(area_writer::write_msg_file(scratch / "no/such/dir", 1, sample_message(1)));
}

}  // namespace
}  // namespace hopra::test
