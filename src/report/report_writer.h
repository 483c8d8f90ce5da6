// The report file: header block, message rate, route tree, hop statistics, node table and notes.
//
// The report is a text file in code page 437. Its place: for the default ReportFile "Msg-Path.Pth"
// (compared case-sensitively) the file of that name inside a *.MSG directory, or the area followed by
// ".RPT" for a Squish or JAM area; any other ReportFile as typed. hopra2 knows only *.MSG directories,
// shows the area without a type word and writes the node table in every run, without headings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>

#include "report/path_stats.h"

namespace hopra {

// Where the report of an area goes and how it names the area.
struct ReportTarget {
  std::string area;       // the area as shown: no "$" or "!" of a base, a trailing "\" for *.MSG
  const char* type_word;  // "*.MSG", "SQUISH" or "JAM"
  std::string path;       // the report file
};

// The target of the report of the area argument `area_argument` (MsgDir) under the setting ReportFile.
ReportTarget report_target(const std::string& area_argument);

// Writes the report of Paths (the loaded history: the message count and the history-wide earliest and
// latest dates, 0 when no date fell inside the load's window) into its file, which it creates or
// replaces. Under Detailed (always in hopra2) Paths is left sorted by compare_nodes. Ends the program
// with error 4 when the file can't be created, and stops in the tree printer on a tree too deep.
void write_report(std::span<_path_stats> Paths, uint32_t message_count, int32_t earliest,
                  int32_t latest);

// Writes the report's contents to an open stream, with `now` as the time of the check.
void write_report_contents(FILE* report, const ReportTarget& target, std::span<_path_stats> Paths,
                           uint32_t message_count, int32_t earliest, int32_t latest, std::time_t now);

// The order of the node table: by net, then node, then point (the zone takes no part); -1, 0 or 1.
int compare_nodes(const _path_stats& a, const _path_stats& b);

}  // namespace hopra
