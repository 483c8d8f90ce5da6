// The findings of an area's audit in words: the text a sysop reads and the JSON document a script
// reads (its schema in the manual page of hopra).
//
// Addresses are written as the report writes them (zone:net/node.point, the zone where a route gave
// it, the point when not 0); dates in local time, ISO 8601: "2026-12-24 02:25" in the text,
// "2026-12-24T02:25:00" in JSON, null where no date is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/findings.h"

namespace hopra::audit {

// The kinds of finding, in the order the audit lists them.
enum class Kind { circular_paths, loops, rings, second_feeds, changed_feeds };

// What one kind found in an area.
struct KindSummary {
  Kind kind;
  const char* title;  // "Circular paths", "Loops elsewhere", "Rings", "Second feeds", "Changed feeds"
  const char* key;    // its member in JSON: "circular_paths", "loops", "rings", "second_feeds", "changed_feeds"
  size_t findings = 0;    // circular paths, loops, rings, nodes with a second feed, changes
  uint64_t messages = 0;  // the messages with the finding: for circular paths and loops only
  Tally dates;            // the first and last date of the findings
};

// The five kinds of `findings`, in the audit's order.
std::vector<KindSummary> kind_summaries(const Findings& findings);

// The summary in words: "no findings", or "3 messages, 2 loops" / "1 ring" / "2 nodes" / "1 change".
std::string summary_words(const KindSummary& summary);

// A date as the text shows it: "2026-12-24 02:25" in local time; "no date" for NO_DATE.
std::string text_date(int32_t date);

// The dates of a tally: "2026-11-02 10:00 to 2026-12-01 11:00", one date when both are the same,
// "no dates" when none is known.
std::string text_dates(const Tally& tally);

// "1 message" or "<n> messages".
std::string messages_text(uint64_t messages);

// The audit of one area as text: a heading line naming the area, its messages, dates and nodes, then
// each kind with its findings (or "no findings") and the feeds of the reporting node. Every line ends in
// "\n".
std::string findings_text(const Findings& findings, std::string_view area);

// A date as JSON shows it: "\"2026-12-24T02:25:00\"", or null.
std::string json_date(int32_t date);

// `text` as a JSON string with its quotes: valid UTF-8 kept, any other byte taken as Latin-1, the
// quote, the backslash and the control characters escaped.
std::string json_string(std::string_view text);

// The audit of one area as one JSON object, its lines indented by `indent` blanks after the first.
// `members` are written after "area", each a name and its value as JSON text.
std::string findings_json(const Findings& findings, std::string_view area, size_t indent = 0,
                          const std::vector<std::pair<std::string, std::string>>& members = {});

}  // namespace hopra::audit
