// hopra-graph: draws the route tree of an area's history database as a Graphviz graph (DOT, SVG or PNG).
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

#include "dot_render.h"
#include "history/history_file.h"
#include "platform/host_fs.h"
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
               "  --output FILE         write to FILE, replaced once complete (default: standard output)\n"
               "  --format dot|svg|png  DOT text, or a picture drawn by Graphviz's dot, found on PATH\n"
               "                        (default: svg or png by the extension of FILE, else dot)\n"
               "  --top N               shade the N nodes that entered the most messages (default 5)\n"
               "  --min-count N         draw only the nodes that counted at least N messages, and\n"
               "                        the nodes above them (default 1: every node)\n"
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
  std::string format;  // "dot", "svg" or "png"
  hopra::graph::GraphSettings graph;
  bool title_given = false;
};

Options parse_options(int argc, char** argv) {
  enum { OPT_OUTPUT = 1, OPT_FORMAT, OPT_TOP, OPT_MIN_COUNT, OPT_TITLE, OPT_HELP, OPT_VERSION };
  static const option options[] = {{"output", required_argument, nullptr, OPT_OUTPUT},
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
      case OPT_FORMAT:
        parsed.format = optarg;
        if (parsed.format != "dot" && parsed.format != "svg" && parsed.format != "png") {
          bad_usage(std::string("--format takes dot, svg or png, not '") + optarg + "'");
        }
        break;
      case OPT_TOP:
        parsed.graph.top = static_cast<uint32_t>(number_argument("top", optarg, 0, 1'000'000));
        break;
      case OPT_MIN_COUNT:
        parsed.graph.min_count =
            static_cast<uint64_t>(number_argument("min-count", optarg, 1, 1'000'000'000));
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
    parsed.format = ends_with_ignoring_case(parsed.output, ".svg")   ? "svg"
                    : ends_with_ignoring_case(parsed.output, ".png") ? "png"
                                                                     : "dot";
  }
  return parsed;
}

// Closes the database at the end of the load.
struct OpenHistory {
  hopra::HistoryInput input;
  ~OpenHistory() {
    if (input.stream) std::fclose(input.stream);
  }
};

// Folds every record of the area's history database into `load`, as REPORT does; ends the program
// with a message naming the database when it can't be opened or read, is empty, has another version
// or holds a damaged record.
void load_history(const std::string& area, hopra::HistoryLoad& load) {
  const hopra::HistoryNames names = hopra::history_names(area.c_str());
  const std::string& database = names.database;
  OpenHistory open;
  const bool version_ok = hopra::open_history(database, open.input);
  if (!open.input.stream) {
    const int error = errno;
    std::string message = "can't open the history database '" + database + "': " + std::strerror(error);
    if (error == ENOENT) message += " (hoprap PROCESS writes it)";
    fail(message);
  }
  if (std::ferror(open.input.stream)) {
    fail("can't read the history database '" + database + "': " + std::strerror(errno));
  }
  if (!version_ok) {
    if (open.input.offset == 0) fail("the history database '" + database + "' is empty");
    fail("the history database '" + database + "' has version " + std::to_string(hopra::HistoryHeader[0]) +
         "; this program reads version 1");
  }
  hopra::_path_rec record;
  for (;;) {
    const hopra::RecordRead read = hopra::read_path_rec(open.input, record);
    if (read == hopra::RecordRead::end) break;
    if (read == hopra::RecordRead::damaged) {
      fail("the history database '" + database + "' is damaged: the record at byte " +
           std::to_string(open.input.offset) + " " + open.input.damage);
    }
    load.add(record);
  }
  if (std::ferror(open.input.stream)) {
    fail("can't read the history database '" + database + "': " + std::strerror(errno));
  }
}

// A file being written: a new file beside the target that takes the target's name in one step once
// it is complete, so the target is always the old file or the whole new one. An existing target that
// is not a regular file (a device such as /dev/null, a FIFO) is written directly.
class OutputFile {
 public:
  explicit OutputFile(std::string target) : target_(std::move(target)) {}
  ~OutputFile() {
    if (stream_) std::fclose(stream_);
    if (!temp_.empty() && !done_) hopra::platform::remove_file(temp_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the file; false with `error()` set on failure.
  bool open() {
    struct stat info {};
    if (stat(hopra::platform::host_path(target_).c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      if (S_ISDIR(info.st_mode)) return failed(EISDIR);
      stream_ = hopra::platform::open_file(target_, "wb");
    } else {
      temp_ = target_ + "." + std::to_string(getpid()) + ".tmp";
      stream_ = hopra::platform::create_new_file(temp_);
      if (!stream_) temp_.clear();
    }
    return stream_ ? true : failed(errno);
  }

  FILE* stream() const { return stream_; }

  // Completes the file; false with `error()` set on failure (the target is then left as it was).
  bool finish() {
    const bool written = temp_.empty() ? std::fflush(stream_) == 0 && !std::ferror(stream_)
                                       : !std::ferror(stream_) && hopra::platform::sync_file(stream_);
    const int write_error = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written) return failed(write_error);
    if (!closed) return failed(errno);
    if (!temp_.empty() && !hopra::platform::rename_file(temp_, target_)) return failed(errno);
    done_ = true;
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool failed(int error) {
    error_ = "can't write '" + target_ + "': " + std::strerror(error);
    return false;
  }

  std::string target_;
  std::string temp_;  // empty when the target is written directly
  FILE* stream_ = nullptr;
  bool done_ = false;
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

// The name of the DOT file written in place of a picture: FILE.svg or FILE.png gives FILE.dot, any
// other FILE gives FILE.dot appended.
std::string fallback_name(const std::string& output) {
  if (ends_with_ignoring_case(output, ".svg") || ends_with_ignoring_case(output, ".png")) {
    return output.substr(0, output.size() - 4) + ".dot";
  }
  return output + ".dot";
}

// Draws the picture with dot into `options.output` (or standard output). Without dot, the DOT text
// goes to the fallback file and the user is told how to render it; that is still a failure (exit 1),
// since the picture asked for was not made.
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
  }  // a picture not made leaves the output file as it was
  if (result.outcome == RenderOutcome::rendered) return 0;
  if (result.outcome == RenderOutcome::failed) {
    complain(result.problem + "; no picture was made");
    return 1;
  }

  const std::string how = "dot -T" + options.format;
  if (options.output.empty()) {
    complain("Graphviz's dot is not on PATH, so no " + options.format +
             " picture was made (Debian package: graphviz).");
    complain("--format dot writes the graph as text; render it with: " + how + " FILE.dot -o FILE." +
             options.format);
    return 1;
  }
  const std::string dot_name = fallback_name(options.output);
  complain("Graphviz's dot is not on PATH, so '" + options.output +
           "' was not made (Debian package: graphviz).");
  if (write_text(dot_name, dot_text) != 0) return 1;
  complain("the graph went to '" + dot_name + "'; render it with: " + how + " " + shell_word(dot_name) +
           " -o " + shell_word(options.output));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  hopra::tool_cli::set_program(PROGRAM);
  const Options options = parse_options(argc, argv);
  hopra::HistoryLoad load(std::time(nullptr));
  load_history(options.area, load);
  const std::string dot_text = hopra::graph::route_graph(load.Paths, load.message_count, options.graph);
  if (options.format == "dot") return write_text(options.output, dot_text);
  return render(options, dot_text);
}
