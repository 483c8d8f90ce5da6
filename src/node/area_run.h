// The work on the areas of a node-wide run: in worker processes, one for each job.
//
// The classic commands keep a run's state in the process (node/area_state.h) and end the process on
// a fatal error. hopra forks a worker for each of its -j jobs; the worker is handed one area at a
// time: it puts the classic run's state back as a new process has it (area_state.h; the descriptors
// an area left open closed, its console emptied), sets the settings for the area, calls PROCESS and
// REPORT as hoprap does, and hands its figures back to hopra over a socket. A fatal error of an area
// (a damaged history, a missing base, no memory, a crash) ends the worker there: hopra sees it end
// while it held that area, fails that area alone, and starts a new worker for the areas left. The
// classic console output of a worker (progress, statistics) is held back by Quiet; what it writes all
// the same (its errors, a warning) goes to a memory file, emptied at each area's start, to be shown
// with the area's tag and, for an error, in the summary.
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

// Works on every area in worker processes, at most `jobs` at a time; the outcomes in the order
// of `areas`. `done(count)` is called each time an area has ended.
std::vector<AreaOutcome> run_areas(std::span<const NodeArea> areas, const WorkSettings& settings, int jobs,
                                   const std::function<void(size_t)>& done);

// Test seams: every area in a worker of its own, which the tests compare the workers that serve area
// after area with (the programs set none); and a call at each area's start in its worker, after the
// reset, with which a test build's seams start each area as in a worker of its own.
void set_worker_per_area(bool every_area_its_own);
void set_area_start_hook(void (*hook)());

// The reason of a failed area from its console text: its last line that holds something, the
// terminal's bell taken out.
std::string failure_reason(const std::string& console);

}  // namespace hopra::node
