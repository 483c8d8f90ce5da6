// Command-line errors of the tools beside the programs (hopra-mkarea, hopra-graph, the benchmark tools).
//
// Each tool names itself once with set_program; its messages then read "<tool>: <message>" on
// standard error, after standard output has been flushed, and end the tool with exit code 1.
#pragma once

#include <cstdint>
#include <string>

namespace hopra::tool_cli {

// The name the messages begin with.
void set_program(const char* name);
const char* program();

// "<tool>: message", and the tool goes on.
void complain(const std::string& message);

// "<tool>: message", exit code 1.
[[noreturn]] void fail(const std::string& message);

// fail, with a pointer to --help.
[[noreturn]] void bad_usage(const std::string& message);

// The whole decimal number `text` given to --`option`, from low to high; a usage error otherwise.
int64_t number_argument(const char* option, const char* text, int64_t low, int64_t high);

}  // namespace hopra::tool_cli
