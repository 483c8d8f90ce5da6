// Console output: standard output and standard error kept in the order the program writes them.
//
// Standard output is flushed before anything goes to standard error, and after every progress update
// that changes what the line shows, so that a terminal shows progress live and a combined log (a cron
// mail) keeps the program's order.
// All console text of the system goes through these functions.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace hopra {

// printf to standard output.
[[gnu::format(printf, 1, 2)]] void to_stdout(const char* format, ...);

// printf to standard error, standard output flushed first.
[[gnu::format(printf, 1, 2)]] void to_stderr(const char* format, ...);

// printf to the given stream; standard output is flushed first when the stream is standard error.
[[gnu::format(printf, 2, 3)]] void to_stream(FILE* stream, const char* format, ...);
[[gnu::format(printf, 2, 0)]] void vto_stream(FILE* stream, const char* format, va_list args);

// Makes a progress update visible now.
void show_progress();

// A percentage of PROCESS's progress line: "\b\b\b\b%3ld%%" on `stream` (the four backspaces overwrite
// the figure before), made visible when it differs from `shown`, the figure made visible last, which it
// then becomes. The same figure again changes nothing on a terminal: it waits in the stream's buffer.
void show_percentage(FILE* stream, long percent, long& shown);

// Writes a message of its own on standard output and ends the program with exit code 1 (the failures
// the system reports without a number: an area that can't be opened, memory, the route and tree limits).
[[noreturn, gnu::format(printf, 1, 2)]] void fail_on_stdout(const char* format, ...);

// Writes a message on standard error and ends the program with exit code 1 (damaged input files).
[[noreturn, gnu::format(printf, 1, 2)]] void fail_on_stderr(const char* format, ...);

}  // namespace hopra
