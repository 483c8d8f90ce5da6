// The audit of one area's history: reads its records once, in the history's order, and gives the
// findings (audit/findings.h).
//
// Memory grows with the nodes and links of the routes, the distinct loops and the examples kept, not
// with the records: each record is taken as it is read and left. Reading a history file, the routes
// met before are kept by their bytes too (history/route_memo.h, at most 2 MB), so that the records of
// a route without a loop are counted together at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "audit/findings.h"
#include "history/history_file.h"
#include "history/route_memo.h"

namespace hopra::audit {

namespace detail {
// A table from 64-bit keys to 32-bit numbers, open addressing with Fibonacci hashing: every node and
// link of every route is looked up here.
class KeyIndex {
 public:
  // The number of `key`, and whether it was added with `number` now.
  std::pair<uint32_t, bool> try_emplace(uint64_t key, uint32_t number);
  // The number of `key`, or NONE.
  uint32_t find(uint64_t key) const;
  // Asks the processor for the slot where the search for `key` begins.
  void prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(slots_.data() + place(key));
  }
  static constexpr uint32_t NONE = ~uint32_t{0};

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t number = NONE;
  };
  size_t place(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> shift_); }
  void grow();

  std::vector<Slot> slots_;
  size_t used_ = 0;
  unsigned shift_ = 64;
};
}  // namespace detail

struct AuditSettings {
  size_t examples = 3;  // example routes kept for each circular path and loop; 0 keeps every one
};

// Takes records one at a time, newest first as the history holds them, and gives their findings.
class HistoryAudit {
 public:
  explicit HistoryAudit(const AuditSettings& settings = {});

  void add(const PathRecBytes& record);
  void add(const _path_rec& record);
  // add() of every record of `history` from the next one to its end. True at the end of the file;
  // false at a damaged record (read_records), the records before it added.
  bool add_history(HistoryInput& history);

  // The findings of the records taken so far.
  Findings findings() const;

 private:
  struct Stretch {  // a circular path or a loop while the records are read: node numbers
    Tally tally;
    std::vector<std::vector<int32_t>> examples;
    std::vector<int32_t> example_dates;
  };
  struct LinkState {  // a link, of the routes as given and of the routes without their loops
    int32_t from;
    int32_t to;
    Tally given;
    Tally tally;  // of the folded routes: each node to the neighbour it passed the message to
  };

  // What the memo of routes walked before keeps of a route for the audit: the records that took it
  // again, counted after the last record; or that it is walked for every record.
  struct Repeats {
    uint32_t messages = 0;
    int32_t first = NO_DATE;
    int32_t last = NO_DATE;
    bool walk = false;  // a route with a loop: its examples are kept in the order of its records

    void add(int32_t date) {
      ++messages;
      if (date < 0) return;
      if (first == NO_DATE || date < first) first = date;
      if (last == NO_DATE || date > last) last = date;
    }
  };
  using Memo = RouteMemo<Repeats>;

  // The `count` nodes as the file holds them, into route_ as node numbers.
  void take_route(const unsigned char* nodes, int count);
  // The record of the route in route_, of `date`; gives whether the route holds no node twice.
  bool add_route(int32_t date);
  // A route that holds no node twice: `count` (a Tally&) of each of its links, as given and folded,
  // and of the reporting node's own messages when the route is that node alone.
  template <class Count>
  void count_plain_route(Count&& count);
  void count_repeats(const Memo& memo);
  // The number of the node of `key`, added with `zone` when new.
  int32_t node_number(int16_t zone, uint64_t key);
  void take_stretch(std::map<std::vector<int32_t>, Stretch>& stretches, std::vector<int32_t>&& nodes,
                    int32_t date);
  // The number of the link in links_, added when new; and its state.
  uint32_t link_number(int32_t from, int32_t to);
  LinkState& link_state(int32_t from, int32_t to);
  std::vector<_node_addr> addresses(const std::vector<int32_t>& numbers) const;
  std::vector<Example> examples(const Stretch& stretch) const;
  Link link(const LinkState& state, const Tally& tally) const;
  void find_rings(Findings& findings) const;
  void find_feeds(Findings& findings) const;

  AuditSettings settings_;
  uint64_t messages_ = 0;
  Tally dates_;
  int32_t reporting_node_ = -1;
  detail::KeyIndex numbers_;                       // a node's key (net, node, point) to its number
  std::vector<_node_addr> nodes_;                  // by number, with the first zone seen
  std::vector<int32_t> route_;                     // the record being taken, as node numbers
  std::vector<int32_t> folded_;                    // the same without its loops, reporting node first
  std::vector<uint64_t> route_links_;              // the links of a route with a repeated node
  std::map<std::vector<int32_t>, Stretch> circular_;
  std::map<std::vector<int32_t>, Stretch> loops_;
  Tally circular_total_;
  Tally loop_total_;
  Tally own_messages_;
  detail::KeyIndex link_index_;
  std::vector<LinkState> links_;
};

enum class AuditStatus {
  read,        // the findings are the history's
  missing,     // there is no history (the area was never processed): findings of no records
  unreadable,  // the history can't be opened or read: `error` says why
  not_history, // the file's version byte is not a history's (an empty file included)
  damaged,     // a damaged record at `offset`: `damage` says what is wrong
};

struct AuditOutcome {
  AuditStatus status = AuditStatus::read;
  int error = 0;  // for `unreadable`: an errno value or platform::NOT_A_REGULAR_FILE
  uint64_t offset = 0;
  const char* damage = nullptr;
};

// Audits the history `database` into `findings`. Prints nothing; the outcome says what went wrong.
AuditOutcome audit_history(const std::string& database, const AuditSettings& settings, Findings& findings);

// What went wrong, for a message after "history file '<name>': ": "no such file", the system's reason,
// "not a history file", or "damaged record at byte <offset> (<damage>)".
std::string outcome_text(const AuditOutcome& outcome);

}  // namespace hopra::audit
