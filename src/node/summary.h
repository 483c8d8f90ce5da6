// The summary of a node-wide run: one line an area, then the total.
//
//   Area                 Kind      New  Records  Nodes  Latest      State
//   FIDO.TEST            JAM        10     5000    123  2027-01-02  ok
//   LOCAL.ECHO           *.MSG       -        -      -  -           error: Unable to open the file '...'
//   Total: 2 areas                  10     5000    123  2027-01-02  1 ok, 1 failed
//
// Kind is the report's type word (*.MSG, SQUISH, JAM); New the messages recorded this run ("-" when
// the command didn't process); Latest the date of the history's latest message in local time ("-"
// when it has none); State "ok", "locked, waited" (PROCESS waited for another run's lock), either
// followed by ", some held back" (PROCESS left messages that may still be being written for the
// next run), or "error: " and the reason. The columns fit 80 characters for tags of up to 20; a longer tag
// shifts the rest of its line.
#pragma once

#include <span>
#include <string>

#include "arealist/area_list.h"
#include "node/area_run.h"
#include "node/selection.h"

namespace hopra::node {

// The summary table of `areas` and their `outcomes` (in the same order).
std::string summary_table(std::span<const NodeArea> areas, std::span<const AreaOutcome> outcomes);

// The line about the areas the lists passed over, "" when none; with `list_them`, one line each
// with where it is listed and why.
std::string skipped_text(std::span<const arealist::SkippedArea> skipped, bool list_them);

// The report's type word of an area type.
const char* kind_word(int type);

}  // namespace hopra::node
