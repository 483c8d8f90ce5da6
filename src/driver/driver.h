// The program driver: parses the command line, shows the banner, reads the reporting node, starts the
// message-base layer and runs the command word's command.
#pragma once

#include "driver/settings.h"

namespace hopra {

// The commands the driver dispatches to. Each takes the argument vector as the option parser left it
// (element 1 the command word, element 2 the area), does its whole job and returns; it ends the
// program itself on failure.
struct Commands {
  void (*process)(char** argv);
  void (*report)(char** argv);
};

// Runs one command line as `edition` and returns the exit code (0). Every failure ends the process
// with exit code 1 on its own; the help and the notice end it with 0.
int run_driver(int argc, char** argv, Edition edition, const Commands& commands);

}  // namespace hopra
