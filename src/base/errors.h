// Numbered error reports: the one way the system's named fatal conditions end a run.
//
// report_error writes the heading with the number (and, under Verbose, the place of the raising
// statement), the message of the number, closes every open file and ends the process with exit code 1.
// All output goes to standard error. The texts of hopra2 differ for numbers 1 to 3, and it knows no 8.
#pragma once

#include <cstdint>
#include <source_location>

namespace hopra {

enum : int16_t {
  ERR_COMMAND = 1,        // no command word, or one that isn't known
  ERR_PROCESS_USAGE = 2,  // PROCESS without a message area
  ERR_REPORT_USAGE = 3,   // REPORT or BOTH without a message area
  ERR_OPEN = 4,           // a file can't be opened or created (text: its name)
  ERR_RENAME = 5,         // the temporary file can't take the database's name (text: the database)
  ERR_DELETE = 6,         // the old database can't be replaced (text: the database)
  ERR_VERSION = 7,        // the history file has the wrong version (text: the database)
  ERR_MSG_MEMORY = 8,     // no memory for a message text (text: "number (length bytes)"), or for
                          // anything else (no text)
};

// Writes the report for `number` and ends the process with exit code 1. `line` and `module` name the
// raising statement; `text` is the one argument of numbers 4 to 8 (may be null for the others).
// `reason`, unless null, is the system's reason for the failure ("Permission denied"), written on a
// line of its own after the message.
[[noreturn]] void report_error(int16_t number, uint16_t line, const char* module, const char* text,
                               const char* reason = nullptr);

// report_error with the caller's own source line and the module name of this system.
[[noreturn]] inline void raise_error(int16_t number, const char* text = nullptr, const char* reason = nullptr,
                                     std::source_location where = std::source_location::current()) {
  report_error(number, static_cast<uint16_t>(where.line()), "hopra", text, reason);
}

}  // namespace hopra
