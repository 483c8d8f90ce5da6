// The REPORT command: loads the history database of an area into per-node statistics linked as a tree
// and has the report written.
//
// Every record of the database counts as a message. Its date takes part in the history-wide earliest
// and latest dates only inside a window of plausible dates (later than now - 732 days and earlier than
// now + 366 days); every date reaches the dates of the nodes it is counted at. Each route is walked from
// the reporting node (its last node) down to the originating node without its loops: a node met again
// on the way closes a loop, and the walk goes on from that node's first place, the nodes between left
// out (the record itself keeps them). A node already in Paths adds to its counts and becomes the current
// parent; a new node is added as the last child of the current parent. So every node is counted once
// for each message that passed it, and the tree holds no loop.
// The current parent is carried from one record to the next, and a node keeps the place in the tree of
// the first route that reached it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "history/history_file.h"
#include "history/route_memo.h"
#include "message/area.h"
#include "report/path_stats.h"

namespace hopra {

// The REPORT command: loads the history database of `area` and writes the report. Returns 0. Ends the
// program on a database that can't be opened (error 4), has the wrong version (error 7) or is damaged,
// and when there is no memory for Paths.
int do_report(const Area& area);

// What a report counts of its history, for a caller that sums up several areas.
struct ReportFigures {
  uint32_t records = 0;  // the records of the history (the report's message count)
  size_t nodes = 0;      // the nodes of the route tree
  int32_t latest = 0;    // the report's latest date, 0 when no date fell inside its window
};

// do_report, giving the figures of the history it reported.
ReportFigures report_area(const Area& area);

// The figures of an area's history as REPORT counts them, no report written; ends the program as
// do_report does on a history it can't read.
ReportFigures history_figures(const Area& area);

// What the memo of routes walked before (history/route_memo.h) keeps of a route for REPORT: where its
// walk ended, and the records that took it again after its first walk, with their dates.
struct RouteRepeats {
  int32_t last_entry = NO_ENTRY;  // where its walk ended (the current parent after it); NO_ENTRY: none
  uint32_t repeats = 0;           // records that took it after its first walk
  int32_t earliest = 0;           // their dates, while repeats > 0
  int32_t latest = 0;

  void repeat(int32_t date) {
    earliest = repeats == 0 ? date : std::min(earliest, date);
    latest = repeats == 0 ? date : std::max(latest, date);
    ++repeats;
  }
};
using ReportMemo = RouteMemo<RouteRepeats>;
static_assert(sizeof(ReportMemo::Known) == 32);

// Folds history records into Paths, one record at a time.
class HistoryLoad {
 public:
  // Takes room for the first 50 entries; without it, "Problem getting 50 _path_stats for Paths" on
  // standard output and exit code 1. `now` is the time the date window is centred on.
  explicit HistoryLoad(std::time_t now);

  // Counts the record, takes its date into the window's dates, echoes it under Verbose and walks its
  // route. A route of more than 50 nodes is read as its first 50 (the history reader refuses them).
  void add(const _path_rec& record);
  // The same for a record where it lies in the history's read buffer.
  void add(const PathRecBytes& record);
  // add() of every record of `history` from the next one to its end. True at the end of the file;
  // false at a damaged record (read_records), the records before it added.
  bool add_history(HistoryInput& history);

  std::vector<_path_stats> Paths;  // entry 0 the reporting node, once a route has been walked
  uint32_t message_count = 0;
  int32_t earliest = 0;  // history-wide, 0 while no date fell inside the window
  int32_t latest = 0;

 private:
  // A route without its loops, from the reporting node towards the origin: each place with the
  // node's 8 stored bytes and its NodeIndex key.
  struct Route {
    int length = 0;
    int32_t date = 0;                   // the record's
    uint32_t known = ReportMemo::NONE;  // its number in the add_history's memo
    uint64_t stored[MAX_PATH_NODES];
    uint64_t keys[MAX_PATH_NODES];
  };

  // add() up to the route's walk: the record counted, its date taken, its echo; gives the number of
  // its route's nodes.
  int take(const PathRecBytes& record);
  void take_window_date(int32_t date);
  // The route of `count` nodes as the file holds them, without its loops, into `route`.
  void fold_route(const unsigned char* nodes, int count, Route& route);
  // The route's nodes counted in their slots for `records` records of the dates from `first_date` to
  // `last_date`, new entries added (of `first_date`); Paths takes the counts later (give_counts).
  void count_route(const Route& route, uint32_t records, int32_t first_date, int32_t last_date);
  // The records of the routes in `memo` that took them again, counted.
  void count_repeats(const ReportMemo& memo);
  void add_entry(const _node_addr& node, bool originating, int32_t date);
  // Entry n (not the root) made the last child of its parent.
  void link(int32_t n);
  void grow();
  // The entries of Paths take the counts of their slots: those of the route's nodes, or all.
  void give_counts(const Route& route);
  void give_counts();

  std::time_t now_;
  int32_t capacity_;                // entries allocated by the Verbose bookkeeping: 50, 100, ...
  int32_t current_parent_ = 0;      // kept from one record to the next
  std::vector<int32_t> last_child_; // per entry, the end of its child chain (for linear appends)
  bool links_later_ = false;        // add_history links the entries it adds after its last record
  NodeIndex index_;
};

// The Verbose echo of one record: "yy/mm/dd hh:mm - " in local time (years since 1900), then each node,
// the zone and net written only where they change, each followed by a blank; then "\n".
void echo_record(const _path_rec& record);

}  // namespace hopra
