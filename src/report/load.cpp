// The REPORT command: the history database folded into Paths, then the report written.
#include "report/load.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/console.h"
#include "base/errors.h"
#include "base/local_time.h"
#include "base/settings.h"
#include "platform/little_endian.h"
#include "report/report_writer.h"

namespace hopra {

namespace {

constexpr int32_t PATHS_STEP = 50;             // Paths grows by this many entries at a time
constexpr std::time_t WINDOW_PAST = 63'244'800;    // 732 days
constexpr std::time_t WINDOW_FUTURE = 31'622'400;  // 366 days

}  // namespace

HistoryLoad::HistoryLoad(std::time_t now) : now_(now), capacity_(PATHS_STEP) {
  try {
    Paths.reserve(static_cast<size_t>(capacity_));
    last_child_.reserve(static_cast<size_t>(capacity_));
    index_.reserve(static_cast<size_t>(capacity_));
  } catch (const std::bad_alloc&) {
    fail_on_stdout("Problem getting %d _path_stats for Paths\n", PATHS_STEP);
  }
}

void HistoryLoad::add(const PathRecBytes& record) {
  Route route;
  fold_route(record.nodes, take(record), route);
  count_route(route, 1, record.date, record.date);
  give_counts(route);
}

int HistoryLoad::take(const PathRecBytes& record) {
  take_window_date(record.date);
  ++message_count;
  const int count = std::clamp<int>(record.count, 0, MAX_PATH_NODES);
  if (Verbose) {  // the echo comes before the walk, and so before a growth message the walk prints
    _path_rec decoded;
    decoded.fingerprint = record.fingerprint;
    decoded.count = static_cast<int16_t>(count);
    decoded.date = record.date;
    decode_nodes(record.nodes, decoded.count, decoded.nodes);
    echo_record(decoded);
  }
  return count;
}

// A route is walked in two passes over its places, each a short loop of its own:
//   - the route folded without its loops (fold_route, below with what this file adds: the statements
//     of this file that end the program give their line in the message, and keep it), each node's
//     slot asked of the memory as it is met;
//   - each node counted in its slot, or given an entry and a slot; the current parent follows the
//     route.
// The counts go to the node's slot, not to its entry of Paths: the slot is found by its key, so it is
// the one line of memory that a node of a route needs. The entries take the counts of their slots
// after the route (add) or once, after the last record (add_history); the zone that an entry takes
// from a later record goes the same way. A route counted for several records at once (the records
// that took a route walked before again, add_history) adds their number and the span of their
// dates.
// A route holds at most 50 places: the passes work on a few cache lines of the stack. Over 100,000
// nodes the table is several times the size of the cache: the slots of a route are waited for
// together, and while the next record is read (add_history), not once a node.
void HistoryLoad::count_route(const Route& route, uint32_t records, int32_t first_date, int32_t last_date) {
  NodeIndex::Finder finder = index_.finder();
  int32_t parent = current_parent_;
  // Counts the node at `place`; the originating node is the last place.
  const auto visit = [&](int place, bool originating) {
    NodeIndex::Slot* const slot = finder.find(route.keys[place]);
    if (slot == nullptr) {
      const uint64_t node = route.stored[place];
      const auto field = [node](int k) { return static_cast<int16_t>(node >> (16 * k)); };
      current_parent_ = parent;
      add_entry(_node_addr{field(0), field(1), field(2), field(3)}, originating, first_date);
      parent = current_parent_;
      finder = index_.finder();  // the table may have moved
      return;
    }
    (originating ? slot->originated : slot->passed) += records;
    if (slot->zone == 0) slot->zone = static_cast<int16_t>(route.stored[place]);
    slot->earliest = std::min(slot->earliest, first_date);
    slot->latest = std::max(slot->latest, last_date);
    parent = slot->entry;
  };
  if (route.length == 0) return;
  const int last = route.length - 1;
  for (int place = 0; place < last; ++place) visit(place, false);
  visit(last, true);
  current_parent_ = parent;
}

void HistoryLoad::add_entry(const _node_addr& node, bool originating, int32_t date) {
  const auto n = static_cast<int32_t>(Paths.size());
  if (n == capacity_) grow();
  _path_stats entry;
  entry.addr = node;
  entry.parent = n == 0 ? NO_ENTRY : current_parent_;
  entry.originated = originating ? 1 : 0;
  entry.passed = originating ? 0 : 1;
  entry.earliest = entry.latest = date;
  try {
    NodeIndex::Slot& slot = index_.add(node, n);
    slot.originated = entry.originated;
    slot.passed = entry.passed;
    slot.earliest = slot.latest = date;
  } catch (const std::bad_alloc&) {
    fail_on_stdout("Problem re-getting %d _path_stats for Path\n", capacity_);
  }
  // grow() has made room: these never reallocate.
  Paths.push_back(entry);
  last_child_.push_back(NO_ENTRY);
  if (n > 0 && !links_later_) link(n);
  current_parent_ = n;
}

// Entry n made the last child of its parent (the current parent when it was added): the parent's
// first child, or the next sibling of its last one.
void HistoryLoad::link(int32_t n) {
  const auto parent = static_cast<size_t>(Paths[static_cast<size_t>(n)].parent);
  int32_t& last = last_child_[parent];
  (last == NO_ENTRY ? Paths[parent].first_child : Paths[static_cast<size_t>(last)].next_sibling) = n;
  last = n;
}

void HistoryLoad::grow() {
  const int32_t new_capacity = capacity_ + PATHS_STEP;
  if (Verbose) to_stdout("Increasing Paths from %d to %d\n", capacity_, new_capacity);
  // The memory itself grows geometrically, so a history of many nodes isn't copied 50 entries at a
  // time; the messages keep the steps of 50.
  const auto wanted = static_cast<size_t>(new_capacity);
  if (Paths.capacity() < wanted) {
    const size_t room = std::max(wanted, Paths.capacity() * 2);
    try {
      Paths.reserve(room);
      last_child_.reserve(room);
    } catch (const std::bad_alloc&) {
      fail_on_stdout("Problem re-getting %d _path_stats for Path\n", new_capacity);
    }
  }
  capacity_ = new_capacity;
}

void echo_record(const _path_rec& record) {
  std::string line;
  char piece[64];
  const std::tm when = local_calendar(record.date);
  std::snprintf(piece, sizeof piece, "%u/%02u/%02u %02u:%02u - ", static_cast<unsigned>(when.tm_year),
                static_cast<unsigned>(when.tm_mon + 1), static_cast<unsigned>(when.tm_mday),
                static_cast<unsigned>(when.tm_hour), static_cast<unsigned>(when.tm_min));
  line += piece;
  const int count = std::min<int>(record.count, MAX_PATH_NODES);
  for (int i = 0; i < count; ++i) {
    const _node_addr& node = record.nodes[i];
    if (i == 0 || node.zone != record.nodes[i - 1].zone) {
      std::snprintf(piece, sizeof piece, "%d:%d/", node.zone, node.net);
      line += piece;
    } else if (node.net != record.nodes[i - 1].net) {
      std::snprintf(piece, sizeof piece, "%d/", node.net);
      line += piece;
    }
    if (node.point != 0) {
      std::snprintf(piece, sizeof piece, "%d.%d ", node.node, node.point);
    } else {
      std::snprintf(piece, sizeof piece, "%d ", node.node);
    }
    line += piece;
  }
  line += '\n';
  to_stdout("%s", line.c_str());
}

namespace {
// Folds every record of the area's history into `load`; the database is closed on return.
void load_history(const Area& area, HistoryLoad& load) {
  HistoryInput history;
  const bool version_ok = open_history(area.history, history);
  if (!history.stream)
    raise_error(ERR_OPEN, area.history.c_str(), platform::failure_reason(history.open_error).c_str());
  if (Verbose) to_stdout("Reading database '%s'\n", area.history.c_str());
  if (!version_ok) raise_error(ERR_VERSION, area.history.c_str());
  if (!load.add_history(history)) report_damaged_history(history);
}  // the lines of the errors above are in their texts under Verbose: they keep their numbers

ReportFigures figures_of(const HistoryLoad& load) { return {load.message_count, load.Paths.size(), load.latest}; }

}  // namespace

int do_report(const Area& area) {
  report_area(area);
  return 0;
}

ReportFigures report_area(const Area& area) {
  HistoryLoad load(std::time(nullptr));
  load_history(area, load);
  write_report(area, load.Paths, load.message_count, load.earliest, load.latest);
  return figures_of(load);
}

ReportFigures history_figures(const Area& area) {
  HistoryLoad load(std::time(nullptr));
  load_history(area, load);
  return figures_of(load);
}

void HistoryLoad::add(const _path_rec& record) {
  // One way through the load: the record in the file's form.
  unsigned char bytes[MAX_PATH_REC_SIZE];
  encode_path_rec(record, bytes);
  add(PathRecBytes{record.fingerprint, std::clamp<int16_t>(record.count, 0, MAX_PATH_NODES), record.date,
                   bytes + PATH_REC_FIXED_SIZE});
}

void HistoryLoad::take_window_date(int32_t date) {
  if (date <= now_ - WINDOW_PAST || date >= now_ + WINDOW_FUTURE) return;
  if (earliest == 0 && latest == 0) {
    earliest = latest = date;
  } else if (date < earliest) {
    earliest = date;
  } else if (date > latest) {
    latest = date;
  }
}

bool HistoryLoad::add_history(HistoryInput& history) {
  // A route is counted once the next record's route is folded, so that the slots of a route, asked
  // of the memory as it is folded, have a record's time to arrive. Under Verbose each route is
  // counted at once: a growth message stays after the echo of its own record. A record whose route
  // was walked before is counted with the others of that route after the last record (RouteMemo),
  // the route pending before it counted first. The counts stay in the slots until the end; Paths
  // takes them once.
  ReportMemo memo(ROUTE_MEMO_LIMIT);
  RouteLookup lookup(memo, history);
  Route routes[2];
  Route* pending = nullptr;
  const auto count_pending = [&] {
    if (pending == nullptr) return;
    count_route(*pending, 1, pending->date, pending->date);
    if (pending->known != ReportMemo::NONE)
      memo.at(pending->known).value.last_entry = pending->length > 0 ? current_parent_ : NO_ENTRY;
    pending = nullptr;
  };
  // The entries added are linked to their parents after the last record, in the order they were
  // added: one short loop whose reads of the parents' and the last siblings' entries, scattered over
  // Paths, wait for the memory together, in place of once an entry in the middle of the walk.
  const auto first_added = static_cast<int32_t>(Paths.size());
  links_later_ = true;
  const bool whole = read_records<PathRecBytes>(history, [&](const PathRecBytes& record) {
    const int count = take(record);
    ReportMemo::Known* const known = lookup.find(record, count);
    if (known != nullptr) {
      count_pending();
      known->value.repeat(record.date);
      if (known->value.last_entry != NO_ENTRY) current_parent_ = known->value.last_entry;
      return;
    }
    Route& route = pending == &routes[0] ? routes[1] : routes[0];
    fold_route(record.nodes, count, route);
    route.date = record.date;
    count_pending();  // before the add, which may move the memo's routes
    route.known = lookup.add(record, count);
    pending = &route;
    if (Verbose) count_pending();
  });
  count_pending();
  count_repeats(memo);
  give_counts();
  links_later_ = false;
  for (int32_t n = std::max(first_added, int32_t{1}); n < static_cast<int32_t>(Paths.size()); ++n) link(n);
  return whole;
}

void HistoryLoad::count_repeats(const ReportMemo& memo) {
  // Every node of a route walked before has its entry: counting its repeats adds none, and moves
  // no current parent that a later record could see.
  const int32_t parent = current_parent_;
  Route route;
  memo.for_each([&](const ReportMemo::Known& known, const unsigned char* nodes) {
    const RouteRepeats& again = known.value;
    if (again.repeats == 0) return;
    fold_route(nodes, known.count, route);
    count_route(route, again.repeats, again.earliest, again.latest);
  });
  current_parent_ = parent;
}

void HistoryLoad::give_counts(const Route& route) {
  NodeIndex::Finder finder = index_.finder();
  for (int place = 0; place < route.length; ++place) {
    const NodeIndex::Slot* const slot = finder.find(route.keys[place]);
    NodeIndex::take_counts(*slot, Paths[static_cast<size_t>(slot->entry)]);
  }
}

void HistoryLoad::give_counts() {
  index_.for_each(
      [this](const NodeIndex::Slot& slot) { NodeIndex::take_counts(slot, Paths[static_cast<size_t>(slot.entry)]); });
}

void HistoryLoad::fold_route(const unsigned char* nodes, int count, Route& route) {
  // From the reporting node towards the origin: a node already taken for this route closes a loop,
  // and the route goes on from that node's first place. A bit for each key taken, chosen by a hash
  // of the key, tells a node new to the route without a search, as nearly every node is (the bits of
  // the places a loop left out stay set: they cost a search, never a wrong answer).
  const NodeIndex::Finder finder = index_.finder();
  int length = 0;
  uint64_t taken = 0;
  for (int i = count - 1; i >= 0; --i) {
    const uint64_t node = get_u64(nodes + NODE_ADDR_SIZE * static_cast<size_t>(i));
    const uint64_t key = NodeIndex::key_of_stored(node);
    const uint64_t bit = uint64_t{1} << ((key * 0x9E3779B97F4A7C15u) >> 58);
    int place = length;
    if ((taken & bit) != 0) {
      place = 0;
      while (place < length && route.keys[place] != key) ++place;
    }
    if (place == length) {
      finder.prefetch(key);
      route.stored[length] = node;
      route.keys[length++] = key;
      taken |= bit;
      continue;
    }
    // The loop's nodes are left out; a zone the first place lacks is taken from this one, as the
    // node's entry would take it.
    length = place + 1;
    if (static_cast<int16_t>(route.stored[place]) == 0) route.stored[place] = node;
  }
  route.length = length;
}

}  // namespace hopra
