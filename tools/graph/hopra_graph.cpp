// hopra-graph: draws the route tree of an area's history database as a Graphviz graph (DOT, SVG or PNG)
// or as a web page around the SVG picture.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/audit.h"
#include "audit/audit_writer.h"
#include "dot_render.h"
#include "history/history_file.h"
#include "html_page.h"
#include "links_graph.h"
#include "message/area.h"
#include "platform/host_fs.h"
#include "platform/replacing_file.h"
#include "report/load.h"
#include "route_graph.h"
#include "tool_cli.h"

namespace {

using hopra::graph::RenderOutcome;

constexpr const char* PROGRAM = "hopra-graph";

using hopra::tool_cli::bad_usage;
using hopra::tool_cli::complain;
using hopra::tool_cli::fail;
using hopra::tool_cli::number_argument;

void usage(FILE* out) {
  std::fprintf(out,
               "Usage: %s [options] AREA\n"
               "Draws the route tree of an area's history database, the tree of hoprap's report, as\n"
               "a Graphviz graph: each node with its address and (messages entered there of messages\n"
               "counted there), the reporting node at the top.\n"
               "\n"
               "AREA is the area as hoprap takes it: a *.MSG directory (history PathData.Dat in it),\n"
               "$BASE for a Squish base or !BASE for a JAM base (history BASE.PTH).\n"
               "\n"
               "  --view tree|links     the route tree of the report (default), or the links of every\n"
               "                        route: an arrow from each node to the node it passed the\n"
               "                        messages to, loops and rings in colour, second feeds marked,\n"
               "                        the page of --format html with the audit's findings beside it\n"
               "  --output FILE         write to FILE, replaced once complete (default: standard output)\n"
               "  --format dot|svg|png|html\n"
               "                        DOT text, a picture drawn by Graphviz's dot (found on PATH),\n"
               "                        or a web page around the SVG picture (default: by the\n"
               "                        extension of FILE, .svg, .png, .html or .htm, else dot)\n"
               "  --top N               shade the N nodes that entered the most messages (default 5)\n"
               "  --min-count N         draw only the nodes that counted at least N messages, and\n"
               "                        the nodes above them (default: 1, every node, where the tree\n"
               "                        fits a screen's width; else the least N that makes it fit)\n"
               "  --title TEXT          the caption's first line (default: AREA as given)\n"
               "  --help                this text\n"
               "  --version             the version\n",
               PROGRAM);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  text.remove_prefix(text.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != tail[i]) return false;
  }
  return true;
}

