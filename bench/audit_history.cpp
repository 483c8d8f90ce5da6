// hopra-bench-audit: the audit of a history file, for bench/run.sh: reads it once and prints the counts
// of each kind of finding.
#include <cstdio>
#include <string>

#include "audit/audit.h"
#include "audit/audit_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hopra-bench-audit HISTORY\n");
    return 2;
  }
  hopra::audit::Findings findings;
  const hopra::audit::AuditOutcome outcome = hopra::audit::audit_history(argv[1], {}, findings);
  if (outcome.status != hopra::audit::AuditStatus::read) {
    std::fprintf(stderr, "hopra-bench-audit: %s: %s\n", argv[1], hopra::audit::outcome_text(outcome).c_str());
    return 1;
  }
  std::printf("%llu records, %llu nodes, %zu links\n", static_cast<unsigned long long>(findings.messages),
              static_cast<unsigned long long>(findings.node_count), findings.links.size());
  for (const hopra::audit::KindSummary& summary : hopra::audit::kind_summaries(findings)) {
    std::printf("%s: %s\n", summary.title, hopra::audit::summary_words(summary).c_str());
  }
  return 0;
}
