// hopra-mkarea: writes a sample echo area, as a *.MSG directory, a Squish base or a JAM base, the same
// for a seed.
#include <getopt.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>

#include "area_writer.h"
#include "sample_area.h"
#include "tool_cli.h"

namespace {

namespace fs = std::filesystem;
using hopra::area_writer::JamWriter;
using hopra::area_writer::SquishWriter;
using hopra::sample_area::SampleArea;
using hopra::sample_area::Settings;

// Parses the command line into a Settings and a Format, checks that the dates fit, then hands both
// to one of three writers. Each writer first makes sure that the target holds no area of its kind,
// and only then draws messages one by one from a SampleArea, in ascending number. The sequence
// depends on the settings alone, so the check has to come before the first write and no message
// may be skipped. Errors end the run through fail and bad_usage, and the code after those calls
// counts on their not returning.
constexpr const char* PROGRAM = "hopra-mkarea";

using hopra::tool_cli::bad_usage;
using hopra::tool_cli::fail;
using hopra::tool_cli::number_argument;

void usage(FILE* out) {
  std::fprintf(out,
               "Usage: %s [options] PATH\n"
               "Writes a sample echo area: messages from a made-up FidoNet network, each with\n"
               "its origin line, SEEN-BY and ^APATH: lines ending at the reporting node.\n"
               "\n"
               "  --format msg|squish|jam\n"
               "                       *.MSG directory PATH (made if missing), Squish base\n"
               "                       PATH.sqd and PATH.sqi, or JAM base PATH.jhr, PATH.jdt,\n"
               "                       PATH.jdx and PATH.jlr (default msg)\n"
               "  --messages N         number of messages (default 1000)\n"
               "  --seed S             the same seed writes the same area (default 1)\n"
               "  --top Z:NET/NODE     the reporting node, last in every PATH (default 2:250/100)\n"
               "  --now EPOCH          the moment the area is written, in seconds since 1970\n"
               "                       (default: the current time)\n"
               "  --days D             the messages are spread over D days before then (default 42)\n"
               "  --help               this text\n"
               "  --version            the version\n"
               "\n"
               "PATH must not hold an area already: existing messages are never overwritten.\n"
               "The *.MSG files are dated an hour back, so that PROCESS reads them at once: it\n"
               "leaves a file written in the last few seconds for its next run.\n",
               PROGRAM);
}

// Takes the whole unsigned 64-bit range. strtoull accepts "-1" and wraps it round to
// 18446744073709551615, so a text that begins with a minus sign is refused here.
uint64_t seed_argument(const char* text) {
  // strtoull sets errno on overflow but doesn't clear it on success; an ERANGE left from an
  // earlier call would make a good number look too large.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || text[0] == '-') {
    bad_usage(std::string("--seed takes a whole number from 0 to 18446744073709551615, not '") +
              text + "'");
  }
  return value;
}

hopra::_node_addr top_argument(const char* text) {
  int zone = 0, net = 0, node = 0, used = 0;
  // %n stores how many characters were read and doesn't count as a conversion, so 3 means a full
  // match. "2:250/100.5" also gives 3, but text[used] is then '.', and the address is refused. The
  // limits keep the casts to int16_t below from changing a value.
  if (std::sscanf(text, "%d:%d/%d%n", &zone, &net, &node, &used) != 3 || text[used] != '\0' ||
      zone < 1 || zone > 32767 || net < 1 || net > 32767 || node < 0 || node > 32767) {
    bad_usage(std::string("--top takes an address Z:NET/NODE such as 2:250/100, not '") + text + "'");
  }
  return {static_cast<int16_t>(zone), static_cast<int16_t>(net), static_cast<int16_t>(node), 0};
}

// Folds only A to Z (adding 32 turns 'A', 65, into 'a', 97), so the result doesn't depend on the
// locale; other bytes must match exactly.
bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty `dir` comes from a base path without a directory part, such as "area": the current
// directory is meant and nothing has to be made. Missing parents are made too.
void make_directory(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (ec) fail("can't create the directory '" + dir.string() + "': " + ec.message());
}

