// hopra, the node-wide front-end: its command line and the table of its commands.
//
//   hopra COMMAND [OPTIONS] [AREA...]
//
// GNU style: long options, options anywhere, "--" ends them. The first word that isn't an option is
// the command, the others its operands (for process, report and both: areas in hoprap's forms).
// Exit codes: 0 when every area succeeded, 1 when any failed, 2 for a bad command line or area list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "node/area_run.h"
#include "node/selection.h"

namespace hopra::node {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_AREA_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// The command line, read.
struct Invocation {
  std::string command;
  std::vector<std::string> operands;  // the words after the command that aren't options
  AreaChoice choice;                  // --areas, --areas-format, --only, --skip, -a (areas: see select)
  WorkSettings settings;              // -k, -t, -w, -d
  int jobs = 1;                       // -j; the number of processors when not given
  bool quiet = false;
  bool verbose = false;
  bool all = false;   // check: every example route
  bool json = false;  // check: --format json
  bool check_options = false;  // --all or --format given
};

// A command of hopra: its word, its line in --help, and what runs it (returns the exit code).
struct Command {
  const char* name;
  const char* summary;
  int (*run)(Invocation& invocation);
};

// The commands, in the order --help lists them.
std::span<const Command> commands();

// The areas of an invocation, its operands taken as areas of the command line; on errors they are
// written to standard error and nullopt is given (the command then ends with EXIT_USAGE). Under
// --verbose the areas passed over are listed.
std::optional<SelectedAreas> invocation_areas(Invocation& invocation);

// "hopra: message" and the pointer to --help on standard error; returns EXIT_USAGE.
int usage_error(const std::string& message);

// Runs hopra's command line, with its own commands and `more`: the commands the program adds from
// beside src (the site, which draws through hopra-graph's library); returns the exit code.
int run_hopra(int argc, char** argv, std::span<const Command> more = {});

}  // namespace hopra::node
