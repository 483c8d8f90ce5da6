// The *.MSG directory scan of hopra2 (see msg_dir_scan.h).
#include "message/msg_dir_scan.h"

#include <algorithm>
#include <new>
#include <string>

#include "driver/console.h"
#include "driver/errors.h"
#include "driver/settings.h"
#include "message/number_rule.h"
#include "platform/host_fs.h"

namespace hopra {
namespace {

// The list's capacity in entries: 50 at first, 50 more each time it is full, as the old array grew.
constexpr int MSGS_STEP = 50;

}  // namespace

std::string msg_directory_name(const char* area_argument) {
  std::string name = area_argument ? area_argument : "";
  if (!name.empty() && name.back() != '\\' && name.back() != ':') name += '\\';
  return name;
}

std::vector<int16_t> scan_msg_dir(char** argv) {
  // Msgs: the kept numbers, and the capacity the old array had, whose growth is reported.
  std::vector<int16_t> msgs;
  int capacity = MSGS_STEP;
  try {
    msgs.reserve(MSGS_STEP);
  } catch (const std::bad_alloc&) {
    fail_on_stdout("Problem getting %d int's for Msgs\n", MSGS_STEP);
  }

  MsgDir = msg_directory_name(argv[2]);
  // A mistyped area must not read as an empty one: under cron with -q that would hide it for ever.
  if (!platform::is_directory(MsgDir.empty() ? "." : MsgDir)) raise_error(ERR_OPEN, MsgDir.c_str());
  if (!Quiet) to_stdout("Searching for messages in %s ..\n", MsgDir.c_str());

  for (const std::string& name : platform::find_files(MsgDir + "*.msg")) {
    const int count = static_cast<int>(msgs.size());
    if (count >= capacity) {
      capacity += MSGS_STEP;
      if (Verbose) to_stdout("Increasing Msgs from %d to %d\n", count, capacity);
    }
    const int16_t number = read_number(name.data(), name.data() + name.size());
    if (number <= 1) continue;
    try {
      msgs.push_back(number);  // the vector itself grows geometrically
    } catch (const std::bad_alloc&) {
      fail_on_stdout("Problem re-getting %d int's for Msgs\n", capacity);
    }
  }

  std::sort(msgs.begin(), msgs.end());
  return msgs;
}

}  // namespace hopra
