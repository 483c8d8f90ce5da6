// The REPORT command: the history database folded into Paths, then the report written.
#include "report/load.h"

#include <algorithm>
#include <new>
#include <string>

#include "driver/console.h"
#include "driver/errors.h"
#include "driver/settings.h"
#include "report/local_time.h"
#include "report/report_writer.h"

namespace hopra {

namespace {

constexpr int32_t PATHS_STEP = 50;             // Paths grows by this many entries at a time
constexpr std::time_t WINDOW_PAST = 63'244'800;    // 732 days
constexpr std::time_t WINDOW_FUTURE = 31'622'400;  // 366 days

// Closes the database when the load is done.
struct HistoryStream {
  HistoryInput input;
  ~HistoryStream() {
    if (input.stream) std::fclose(input.stream);
  }
};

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

void HistoryLoad::add(const _path_rec& record) {
  take_window_date(record.date);
  ++message_count;
  if (Verbose) echo_record(record);
  walk_route(record);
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

void HistoryLoad::walk_route(const _path_rec& record) {
  const int count = std::min<int>(record.count, MAX_PATH_NODES);
  const int32_t date = record.date;
  // The table, Paths and the current parent in locals; adding an entry moves the first two.
  NodeIndex::Finder finder = index_.finder();
  _path_stats* paths = Paths.data();
  int32_t parent = current_parent_;
  for (int i = count - 1; i >= 0; --i) {
    const _node_addr& node = record.nodes[i];
    const int32_t found = finder.find(node);
    if (found == NO_ENTRY) {
      current_parent_ = parent;
      add_entry(node, i == 0, date);
      parent = current_parent_;
      finder = index_.finder();
      paths = Paths.data();
      continue;
    }
    _path_stats& entry = paths[found];
    if (i > 0) {
      ++entry.passed;
    } else {
      ++entry.originated;
    }
    if (entry.addr.zone == 0 && node.zone != 0) entry.addr.zone = node.zone;
    if (date < entry.earliest) entry.earliest = date;
    if (date > entry.latest) entry.latest = date;
    parent = found;
  }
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
    index_.add(node, n);
  } catch (const std::bad_alloc&) {
    fail_on_stdout("Problem re-getting %d _path_stats for Path\n", capacity_);
  }
  // grow() has made room: these never reallocate.
  Paths.push_back(entry);
  last_child_.push_back(NO_ENTRY);
  if (n > 0) {
    const auto parent = static_cast<size_t>(current_parent_);
    int32_t& last = last_child_[parent];
    if (last == NO_ENTRY) {
      Paths[parent].first_child = n;
    } else {
      Paths[static_cast<size_t>(last)].next_sibling = n;
    }
    last = n;
  }
  current_parent_ = n;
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

int do_report(char** argv) {
  if (!argv[1] || !argv[2] || argv[2][0] == '\0') raise_error(ERR_REPORT_USAGE);
  HistoryLoad load(std::time(nullptr));

  const HistoryNames names = history_names(argv[2]);
  MsgDir = names.is_base() ? std::string(argv[2]) : names.area_name;

  {
    HistoryStream history;
    const bool version_ok = open_history(names.database, history.input);
    if (!history.input.stream) raise_error(ERR_OPEN, names.database.c_str());
    if (Verbose) to_stdout("Reading database '%s'\n", names.database.c_str());
    if (!version_ok) raise_error(ERR_VERSION, names.database.c_str());

    _path_rec record;
    for (;;) {
      const RecordRead read = read_path_rec(history.input, record);
      if (read == RecordRead::end) break;
      if (read == RecordRead::damaged) report_damaged_history(history.input);
      load.add(record);
    }
  }  // the database is closed before the report is written
  write_report(load.Paths, load.message_count, load.earliest, load.latest);
  return 0;
}

}  // namespace hopra
