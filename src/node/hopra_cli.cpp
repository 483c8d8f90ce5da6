// hopra's command line and its commands (see hopra_cli.h).
#include "node/hopra_cli.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "node/check.h"
#include "node/summary.h"
#include "platform/descriptors.h"

namespace hopra::node {
namespace {

// Reads the command line into one Invocation, finds the named command in its own table or the
// caller's, and returns the result of that command's function as the exit code. Option values are
// checked during the scan, before any area is looked at. The area commands get their areas from
// invocation_areas, then hand them to run_areas or check_areas. Errors and progress go to standard
// error, tables and findings to standard output.
constexpr const char* PROGRAM = "hopra";

int work_command(Invocation& invocation, Work work);
// Command::run takes nothing but the invocation, so each of these three fixes the Work value that
// work_command needs; they differ in nothing else.
int process_command(Invocation& invocation) { return work_command(invocation, Work::process); }
int report_command(Invocation& invocation) { return work_command(invocation, Work::report); }
int both_command(Invocation& invocation) { return work_command(invocation, Work::both); }
int check_command(Invocation& invocation);

constexpr Command COMMANDS[] = {
    {"process", "merge each area's new messages into its history", &process_command},
    {"report", "write each area's report from its history", &report_command},
    {"both", "process, then report, each area", &both_command},
    {"check", "audit each area's history: loops, rings, second and changed feeds", &check_command},
};

void help(std::span<const Command> more) {
  std::printf("Usage: %s COMMAND [OPTIONS] [AREA...]\n"
              "Keeps the route history and the report of every echo area of the node, as hoprap\n"
              "does for one area.\n"
              "\n"
              "Commands:\n",
              PROGRAM);
  for (const Command& command : COMMANDS) std::printf("  %-10s %s\n", command.name, command.summary);
  for (const Command& command : more) std::printf("  %-10s %s\n", command.name, command.summary);
  std::printf(
      "\n"
      "AREA is an area in hoprap's forms: a *.MSG directory, '$BASE' for a Squish base, '!BASE'\n"
      "for a JAM base.\n"
      "\n"
      "  --areas FILE          the areas of the tosser's area list FILE (crashmail.prefs,\n"
      "                        areas.bbs or fidoconfig); may be given more than once\n"
      "  --areas-format F      read the lists as F: crashmail, areas.bbs or fidoconfig\n"
      "                        (default: told from each file's content)\n"
      "  --only TAG            only the areas whose tag matches TAG (shell wildcards, any\n"
      "                        case); may be given more than once\n"
      "  --skip TAG            leave out the areas whose tag matches TAG\n"
      "  -a, --address ADDR    the reporting node of every area (default: the area list's)\n"
      "  -k, --keep-weeks N    weeks a record is kept (hoprap's -k, default 5)\n"
      "  -t, --text-date       the date from the text date field (hoprap's -t)\n"
      "  -w, --written-date    the binary date a message was written (hoprap's -w)\n"
      "  -d, --detailed        the node table in each report (hoprap's -d)\n"
      "  -j, --jobs N          areas worked on at once (default: the number of processors)\n"
      "  -q, --quiet           nothing but errors\n"
      "  -v, --verbose         also list the areas the lists pass over, and why\n"
      "      --all             check: every example route of a finding, not the newest three\n"
      "      --format F        check: text (default) or json, one JSON document\n"
      "      --help            this text\n"
      "      --version         the version\n"
      "\n"
      "Exit status: 0 when every area succeeded, 1 when any failed, 2 for a bad command line\n"
      "or area list. check: 0 whether or not it found something, 1 when a history can't be read.\n");
}

// The whole decimal number `text` of `option`, from low to high; nullopt otherwise.
std::optional<long> number_of(const char* text) {
  if (*text == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // In "12x" strtol leaves `end` on the x, and errno, cleared before the call, shows a value
  // outside long. strtol would also take leading blanks and a sign, so the first character must be
  // a digit: " 5", "+5" and "-5" give nullopt, and no result is negative.
  if (*end != '\0' || errno != 0 || !(*text >= '0' && *text <= '9')) return std::nullopt;
  return value;
}

// The default for --jobs. sysconf gives -1 when it can't tell, which becomes 1; a large machine is
// held to 256, though -j itself takes up to 1024.
int processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(std::min<long>(count, 256));
}

// What an area's worker wrote (its error, a warning): each line, the tag in front, on standard error;
// for a failed area that wrote nothing, how its worker ended.
void tell_console(const NodeArea& area, const AreaOutcome& outcome) {
  bool told = false;
  size_t at = 0;
  // Either line end closes a line. In "a\r\nb" the \r ends "a", the \n then ends an empty line,
  // which is dropped as blank, and "b" runs to the end of the text.
  while (at < outcome.console.size()) {
    size_t end = outcome.console.find_first_of("\r\n", at);
    if (end == std::string::npos) end = outcome.console.size();
    std::string line = outcome.console.substr(at, end - at);
    std::erase(line, '\a');
    if (line.find_first_not_of(" \t") != std::string::npos) {
      std::fprintf(stderr, "%s: %s\n", area.tag.c_str(), line.c_str());
      told = true;
    }
    at = end + 1;
  }
  // `told` stays false when the worker wrote nothing or blank lines alone; a failed area then
  // still gets one line, from its reason. A successful area that wrote nothing gets none.
  if (!told && !outcome.ok) std::fprintf(stderr, "%s: %s\n", area.tag.c_str(), outcome.reason.c_str());
}

// The common run of process, report and both: options of check are refused first, then the areas
// are selected, worked on, and reported on in the order they were selected. One failed area makes
// the exit code EXIT_AREA_FAILED, but the others' outcomes are still told.
int work_command(Invocation& invocation, Work work) {
  if (invocation.check_options) return usage_error("--all and --format are options of check");
  const std::optional<SelectedAreas> selected = invocation_areas(invocation);
  if (!selected) return EXIT_USAGE;
  invocation.settings.work = work;
  const bool progress = !invocation.quiet && ::isatty(STDERR_FILENO) == 1;
  const size_t total = selected->areas.size();
  // outcomes[i] belongs to areas[i]; the loop below and summary_table both rely on that.
  const std::vector<AreaOutcome> outcomes =
      run_areas(selected->areas, invocation.settings, invocation.jobs, [progress, total](size_t done) {
        if (progress) std::fprintf(stderr, "\r%s: %zu of %zu areas done", PROGRAM, done, total);
      });
  // Prints 80 blanks over the counter and returns to the first column, so that the messages below
  // start on an empty line.
  if (progress) std::fprintf(stderr, "\r%*s\r", 80, "");
  bool failed = false;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i].ok) failed = true;
    tell_console(selected->areas[i], outcomes[i]);
  }
  if (!invocation.quiet) {
    std::fflush(stderr);
    std::fputs(summary_table(selected->areas, outcomes).c_str(), stdout);
    std::fputs(skipped_text(selected->skipped, invocation.verbose).c_str(), stdout);
  }
  return failed ? EXIT_AREA_FAILED : EXIT_OK;
}

