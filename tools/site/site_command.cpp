// `hopra site DIR`: each area's history loaded, reported, audited and drawn into its page, then the
// table of areas, the feeds and the swap of the new site into DIR.
#include "site_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "audit/audit.h"
#include "audit/audit_writer.h"
#include "base/banner.h"
#include "base/edition.h"
#include "base/settings.h"
#include "dot_render.h"
#include "driver/driver.h"
#include "history/history_file.h"
#include "links_graph.h"
#include "message/area.h"
#include "report/load.h"
#include "report/report_writer.h"
#include "route_graph.h"
#include "site_dir.h"
#include "site_pages.h"

namespace hopra::site {

namespace {

// Builds a whole static site in one pass. For each selected area, SiteRun::add sets the program's
// global settings, loads and audits the history, draws the route tree, writes the report into
// memory and writes the area's page; the figures stay in `areas` and the findings go into one
// NodeFindings. The index pages, feeds page and links picture come from those afterwards, and
// commit comes last. An area that can't be read is left out and the run goes on, while a failed
// write ends it. The areas share global state, so they have to be done one after another.
constexpr const char* PROGRAM = "hopra";

// A temporary file, closed (and so removed) at the end of its scope.
struct TemporaryFile {
  // Null when no temporary file could be made; whoever uses it has to check before reading or
  // writing.
  FILE* stream = std::tmpfile();
  ~TemporaryFile() {
    if (stream) std::fclose(stream);
  }
};

// Loads the history `database` into `load` as REPORT does; "" when it was read or doesn't exist yet,
// else what is wrong with it.
std::string load_history(const std::string& database, HistoryLoad& load) {
  HistoryInput input;
  const bool version_ok = open_history(database, input);
  if (!input.stream) {
    const int error = input.open_error != 0 ? input.open_error : errno;
    // A history that doesn't exist yet is no error: `load` stays empty, and SiteRun::add counts
    // the area when the audit finds the file missing too.
    if (error == ENOENT) return {};
    return "can't open the history file '" + database + "': " +
           (error == platform::NOT_A_REGULAR_FILE ? "not a regular file" : std::strerror(error));
  }
  // Asked before the version, since a failed read would otherwise be told as an empty file or a
  // wrong version.
  if (std::ferror(input.stream.get())) {
    return "can't read the history file '" + database + "': " + std::strerror(errno);
  }
  if (!version_ok) {
    if (input.offset == 0) return "the history file '" + database + "' is empty";
    return "the history file '" + database + "' is not a history (version " +
           std::to_string(HistoryHeader[0]) + ")";
  }
  // Records go into `load` as they are read, so after damage it holds those before the bad one.
  // The caller must drop `load` whenever the text returned isn't empty.
  if (!read_records(input, [&load](const _path_rec& record) { load.add(record); })) {
    return "the history file '" + database + "' is damaged: the record at byte " + std::to_string(input.offset) +
           " " + input.damage;
  }
  // Asked again after the records, so that a read error isn't taken for the end of the history and
  // a shortened one isn't shown as whole.
  if (std::ferror(input.stream.get())) {
    return "can't read the history file '" + database + "': " + std::strerror(errno);
  }
  return {};
}

// The report of `load` as REPORT writes it, into memory.
std::string report_text(const Area& area, HistoryLoad& load, std::time_t now) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  if (!stream) return {};
  write_report_contents(stream, report_target(area), load.Paths, load.message_count, load.earliest,
                        load.latest, now);
  // open_memstream sets `text` and `size` for good only at a flush or close, so the stream is
  // closed before they are read. The buffer then belongs to the caller and must be freed.
  std::fclose(stream);
  std::string report(text, size);
  std::free(text);
  return report;
}

// One link of the node's links picture, by its two nodes.
using LinkKey = std::tuple<int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t>;
// The direction is part of the key: a link from A to B and one from B to A stay two links, each
// with its own messages.
LinkKey key_of(const audit::Link& link) {
  return {link.from.zone, link.from.net, link.from.node, link.from.point,
          link.to.zone,   link.to.net,   link.to.node,   link.to.point};
}

// The findings of every area taken together, for the node's links picture: each link with the messages
// of every area it carried, the loops, rings and feeds of every area.
class NodeFindings {
 public:
  // Takes the findings over: the lists are moved out of `area`, which the caller must not read
  // afterwards. The reporting node is that of the first area that has one; later areas don't
  // change it.
  void add(audit::Findings&& area) {
    if (!all_.has_reporting_node && area.has_reporting_node) {
      all_.has_reporting_node = true;
      all_.reporting_node = area.reporting_node;
    }
    all_.messages += area.messages;
    all_.dates.merge(area.dates);
    all_.circular_total.merge(area.circular_total);
    all_.loop_total.merge(area.loop_total);
    all_.own_messages.merge(area.own_messages);
    auto move_all = [](auto& into, auto& from) {
      for (auto& item : from) into.push_back(std::move(item));
    };
    move_all(all_.circular_paths, area.circular_paths);
    move_all(all_.loops, area.loops);
    move_all(all_.rings, area.rings);
    move_all(all_.second_feeds, area.second_feeds);
    move_all(all_.changed_feeds, area.changed_feeds);
    for (const audit::Link& link : area.links) {
      // try_emplace stores the link with its tally when the key is new, and leaves the entry alone
      // when it is there. Only then is the tally merged, or the first area's messages would be
      // counted twice.
      auto [it, added] = links_.try_emplace(key_of(link), link);
      if (!added) it->second.tally.merge(link.tally);
    }
  }

