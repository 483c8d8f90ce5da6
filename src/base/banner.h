// The program's fixed texts about itself: the banner, the long help and the distribution notice.
//
// The banner heads the console output (on standard error) and the report file. It is also where the
// help (-?) and the notice (-s) take effect: after the banner they are shown on standard output and the
// program ends with exit code 0, the help winning over the notice. Under Quiet the first banner of a
// run is held back (and the help and notice with it); every later one is written.
#pragma once

#include <cstdint>
#include <cstdio>

namespace hopra {

// Set once the first banner of the run was held back because of Quiet.
extern int16_t BannerSkipped;

// Writes the banner to `stream`; with MoreHelp or ShowNotice set, then shows the help or the notice
// and ends the process with exit code 0.
void show_banner(FILE* stream);

// Writes the long help to standard output.
void show_help();

// Writes the release line of the banner to standard output, as --version shows it:
// "HOPRA: Release 2a for OS/2 (10th January 1993, 21:20)".
void show_release();

// Writes the distribution notice to standard output.
void show_notice();

}  // namespace hopra
