// Message fingerprint and header records: the CRC, the four fields of both records, the date choice.
#include <gtest/gtest.h>

#include <array>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/settings.h"
#include "message/fingerprint.h"
#include "msgapi/msg_header.h"
#include "support/settings_fixture.h"

namespace hopra {
namespace {

TEST(Crc, TableAndFolding) {
  EXPECT_EQ(crc_table[0], 0x00000000u);
  EXPECT_EQ(crc_table[1], 0x77073096u);
  EXPECT_EQ(crc_table[255], 0x2D02EF8Du);
  // The standard CRC-32 check value: the complement of crc32_upper of a text without letters.
  EXPECT_EQ(~crc32_upper("123456789"), 0xCBF43926u);
}

TEST(Crc, UpperCase) {
  EXPECT_EQ(crc32_upper(""), 0xFFFFFFFFu);
  EXPECT_EQ(crc32_upper("abc"), 0x5C7CFCB7u);
  EXPECT_EQ(crc32_upper("ABC"), 0x5C7CFCB7u);
  EXPECT_EQ(~crc32_upper("ABC"), 0xA3830348u);
  // Only a to z are folded: the bytes around them and 0x80 to 0xFF are taken as they are.
  EXPECT_NE(crc32_upper("`{"), crc32_upper("@["));
  EXPECT_NE(crc32_upper("\xE4"), crc32_upper("\xC4"));
  EXPECT_EQ(crc32_upper("azAZ"), crc32_upper("AZAZ"));
  // Bounded by the width, and by the NUL within it.
  EXPECT_EQ(crc32_upper("abcdef", 3), crc32_upper("abc"));
  EXPECT_EQ(crc32_upper("ab\0cd", 5), crc32_upper("ab"));
}

// The CRC one byte at a time, a to z taken as A to Z: the rule the fast form must follow.
uint32_t crc_bytewise(const std::string& text, size_t width) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < width && i < text.size() && text[i] != '\0'; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 0x20);
    crc = (crc >> 8) ^ crc_table[(crc ^ byte) & 0xFF];
  }
  return crc;
}

TEST(Crc, EveryByteValueAtEveryPlaceOfAWordFollowsTheRule) {
  // Each byte value in each of the eight places of a word, in texts long enough for whole words and
  // a tail, with a NUL or the width ending some of them early.
  for (unsigned value = 1; value < 256; ++value) {
    for (size_t place = 0; place < 19; ++place) {
      std::string text = "Sergey Ivanov of 250/100";
      text[place] = static_cast<char>(value);
      for (size_t width : {size_t{3}, size_t{8}, size_t{16}, size_t{19}, size_t{36}}) {
        ASSERT_EQ(crc32_upper(text.c_str(), width), crc_bytewise(text, width))
            << "byte " << value << " at " << place << ", width " << width;
      }
    }
  }
  std::srand(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(static_cast<size_t>(std::rand() % 73), '\0');
    for (char& c : text) c = static_cast<char>(std::rand() % 255 + 1);
    if (!text.empty() && round % 3 == 0) text[static_cast<size_t>(std::rand()) % text.size()] = '\0';
    ASSERT_EQ(crc32_upper(text.c_str(), text.size()), crc_bytewise(text, text.size())) << "round " << round;
  }
}

// A header record whose bytes outside the four texts are all 0xA5, so that a read past a field shows.
template <class Header>
Header header_with(const std::string& from, const std::string& to, const std::string& subject,
                   const std::string& date) {
  Header header;
  std::memset(header.bytes, 0xA5, sizeof header.bytes);
  const auto put = [&](size_t offset, size_t width, const std::string& text) {
    std::memset(header.bytes + offset, 0, width);
    std::memcpy(header.bytes + offset, text.data(), std::min(text.size(), width));
  };
  put(Header::layout.from_name, NAME_WIDTH, from);
  put(Header::layout.to_name, NAME_WIDTH, to);
  put(Header::layout.subject, SUBJECT_WIDTH, subject);
  put(Header::layout.date_text, DATE_TEXT_WIDTH, date);
  return header;
}

template <class Header>
class FingerprintTest : public testing::Test {};
using HeaderTypes = testing::Types<_msg_header, _msg_file_header>;
TYPED_TEST_SUITE(FingerprintTest, HeaderTypes);

