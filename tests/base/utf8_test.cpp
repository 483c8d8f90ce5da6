// Unit tests of the valid UTF-8 sequences: each length, and each way a sequence is not one, at the
// edges of the ranges; and a character appended as UTF-8 from UTF-8 or Latin-1.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace hopra {
namespace {

TEST(Utf8SequenceLength, ValidSequencesAndEachWayOfNotBeingOne) {
  struct Case {
    std::string_view text;
    size_t length;
  };
  const Case cases[] = {
      {"A", 0},                     // ASCII is no sequence of its own
      {"\x7F", 0},
      {"\x80", 0},                  // a continuation byte can't lead
      {"\xC1\xBF", 0},              // overlong form of U+007F
      {"\xC2\x80", 2},              // U+0080
      {"\xDF\xBF", 2},              // U+07FF
      {"\xC3", 0},                  // cut short by the end of the text
      {"\xC3\x41", 0},              // a byte that doesn't continue it
      {"\xC3\xC3", 0},
      {"\xE0\x9F\xBF", 0},          // overlong form of U+07FF
      {"\xE0\xA0\x80", 3},          // U+0800
      {"\xE2\x82\xAC", 3},          // U+20AC
      {"\xED\x9F\xBF", 3},          // U+D7FF
      {"\xED\xA0\x80", 0},          // U+D800, a surrogate
      {"\xED\xBF\xBF", 0},          // U+DFFF
      {"\xEE\x80\x80", 3},          // U+E000
      {"\xEF\xBF\xBF", 3},          // U+FFFF
      {"\xE2\x82", 0},
      {"\xE2\x82\x41", 0},
      {"\xF0\x8F\xBF\xBF", 0},      // overlong form of U+FFFF
      {"\xF0\x90\x80\x80", 4},      // U+10000
      {"\xF4\x8F\xBF\xBF", 4},      // U+10FFFF
      {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xF0\x9F\x93", 0},
      {"\xF0\x9F\x93\x7F", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_sequence_length(c.text, 0), c.length) << testing::PrintToString(std::string(c.text));
  }
  // A sequence within a text, and one that the text's end cuts short after it.
  EXPECT_EQ(utf8_sequence_length("gr\xC3\xBC\xC3", 2), 2u);
  EXPECT_EQ(utf8_sequence_length("gr\xC3\xBC\xC3", 4), 0u);
}

TEST(AppendAsUtf8, ValidUtf8AsItIsAnyOtherByteAsLatin1) {
  struct Case {
    std::string_view text;
    std::string_view appended;
    size_t taken;
  };
  const Case cases[] = {
      {"A", "A", 1},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9", 2},  // valid UTF-8 as it is
      {"\xF0\x9F\x93\xAE", "\xF0\x9F\x93\xAE", 4},
      {"\xE9t\xE9", "\xC3\xA9", 1},          // Latin-1
      {"\xE2\x82", "\xC3\xA2", 1},           // a sequence cut short: its first byte as Latin-1
      {"\xED\xA0\x80", "\xC3\xAD", 1},       // a surrogate is no UTF-8
      {"\x80", "\xC2\x80", 1},
      {"\xFF", "\xC3\xBF", 1},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    EXPECT_EQ(append_as_utf8(out, c.text, 0), c.taken) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(out, "<" + std::string(c.appended)) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace hopra
