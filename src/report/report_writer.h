// The report file: header block, message rate, route tree, hop statistics, node table and notes.
//
// The report is a text file in code page 437, in the place the area names (message/area.h). hopra2
// knows only *.MSG directories, shows the area without a type word and writes the node table in every
// run, without headings.
//
// The report is never cut in place: it is written to a file of a name of its own beside the report's
// (the report's name, a dot and six letters or digits), flushed to the disk and renamed over the
// report's name, so the name holds the previous report or the whole new one. A link at the name is
// replaced, never followed; the new report keeps the permission bits and group of a report it
// replaces. If the run fails before the rename, or a signal ends it (SIGTERM, SIGINT, SIGHUP), the
// file is removed. The run holds the file locked while it writes it, so that the next REPORT can tell
// the leftover of a killed run (SIGKILL), which it removes, from another run's file. Only where
// ReportFile names a character device or FIFO itself, not through a link, or the run's own standard
// output or error (-p/dev/stdout), is the report written to it directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "message/area.h"
#include "report/path_stats.h"

namespace hopra {

// Where the report of an area goes and how it names the area.
struct ReportTarget {
  std::string area;       // the area as shown: no "$" or "!" of a base, a trailing "\" for *.MSG
  const char* type_word;  // "*.MSG", "SQUISH" or "JAM"
  std::string path;       // the report file
  bool named = false;     // the path is ReportFile as typed (not the default place)
};

// The target of the report of `area`.
ReportTarget report_target(const Area& area);

// Writes the report of Paths (the loaded history: the message count and the history-wide earliest and
// latest dates, 0 when no date fell inside the load's window) into its file, which it creates or
// replaces. Under Detailed (always in hopra2) Paths is left sorted by compare_nodes. Ends the program
// with error 4 when the file can't be created, and with a message naming it and the reason when it
// can't be written whole (the previous report then stays as it was).
void write_report(const Area& area, std::span<_path_stats> Paths, uint32_t message_count, int32_t earliest,
                  int32_t latest);

// Forgets what writing a report leaves in the process (the open report's file and name, the hop
// statistics of the tree drawn last), as at start: a process that works on one area after another
// does so between two areas, none of them then being written.
void forget_report_state();

// Writes the report's contents to an open stream, with `now` as the time of the check.
void write_report_contents(FILE* report, const ReportTarget& target, std::span<_path_stats> Paths,
                           uint32_t message_count, int32_t earliest, int32_t latest, std::time_t now);

// The rate of the report's header: the messages per week over the weeks from `earliest` to
// `latest` (the span in single precision, as the report prints it); none where the report reads
// "Uncalculable", a span of more than 104 weeks or of none.
struct MessageRate {
  double per_week = 0;
  float weeks = 0;
};
std::optional<MessageRate> message_rate(uint32_t message_count, int32_t earliest, int32_t latest);

// The hop statistics of the tree the report drew last (path_tree.h): the mean depth of its leaves
// (0 without leaves) and its greatest depth.
struct HopFigures {
  double average = 0;
  unsigned maximum = 0;
};
HopFigures hop_figures();

// The order of the node table: the order of the entries' nodes (base/node_addr.h); -1, 0 or 1.
inline int compare_nodes(const _path_stats& a, const _path_stats& b) { return compare_nodes(a.addr, b.addr); }

}  // namespace hopra