// A *.MSG area is written into PATH itself: a symbolic link there would send the messages into
// whatever directory it names, so it is refused.
void refuse_link_at(const std::string& path) {
  // With a slash at its end the path would be resolved through the link to the directory behind
  // it, and the link would go unseen. A lone "/" is kept.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::error_code ec;
  // symlink_status looks at the link itself instead of following it. A path that doesn't exist is
  // no link and passes, to be made by make_directory.
  if (fs::is_symlink(fs::symlink_status(name, ec))) {
    fail("'" + path + "' is a symbolic link; give the directory itself");
  }
}

// The link is refused before anything is made, and the directory is scanned before the first
// message is written, so a refused area is left as it was.
void write_msg_area(const std::string& path, const Settings& settings) {
  refuse_link_at(path);
  make_directory(path);
  std::error_code ec;
  // increment(ec) reports a failure in `ec` where ++ would throw. The loop then ends early, so
  // `ec` must be looked at after it: a half-read directory doesn't prove that there are no
  // messages.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && equal_ignoring_case(name.substr(name.size() - 4), ".msg")) {
      fail("'" + path + "' holds messages already (" + name + "); give an empty directory");
    }
  }
  if (ec) fail("can't read the directory '" + path + "': " + ec.message());

  SampleArea area(settings);
  // A count of 0 leaves an empty directory. main caps the count at the largest int32_t, so `n`
  // can't wrap round before the loop ends.
  for (uint32_t n = 1; n <= settings.messages; ++n) {
    hopra::area_writer::MessageToWrite msg = area.next_message();
    msg.text += '\0';  // *.MSG texts end at a NUL
    if (!hopra::area_writer::write_msg_file(path, n, msg)) {
      fail("can't write '" + path + "/" + std::to_string(n) + ".MSG': " + std::strerror(errno));
    }
  }
}

// Makes the directory of the base `path` (a path without extension), and fails when a file of the base
// (`kind`, one of `extensions`) is there already in any case.
void prepare_base(const std::string& path, const char* kind, std::initializer_list<const char*> extensions) {
  const fs::path base(path);
  // "dir/" has an empty last part, which would leave files named by their extension alone.
  if (base.filename().empty()) fail("'" + path + "' names a directory; give the base path without extension");
  const fs::path parent = base.parent_path();
  make_directory(parent);
  std::error_code ec;
  // The whole last part is kept, not fs::path::stem(), which would cut "echo.test" to "echo" and
  // look for the wrong files.
  const std::string stem = base.filename().string();
  // An empty path can't be opened as a directory, so a base without a directory part is looked for
  // in ".".
  for (fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const char* extension : extensions) {
      // On a file system that tells case apart, AREA.SQD and area.sqd can stand side by side;
      // either one counts as the base being there.
      if (equal_ignoring_case(name, stem + extension)) {
        fail(std::string("a ") + kind + " base '" + path + "' exists already (" + name + ")");
      }
    }
  }
  if (ec) fail("can't read the directory of '" + path + "': " + ec.message());
}

// create, then the appends, then finish: each can fail and leaves its reason in error(). The base
// is complete only once finish has succeeded.
void write_squish_area(const std::string& path, const Settings& settings) {
  prepare_base(path, "Squish", {".sqd", ".sqi"});
  SampleArea area(settings);
  SquishWriter writer;
  if (!writer.create(path)) fail(writer.error());
  for (uint32_t n = 1; n <= settings.messages; ++n) {
    if (!writer.append(area.next_message())) fail(writer.error());
  }
  if (!writer.finish()) fail(writer.error());
}

void write_jam_area(const std::string& path, const Settings& settings) {
  prepare_base(path, "JAM", {".jhr", ".jdt", ".jdx", ".jlr"});
  SampleArea area(settings);
  JamWriter writer;
  // The cast loses nothing, since main refuses a `now` above 4294967295 for this format.
  if (!writer.create(path, JamWriter::Extension::lower, 1, static_cast<uint32_t>(settings.now))) {
    fail(writer.error());
  }
  for (uint32_t n = 1; n <= settings.messages; ++n) {
    if (!writer.append(area.next_message())) fail(writer.error());
  }
  if (!writer.finish()) fail(writer.error());
}

enum class Format { msg, squish, jam };

}  // namespace

