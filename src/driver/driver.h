// The program driver, the top of both programs: parses the command line, shows the banner, reads the
// reporting node, starts the message-base layer and runs the command word's command (PROCESS, REPORT).
#pragma once

#include <new>  // std::bad_alloc, which run_driver catches

#include "base/node_addr.h"
#include "base/settings.h"

namespace hopra {

// Runs one command line as `edition` and returns the exit code (0). Every failure ends the process
// with exit code 1 on its own; the help and the notice end it with 0. Running out of memory where
// nothing reports it in words of its own (an uncaught std::bad_alloc) is error 8.
//
// In order: the options (an illegal one ends the run before anything else is written), Quiet clears
// Verbose, the banner on standard error, error 1 without a command word, TopNode from Address (and
// the "Top Node" line under Verbose), in hoprap the message-base layer started, the command word
// (PROCESS, REPORT or BOTH in any case; errors 1 to 3), in hoprap the layer closed.
int run_driver(int argc, char** argv, Edition edition);

// The reporting node of an Address text, read as the pattern "%d:%d/%d.%d" is by scanf: decimal
// numbers (blanks before each skipped, an optional sign) and the separators between them, matched
// from the left; the fields after the first thing that doesn't fit stay 0. Each number wraps to
// 16 bits. A text of 2 characters or less is not read.
_node_addr read_top_node(const char* address);

}  // namespace hopra
