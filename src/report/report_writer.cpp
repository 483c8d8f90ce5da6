// The report file of an area: its place, its header block, rate, tree, hop box, node table and notes.
#include "report/report_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/banner.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/local_time.h"
#include "base/settings.h"
#include "platform/host_fs.h"
#include "platform/replacing_file.h"
#include "report/path_tree.h"
#include "report/report_line.h"

namespace hopra {

namespace {

constexpr std::time_t TWO_YEARS = 63'244'800;  // 732 days: older earliest dates aren't shown
constexpr std::time_t TWO_DAYS = 180'000;      // 50 hours: later latest dates aren't shown
constexpr float MAX_WEEKS = 104.0f;

constexpr const char* BOX_LINE =
    "+---------------------------------------------------------------------+\n";

void write_rate(FILE* report, uint32_t message_count, int32_t earliest, int32_t latest) {
  const std::optional<MessageRate> rate = message_rate(message_count, earliest, latest);
  if (!rate) {
    std::fputs("Uncalculable\n\n", report);
    return;
  }
  std::fprintf(report, "%.1f over %.1f week%s\n\n", rate->per_week, static_cast<double>(rate->weeks),
               rate->weeks == 1.0f ? "" : "s");
}

void write_hop_box(FILE* report) {
  const HopFigures hops = hop_figures();
  std::fprintf(report, "\n\n%s", BOX_LINE);
  std::fprintf(report, " Average msg hops: %.1f        Maximum msg hops: %u\n", hops.average, hops.maximum);
  std::fprintf(report, "%s\n", BOX_LINE);
}

// Paths in the order of their nodes (compare_nodes). The entries are sorted as 64-bit keys that
// order as compare_nodes does, each with its entry's place beside it, and then put in that order: a
// comparison is one of two integers, not three of fields an entry away. No two entries are one node
// (the load's index sees to it), so the order has no ties and is the one compare_nodes gives.
void sort_by_node(std::span<_path_stats> Paths) {
  struct Place {
    uint64_t key;
    uint32_t entry;
  };
  // A field's bits with the sign bit flipped order as the signed field does.
  const auto bits = [](int16_t field) { return static_cast<uint64_t>(static_cast<uint16_t>(field) ^ 0x8000u); };
  std::vector<Place> order(Paths.size());
  for (size_t i = 0; i < Paths.size(); ++i) {
    const _node_addr& addr = Paths[i].addr;
    order[i] = {bits(addr.net) << 32 | bits(addr.node) << 16 | bits(addr.point), static_cast<uint32_t>(i)};
  }
  std::sort(order.begin(), order.end(), [](const Place& a, const Place& b) { return a.key < b.key; });
  // Place i takes the entry order[i].entry: each cycle of the permutation is followed once, its places
  // marked done as they are filled, so no copy of Paths is needed.
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].entry == i) continue;
    const _path_stats first = Paths[i];
    for (size_t place = i;;) {
      const size_t from = order[place].entry;
      order[place].entry = static_cast<uint32_t>(place);
      if (from == i) {
        Paths[place] = first;
        break;
      }
      Paths[place] = Paths[from];
      place = from;
    }
  }
}

void write_node_table(FILE* report, std::span<_path_stats> Paths) {
  // The tree follows entry indices, so the table's order is made only now.
  sort_by_node(Paths);
  const bool old = is_hopra2();
  if (!old) {
    std::fputs("Node                 Orig  P/Thru  Earliest   Latest\n", report);
    std::fputs("=====================================================\n", report);
  }
  // Each line: "%-20s %4u %7u %3u/%02u/%02u - %2u/%02u/%02u\n"; hopra2's "%6u" and "%2u" for the
  // count of messages and the first year.
  ReportLine line;
  for (const _path_stats& entry : Paths) {
    line.address(entry.addr, 20).text(" ").number(entry.originated, 4).text(" ");
    line.number(entry.originated + entry.passed, old ? 6 : 7).text(" ");
    line.date(local_calendar(entry.earliest), old ? 2 : 3).text(" - ").date(local_calendar(entry.latest), 2).text("\n");
    line.write_when_full(report);
  }
  line.write(report);
}

// The open report: a temporary file beside the report's name, or the device or FIFO itself.
struct ReportOutput {
  platform::ReplacingFile file;
  std::string path;  // the report's name
};

// The report whose temporary file has not yet taken the report's name. The run may end before (a
// fatal error removes the file; the help or the notice, which end the run with exit code 0 after the
// report's banner, leave the report as far as it is written).
ReportOutput* Pending = nullptr;

// The report write_report opened last.
std::optional<ReportOutput> TheReport;

// Completes the report: flushed (to the disk, for a file) and closed; the temporary file then takes
// the report's name. 0, or the errno of what failed, the temporary file then removed.
int complete_report(ReportOutput& out) {
  Pending = nullptr;
  return out.file.complete();
}

[[noreturn]] void report_unwritable(const ReportOutput& out, int error) {
  fail_on_stderr("HOPRA: Unable to write the report file '%s' (%s).\n", out.path.c_str(), std::strerror(error));
}

