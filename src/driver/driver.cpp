// The program driver of both editions: start-up, the reporting node and the command dispatch.
#include "driver/driver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/banner.h"
#include "base/console.h"
#include "base/errors.h"
#include "driver/options.h"
#include "history/process.h"
#include "message/area.h"
#include "msgapi/msgapi.h"
#include "report/load.h"

namespace hopra {
namespace {

// Whether `word` equals `command` (upper case) when the case of a-z is ignored.
bool is_command(const char* word, const char* command) {
  for (; *word != '\0' && *command != '\0'; ++word, ++command) {
    const char c = *word >= 'a' && *word <= 'z' ? static_cast<char>(*word - 'a' + 'A') : *word;
    if (c != *command) return false;
  }
  return *word == '\0' && *command == '\0';
}

// One "%d" of scanf: blanks, an optional sign and at least one decimal digit, wrapped to 16 bits.
bool scan_number(const char*& position, int16_t& field) {
  const char* p = position;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  uint16_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  field = static_cast<int16_t>(value);
  position = p;
  return true;
}

// The message-base layer's start record, in the driver's own storage: only the default zone is set.
msgapi::StartRecord LibraryStart;

}  // namespace

_node_addr read_top_node(const char* address) {
  _node_addr node;
  if (std::strlen(address) <= 2) return node;
  const char* p = address;
  int16_t* const fields[] = {&node.zone, &node.net, &node.node, &node.point};
  const char separators[] = {':', '/', '.'};
  for (size_t i = 0; i < 4; ++i) {
    if (!scan_number(p, *fields[i])) break;
    if (i == 3 || *p != separators[i]) break;
    ++p;
  }
  return node;
}

static int drive(int argc, char** argv, Edition edition) {
  ProgramEdition = edition;
  unsetenv("TMP");  // the system takes no setting from the environment
  const bool with_library = edition_rules().message_base_layer;

  // The words a user of any GNU system tries first: --help is -? given alone, --version the
  // banner's release. Every other argument reads as the option letters say.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      MoreHelp = 1;
      show_banner(stderr);  // with the help, and the end of the program
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      show_release();
      std::exit(0);
    }
  }

  const int n = get_args(argc, argv, ArgTable, &bad_args_exit);
  if (Quiet) Verbose = 0;
  show_banner(stderr);
  if (n <= 1) raise_error(ERR_COMMAND);

  TopNode = read_top_node(Address);
  if (Verbose)
    to_stdout("Top Node = %d:%d/%d.%d\n\n", TopNode.zone, TopNode.net, TopNode.node, TopNode.point);

  if (with_library) {
    LibraryStart.default_zone = 0;
    msgapi::msg_open_api(&LibraryStart);
  }

  const char* command = argv[1];
  const bool has_area = n > 2 && argv[2][0] != '\0';  // an empty area is a missing one
  // The area of the run, worked out once from its argument; MsgDir is set from it.
  const auto run_area = [argv] {
    Area area = area_of(argv[2]);
    MsgDir = area.msg_dir();
    return area;
  };
  if (is_command(command, "PROCESS")) {
    if (!has_area) raise_error(ERR_PROCESS_USAGE);
    PROCESS(run_area());
  } else if (is_command(command, "REPORT")) {
    if (!has_area) raise_error(ERR_REPORT_USAGE);
    do_report(run_area());
  } else if (is_command(command, "BOTH")) {
    if (!has_area) raise_error(ERR_REPORT_USAGE);
    const Area area = run_area();
    PROCESS(area);
    do_report(area);
  } else {
    raise_error(ERR_COMMAND);
  }

  if (with_library) msgapi::msg_close_api();
  return 0;
}

int run_driver(int argc, char** argv, Edition edition) {
  try {
    return drive(argc, argv, edition);
  } catch (const std::bad_alloc&) {
    // Memory a component doesn't report in words of its own: error 8, never an abort. The files the
    // run holds open are closed whole on the way here, and the report's exit flushes what is left.
    raise_error(ERR_MSG_MEMORY);
  }
}

}  // namespace hopra