  // Works on a copy of `all_`, so a second call doesn't add the links twice. The links come out in
  // the order of their keys, whatever the order of the areas.
  audit::Findings findings() {
    audit::Findings found = all_;
    std::set<std::tuple<int16_t, int16_t, int16_t>> nodes;
    for (const auto& [key, link] : links_) {
      found.links.push_back(link);
      nodes.insert({link.from.net, link.from.node, link.from.point});
      nodes.insert({link.to.net, link.to.node, link.to.point});
    }
    found.node_count = nodes.size();
    return found;
  }

 private:
  audit::Findings all_;
  std::map<LinkKey, audit::Link> links_;
};

// The work of one run: the new site, the areas done, what went wrong.
class SiteRun {
 public:
  // Keeps references to `dir` and `node`, so both must outlive the run; what the caller adds to
  // `node` between areas is seen by the pages made later.
  SiteRun(SiteDirectory& dir, NodeSite& node, bool detailed) : dir_(dir), node_(node), detailed_(detailed) {}

  // Makes the page of `area`; false when the area failed (told on standard error) or the site can't
  // be written (`write_failed`).
  bool add(const node::NodeArea& area);

  // Only areas whose page was written, without report and picture, which add drops to save memory.
  std::vector<AreaSite> areas;
  NodeFindings node_findings;
  // Tells the caller why add returned false: when set, the site itself can't be written and going
  // on is pointless; otherwise only this area is left out.
  bool write_failed = false;
  size_t without_history = 0;

 private:
  // The picture of the tree of `load`, and the whole tree's file where the picture is pruned.
  AreaPicture picture_of(const std::string& tag, const HistoryLoad& load);
  std::optional<std::string> draw(const std::string& dot_text);
  bool write(const std::string& name, std::string_view bytes);