void end_of_run(int status, void*) {
  if (!Pending) return;
  if (status != 0) {
    Pending->file.abandon();
    Pending = nullptr;
    return;
  }
  ReportOutput& out = *Pending;
  const int error = complete_report(out);
  if (error != 0) {
    // exit may not be called again from here.
    to_stderr("HOPRA: Unable to write the report file '%s' (%s).\n", out.path.c_str(), std::strerror(error));
    std::fflush(nullptr);
    _exit(1);
  }
}

void open_report(ReportOutput& out, const ReportTarget& target) {
  out.path = target.path;
  if (!out.file.open(target.path, target.named))
    raise_error(ERR_OPEN, target.path.c_str(), platform::failure_reason(errno).c_str());
  if (out.file.temp().empty()) return;
  static const bool registered = on_exit(&end_of_run, nullptr) == 0;
  (void)registered;
  Pending = &out;
}

void write_notes(FILE* report) {
  std::fputs("\n\nNotes:\n", report);
  std::fputs("If a node does not appear in this report, it could mean...\n", report);
  std::fputs("   a) It did not have a message entered from it.\n", report);
  std::fputs("   b) It did not have a message pass through it to get to the top node.\n", report);
  std::fputs("   c) Its mail processor doesn't update the ^APATH: kludge with its address.\n", report);
  std::fputs("If any feeds change, the report will be unreliable.\n", report);
}

}  // namespace

std::optional<MessageRate> message_rate(uint32_t message_count, int32_t earliest, int32_t latest) {
  constexpr float WEEKS_PER_SECOND = static_cast<float>(1.0 / 604800);
  const double span = static_cast<double>(static_cast<int64_t>(latest) - earliest);
  const float weeks = static_cast<float>(span * static_cast<double>(WEEKS_PER_SECOND));
  if (weeks > MAX_WEEKS || !(weeks > 0.0f)) return std::nullopt;
  return MessageRate{static_cast<double>(message_count) / static_cast<double>(weeks), weeks};
}

void forget_report_state() {
  Pending = nullptr;
  TheReport.reset();
  MaxLevel = 0;
  HopTotal = 0;
  LeafCount = 0;
}

HopFigures hop_figures() {
  const double average =
      LeafCount == 0 ? 0.0 : static_cast<double>(HopTotal) / static_cast<double>(LeafCount);
  return {average, MaxLevel > 0 ? static_cast<unsigned>(MaxLevel - 1) : 0u};
}

ReportTarget report_target(const Area& area) {
  const char* type_word = "*.MSG";
  if (area.type == msgapi::AREA_SQUISH) type_word = "SQUISH";
  if (area.type == msgapi::AREA_JAM) type_word = "JAM";
  return ReportTarget{area.name, type_word, area.report, area.report_named};
}

void write_report_contents(FILE* report, const ReportTarget& target, std::span<_path_stats> Paths,
                           uint32_t message_count, int32_t earliest, int32_t latest,
                           std::time_t now) {
  show_banner(report);
  if (is_hopra2()) {
    std::fprintf(report, "Message directory   :  %s\n", target.area.c_str());
  } else {
    std::fprintf(report, "Message directory   :  %s (type %s)\n", target.area.c_str(),
                 target.type_word);
  }
  std::fprintf(report, "Checked on          :  %s\n", date_text(now).c_str());
  std::fprintf(report, "Number of nodes     :  %zu\n", Paths.size());
  std::fprintf(report, "Number of messages  :  %u\n", message_count);
  std::fputs("Earliest message    :  ", report);
  std::fputs(earliest < now - TWO_YEARS ? "More than two years ago!\n" : date_text(earliest).c_str(),
             report);
  std::fputs("Latest message      :  ", report);
  std::fputs(latest > now + TWO_DAYS ? "After tomorrow!\n" : date_text(latest).c_str(), report);
  std::fputs("Messages per week   :  ", report);
  write_rate(report, message_count, earliest, latest);

  MaxLevel = 0;
  HopTotal = 0;
  LeafCount = 0;
  if (!Paths.empty()) {
    print_node(Paths[0], report);
    print_tree(Paths, 0, 0, report);
  }
  write_hop_box(report);
  if (Detailed || edition_rules().node_table_always) write_node_table(report, Paths);
  write_notes(report);
}

void write_report(const Area& area, std::span<_path_stats> Paths, uint32_t message_count, int32_t earliest,
                  int32_t latest) {
  const ReportTarget target = report_target(area);
  ReportOutput& out = TheReport.emplace();  // beyond the call: the end of the run may have to complete it
  open_report(out, target);
  write_report_contents(out.file.stream(), target, Paths, message_count, earliest, latest, std::time(nullptr));
  const int error = complete_report(out);
  // A directory at the report's name: the report can't be created there.
  if (error == EISDIR) raise_error(ERR_OPEN, target.path.c_str(), platform::failure_reason(error).c_str());
  if (error != 0) report_unwritable(out, error);
}

}  // namespace hopra
