// The *.MSG directory scan of hopra2 (see msg_dir_scan.h).
#include "message/msg_dir_scan.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "base/console.h"
#include "base/errors.h"
#include "base/settings.h"
#include "message/number_rule.h"
#include "platform/host_fs.h"

namespace hopra {
namespace {

// The list's capacity in entries: 50 at first, 50 more each time it is full, as the old array grew.
constexpr int MSGS_STEP = 50;

// Sorts the kept numbers. Those of the message files come in ascending runs (each spelling's in order,
// numbers above 32767 wrapping round to start a run again), a few runs for any real area: merged, not
// sorted anew. The numbers of the other names, from `numbered` on, are sorted and merged in.
void sort_numbers(std::vector<int16_t>& msgs, size_t numbered) {
  constexpr int MANY_RUNS = 16;
  std::sort(msgs.begin() + static_cast<std::ptrdiff_t>(numbered), msgs.end());
  int runs = 0;
  for (auto end = msgs.begin(); end != msgs.end() && runs <= MANY_RUNS; ++runs)
    end = std::is_sorted_until(end, msgs.end());
  if (runs > MANY_RUNS) {
    std::sort(msgs.begin(), msgs.end());
    return;
  }
  for (auto sorted_end = msgs.begin(); sorted_end != msgs.end();) {
    const auto run_end = std::is_sorted_until(sorted_end, msgs.end());
    std::inplace_merge(msgs.begin(), sorted_end, run_end);
    sorted_end = run_end;
  }
}

// The scan; its lines on the console where `say`.
std::vector<int16_t> scan(const std::string& directory, bool say) {
  // Msgs: the kept numbers.
  std::vector<int16_t> msgs;
  try {
    msgs.reserve(MSGS_STEP);
  } catch (const std::bad_alloc&) {
    fail_on_stdout("Problem getting %d int's for Msgs\n", MSGS_STEP);
  }

  // A mistyped area must not read as an empty one: under cron with -q that would hide it for ever.
  errno = 0;
  if (!platform::is_directory(directory.empty() ? "." : directory)) {
    const int error = errno != 0 ? errno : ENOTDIR;  // there, but no directory
    raise_error(ERR_OPEN, directory.c_str(), platform::failure_reason(error).c_str());
  }
  if (say && !Quiet) to_stdout("Searching for messages in %s ..\n", directory.c_str());

  // The regular files matching "*.msg" without regard to case, from the directory's listing: the
  // message files held as numbers, then every other name. A message file's name read by the number
  // rule is its number in 16 bits.
  const std::shared_ptr<platform::DirectoryListing> listing = platform::listing_of(directory);
  bool last_kept = true;  // whether the last match in byte order, which the old search saw last, was kept
  size_t numbered = 0;    // msgs[0, numbered) came from the message files' numbers
  const auto keep = [&msgs](int16_t number) {
    if (number <= 1) return;
    try {
      msgs.push_back(number);  // the vector itself grows geometrically
    } catch (const std::bad_alloc&) {
      const int capacity = (static_cast<int>(msgs.size()) / MSGS_STEP + 1) * MSGS_STEP;
      fail_on_stdout("Problem re-getting %d int's for Msgs\n", capacity);
    }
  };
  size_t beyond = 0;  // message files numbered past what 16 bits hold
  if (listing) {
    std::string last;
    for (int spelling = 0; spelling < platform::MSG_SPELLINGS; ++spelling) {
      const platform::MessageNumbers& numbers = listing->message_numbers(spelling);
      numbers.for_each([&keep, &beyond](uint32_t n) {
        if (n > static_cast<uint32_t>(INT16_MAX)) ++beyond;
        keep(static_cast<int16_t>(static_cast<uint16_t>(n)));
      });
      // The name that sorts last decides the list's last growth (below).
      if (Verbose) {
        const std::string extension = platform::msg_extension(spelling);
        numbers.for_each([&](uint32_t n) {
          std::string name = std::to_string(n) + extension;
          if (name > last) last = std::move(name);
        });
      }
    }
    numbered = msgs.size();
    listing->for_each_other([&](std::string_view name, bool regular) {
      if (!regular || !platform::match_pattern("*.msg", name)) return;
      keep(read_atoi_number(name.data(), name.data() + name.size()));
      if (Verbose && name > last) last = std::string(name);
    });
    if (!last.empty()) last_kept = read_atoi_number(last.data(), last.data() + last.size()) > 1;
  }
  // The old list grew by 50 entries when a name came with the list full: after each 50th number kept
  // that another name followed.
  if (say && Verbose) {
    const int count = static_cast<int>(msgs.size());
    for (int full = MSGS_STEP; full <= count; full += MSGS_STEP) {
      if (full == count && last_kept) break;
      to_stdout("Increasing Msgs from %d to %d\n", full, full + MSGS_STEP);
    }
  }

  // The numbers are 16 bits, as on the old host: the newer messages of an area numbered past them
  // would never be recorded without a word.
  if (say && beyond != 0 && !Quiet) {
    to_stdout("%zu message files are numbered past 32767: this program can't read them, hoprap reads them\n",
              beyond);
  }

  sort_numbers(msgs, numbered);
  return msgs;
}

}  // namespace

std::vector<int16_t> scan_msg_dir(const std::string& directory) { return scan(directory, true); }

std::vector<int16_t> rescan_msg_dir(const std::string& directory) { return scan(directory, false); }

}  // namespace hopra
