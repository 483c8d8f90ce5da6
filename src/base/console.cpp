// Console output in program order (see console.h).
#include "base/console.h"

#include <cstdlib>

namespace hopra {

// Formats text onto stdio streams. The variadic functions wrap their arguments in a va_list and
// hand it to vto_stream, which holds the flush rule for standard error; the two fail functions
// then exit with code 1. show_percentage writes directly and flushes only when the figure has
// changed.
void vto_stream(FILE* stream, const char* format, va_list args) {
  if (stream == stderr) std::fflush(stdout);
  std::vfprintf(stream, format, args);
}

void to_stream(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vto_stream(stream, format, args);
  va_end(args);
}

void to_stdout(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vto_stream(stdout, format, args);
  va_end(args);
}

void to_stderr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vto_stream(stderr, format, args);
  va_end(args);
}

void show_progress() { std::fflush(stdout); }

void show_percentage(FILE* stream, long percent, long& shown) {
  // From 0 to 100 the figure and its sign fill four columns, 7 giving two spaces and "7%", which
  // matches the four backspaces.
  std::fprintf(stream, "\b\b\b\b%3ld%%", percent);
  if (percent == shown) return;
  std::fflush(stream);
  shown = percent;
}

void fail_on_stdout(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vto_stream(stdout, format, args);
  va_end(args);
  std::exit(1);
}

void fail_on_stderr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vto_stream(stderr, format, args);
  va_end(args);
  std::exit(1);
}

}  // namespace hopra
