// The words of a line of an area list (see list_words.h).
#include "arealist/list_words.h"

namespace hopra::arealist {

LineWords split_words(std::string_view line, const WordRules& rules) {
  LineWords result;
  size_t at = 0;
  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // The sign counts only where a word begins: with ';' as the sign, "a;b" is one word, while "a
    // ;b" gives just "a".
    if (at >= line.size() || line[at] == rules.comment) return result;
    Word word;
    word.start = at;
    if (line[at] == '"') {
      word.quoted = true;
      ++at;
      for (;;) {
        if (at >= line.size()) {
          result.error = "a quote is not closed";
          return result;
        }
        const char c = line[at++];
        if (c == '"') break;
        // Without escapes a backslash is plain text, so "C:\MAIL\" ends at its last quote; with
        // them, \" puts a quote into the word.
        if (c == '\\' && rules.escapes && at < line.size()) {
          word.text += line[at++];
          continue;
        }
        word.text += c;
      }
      // A quoted word ends at its closing quote; text right after it is a word of its own.
    } else {
      while (at < line.size() && line[at] != ' ' && line[at] != '\t') word.text += line[at++];
    }
    // An empty pair of quotes still gives a word, so a caller can meet empty text.
    result.words.push_back(std::move(word));
  }
}

bool is_address_word(std::string_view word) {
  const size_t at_sign = word.find('@');
  // Without '@' the position is npos, and substr takes the whole word.
  const std::string_view address = word.substr(0, at_sign);
  if (at_sign != std::string_view::npos && at_sign + 1 == word.size()) return false;
  bool digit = false;
  for (const char c : address) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != ':' && c != '/' && c != '.') {
      return false;
    }
  }
  return digit;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// The views point into the caller's text, which must outlive them. Empty lines are kept, so index
// + 1 is the line number.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Taken as two ends, "\r\n" would add an empty line and shift the later numbers.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // "a\nb" gives two lines, "a\n" only one.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace hopra::arealist