TYPED_TEST(FingerprintTest, FourFields) {
  const auto fingerprint = [](const std::string& from, const std::string& to, const std::string& subject,
                              const std::string& date) {
    return message_fingerprint(header_with<TypeParam>(from, to, subject, date));
  };
  EXPECT_EQ(fingerprint("abc", "abc", "abc", "abc"), 0x71F3F2DCu);
  EXPECT_EQ(fingerprint("", "", "", ""), 0xFFFFFFFCu);

  const uint32_t one = fingerprint("Joe Sysop", "All", "Re: routes", "01 Jan 93  12:30:45");
  EXPECT_EQ(fingerprint("JOE SYSOP", "all", "RE: ROUTES", "01 JAN 93  12:30:45"), one);
  EXPECT_EQ(fingerprint("All", "Joe Sysop", "Re: routes", "01 Jan 93  12:30:45"), one);  // names swapped
  EXPECT_EQ(one, crc32_upper("Joe Sysop") + crc32_upper("All") + crc32_upper("Re: routes") +
                     crc32_upper("01 Jan 93  12:30:45"));
  EXPECT_NE(fingerprint("Joe Sysop", "All", "Re: routes", "01 Jan 93  12:30:46"), one);
  EXPECT_NE(fingerprint("J\xF6rg", "All", "x", "y"), fingerprint("J\xD6rg", "All", "x", "y"));

  // A field that fills its width is taken whole, and nothing of the field after it.
  const std::string full_name(NAME_WIDTH, 'n');
  const std::string full_subject(SUBJECT_WIDTH, 's');
  const std::string full_date(DATE_TEXT_WIDTH, 'd');
  EXPECT_EQ(fingerprint(full_name, full_name, full_subject, full_date),
            2 * crc32_upper(full_name.c_str()) + crc32_upper(full_subject.c_str()) + crc32_upper(full_date.c_str()));
  EXPECT_EQ(fingerprint(full_name + "more", "x", full_subject + "more", full_date + "more"),
            fingerprint(full_name, "x", full_subject, full_date));
}

TYPED_TEST(FingerprintTest, EachFieldIsReadUpToItsNulWhateverFollowsIt) {
  // Texts of every length up to the field's width, of any bytes, with other bytes after their NUL (the
  // field's words are read whole): the fingerprint is that of the texts alone.
  std::mt19937 random(11);
  const auto some_text = [&](size_t length) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(random() % 255 + 1);
    return text;
  };
  for (size_t round = 0; round < 3000; ++round) {
    const size_t widths[] = {NAME_WIDTH, NAME_WIDTH, SUBJECT_WIDTH, DATE_TEXT_WIDTH};
    std::string texts[4];
    TypeParam header = header_with<TypeParam>("", "", "", "");
    const size_t offsets[] = {TypeParam::layout.from_name, TypeParam::layout.to_name, TypeParam::layout.subject,
                              TypeParam::layout.date_text};
    uint32_t want = 0;
    for (size_t f = 0; f < 4; ++f) {
      const size_t length = (round + 5 * f) % (widths[f] + 1);
      texts[f] = some_text(length);
      const std::string after = some_text(widths[f]);
      std::memcpy(header.bytes + offsets[f], after.data(), widths[f]);
      std::memcpy(header.bytes + offsets[f], texts[f].data(), length);
      if (length < widths[f]) header.bytes[offsets[f] + length] = 0;
      want += crc_bytewise(texts[f], widths[f]);
    }
    ASSERT_EQ(message_fingerprint(header), want) << "round " << round;
  }
}

