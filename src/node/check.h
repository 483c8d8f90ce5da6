// hopra check: the audit of every area's history, as text or as one JSON document.
//
// Each area's history is read once (audit/audit.h) and its findings written as they come, so that
// the run holds one area's findings at a time; a total for the node follows. A history that doesn't
// exist yet (an area never processed) is said to be missing, not an error; one that can't be read
// (no access, not a history, a damaged record) is named on standard error with the reason, and the
// run goes on with the next area.
#pragma once

#include <cstdio>
#include <span>

#include "node/selection.h"

namespace hopra::node {

struct CheckSettings {
  bool all = false;    // every example route, not the newest few
  bool json = false;   // one JSON document in place of the text
  bool quiet = false;  // nothing but the errors
};

// Audits the histories of `areas` and writes the findings to `out`; EXIT_OK, or EXIT_AREA_FAILED
// when a history can't be read.
int check_areas(std::span<const NodeArea> areas, const CheckSettings& settings, FILE* out);

}  // namespace hopra::node
