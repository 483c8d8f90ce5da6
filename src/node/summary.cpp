// The summary of a node-wide run (see summary.h).
#include "node/summary.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/local_time.h"
#include "msgapi/msgapi.h"

namespace hopra::node {
namespace {

// Formats the results of a run as text. summary_table makes the heading, a row per area and the
// total through line_of, which is what keeps their columns in line, and adds up the figures as it
// goes; skipped_text writes the note on areas passed over. Both return the text and leave the
// printing to the caller.
std::string line_of(const std::string& tag, const char* kind, const std::string& recorded, const std::string& records,
                    const std::string& nodes, const std::string& latest, const std::string& state) {
  char text[512];
  std::snprintf(text, sizeof text, "%-20s %-6s %6s %8s %6s  %-10s  ", tag.c_str(), kind, recorded.c_str(),
                records.c_str(), nodes.c_str(), latest.c_str());
  // The columns take 64 characters when each value fits, so the state starts in the 65th; it's
  // added outside the buffer, so a long error reason isn't cut.
  return text + state + "\n";
}

// The state of an area that was worked on: "ok" or "locked, waited", and ", some held back" where
// PROCESS left messages that may still be being written for the next run.
std::string state_of(const AreaOutcome& outcome) {
  std::string state = outcome.waited ? "locked, waited" : "ok";
  if (outcome.held_back) state += ", some held back";
  return state;
}

// 0 stands for no message. tm counts years from 1900 and months from 0, so 127 and 0 are printed
// as 2027-01.
std::string date_of(int32_t stamp) {
  if (stamp == 0) return "-";
  const std::tm when = local_calendar(stamp);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
  return text;
}

}  // namespace

const char* kind_word(int type) {
  switch (type) {
    case msgapi::AREA_SQUISH:
      return "SQUISH";
    case msgapi::AREA_JAM:
      return "JAM";
    default:
      return "*.MSG";
  }
}

std::string summary_table(std::span<const NodeArea> areas, std::span<const AreaOutcome> outcomes) {
  std::string table = line_of("Area", "Kind", "New", "Records", "Nodes", "Latest", "State");
  long recorded = 0;
  // Tells a total of 0 from no processing at all: process with nothing new gives "0", report gives
  // "-".
  bool processed = false;
  uint64_t records = 0;
  uint64_t nodes = 0;
  int32_t latest = 0;
  size_t failed = 0;
  for (size_t i = 0; i < areas.size(); ++i) {
    const AreaOutcome& outcome = outcomes[i];
    // A failed area adds to the failed count alone; its numbers stay out of the totals.
    if (!outcome.ok) {
      ++failed;
      table += line_of(areas[i].tag, kind_word(areas[i].type), "-", "-", "-", "-", "error: " + outcome.reason);
      continue;
    }
    if (outcome.recorded >= 0) {
      processed = true;
      recorded += outcome.recorded;
    }
    records += outcome.records;
    nodes += outcome.nodes;
    latest = std::max(latest, outcome.latest);
    table += line_of(areas[i].tag, kind_word(areas[i].type),
                     outcome.recorded >= 0 ? std::to_string(outcome.recorded) : "-", std::to_string(outcome.records),
                     std::to_string(outcome.nodes), date_of(outcome.latest), state_of(outcome));
  }
  const size_t ok = areas.size() - failed;
  const std::string total = "Total: " + std::to_string(areas.size()) + (areas.size() == 1 ? " area" : " areas");
  const std::string state = failed == 0 ? "ok" : std::to_string(ok) + " ok, " + std::to_string(failed) + " failed";
  table += line_of(total, "", processed ? std::to_string(recorded) : "-", std::to_string(records),
                   std::to_string(nodes), date_of(latest), state);
  return table;
}

std::string skipped_text(std::span<const arealist::SkippedArea> skipped, bool list_them) {
  if (skipped.empty()) return {};
  std::string text = std::to_string(skipped.size()) + (skipped.size() == 1 ? " area" : " areas") +
                     " passed over" + (list_them ? ":\n" : " (--verbose lists them)\n");
  if (!list_them) return text;
  for (const arealist::SkippedArea& area : skipped) {
    const std::string where = area.line == 0 ? area.file : area.file + ":" + std::to_string(area.line);
    text += "  " + (area.tag.empty() ? std::string("(no tag)") : area.tag) + " (" + where + "): " + area.reason + "\n";
  }
  return text;
}

}  // namespace hopra::node