// A name as a shell word, for a command line shown to the user: as it is when it holds nothing the
// shell would read, else in single quotes.
std::string shell_word(const std::string& name) {
  if (!name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789_./-+:,@%=") == std::string::npos) {
    return name;
  }
  std::string word = "'";
  for (const char c : name) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

struct Options {
  std::string area;
  std::string output;  // empty: standard output
  std::string format;  // "dot", "svg", "png" or "html"
  bool links = false;  // --view links
  hopra::graph::GraphSettings graph;
  bool title_given = false;
  bool min_count_given = false;
};

// The kind of picture dot draws for a format: a page holds an SVG picture.
std::string picture_type(const std::string& format) { return format == "html" ? "svg" : format; }

Options parse_options(int argc, char** argv) {
  enum { OPT_OUTPUT = 1, OPT_VIEW, OPT_FORMAT, OPT_TOP, OPT_MIN_COUNT, OPT_TITLE, OPT_HELP, OPT_VERSION };
  static const option options[] = {{"output", required_argument, nullptr, OPT_OUTPUT},
                                   {"view", required_argument, nullptr, OPT_VIEW},
                                   {"format", required_argument, nullptr, OPT_FORMAT},
                                   {"top", required_argument, nullptr, OPT_TOP},
                                   {"min-count", required_argument, nullptr, OPT_MIN_COUNT},
                                   {"title", required_argument, nullptr, OPT_TITLE},
                                   {"help", no_argument, nullptr, OPT_HELP},
                                   {"version", no_argument, nullptr, OPT_VERSION},
                                   {nullptr, 0, nullptr, 0}};
  Options parsed;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":", options, nullptr);
    if (c == -1) break;
    switch (c) {
      case OPT_OUTPUT:
        parsed.output = optarg;
        if (parsed.output == "-") parsed.output.clear();
        break;
      case OPT_VIEW:
        if (std::strcmp(optarg, "tree") != 0 && std::strcmp(optarg, "links") != 0) {
          bad_usage(std::string("--view takes tree or links, not '") + optarg + "'");
        }
        parsed.links = std::strcmp(optarg, "links") == 0;
        break;
      case OPT_FORMAT:
        parsed.format = optarg;
        if (parsed.format != "dot" && parsed.format != "svg" && parsed.format != "png" &&
            parsed.format != "html") {
          bad_usage(std::string("--format takes dot, svg, png or html, not '") + optarg + "'");
        }
        break;
      case OPT_TOP:
        parsed.graph.top = static_cast<uint32_t>(number_argument("top", optarg, 0, 1'000'000));
        break;
      case OPT_MIN_COUNT:
        parsed.graph.min_count =
            static_cast<uint64_t>(number_argument("min-count", optarg, 1, 1'000'000'000));
        parsed.min_count_given = true;
        break;
      case OPT_TITLE:
        parsed.graph.title = optarg;
        parsed.title_given = true;
        break;
      case OPT_HELP:
        usage(stdout);
        std::exit(0);
      case OPT_VERSION:
        std::printf("%s (hopra) %s\n", PROGRAM, HOPRA_VERSION);
        std::exit(0);
      case ':':
        bad_usage(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        bad_usage(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind >= argc) bad_usage("no AREA given");
  if (optind + 1 < argc) bad_usage(std::string("one AREA only; '") + argv[optind + 1] + "' is one too many");
  parsed.area = argv[optind];
  if (parsed.area.empty()) bad_usage("AREA is empty");
  if (!parsed.title_given) parsed.graph.title = parsed.area;
  if (parsed.format.empty()) {
    parsed.format = ends_with_ignoring_case(parsed.output, ".svg")    ? "svg"
                    : ends_with_ignoring_case(parsed.output, ".png")  ? "png"
                    : ends_with_ignoring_case(parsed.output, ".html") ? "html"
                    : ends_with_ignoring_case(parsed.output, ".htm")  ? "html"
                                                                      : "dot";
  }
  return parsed;
}

// Folds every record of the area's history database into `load`, as REPORT does; ends the program
// with a message naming the database when it can't be opened or read, is empty, has another version
// or holds a damaged record.
void load_history(const std::string& area, hopra::HistoryLoad& load) {
  const std::string database = hopra::area_of(area.c_str()).history;
  hopra::HistoryInput input;  // closed at the end of the load
  const bool version_ok = hopra::open_history(database, input);
  if (!input.stream) {
    const int error = errno;
    std::string message = "can't open the history database '" + database + "': " + std::strerror(error);
    if (error == ENOENT) message += " (hoprap PROCESS writes it)";
    fail(message);
  }
  if (std::ferror(input.stream.get())) {
    fail("can't read the history database '" + database + "': " + std::strerror(errno));
  }
  if (!version_ok) {
    if (input.offset == 0) fail("the history database '" + database + "' is empty");
    fail("the history database '" + database + "' has version " + std::to_string(hopra::HistoryHeader[0]) +
         "; this program reads version 1");
  }
  if (!hopra::read_records(input, [&load](const hopra::_path_rec& record) { load.add(record); })) {
    fail("the history database '" + database + "' is damaged: the record at byte " +
         std::to_string(input.offset) + " " + input.damage);
  }
  if (std::ferror(input.stream.get())) {
    fail("can't read the history database '" + database + "': " + std::strerror(errno));
  }
}

// The audit of the area's history database; ends the program with a message naming the database when
// it can't be opened or read, is empty, has another version or holds a damaged record.
hopra::audit::Findings load_findings(const std::string& area) {
  const std::string database = hopra::area_of(area.c_str()).history;
  hopra::audit::Findings findings;
  const hopra::audit::AuditOutcome outcome = hopra::audit::audit_history(database, {}, findings);
  switch (outcome.status) {
    case hopra::audit::AuditStatus::read:
      break;
    case hopra::audit::AuditStatus::missing:
      fail("can't open the history database '" + database + "': " + std::strerror(ENOENT) +
           " (hoprap PROCESS writes it)");
    case hopra::audit::AuditStatus::unreadable:
      fail("can't read the history database '" + database + "': " + hopra::audit::outcome_text(outcome));
    case hopra::audit::AuditStatus::not_history:
      fail("the history database '" + database + "' is not a history of version 1");
    case hopra::audit::AuditStatus::damaged:
      fail("the history database '" + database + "' is damaged: " + hopra::audit::outcome_text(outcome));
  }
  return findings;
}

// The output file (platform/replacing_file.h): the target is always the old file or the whole new one,
// and a run that a signal ends or that fails leaves nothing beside it. An existing target that is a
// device or FIFO named itself (/dev/null, a named pipe) or the run's own standard output is written
// directly; a link at the name is replaced, never followed.
class OutputFile {
 public:
  explicit OutputFile(std::string target) : target_(std::move(target)) {}

  // Opens the file; false with `error()` set on failure.
  bool open() {
    struct stat info {};
    if (lstat(hopra::platform::host_path(target_).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return failed(EISDIR);
    return file_.open(target_, true) || failed(errno);
  }

  FILE* stream() const { return file_.stream(); }

  // Completes the file; false with `error()` set on failure (the target is then left as it was).
  bool finish() {
    const int error = file_.complete();
    return error == 0 || failed(error);
  }

  const std::string& error() const { return error_; }

 private:
  bool failed(int error) {
    error_ = "can't write '" + target_ + "': " + std::strerror(error);
    return false;
  }

  std::string target_;
  hopra::platform::ReplacingFile file_;
  std::string error_;
};

// Writes `text` to the file `name`, or to standard output when `name` is empty. 0, or 1 after saying
// what went wrong.
int write_text(const std::string& name, const std::string& text) {
  if (name.empty()) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      complain(std::string("can't write to standard output: ") + std::strerror(errno));
      return 1;
    }
    return 0;
  }
  OutputFile file(name);
  if (!file.open() || std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size() ||
      !file.finish()) {
    complain(file.error().empty() ? "can't write '" + name + "': " + std::strerror(errno) : file.error());
    return 1;
  }
  return 0;
}

// `output` with its extension of a picture or page (.svg, .png, .html, .htm) replaced by `extension`,
// or with `extension` appended.
std::string renamed(const std::string& output, const std::string& extension) {
  for (const char* known : {".svg", ".png", ".html", ".htm"}) {
    if (ends_with_ignoring_case(output, known)) {
      return output.substr(0, output.size() - std::strlen(known)) + extension;
    }
  }
  return output + extension;
}

// After a picture or page that was not made: says why and, without dot, writes `dot_text` to a DOT
// file beside the output asked for, with the command that draws it. 1 all the same, since what was
// asked for is missing.
int not_made(const Options& options, const hopra::graph::RenderResult& result, const std::string& dot_text) {
  const std::string what = options.format == "html" ? "page" : "picture";
  if (result.outcome == RenderOutcome::failed) {
    complain(result.problem + "; no " + what + " was made");
    return 1;
  }
  const std::string type = picture_type(options.format);
  const std::string how = "dot -T" + type;
  if (options.output.empty()) {
    complain("Graphviz's dot is not on PATH, so no " + options.format + " " + what +
             " was made (Debian package: graphviz).");
    complain("--format dot writes the graph as text; render it with: " + how + " FILE.dot -o FILE." + type);
    return 1;
  }
  const std::string dot_name = renamed(options.output, ".dot");
  const std::string picture_name =
      options.format == "html" ? renamed(options.output, ".svg") : options.output;
  complain("Graphviz's dot is not on PATH, so '" + options.output +
           "' was not made (Debian package: graphviz).");
  if (write_text(dot_name, dot_text) != 0) return 1;
  complain("the graph went to '" + dot_name + "'; render it with: " + how + " " + shell_word(dot_name) +
           " -o " + shell_word(picture_name));
  return 1;
}

// Draws the picture with dot into `options.output` (or standard output). The output file is left as it
// was when no picture is made.
int render(const Options& options, const std::string& dot_text) {
  hopra::graph::RenderResult result;
  if (options.output.empty()) {
    result = hopra::graph::render_with_dot(dot_text, options.format, -1);
    if (result.outcome == RenderOutcome::rendered && std::fflush(stdout) != 0) {
      complain(std::string("can't write to standard output: ") + std::strerror(errno));
      return 1;
    }
  } else {
    OutputFile file(options.output);
    if (!file.open()) {
      complain(file.error());
      return 1;
    }
    result = hopra::graph::render_with_dot(dot_text, options.format, fileno(file.stream()));
    if (result.outcome == RenderOutcome::rendered && !file.finish()) {
      complain(file.error());
      return 1;
    }
  }
  if (result.outcome == RenderOutcome::rendered) return 0;
  return not_made(options, result, dot_text);
}

// Closes a stream at the end of its scope.
struct ClosedAtEnd {
  FILE* stream;
  ~ClosedAtEnd() {
    if (stream) std::fclose(stream);
  }
};

// Writes the web page into `options.output` (or standard output): dot draws the picture without its
// caption (`page_dot`) into a temporary file, and the page takes it in with the caption's texts.
// `dot_text` is the graph with its caption, for the DOT file written when there is no dot.
int write_page(const Options& options, const std::string& page_dot, const std::string& dot_text,
               const hopra::graph::PageFacts& facts) {
  const ClosedAtEnd picture{std::tmpfile()};
  if (!picture.stream) {
    complain(std::string("can't make a temporary file for the picture: ") + std::strerror(errno));
    return 1;
  }
  const hopra::graph::RenderResult result =
      hopra::graph::render_with_dot(page_dot, "svg", fileno(picture.stream));
  if (result.outcome != RenderOutcome::rendered) return not_made(options, result, dot_text);

  std::string svg_document;
  char buffer[65536];
  std::rewind(picture.stream);
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, picture.stream)) > 0;) {
    svg_document.append(buffer, got);
  }
  if (std::ferror(picture.stream)) {
    complain(std::string("can't read the picture back from its temporary file: ") + std::strerror(errno));
    return 1;
  }
  const std::string_view svg = hopra::graph::svg_element(svg_document);
  if (svg.empty()) {
    complain("dot -Tsvg wrote no SVG picture; no page was made");
    return 1;
  }
  return write_text(options.output, hopra::graph::html_page(facts, svg));
}

// The facts of the page of either view: the caption's lines of its graph, and the dates of the
// earliest and latest messages (0 when not known).
hopra::graph::PageFacts page_facts(const Options& options, std::time_t now, std::time_t earliest, std::time_t latest,
                                   std::vector<std::string> caption) {
  hopra::graph::PageFacts facts;
  facts.title = options.graph.title;
  facts.area = options.area;
  facts.made = now;
  facts.earliest = earliest;
  facts.latest = latest;
  facts.caption = std::move(caption);
  facts.generator = std::string(PROGRAM) + " " + HOPRA_VERSION;
  return facts;
}

// The settings of the picture on a page: the graph's, without the caption, which the page gives as text.
hopra::graph::GraphSettings picture_settings(const Options& options) {
  hopra::graph::GraphSettings settings = options.graph;
  settings.caption = false;
  return settings;
}

// Without --min-count, a tree too wide for a screen is drawn down to the least minimum count at which
// it fits, and the console says so.
void choose_min_count(Options& options, const hopra::HistoryLoad& load) {
  if (options.min_count_given) return;
  const std::vector<hopra::graph::WalkStep> walk = hopra::graph::walk_order(load.Paths);
  const uint64_t fitting =
      hopra::graph::fitting_min_count(load.Paths, walk, hopra::graph::SCREEN_WIDTH_POINTS);
  if (fitting <= 1) return;
  options.graph.min_count = fitting;
  const size_t drawn = hopra::graph::drawn_steps(load.Paths, walk, fitting).size();
  complain("the whole tree of " + std::to_string(load.Paths.size()) +
           " nodes is wider than a screen: drawn are the " + std::to_string(drawn) +
           " nodes that counted at least " + std::to_string(fitting) +
           " messages and the nodes above them (--min-count 1 draws every node)");
}

// Without --min-count, links too wide for a screen are drawn down to the least minimum count at which
// they fit, and the console says so.
void choose_links_min_count(Options& options, const hopra::audit::Findings& findings) {
  if (options.min_count_given) return;
  const uint64_t fitting = hopra::graph::fitting_links_min_count(findings, hopra::graph::SCREEN_WIDTH_POINTS);
  if (fitting <= 1) return;
  options.graph.min_count = fitting;
  const size_t drawn = hopra::graph::drawn_links(findings, fitting).size();
  complain("the links of " + std::to_string(findings.node_count) + " nodes are wider than a screen: drawn are the " +
           std::to_string(drawn) + " links that carried at least " + std::to_string(fitting) +
           " messages (--min-count 1 draws every link)");
}

// The links view: the picture of every route's links, with the findings beside it on a page.
int draw_links(Options& options, std::time_t now) {
  const hopra::audit::Findings findings = load_findings(options.area);
  choose_links_min_count(options, findings);
  const std::string dot_text = hopra::graph::links_graph(findings, options.graph);
  if (options.format == "dot") return write_text(options.output, dot_text);
  if (options.format != "html") return render(options, dot_text);

  hopra::graph::PageFacts facts =
      page_facts(options, now, findings.dates.first == hopra::audit::NO_DATE ? 0 : findings.dates.first,
                 findings.dates.last == hopra::audit::NO_DATE ? 0 : findings.dates.last,
                 hopra::graph::links_caption_lines(findings, options.graph));
  facts.findings = hopra::audit::findings_text(findings, options.area);
  return write_page(options, hopra::graph::links_graph(findings, picture_settings(options)), dot_text, facts);
}

}  // namespace

int main(int argc, char** argv) {
  hopra::tool_cli::set_program(PROGRAM);
  Options options = parse_options(argc, argv);
  const std::time_t now = std::time(nullptr);
  if (options.links) return draw_links(options, now);
  hopra::HistoryLoad load(now);
  load_history(options.area, load);
  choose_min_count(options, load);
  const std::string dot_text = hopra::graph::route_graph(load.Paths, load.message_count, options.graph);
  if (options.format == "dot") return write_text(options.output, dot_text);
  if (options.format != "html") return render(options, dot_text);

  const hopra::graph::PageFacts facts =
      page_facts(options, now, load.earliest, load.latest,
                 hopra::graph::caption_lines(load.Paths, load.message_count, options.graph));
  return write_page(options, hopra::graph::route_graph(load.Paths, load.message_count, picture_settings(options)),
                    dot_text, facts);
}
