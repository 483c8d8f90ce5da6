// hopra check: each area's history audited, written area by area, then the node's total.
#include "node/check.h"

#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/audit_writer.h"
#include "base/edition.h"
#include "base/settings.h"
#include "message/area.h"
#include "node/hopra_cli.h"

namespace hopra::node {
namespace {

// What the areas found together.
struct Total {
  size_t areas = 0;
  size_t checked = 0;  // areas whose history was read
  size_t missing = 0;  // areas without a history yet
  size_t failed = 0;   // areas whose history can't be read
  uint64_t messages = 0;
  audit::Tally dates;
  std::vector<audit::KindSummary> kinds;  // summed over the areas
  std::vector<size_t> areas_with;         // per kind, the areas with findings of it

  // An empty audit supplies the entries, so titles and keys are there even when no area is read.
  // `areas_with` takes its length from `kinds` and must stay declared after it, as members are
  // initialized in the order of declaration.
  Total() : kinds(audit::kind_summaries(audit::Findings{})), areas_with(kinds.size(), 0) {}

  // Adds one area that was read. The sums go by position, so kind_summaries() has to give the same
  // kinds in the same order for every area.
  void take(const audit::Findings& findings) {
    ++checked;
    messages += findings.messages;
    dates.merge(findings.dates);
    const std::vector<audit::KindSummary> summaries = audit::kind_summaries(findings);
    for (size_t i = 0; i < summaries.size(); ++i) {
      kinds[i].findings += summaries[i].findings;
      kinds[i].messages += summaries[i].messages;
      kinds[i].dates.merge(summaries[i].dates);
      // Counts areas, not findings: three areas with 3, 0 and 2 findings of a kind give 5 findings
      // in 2 areas.
      if (summaries[i].findings > 0) ++areas_with[i];
    }
  }
};

std::string areas_text(size_t count) { return std::to_string(count) + (count == 1 ? " area" : " areas"); }

// The first line leaves out counts that are zero: 3 areas of which one has no history begin "Node:
// 3 areas, 2 checked, 1 without a history yet; ".
std::string total_text(const Total& total) {
  std::string out = "Node: " + areas_text(total.areas) + ", " + std::to_string(total.checked) + " checked";
  if (total.missing > 0) out += ", " + std::to_string(total.missing) + " without a history yet";
  if (total.failed > 0) out += ", " + std::to_string(total.failed) + " that can't be read";
  out += "; " + audit::messages_text(total.messages);
  if (total.dates.first != audit::NO_DATE) out += ", " + audit::text_dates(total.dates);
  out += "\n";
  for (size_t i = 0; i < total.kinds.size(); ++i) {
    out += std::string("  ") + total.kinds[i].title + ": " + audit::summary_words(total.kinds[i]);
    // A kind without findings keeps its line but gets no "in 0 areas" after it.
    if (total.kinds[i].findings > 0) out += ", in " + areas_text(total.areas_with[i]);
    out += "\n";
  }
  return out;
}

// Gives the object without a line end and indented for its place as the value of "total";
// check_areas() writes what surrounds it. Unlike the text, it writes zero counts and both dates in
// every case.
std::string total_json(const Total& total) {
  std::string out = "{\n    \"areas\": " + std::to_string(total.areas) + ",\n    \"checked\": " +
                    std::to_string(total.checked) + ",\n    \"missing\": " + std::to_string(total.missing) +
                    ",\n    \"failed\": " + std::to_string(total.failed) + ",\n    \"messages\": " +
                    std::to_string(total.messages) + ",\n    \"first\": " + audit::json_date(total.dates.first) +
                    ",\n    \"last\": " + audit::json_date(total.dates.last);
  for (size_t i = 0; i < total.kinds.size(); ++i) {
    const audit::KindSummary& kind = total.kinds[i];
    out += ",\n    " + audit::json_string(kind.key) + ": {\"findings\": " + std::to_string(kind.findings);
    // take() sums the messages of every kind, but they are written for these two alone.
    if (kind.kind == audit::Kind::circular_paths || kind.kind == audit::Kind::loops) {
      out += ", \"messages\": " + std::to_string(kind.messages);
    }
    out += ", \"areas\": " + std::to_string(total.areas_with[i]) + "}";
  }
  return out + "\n  }";
}

}  // namespace

int check_areas(std::span<const NodeArea> areas, const CheckSettings& settings, FILE* out) {
  // Set once for the whole run: the areas are audited one after another in this process, not in
  // workers.
  reset_settings();
  ProgramEdition = Edition::hoprap;
  audit::AuditSettings audit_settings;
  if (settings.all) audit_settings.examples = 0;

  Total total;
  bool failed = false;
  if (settings.json) std::fputs("{\n  \"areas\": [", out);
  for (size_t i = 0; i < areas.size(); ++i) {
    const NodeArea& area = areas[i];
    const std::string history = area_of(area.argument.c_str()).history;
    // New for each area, so that nothing found in one is counted again in the next.
    audit::Findings findings;
    const audit::AuditOutcome outcome = audit::audit_history(history, audit_settings, findings);
    ++total.areas;
    std::string status = "read";
    std::string error;
    switch (outcome.status) {
      case audit::AuditStatus::read:
        total.take(findings);
        break;
      case audit::AuditStatus::missing:
        ++total.missing;
        status = "missing";
        break;
      // Any status but read and missing counts as a failure and decides the exit code. A missing
      // history doesn't.
      default:
        ++total.failed;
        failed = true;
        status = "failed";
        error = "the history '" + history + "' can't be read: " + audit::outcome_text(outcome);
        // What is buffered for `out` goes first, so that the error follows the areas before it
        // when both streams end in the same place.
        std::fflush(out);
        std::fprintf(stderr, "hopra: %s: %s\n", area.tag.c_str(), error.c_str());
        break;
    }
    // Comes after the counting and the error message, so quiet changes neither the exit code nor
    // what goes to stderr.
    if (settings.quiet) continue;
    if (settings.json) {
      // The index can decide the comma because every area that isn't read gets an object too.
      std::fputs(i == 0 ? "\n    " : ",\n    ", out);
      if (outcome.status == audit::AuditStatus::read) {
        std::fputs(audit::findings_json(findings, area.tag, 4,
                                        {{"history", audit::json_string(history)}, {"status", "\"read\""}})
                       .c_str(),
                   out);
      } else {
        // An area without findings to show still has its tag, history and status; "error" is added
        // only for a failed one.
        std::string object = "{\n      \"area\": " + audit::json_string(area.tag) +
                             ",\n      \"history\": " + audit::json_string(history) + ",\n      \"status\": \"" +
                             status + "\"";
        if (!error.empty()) object += ",\n      \"error\": " + audit::json_string(error);
        std::fputs((object + "\n    }").c_str(), out);
      }
    } else if (outcome.status == audit::AuditStatus::read) {
      std::fputs((audit::findings_text(findings, area.tag) + "\n").c_str(), out);
    } else if (outcome.status == audit::AuditStatus::missing) {
      std::fprintf(out, "Area %s: no history yet (%s)\n\n", area.tag.c_str(), history.c_str());
    } else {
      std::fprintf(out, "Area %s: not checked, its history can't be read\n\n", area.tag.c_str());
    }
  }
  if (!settings.quiet) {
    if (settings.json) {
      // Without areas the bracket closes on the line that opened it, as "[]".
      std::fputs(areas.empty() ? "],\n" : "\n  ],\n", out);
      std::fputs(("  \"total\": " + total_json(total) + "\n}\n").c_str(), out);
    } else {
      std::fputs(total_text(total).c_str(), out);
    }
  }
  std::fflush(out);
  return failed ? EXIT_AREA_FAILED : EXIT_OK;
}

}  // namespace hopra::node