TEST(HeaderRecords, FieldsLieWhereTheFormatsPutThem) {
  namespace field = msgapi::header_field;
  EXPECT_EQ(_msg_header::layout.from_name, field::FROM);
  EXPECT_EQ(_msg_header::layout.to_name, field::TO);
  EXPECT_EQ(_msg_header::layout.subject, field::SUBJECT);
  EXPECT_EQ(_msg_header::layout.date_written, field::DATE_WRITTEN);
  EXPECT_EQ(_msg_header::layout.date_arrived, field::DATE_ARRIVED);
  EXPECT_EQ(_msg_header::layout.date_text, field::DATE_TEXT);

  _msg_file_header file{};
  std::memcpy(file.bytes + 0, "From", 5);
  std::memcpy(file.bytes + 36, "To", 3);
  std::memcpy(file.bytes + 72, "Subject", 8);
  std::memcpy(file.bytes + 144, "01 Jan 93  12:30:45", 20);
  const unsigned char stamps[] = {0x93, 0x40, 0x61, 0x9E, 0x21, 0x1A, 0x01, 0x02};
  std::memcpy(file.bytes + 176, stamps, sizeof stamps);
  EXPECT_STREQ(file.from_name(), "From");
  EXPECT_STREQ(file.to_name(), "To");
  EXPECT_STREQ(file.subject(), "Subject");
  EXPECT_STREQ(file.date_text(), "01 Jan 93  12:30:45");
  EXPECT_EQ(file.date_written_date(), 0x4093);
  EXPECT_EQ(file.date_written_time(), 0x9E61);
  EXPECT_EQ(file.date_arrived_date(), 0x1A21);
  EXPECT_EQ(file.date_arrived_time(), 0x0201);
}

template <class Header>
class MessageDateTest : public test::DefaultSettings<> {};
TYPED_TEST_SUITE(MessageDateTest, HeaderTypes);

TYPED_TEST(MessageDateTest, TextDateThenDateWrittenThenDateArrived) {
  TypeParam header = header_with<TypeParam>("a", "b", "c", "01 Jan 93  12:30:45");
  const unsigned char written[] = {0x93, 0x40, 0x61, 0x9E};  // 19 April 2012, 19:51:02
  const unsigned char arrived[] = {0x21, 0x1A, 0x01, 0x02};  // 1 January 1993, 00:16:02
  std::memcpy(header.bytes + TypeParam::layout.date_written, written, 4);
  std::memcpy(header.bytes + TypeParam::layout.date_arrived, arrived, 4);

  EXPECT_EQ(message_date(header), 725847362);
  BinaryDate = 1;
  EXPECT_EQ(message_date(header), 1334865062);
  TextDate = 1;
  EXPECT_EQ(message_date(header), 725891445);
  BinaryDate = 0;
  EXPECT_EQ(message_date(header), 725891445);
}

TYPED_TEST(MessageDateTest, PackedDateWithoutItsDateWordGivesTheTextDate) {
  // A date word of 0 is no date, whatever its time word: the text date stands in for it. The other
  // packed date is never taken in its place.
  constexpr int32_t TEXT = 725891445;     // 01 Jan 93  12:30:45
  constexpr int32_t WRITTEN = 1334865062;  // 19 April 2012, 19:51:02
  constexpr int32_t ARRIVED = 725847362;  // 1 January 1993, 00:16:02
  struct Case {
    const char* what;
    std::array<unsigned char, 4> written, arrived;
    int32_t without_w, with_w;
  };
  const Case cases[] = {
      {"both set", {0x93, 0x40, 0x61, 0x9E}, {0x21, 0x1A, 0x01, 0x02}, ARRIVED, WRITTEN},
      {"both 0", {0, 0, 0, 0}, {0, 0, 0, 0}, TEXT, TEXT},
      {"arrived 0", {0x93, 0x40, 0x61, 0x9E}, {0, 0, 0, 0}, TEXT, WRITTEN},
      {"written 0", {0, 0, 0, 0}, {0x21, 0x1A, 0x01, 0x02}, ARRIVED, TEXT},
      {"date words 0, time words set", {0, 0, 0x61, 0x9E}, {0, 0, 0x01, 0x02}, TEXT, TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypeParam header = header_with<TypeParam>("a", "b", "c", "01 Jan 93  12:30:45");
    std::memcpy(header.bytes + TypeParam::layout.date_written, c.written.data(), 4);
    std::memcpy(header.bytes + TypeParam::layout.date_arrived, c.arrived.data(), 4);
    BinaryDate = 0;
    EXPECT_EQ(message_date(header), c.without_w);
    BinaryDate = 1;
    EXPECT_EQ(message_date(header), c.with_w);
  }
}

}  // namespace
}  // namespace hopra
