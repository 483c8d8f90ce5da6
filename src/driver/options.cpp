// The option table of both programs and the parser that applies it (see options.h).
#include "driver/options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "base/console.h"
#include "base/settings.h"

namespace hopra {

const _arg_def ArgTable[ARG_TABLE_SIZE] = {
    {arg_word('a', ARG_STR), &Address, "Address of reporting node."},
    {arg_word('d', ARG_FLAG), &Detailed, "Detailed report."},
    {arg_word('c', ARG_STR), &ConfigFile, "Configuration file."},
    // KeepWeeks counts weeks back from now: a negative or wrapped number would purge everything.
    {arg_word('k', ARG_NUM), &KeepWeeks, "Number of weeks to keep path data.", NumberRange{0, INT16_MAX}},
    {arg_word('p', ARG_STR), &ReportFile, "File to send path information."},
    {arg_word('q', ARG_FLAG), &Quiet, "Don't show copyright information."},
    {arg_word('s', ARG_FLAG), &ShowNotice, "Show shareware notice."},
    {arg_word('t', ARG_FLAG), &TextDate, "Use text date as the date of the message."},
    {arg_word('v', ARG_FLAG), &Verbose, "Give details on processing."},
    {arg_word('w', ARG_FLAG), &BinaryDate, "Use the binary date a message was written."},
    {arg_word('?', ARG_FLAG), &MoreHelp, "More detailed help."},
};

static_assert(arg_word('a', ARG_STR) == 0x01E1 && arg_word('d', ARG_FLAG) == 0x00E4 &&
              arg_word('k', ARG_NUM) == 0x006B && arg_word('?', ARG_FLAG) == 0x00BF);

namespace {

// Upper case of a-z only, whatever the locale.
constexpr char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Where read_typed_number stops counting a number as typed: far beyond every range of a table, and
// far from overflowing while digits are added.
constexpr uint64_t TYPED_MAX = uint64_t{1} << 40;

// Where the rest of an argument ends.
const char* end_of(const char* position) {
  while (*position != '\0') ++position;
  return position;
}

// An argument that begins with "/" and holds another "/" is an absolute path on this host.
bool is_absolute_path(const char* argument) {
  if (argument[0] != '/') return false;
  for (const char* c = argument + 1; *c != '\0'; ++c)
    if (*c == '/') return true;
  return false;
}

// The setting (or function) of an entry when it holds one of type T; null otherwise.
template <class T>
T target_of(const _arg_def& entry) {
  const T* held = std::get_if<T>(&entry.value);
  return held != nullptr ? *held : nullptr;
}

}  // namespace

TypedNumber read_typed_number(const char*& position) {
  const char* p = position;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  uint16_t value = 0;  // wraps modulo 65536
  uint64_t typed = 0;  // held at TYPED_MAX
  auto accumulate = [&value, &typed](unsigned base, unsigned digit) {
    value = static_cast<uint16_t>(value * base + digit);
    typed = std::min(typed * base + digit, TYPED_MAX);
  };
  if (*p == '0') {
    ++p;
    if (*p == 'x' || *p == 'X') {
      ++p;
      for (;; ++p) {
        if (*p >= '0' && *p <= '9')
          accumulate(16, static_cast<unsigned>(*p - '0'));
        else if (*p >= 'a' && *p <= 'f')
          accumulate(16, static_cast<unsigned>(*p - 'a' + 10));
        else if (*p >= 'A' && *p <= 'F')
          accumulate(16, static_cast<unsigned>(*p - 'A' + 10));
        else
          break;
      }
    } else {
      for (; *p >= '0' && *p <= '7'; ++p) accumulate(8, static_cast<unsigned>(*p - '0'));
    }
  } else {
    for (; *p >= '0' && *p <= '9'; ++p) accumulate(10, static_cast<unsigned>(*p - '0'));
  }
  position = p;
  if (negative) value = static_cast<uint16_t>(0u - value);
  const auto magnitude = static_cast<int64_t>(typed);
  return {static_cast<int16_t>(value), negative ? -magnitude : magnitude};
}

int16_t read_option_number(const char*& position) { return read_typed_number(position).value; }

const _arg_def* find_arg(char character, std::span<const _arg_def> table) {
  if (static_cast<unsigned char>(character) > 0x7F) return nullptr;
  const char wanted = upper_ascii(character);
  for (const _arg_def& entry : table)
    if (upper_ascii(arg_letter(entry.letter_type)) == wanted) return &entry;
  return nullptr;
}

const char* set_arg(const _arg_def& entry, const char* position) {
  const char* rest = position + 1;  // past the letter
  switch (arg_type(entry.letter_type)) {
    case ARG_NUM:
      if (int16_t* number = target_of<int16_t*>(entry)) {
        if (*rest == '\0') return nullptr;  // no number after the letter
        const TypedNumber read = read_typed_number(rest);
        if (entry.range && (read.typed < entry.range->low || read.typed > entry.range->high)) return nullptr;
        *number = read.value;
        return rest;
      }
      break;
    case ARG_FLAG:
      if (int16_t* flag = target_of<int16_t*>(entry)) {
        *flag = *flag == 1 ? 0 : 1;
        return rest;
      }
      break;
    case ARG_CHAR:
      if (int16_t* character = target_of<int16_t*>(entry)) {
        *character = static_cast<signed char>(*rest);
        return *rest == '\0' ? rest : rest + 1;
      }
      break;
    case ARG_STR:
      if (const char** text = target_of<const char**>(entry)) {
        if (*rest == '\0') return nullptr;  // no text after the letter
        *text = rest;
        return end_of(rest);
      }
      break;
    case ARG_FUNC:
      if (ArgFunc function = target_of<ArgFunc>(entry)) {
        function(rest);
        return end_of(rest);
      }
      break;
    default:
      break;
  }
  to_stderr("INTERNAL ERROR: BAD ARGUMENT TYPE\n");
  return position;
}

void list_args(std::span<const _arg_def> table) {
  for (const _arg_def& entry : table) {
    const int letter = arg_letter(entry.letter_type);
    const int16_t* number = target_of<int16_t*>(entry);
    const char* const* text = target_of<const char**>(entry);
    switch (arg_type(entry.letter_type)) {
      case ARG_NUM:
        if (!number) break;
        to_stderr("-%c<num> %-40s (value is ", letter, entry.description);
        to_stderr("%-5d)\n", *number);
        break;
      case ARG_FLAG:
        if (!number) break;
        to_stderr("-%c      %-40s (value is ", letter, entry.description);
        to_stderr("%-5s)\n", *number != 0 ? "TRUE" : "FALSE");
        break;
      case ARG_CHAR:
        if (!number) break;
        to_stderr("-%c<c>   %-40s (value is ", letter, entry.description);
        to_stderr("%-5c)\n", *number);
        break;
      case ARG_STR:
        if (!text) break;
        to_stderr("-%c<str> %-40s (value is ", letter, entry.description);
        to_stderr("<%s>)\n", *text != nullptr ? *text : "(null)");
        break;
      case ARG_FUNC:
        to_stderr("-%c<str> %-40s\n", letter, entry.description);
        break;
      default:
        break;
    }
  }
}

int get_args(int argc, char** argv, std::span<const _arg_def> table, void (*on_error)()) {
  int count = 1;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if ((argument[0] != '-' && argument[0] != '/') || is_absolute_path(argument)) {
      argv[count++] = argv[i];
      continue;
    }
    auto illegal = [&](char letter) {
      to_stderr("Illegal argument <%c>.   Legal arguments are:\n\n", letter);
      list_args(table);
      on_error();
    };
    const char* position = argument + 1;
    while (*position != '\0') {
      if (const _arg_def* entry = find_arg(*position, table)) {
        const char* next = set_arg(*entry, position);
        if (next == nullptr) {  // a missing or illegal value
          illegal(*position);
          position = end_of(position);  // only a callback that returns gets here
          continue;
        }
        position = next != position ? next : position + 1;  // a bad entry: on with the next letter
        continue;
      }
      illegal(*position);
      ++position;  // only a callback that returns gets here: pass over the letter
    }
  }
  if (count < argc) argv[count] = nullptr;
  return count;
}

void bad_args_exit() { std::exit(1); }

}  // namespace hopra
