// The work on the areas of a node-wide run: each area in a worker process of its own.
//
// The classic commands keep a run's state in the settings (base/settings.h) and end the process on
// a fatal error; a worker forked for each area sets the settings for its area, calls PROCESS and
// REPORT as hoprap does, and hands its figures back to hopra through a pipe, so one area's failure
// (a damaged history, a missing base, no memory) ends only its worker. The classic console output of
// a worker (progress, statistics) is held back by Quiet; what it writes all the same (its errors, a
// warning) is kept, to be shown with the area's tag and, for an error, in the summary.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "node/selection.h"

namespace hopra::node {

enum class Work { process, report, both };

// The settings every area of the run is worked with (hoprap's -k, -t, -w, -d).
struct WorkSettings {
  Work work = Work::both;
  int16_t keep_weeks = 5;
  bool text_date = false;
  bool written_date = false;
  bool detailed = false;
};

// What became of one area.
struct AreaOutcome {
  bool ok = false;
  bool waited = false;    // PROCESS waited for another run's lock
  long recorded = -1;     // messages recorded this run; -1 when PROCESS didn't run
  uint32_t records = 0;   // the history's records
  uint64_t nodes = 0;     // the nodes of its route tree
  int32_t latest = 0;     // the latest date of the history, 0 when none
  std::string reason;     // why it failed: the last line of its error, or how the worker ended
  std::string console;    // what the worker wrote under Quiet (errors, warnings), as it wrote it
  bool held_back = false; // PROCESS left messages that may still be being written for the next run
};

// Works on one area in this process: the settings set for it, then PROCESS, REPORT or both, the
// console output held back by Quiet. A fatal error ends the process, as in hoprap.
AreaOutcome work_area(const NodeArea& area, const WorkSettings& settings);

// Works on every area, each in a worker process, at most `jobs` at a time; the outcomes in the order
// of `areas`. `done(count)` is called each time an area has ended.
std::vector<AreaOutcome> run_areas(std::span<const NodeArea> areas, const WorkSettings& settings, int jobs,
                                   const std::function<void(size_t)>& done);

// The reason of a failed area from its console text: its last line that holds something, the
// terminal's bell taken out.
std::string failure_reason(const std::string& console);

}  // namespace hopra::node
