// The searches of a message text: each form this host can run against a byte-by-byte model, over
// texts of every length around the vectors' widths, the bytes looked for at every offset, each text
// in a buffer of exactly its bytes (a look past them is caught by the address sanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "message/text_search.h"

namespace hopra {
namespace {

size_t model_find(const std::vector<unsigned char>& text, size_t at, size_t end, unsigned char byte, unsigned char stop) {
  while (at != end && text[at] != byte && text[at] != stop) ++at;
  return at;
}

// Each form's find_byte and find_either over [at, end) of `text`, for each `at` of `starts`, against
// the model; `text` is copied into an allocation of exactly its size. `what` names the text in a failure.
template <class What>
void expect_as_model(const std::vector<unsigned char>& text, const std::vector<size_t>& starts, size_t end,
                     unsigned char byte, unsigned char stop, What what) {
  const auto copy = std::make_unique<unsigned char[]>(text.size());
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  const unsigned char* const base = copy.get();
  for (const text_search::Searches* form : text_search::usable_forms()) {
    for (const size_t at : starts) {
      const auto single = static_cast<ptrdiff_t>(model_find(text, at, end, byte, byte));
      const auto either = static_cast<ptrdiff_t>(model_find(text, at, end, byte, stop));
      const ptrdiff_t found_single = form->find_byte(base + at, base + end, byte) - base;
      const ptrdiff_t found_either =
          form->find_either ? form->find_either(base + at, base + end, byte, stop) - base : either;
      if (found_single == single && found_either == either) continue;
      ADD_FAILURE() << form->name << ", " << what() << ", from " << at << " to " << end << ": find_byte "
                    << found_single << " (the model " << single << "), find_either " << found_either
                    << " (the model " << either << ")";
      return;
    }
  }
}

TEST(TextSearchTest, TheFormChosenAtTheStartIsTheProcessorsWidest) {
  EXPECT_EQ(text_search::in_use().find_either, text_search::usable_forms().back()->find_either);
}

// A text of filler with the byte looked for or the stop byte at one offset and the other one after it
// (in the same vector or a later one), every length to beyond four vectors, searched from each of the
// first bytes on (every alignment of a load); and each text without either byte.
TEST(TextSearchTest, EveryOffsetOfEveryLength) {
  for (size_t length = 0; length <= 160; ++length) {
    std::vector<size_t> starts;
    for (size_t start = 0; start <= std::min<size_t>(length, 33); ++start) starts.push_back(start);
    expect_as_model(std::vector<unsigned char>(length, 'x'), starts, length, '*', 0, [] { return "filler alone"; });
    for (size_t first = 0; first < length; ++first) {
      for (const bool stop_first : {false, true}) {
        std::vector<unsigned char> text(length, 'x');
        text[first] = stop_first ? 0 : '*';
        const size_t second = first + 1 + first % 37;
        if (second < length) text[second] = stop_first ? '*' : 0;
        expect_as_model(text, starts, length, '*', 0, [&] {
          return std::string(stop_first ? "the stop byte" : "the byte") + " at " + std::to_string(first);
        });
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The last byte of a text, and the bytes a search of 1 to 31 bytes left after the vectors looks at.
TEST(TextSearchTest, MarksAtTheVeryEnd) {
  for (size_t length : {size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{63}, size_t{64}, size_t{65},
                        size_t{127}, size_t{128}, size_t{129}, size_t{159}, size_t{161}, size_t{300}}) {
    for (size_t back = 1; back <= std::min<size_t>(length, 40); ++back) {
      std::vector<unsigned char> text(length, 'x');
      text[length - back] = 0x01;
      const auto what = [&] { return "length " + std::to_string(length) + ", the byte " + std::to_string(back) + " from the end"; };
      expect_as_model(text, {0, 1, length - back, length - 1}, length, 0x01, '\r', what);
      // The same text cut just before the byte: it isn't found, nothing after the end is looked at.
      expect_as_model(text, {0, length - back}, length - back, 0x01, '\r', what);
    }
  }
}

// Texts of NUL, "*", CR, LF, 0x01, bytes with the high bit (0xAA is "*" with it) and filler, searched
// over random stretches for each pair the route reader asks for.
TEST(TextSearchTest, RandomTextsOfTheBytesTheReaderStopsAt) {
  const unsigned char alphabet[] = {0, '*', '\r', '\n', 0x01, 'x', ' ', 0xAA, 0x8D, 0xFF};
  const std::pair<unsigned char, unsigned char> pairs[] = {{'*', 0}, {'\r', 0}, {0x01, 0x01}, {0xAA, 0xFF}};
  std::mt19937 random(20270102);
  for (int round = 0; round < 3000; ++round) {
    const size_t length = random() % 400;
    const auto rare = random() % 60 + 2;  // one byte in `rare` is not filler
    std::vector<unsigned char> text(length);
    for (unsigned char& byte : text) byte = random() % rare == 0 ? alphabet[random() % sizeof alphabet] : 'x';
    const size_t at = length == 0 ? 0 : random() % (length + 1);
    const size_t end = at + (length == at ? 0 : random() % (length - at + 1));
    const auto& [byte, stop] = pairs[random() % std::size(pairs)];
    expect_as_model(text, {at}, end, byte, stop, [round] { return "round " + std::to_string(round); });
    if (::testing::Test::HasFailure()) return;
  }
}

// A text up to its NUL, searched as the origin scan searches it: from the start, then on from each
// byte found, with a search of the line at each byte found; against the model of its NUL.
TEST(TextSearchTest, TextToNulFindsTheBytesBeforeItsNulInEachForm) {
  std::mt19937 random(20270104);
  const unsigned char alphabet[] = {0, '*', '\r', 'x', 0xAA};
  for (int round = 0; round < 4000; ++round) {
    const size_t length = random() % 300;
    const auto rare = random() % 40 + 2;
    std::vector<unsigned char> text(length);
    for (unsigned char& byte : text) byte = random() % rare == 0 ? alphabet[random() % sizeof alphabet] : 'x';
    size_t nul = 0;
    while (nul < length && text[nul] != 0) ++nul;
    const auto model = [&](size_t from, size_t limit, unsigned char byte) {
      const size_t at = model_find(text, from, std::min(limit, nul), byte, byte);
      return at < std::min(limit, nul) ? static_cast<ptrdiff_t>(at) : -1;
    };
    const auto copy = std::make_unique<unsigned char[]>(length);
    if (length != 0) std::memcpy(copy.get(), text.data(), length);
    const unsigned char* const base = copy.get();
    const auto position = [base](const unsigned char* p) { return p ? p - base : -1; };
    for (const text_search::Searches* form : text_search::usable_forms()) {
      const text_search::UsingForm using_form(*form);
      SCOPED_TRACE(std::string(form->name) + ", round " + std::to_string(round));
      TextToNul body(base, base + length);
      const size_t stars_end = random() % (length + 1);
      for (size_t from = 0;;) {
        const unsigned char* const star = body.find(base + from, base + stars_end, '*');
        ASSERT_EQ(position(star), model(from, stars_end, '*')) << "from " << from;
        if (star == nullptr) {
          EXPECT_EQ(body.end_before(base + stars_end) - base, static_cast<ptrdiff_t>(std::min(nul, stars_end)));
          break;
        }
        // The line after the byte found: from just before it, to at most 50 bytes on.
        const auto at = static_cast<size_t>(star - base) - (star == base ? 0 : 1);
        const size_t line_limit = std::min(length, at + random() % 50);
        const unsigned char* const cr = body.find(base + at, base + line_limit, '\r');
        ASSERT_EQ(position(cr), model(at, line_limit, '\r')) << "the line from " << at;
        if (cr == nullptr) {
          EXPECT_EQ(body.end_before(base + line_limit) - base, static_cast<ptrdiff_t>(std::min(nul, line_limit)));
        }
        from = static_cast<size_t>(star - base) + 1;
      }
      if (body.nul() != nullptr) {
        EXPECT_EQ(body.nul() - base, static_cast<ptrdiff_t>(nul));
      }
      if (form == &text_search::portable) {
        EXPECT_EQ(body.nul() != nullptr, nul < length);
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace hopra