int main(int argc, char** argv) {
  hopra::tool_cli::set_program(PROGRAM);
  // Numbered from 1, so that no option equals the ':' (58) or '?' (63) that getopt_long returns
  // for an error.
  enum { OPT_FORMAT = 1, OPT_MESSAGES, OPT_SEED, OPT_TOP, OPT_NOW, OPT_DAYS, OPT_HELP, OPT_VERSION };
  static const option options[] = {
      {"format", required_argument, nullptr, OPT_FORMAT}, {"messages", required_argument, nullptr, OPT_MESSAGES},
      {"seed", required_argument, nullptr, OPT_SEED},     {"top", required_argument, nullptr, OPT_TOP},
      {"now", required_argument, nullptr, OPT_NOW},       {"days", required_argument, nullptr, OPT_DAYS},
      {"help", no_argument, nullptr, OPT_HELP},           {"version", no_argument, nullptr, OPT_VERSION},
      {nullptr, 0, nullptr, 0}};

  Settings settings;
  Format format = Format::msg;
  bool now_given = false;
  opterr = 0;
  for (;;) {
    // The leading ':' in the short options makes a missing value come back as ':' and not as '?',
    // so the two mistakes get messages of their own. With opterr at 0, getopt_long prints nothing
    // itself.
    const int c = getopt_long(argc, argv, ":", options, nullptr);
    if (c == -1) break;
    switch (c) {
      case OPT_FORMAT:
        if (std::strcmp(optarg, "msg") == 0) {
          format = Format::msg;
        } else if (std::strcmp(optarg, "squish") == 0) {
          format = Format::squish;
        } else if (std::strcmp(optarg, "jam") == 0) {
          format = Format::jam;
        } else {
          bad_usage(std::string("--format takes msg, squish or jam, not '") + optarg + "'");
        }
        break;
      case OPT_MESSAGES:
        settings.messages = static_cast<uint32_t>(
            number_argument("messages", optarg, 0, std::numeric_limits<int32_t>::max()));
        break;
      case OPT_SEED:
        settings.seed = seed_argument(optarg);
        break;
      case OPT_TOP:
        settings.top = top_argument(optarg);
        break;
      case OPT_NOW:
        settings.now = number_argument("now", optarg, hopra::sample_area::EARLIEST_STAMP,
                                       hopra::sample_area::LATEST_STAMP);
        now_given = true;
        break;
      case OPT_DAYS:
        settings.days = static_cast<int32_t>(number_argument("days", optarg, 1, 36500));
        break;
      case OPT_HELP:
        usage(stdout);
        return 0;
      case OPT_VERSION:
        std::printf("%s (hopra) %s\n", PROGRAM, HOPRA_VERSION);
        return 0;
      case ':':
        // getopt_long has already stepped past the option, so it stands one before optind.
        bad_usage(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        bad_usage(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind >= argc) bad_usage("no PATH given");
  if (optind + 1 < argc) bad_usage(std::string("one PATH only; '") + argv[optind + 1] + "' is one too many");
  const std::string path = argv[optind];
  if (path.empty()) bad_usage("PATH is empty");

  if (!now_given) settings.now = static_cast<int64_t>(std::time(nullptr));
  // Ten days more than the span must lie after 1980. With the default 42 days that is 52 * 86400 =
  // 4492800 seconds, so the earliest `now` accepted is 315532800 + 4492800 = 320025600. The
  // int64_t matters: 36500 days are 3153600000 seconds, too many for an int32_t.
  if (settings.now - int64_t{settings.days} * 86400 - 10 * 86400 < hopra::sample_area::EARLIEST_STAMP) {
    bad_usage("--now and --days reach back before 1980, which the message dates can't hold");
  }
  // The other formats may go on to LATEST_STAMP, at the end of 2107; only the JAM writer is given
  // the moment as a uint32_t.
  if (format == Format::jam && settings.now > int64_t{std::numeric_limits<uint32_t>::max()}) {
    bad_usage("--now is later than 4294967295 (in 2106), the last moment a JAM date can hold");
  }

  const char* kind = "*.MSG";
  switch (format) {
    case Format::msg:
      write_msg_area(path, settings);
      break;
    case Format::squish:
      write_squish_area(path, settings);
      kind = "Squish";
      break;
    case Format::jam:
      write_jam_area(path, settings);
      kind = "JAM";
      break;
  }
  std::printf("%" PRIu32 " messages written to %s (%s)\n", settings.messages, path.c_str(), kind);
  return 0;
}
