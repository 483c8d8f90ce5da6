// The words of a line of an area list, shared by the three readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "arealist/area_list.h"

namespace hopra::arealist {

// One word of a line: its text (quotes taken off) and where it begins in the line.
struct Word {
  std::string text;
  size_t start = 0;
  bool quoted = false;
};

struct LineWords {
  std::vector<Word> words;
  const char* error = nullptr;  // what is wrong with the line (a quote not closed)
};

struct WordRules {
  char comment = ';';        // a word that begins with it begins a comment, to the end of the line
  bool escapes = false;      // inside quotes, "\x" is x
};

// The words of `line`, separated by blanks and tabs; a word beginning with '"' runs to the next '"'.
LineWords split_words(std::string_view line, const WordRules& rules);

// Whether `word` is a node address or a piece of one as a list writes it (2:250/100, 250/1, 100,
// .5, 2:250/100.5@fidonet): digits and ":/." with at least one digit, a domain after '@' allowed.
bool is_address_word(std::string_view word);

// `text` with a-z made upper case.
std::string upper(std::string_view text);

// The lines of a text: "\n", "\r\n" or "\r" end a line.
std::vector<std::string_view> split_lines(std::string_view text);

// Notes an error of one line of a list.
struct LineError {
  AreaList& list;
  const std::string& file;
  int line;
  void operator()(std::string text) const { list.errors.push_back({file, line, std::move(text)}); }
};

// Gives each line of `text` that holds a word to `take(words, line, number, fail)`, split by
// `rules`; `fail` notes an error of that line in `list`. A line that can't be split is an error.
template <class Take>
void read_lines(std::string_view text, const std::string& file, const WordRules& rules, AreaList& list, Take&& take) {
  int number = 0;
  for (const std::string_view line : split_lines(text)) {
    ++number;
    const LineWords split = split_words(line, rules);
    const LineError fail{list, file, number};
    if (split.error) {
      fail(split.error);
    } else if (!split.words.empty()) {
      take(split.words, line, number, fail);
    }
  }
}

}  // namespace hopra::arealist
