// The option table and parser: one-letter options of the command line applied to the settings.
//
// Every setting of a run comes from the command line, described by a table of typed entries
// (ArgTable). get_args walks the arguments: an argument that begins with "-" or "/" is an option group
// of one or more letters, each looked up in the table without regard to case and applied to its
// setting, left to right; every other argument (the command word, the area) is moved, in its order, to
// the front of the argument vector. A letter the table doesn't know writes the illegal-argument
// message and the listing of the table with the values set so far to standard error, and calls the
// error callback (bad_args_exit ends the program with exit code 1).
//
// On this host an absolute path begins with "/" as well: an argument that begins with "/" and holds a
// second "/" further on is an ordinary argument (/var/spool/fido/echo), not an option group; "/v",
// "/dv", "/k8" and a lone "/" stay options.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace hopra {

// The argument types of an option (bits 7-10 of the packed word of an entry).
enum : uint16_t {
  ARG_NUM = 0,   // signed 16-bit number that follows the letter (read_option_number)
  ARG_FLAG = 1,  // flag, toggled: 1 becomes 0, any other value 1
  ARG_CHAR = 2,  // the one character after the letter, sign-extended
  ARG_STR = 3,   // the rest of the argument after the letter (points into the argument vector)
  ARG_FUNC = 4,  // a function called with the rest of the argument
};

// The function of an ARG_FUNC entry; its result is ignored.
using ArgFunc = int (*)(const char* rest);

// The packed word of an entry: bits 0-6 the option letter as typed in the table, bits 7-10 the type.
constexpr uint16_t arg_word(char letter, uint16_t type) {
  return static_cast<uint16_t>((static_cast<uint16_t>(letter) & 0x7Fu) | ((type & 0x0Fu) << 7));
}
constexpr char arg_letter(uint16_t word) { return static_cast<char>(word & 0x7Fu); }
constexpr uint16_t arg_type(uint16_t word) { return static_cast<uint16_t>((word >> 7) & 0x0Fu); }

// The numbers an ARG_NUM option may be given, as typed: the bounds are compared with the number before
// it is wrapped to 16 bits.
struct NumberRange {
  int32_t low;
  int32_t high;
};

// One entry of an option table. `value` is the setting the option writes: a number (ARG_NUM,
// ARG_FLAG, ARG_CHAR), a text (ARG_STR) or the function to call (ARG_FUNC). An entry whose type is
// undefined, or whose value doesn't suit its type, is an internal error of the table. An ARG_NUM entry
// with a `range` refuses a number outside it; without one, every number is taken modulo 65536.
struct _arg_def {
  uint16_t letter_type;
  std::variant<int16_t*, const char**, ArgFunc> value;
  const char* description;
  std::optional<NumberRange> range = std::nullopt;
};

// The option table of both programs, in the order of the listing.
inline constexpr int ARG_TABLE_SIZE = 11;
extern const _arg_def ArgTable[ARG_TABLE_SIZE];

// Applies the options of argv[1..argc-1] through `table` and moves the other arguments, in their
// order, to argv[1], argv[2], ...; argv[count] is then null. Returns count: one plus the number of
// those arguments. `on_error` is called after the listing of an illegal argument; when it returns (it
// doesn't in the programs), an unknown letter is passed over, and an option with an illegal value
// together with the rest of its argument.
int get_args(int argc, char** argv, std::span<const _arg_def> table, void (*on_error)());

// The first entry whose letter equals `character` without regard to the case of a-z; null if none.
// A character outside 7-bit ASCII never matches.
const _arg_def* find_arg(char character, std::span<const _arg_def> table);

// Applies one option: `position` is at the entry's letter within the argument. Returns where the scan
// of the argument goes on; null, leaving the setting as it was, when the option is an illegal argument:
// an ARG_NUM or ARG_STR entry with nothing after its letter, or a number outside the entry's range.
const char* set_arg(const _arg_def& entry, const char* position);

// Writes the listing of `table` with the current values to standard error.
void list_args(std::span<const _arg_def> table);

// Reads the number of an option at `position`, in C notation, and leaves `position` at the first
// character not used: blanks skipped, an optional '-', then "0x" and hexadecimal digits, "0" and
// octal digits, or decimal digits. No digit gives 0; a '+' is not a sign and ends the number at once.
// All arithmetic wraps modulo 65536 and the result is read as signed 16-bit.
int16_t read_option_number(const char*& position);

// What read_option_number reads, also as typed: `value` is read_option_number's result, `typed` the
// number before the 16-bit wrap (its magnitude held at 2^40 at most, beyond every range of a table).
struct TypedNumber {
  int16_t value;
  int64_t typed;
};
TypedNumber read_typed_number(const char*& position);

// The error callback of the programs: ends the process with exit code 1.
[[noreturn]] void bad_args_exit();

}  // namespace hopra