// The exit code is check_areas' own. With --format json the text on areas passed over is left out,
// even under --verbose, because it would follow the JSON document on standard output and break it
// for a parser.
int check_command(Invocation& invocation) {
  const std::optional<SelectedAreas> selected = invocation_areas(invocation);
  if (!selected) return EXIT_USAGE;
  CheckSettings settings;
  settings.all = invocation.all;
  settings.json = invocation.json;
  settings.quiet = invocation.quiet;
  const int code = check_areas(selected->areas, settings, stdout);
  if (!invocation.quiet && !invocation.json) std::fputs(skipped_text(selected->skipped, invocation.verbose).c_str(), stdout);
  return code;
}

}  // namespace

std::span<const Command> commands() { return COMMANDS; }

// Handing back EXIT_USAGE lets a caller report and leave in one statement, return
// usage_error(...). The flush keeps text already printed ahead of the message when both streams go
// to one place.
int usage_error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, message.c_str(), PROGRAM);
  return EXIT_USAGE;
}

// Each nullopt comes after a message is written, so callers just return EXIT_USAGE. One error from
// select_areas stops the run, even if other areas were selected.
std::optional<SelectedAreas> invocation_areas(Invocation& invocation) {
  invocation.choice.arguments = invocation.operands;
  if (invocation.choice.area_files.empty() && invocation.choice.arguments.empty()) {
    usage_error("no areas: give --areas FILE or areas on the command line");
    return std::nullopt;
  }
  SelectedAreas selected = select_areas(invocation.choice);
  if (!selected.errors.empty()) {
    std::fflush(stdout);
    for (const std::string& error : selected.errors) std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
    return std::nullopt;
  }
  if (selected.areas.empty()) {
    usage_error(invocation.choice.only.empty() && invocation.choice.skip.empty()
                    ? "the area lists hold no area to work on"
                    : "--only and --skip leave no area to work on");
    return std::nullopt;
  }
  return selected;
}