  SiteDirectory& dir_;
  NodeSite& node_;
  bool detailed_;
  bool told_no_dot_ = false;
};

bool SiteRun::write(const std::string& name, std::string_view bytes) {
  if (dir_.write(name, bytes)) return true;
  std::fprintf(stderr, "%s: %s\n", PROGRAM, dir_.error().c_str());
  write_failed = true;
  return false;
}

// A failed picture doesn't fail the area: the page is made without it. Only the first failure of
// the run is told, as a missing dot would otherwise bring the same line for every area. An empty
// `problem` means that dot wasn't found.
std::optional<std::string> SiteRun::draw(const std::string& dot_text) {
  std::string problem;
  std::optional<std::string> svg = draw_svg(dot_text, problem);
  if (!svg && !told_no_dot_) {
    told_no_dot_ = true;
    std::fflush(stdout);
    if (problem.empty()) {
      std::fprintf(stderr, "%s: Graphviz's dot is not on PATH, so the pages have no pictures (Debian package: "
                   "graphviz)\n", PROGRAM);
    } else {
      std::fprintf(stderr, "%s: %s; the pages have no pictures\n", PROGRAM, problem.c_str());
    }
  }
  return svg;
}

AreaPicture SiteRun::picture_of(const std::string& tag, const HistoryLoad& load) {
  AreaPicture picture;
  if (load.Paths.empty()) {
    picture.caption = {"The history holds no route yet."};
    return picture;
  }
  graph::GraphSettings settings;
  settings.caption = false;
  const std::vector<graph::WalkStep> walk = graph::walk_order(load.Paths);
  settings.min_count = graph::fitting_min_count(load.Paths, walk, graph::SCREEN_WIDTH_POINTS);
  // Made before dot runs, so that the page has the numbers even when there is no picture.
  picture.caption = graph::caption_lines(load.Paths, load.message_count, settings);
  const std::optional<std::string> svg = draw(graph::route_graph(load.Paths, load.message_count, settings));
  if (!svg) return picture;
  picture.svg = page_svg(*svg);
  // A minimum count above 1 means that entries may have been left out to fit the width, so the
  // tree is drawn again in full for a file of its own. `pruned` is set only once that file is
  // written, so it never announces a file that isn't there.
  if (settings.min_count > 1) {
    settings.min_count = 1;
    const std::optional<std::string> whole = draw(graph::route_graph(load.Paths, load.message_count, settings));
    if (whole && write(tree_file_name(tag), *whole)) picture.pruned = true;
  }
  return picture;
}

// The report code reads its settings from globals, so they are reset first, or the area before
// would show through. The order matters further on: Address must be set before read_top_node uses
// it. Address points into `area`, which therefore has to stay alive and unchanged during the call.
bool SiteRun::add(const node::NodeArea& area) {
  // The settings of the area, as hoprap's REPORT of it has them.
  reset_settings();
  ProgramEdition = Edition::hoprap;
  Quiet = 1;
  Detailed = detailed_ ? 1 : 0;
  Address = area.address.c_str();
  BannerSkipped = 1;  // the console's banner held back, as hoprap's first one under Quiet: the report's is written
  TopNode = read_top_node(Address);
  const Area run_area = area_of(area.argument.c_str());
  MsgDir = run_area.msg_dir();

  // The same moment for every area, so that all pages of one site agree however long the run
  // takes.
  const std::time_t now = node_.made;
  HistoryLoad load(now);
  std::string problem = load_history(run_area.history, load);
  audit::Findings findings;
  if (problem.empty()) {
    // The audit reads the history file again from its path instead of using `load`, and runs only
    // when loading went well. A missing file counts as an area without history and still gets a
    // page; any other outcome but `read` fails the area.
    const audit::AuditOutcome audited = audit::audit_history(run_area.history, {}, findings);
    if (audited.status == audit::AuditStatus::missing) {
      ++without_history;
    } else if (audited.status != audit::AuditStatus::read) {
      problem = "history file '" + run_area.history + "': " + audit::outcome_text(audited);
    }
  }
  if (!problem.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", area.tag.c_str(), problem.c_str());
    return false;
  }

  AreaSite site;
  site.tag = area.tag;
  // The picture first: the report's node table sorts Paths, and the tree follows their order.
  site.picture = picture_of(area.tag, load);
  site.report = report_text(run_area, load, now);
  const ReportTarget target = report_target(run_area);
  // Takes no argument, so its figures rest on state that the next area's run replaces; they must
  // be fetched within this call.
  const HopFigures hops = hop_figures();
  const std::optional<MessageRate> rate = message_rate(load.message_count, load.earliest, load.latest);
  site.figures.shown = target.area;
  site.figures.type_word = target.type_word;
  site.figures.reporting_node = address_text(TopNode);
  site.figures.nodes = load.Paths.size();
  site.figures.messages = load.message_count;
  site.figures.earliest = load.earliest;
  site.figures.latest = load.latest;
  if (rate) {
    site.figures.per_week = rate->per_week;
    site.figures.weeks = static_cast<double>(rate->weeks);
  }
  site.figures.average_hops = hops.average;
  site.figures.maximum_hops = hops.maximum;

  site.audited = true;
  for (const audit::KindSummary& kind : audit::kind_summaries(findings)) {
    std::string name = kind.title;
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] + 32);
    site.findings.push_back({name, kind.findings});
  }
  const std::string text = audit::findings_text(findings, area.tag);
  // Starts at the first line end, so the heading line is left out. With "T\nab\ncd\n" the line
  // ends are at 1, 4 and 7: substr(2, 2) gives "ab", substr(5, 2) gives "cd", and at 7 nothing
  // follows, so the loop stops. A last line without a line end is taken too: `end` is then npos
  // and ends the loop.
  for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size();) {
    const size_t end = text.find('\n', at + 1);
    site.audit_text.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  for (const audit::Feed& feed : findings.feeds) {
    site.feeds.push_back({address_text(feed.neighbour), feed.tally.messages});
  }
  // Last use of `findings`, whose lists are moved away; the summaries, text and feeds above must
  // be taken before it.
  node_findings.add(std::move(findings));

  if (!write(area_file_name(site.tag), area_page(node_, site))) return false;
  // The table and the feeds need only the figures.
  site.report.clear();
  site.report.shrink_to_fit();
  site.picture = {};
  areas.push_back(std::move(site));
  return true;
}

}  // namespace

