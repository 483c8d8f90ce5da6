// Command-line errors of the tools (see tool_cli.h).
#include "tool_cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace hopra::tool_cli {
namespace {

// Reports errors under a tool name kept in one shared pointer; number_argument goes through
// bad_usage, and that through complain. set_program stores the pointer, not a copy, so the string
// must outlive later messages.
const char* Program = "hopra";

}  // namespace

void complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", Program, message.c_str());
}

void set_program(const char* name) { Program = name; }
const char* program() { return Program; }

void fail(const std::string& message) {
  complain(message);
  std::exit(1);
}

void bad_usage(const std::string& message) {
  complain(message);
  std::fprintf(stderr, "Try '%s --help'.\n", Program);
  std::exit(1);
}

int64_t number_argument(const char* option, const char* text, int64_t low, int64_t high) {
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < low || value > high) {
    bad_usage(std::string("--") + option + " takes a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

}  // namespace hopra::tool_cli