// Works in two steps: the loop takes in the options, then the first remaining word picks the
// command. So a bad option stops the run even when it follows the command.
int run_hopra(int argc, char** argv, std::span<const Command> more) {
  // Must come before anything is opened: a file opened while descriptor 2 is closed could get that
  // number, and error messages would then be written into it.
  platform::open_closed_standard_descriptors();
  unsetenv("TMP");  // the classic commands take no setting from the environment
  // Options without a short letter get values from 256 up, out of the range of a character, so
  // that they can't meet 'a' or ':' in the switch.
  enum {
    OPT_AREAS = 256, OPT_AREAS_FORMAT, OPT_ONLY, OPT_SKIP, OPT_ALL, OPT_FORMAT, OPT_HELP, OPT_VERSION,
  };
  static const option options[] = {{"areas", required_argument, nullptr, OPT_AREAS},
                                   {"areas-format", required_argument, nullptr, OPT_AREAS_FORMAT},
                                   {"only", required_argument, nullptr, OPT_ONLY},
                                   {"skip", required_argument, nullptr, OPT_SKIP},
                                   {"address", required_argument, nullptr, 'a'},
                                   {"keep-weeks", required_argument, nullptr, 'k'},
                                   {"text-date", no_argument, nullptr, 't'},
                                   {"written-date", no_argument, nullptr, 'w'},
                                   {"detailed", no_argument, nullptr, 'd'},
                                   {"jobs", required_argument, nullptr, 'j'},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"verbose", no_argument, nullptr, 'v'},
                                   {"all", no_argument, nullptr, OPT_ALL},
                                   {"format", required_argument, nullptr, OPT_FORMAT},
                                   {"help", no_argument, nullptr, OPT_HELP},
                                   {"version", no_argument, nullptr, OPT_VERSION},
                                   {nullptr, 0, nullptr, 0}};
  Invocation invocation;
  invocation.jobs = processors();
  opterr = 0;
  optind = 1;
  for (;;) {
    // The leading ':' of the short options makes a missing value come back as ':' and not as '?',
    // which keeps it apart from an unknown option.
    const int c = getopt_long(argc, argv, ":a:k:twdj:qv", options, nullptr);
    if (c == -1) break;
    switch (c) {
      case OPT_AREAS:
        invocation.choice.area_files.emplace_back(optarg);
        break;
      case OPT_AREAS_FORMAT:
        invocation.choice.format = arealist::format_named(optarg);
        if (!invocation.choice.format)
          return usage_error(std::string("--areas-format takes crashmail, areas.bbs or fidoconfig, not '") + optarg +
                             "'");
        break;
      case OPT_ONLY:
        invocation.choice.only.emplace_back(optarg);
        break;
      case OPT_SKIP:
        invocation.choice.skip.emplace_back(optarg);
        break;
      case 'a':
        if (read_top_node(optarg).net == 0)
          return usage_error(std::string("'") + optarg + "' is not a node address (zone:net/node[.point])");
        invocation.choice.address = optarg;
        break;
      case 'k': {
        const std::optional<long> weeks = number_of(optarg);
        // keep_weeks is an int16_t, so 32767 is the highest value that survives the cast: 32768
        // would turn into -32768. No lower test is needed, because number_of gives no negative
        // number, and 0 is accepted.
        if (!weeks || *weeks > INT16_MAX)
          return usage_error(std::string("--keep-weeks takes a number of weeks from 0 to 32767, not '") + optarg +
                             "'");
        invocation.settings.keep_weeks = static_cast<int16_t>(*weeks);
        break;
      }
      case 't':
        invocation.settings.text_date = true;
        break;
      case 'w':
        invocation.settings.written_date = true;
        break;
      case 'd':
        invocation.settings.detailed = true;
        break;
      case 'j': {
        const std::optional<long> jobs = number_of(optarg);
        if (!jobs || *jobs < 1 || *jobs > 1024)
          return usage_error(std::string("--jobs takes a number from 1 to 1024, not '") + optarg + "'");
        invocation.jobs = static_cast<int>(*jobs);
        break;
      }
      case 'q':
        invocation.quiet = true;
        break;
      case 'v':
        invocation.verbose = true;
        break;
      case OPT_ALL:
        invocation.all = true;
        invocation.check_options = true;
        break;
      case OPT_FORMAT:
        if (std::strcmp(optarg, "text") != 0 && std::strcmp(optarg, "json") != 0)
          return usage_error(std::string("--format takes text or json, not '") + optarg + "'");
        invocation.json = std::strcmp(optarg, "json") == 0;
        // Set for "--format text" too, though that's the default: work_command can't see from
        // `json` alone that the option was given, and refuses it all the same.
        invocation.check_options = true;
        break;
      case OPT_HELP:
        help(more);
        return EXIT_OK;
      case OPT_VERSION:
        std::printf("%s (hopra) %s\n", PROGRAM, HOPRA_VERSION);
        return EXIT_OK;
      case ':':
        return usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        return usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  std::string known;
  for (const std::span<const Command> table : {commands(), more})
    for (const Command& command : table) known += std::string(known.empty() ? "" : ", ") + command.name;
  if (optind >= argc) return usage_error("no command: give one of " + known);
  invocation.command = argv[optind];
  // By default getopt_long has moved the words that aren't options behind the options, so in
  // "process A -q B" the operands are A and B.
  for (int i = optind + 1; i < argc; ++i) invocation.operands.emplace_back(argv[i]);
  for (const std::span<const Command> table : {commands(), more})
    for (const Command& command : table)
      if (invocation.command == command.name) return command.run(invocation);
  return usage_error("unknown command '" + invocation.command + "': give one of " + known);
}

}  // namespace hopra::node
