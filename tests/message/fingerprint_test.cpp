// Message fingerprint and header records: the CRC, the four fields of both records, the date choice.
#include <gtest/gtest.h>

#include <array>

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "base/settings.h"
#include "message/fingerprint.h"
#include "message/fingerprint_clmul.h"
#include "msgapi/msg_header.h"
#include "support/settings_fixture.h"
#include "support/skip.h"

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

// The rule over the bytes of a field: up to its first NUL, never past its width.
uint32_t crc_rule(const unsigned char* field, size_t width) {
  return crc_bytewise(std::string(reinterpret_cast<const char*>(field), width), width);
}

// A page of memory between two that can't be read: a field put at its start or at its end is read
// by a way of computing its CRC that reaches outside it only at the cost of a fault.
class GuardedPage {
 public:
  GuardedPage() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* memory = mmap(nullptr, 3 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    memory_ = static_cast<unsigned char*>(memory);
    if (mprotect(memory_, size_, PROT_NONE) != 0 || mprotect(memory_ + 2 * size_, size_, PROT_NONE) != 0) std::abort();
  }
  ~GuardedPage() { munmap(memory_, 3 * size_); }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  unsigned char* at_start() const { return memory_ + size_; }
  unsigned char* ending_at_end(size_t width) const { return memory_ + 2 * size_ - width; }

 private:
  size_t size_;
  unsigned char* memory_;
};

using FieldCrc = uint32_t (*)(const unsigned char* field, size_t width);

// One way of computing the field CRC against the rule, over every width it takes:
// - the text's NUL at every place of the field (or none), random bytes before it and after it, the
//   field at the start and at the end of a page between two unreadable ones;
// - every byte value, 0 to 255, at every place of fields of the widths the headers have and of those
//   around the edges of the words (8 bytes) and blocks (16) the ways read, in a text of both cases
//   that otherwise fills its field.
void check_against_rule(FieldCrc crc, size_t min_width, size_t max_width) {
  const GuardedPage page;
  std::mt19937 random(5);
  for (size_t width = min_width; width <= max_width; ++width) {
    for (size_t nul = 0; nul <= width; ++nul) {
      for (unsigned char* field : {page.at_start(), page.ending_at_end(width)}) {
        for (size_t i = 0; i < width; ++i) field[i] = static_cast<unsigned char>(i < nul ? random() % 255 + 1 : random());
        if (nul < width) field[nul] = 0;
        ASSERT_EQ(crc(field, width), crc_rule(field, width)) << "width " << width << ", NUL at " << nul;
      }
    }
  }
  std::string letters;
  while (letters.size() < max_width) letters += "Sergey Ivanov of 250/100, zNet ECHO; ";
  for (const size_t width : std::initializer_list<size_t>{1, 7, 8, 9, 15, 16, 17, 20, 31, 32, 33, 36, 47, 48, 63, 64, 65, 72, 79, 80}) {
    if (width < min_width || width > max_width) continue;
    unsigned char* field = page.ending_at_end(width);
    for (size_t place = 0; place < width; ++place) {
      for (unsigned value = 0; value < 256; ++value) {
        std::memcpy(field, letters.data(), width);
        field[place] = static_cast<unsigned char>(value);
        ASSERT_EQ(crc(field, width), crc_rule(field, width)) << "width " << width << ", " << value << " at " << place;
      }
    }
  }
}

TEST(FieldCrc, TableDrivenWayFollowsTheRule) { check_against_rule(detail::table_field_crc, 1, 80); }

// Run wherever the processor has the instructions, whatever way the program takes on it.
TEST(FieldCrc, CarryLessMultiplyFollowsTheRule) {
#if defined(__x86_64__)
  if (!fingerprint_clmul::available()) HOPRA_SKIP_WITHOUT_INSTRUCTIONS() << "the processor has no PCLMULQDQ and AVX";
  check_against_rule(fingerprint_clmul::field_crc, fingerprint_clmul::MIN_WIDTH, fingerprint_clmul::MAX_WIDTH);
#else
  EXPECT_FALSE(fingerprint_clmul::available());
#endif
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
  // field's words are read whole): the fingerprint is that of the texts alone, by every way the
  // processor has.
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
    const unsigned char* fields[4];
    for (size_t f = 0; f < 4; ++f) fields[f] = header.bytes + offsets[f];
    ASSERT_EQ(detail::table_fingerprint(fields[0], fields[1], fields[2], fields[3]), want) << "round " << round;
#if defined(__x86_64__)
    if (fingerprint_clmul::available()) {
      ASSERT_EQ(fingerprint_clmul::fingerprint(fields[0], fields[1], fields[2], fields[3]), want) << "round " << round;
    }
#endif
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