// Gives nullopt on failure, with `problem` empty when dot isn't installed and a text otherwise, so
// that callers can tell the two apart.
std::optional<std::string> draw_svg(const std::string& dot_text, std::string& problem) {
  const TemporaryFile picture;
  if (!picture.stream) {
    problem = std::string("can't make a temporary file for a picture: ") + std::strerror(errno);
    return std::nullopt;
  }
  const graph::RenderResult result = graph::render_with_dot(dot_text, "svg", fileno(picture.stream));
  if (result.outcome != graph::RenderOutcome::rendered) {
    problem = result.outcome == graph::RenderOutcome::no_dot ? "" : result.problem;
    return std::nullopt;
  }
  std::string svg;
  char buffer[65536];
  // The picture was written through the file's descriptor, which leaves the position at its end;
  // without going back the loop would read nothing.
  std::rewind(picture.stream);
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, picture.stream)) > 0;) svg.append(buffer, got);
  // fread returns 0 both at the end and on an error; without this a cut-off picture would pass as
  // a whole one.
  if (std::ferror(picture.stream)) {
    problem = std::string("can't read a picture back from its temporary file: ") + std::strerror(errno);
    return std::nullopt;
  }
  return svg;
}

int site_command(node::Invocation& invocation) {
  if (invocation.operands.empty()) return node::usage_error("site: give the directory of the site, DIR");
  const std::string dir_name = invocation.operands.front();
  // DIR is taken off the operands before the areas are chosen, or it would be read as the name of
  // an area.
  invocation.operands.erase(invocation.operands.begin());
  const std::optional<node::SelectedAreas> selected = node::invocation_areas(invocation);
  if (!selected) return node::EXIT_USAGE;

  SiteDirectory dir;
  if (!dir.open(dir_name)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", PROGRAM, dir.error().c_str());
    return node::EXIT_AREA_FAILED;
  }
  NodeSite node;
  node.made = std::time(nullptr);
  node.generator = std::string(PROGRAM) + " " + HOPRA_VERSION;
  SiteRun run(dir, node, invocation.settings.detailed);
  const bool progress = !invocation.quiet && ::isatty(STDERR_FILENO) == 1;
  size_t failed = 0;
  for (size_t i = 0; i < selected->areas.size(); ++i) {
    const node::NodeArea& area = selected->areas[i];
    if (!run.add(area)) {
      // Returns without commit, so the new site isn't swapped into DIR.
      if (run.write_failed) return node::EXIT_AREA_FAILED;
      ++failed;
      continue;
    }
    const std::string address = run.areas.back().figures.reporting_node;
    // Each address once, in the order the areas first used it; several areas often share one.
    if (std::find(node.addresses.begin(), node.addresses.end(), address) == node.addresses.end()) {
      node.addresses.push_back(address);
    }
    if (progress) std::fprintf(stderr, "\r%s: %zu of %zu areas done", PROGRAM, i + 1, selected->areas.size());
  }
  // Blanks out the progress line, so that later messages don't run into what is left of it.
  if (progress) std::fprintf(stderr, "\r%*s\r", 80, "");

  audit::Findings all = run.node_findings.findings();
  if (!all.links.empty()) {
    graph::GraphSettings settings;
    settings.caption = false;
    // The links picture gets a minimum count of its own, fitted to the same width as the trees. If
    // it can't be drawn, links_svg isn't set and the rest of the site is still written.
    settings.min_count = graph::fitting_links_min_count(all, graph::SCREEN_WIDTH_POINTS);
    std::string problem;
    const std::optional<std::string> svg = draw_svg(graph::links_graph(all, settings), problem);
    if (svg) node.links_svg = page_svg(*svg);
  }
  bool written = true;
  for (const Column column : COLUMNS) {
    // The && skips every write after the first failure, and commit with them, so a half-written
    // site never replaces the old one and error() still tells of the write that failed.
    written = written && dir.write(index_file_name(column), index_page(node, run.areas, column));
  }
  written = written && dir.write("feeds.html", feeds_page(node, run.areas)) &&
            dir.write("hopra.css", stylesheet()) && dir.commit();
  if (!written) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", PROGRAM, dir.error().c_str());
    return node::EXIT_AREA_FAILED;
  }
  if (!dir.warning().empty()) std::fprintf(stderr, "%s: %s\n", PROGRAM, dir.warning().c_str());
  if (!invocation.quiet) {
    std::printf("The site of %zu area%s is in %s", run.areas.size(), run.areas.size() == 1 ? "" : "s",
                dir_name.c_str());
    if (run.without_history > 0) std::printf(" (%zu without a history yet)", run.without_history);
    if (failed > 0) std::printf("; %zu area%s left out, see above", failed, failed == 1 ? "" : "s");
    std::printf(".\n");
  }
  // Areas left out make the exit status a failure even though the site of the others is in place,
  // so a script notices.
  return failed > 0 ? node::EXIT_AREA_FAILED : node::EXIT_OK;
}

}  // namespace hopra::site
