// The REPORT command: loads the history database of an area into per-node statistics linked as a tree
// and has the report written.
#pragma once

namespace hopra {

// Loads the database of the area argv[2] and writes the report. Returns 0.
int do_report(char** argv);

// do_report as a command of the driver.
inline void run_report(char** argv) { do_report(argv); }

}  // namespace hopra
