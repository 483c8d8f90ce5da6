// The PROCESS command: reads the new messages of an area, newest first, into a new history file.
#include "history/process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/settings.h"
#include "history/history_file.h"
#include "message/dates.h"
#include "message/fingerprint.h"
#include "message/msg_dir_scan.h"
#include "message/route.h"
#include "msgapi/msgapi.h"
#include "platform/host_fs.h"
#include "platform/read_only_file.h"

namespace hopra {
namespace {

constexpr int64_t SECONDS_PER_WEEK = 604800;

std::time_t system_clock() { return std::time(nullptr); }

void system_sleep(int64_t milliseconds) {
  timespec left{static_cast<std::time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// One run of PROCESS: the records of the new messages go into the temporary file as they come; at the
// end the surviving old records follow them and the file takes the database's place. The run holds
// the database's lock from its start to its end.
class ProcessRun {
 public:
  // Takes the database's lock, waiting for another run that holds it, and then the start time: the
  // purge cutoff and the statistics count from here.
  explicit ProcessRun(std::string database)
      : database_(std::move(database)), lock_(lock_history(database_)), start_(ProcessClock()) {}
  ProcessRun(const ProcessRun&) = delete;
  ProcessRun& operator=(const ProcessRun&) = delete;
  // A run left on the way (no memory) closes its files as its members go; the temporary file stays
  // behind as after any fatal error, and the next run replaces it.

  // Opens the previous database and takes its stop fingerprint; its records are copied from this
  // descriptor at the end.
  void read_stop_fingerprint() { stop_ = hopra::read_stop_fingerprint(database_, previous_); }

  // Whether the message of `fingerprint` is the newest one recorded so far, where the reading stops.
  bool reached_stop(uint32_t fingerprint) {
    if (fingerprint != stop_) return false;
    stop_met_ = true;
    return true;
  }

  // Whether the run waited for another run's lock (which read the kept listings again).
  bool waited() const { return lock_.waited(); }

  // The number of messages the progress percentage counts against.
  void set_total(int64_t total) { total_ = total; }

  // Writes the record of one message and shows the progress.
  void record(uint32_t fingerprint, int32_t date, int16_t count, const _node_addr* route) {
    if (!temp_.stream) {
      temp_ = create_temp_history(database_);
      write_header(temp_);
    }
    record_.fingerprint = fingerprint;
    record_.date = date;
    record_.count = count;
    for (int i = 0; i < count; ++i) record_.nodes[i] = route[i];
    write_path_rec(temp_, record_);
    ++processed_;
    if (!Quiet && !Verbose && processed_ % 10 == 0)
      show_percentage(stdout, static_cast<long>(100 * processed_ / total_), shown_);
  }

  // Records a message whose route parse_path or parse_long_path gave (`count`), or leaves it out,
  // not recorded and not counted, so that one message can't stop an area: one that can't be read
  // silently, as one that can't be opened; one whose ^APATH: lines hold more nodes than a record, or
  // lie beyond what is read of a long text, with a line on the console unless Quiet.
  void take(unsigned long number, uint64_t length, uint32_t fingerprint, int32_t date, int16_t count,
            const _node_addr* route) {
    switch (count) {
      case TEXT_UNREADABLE:
        return;
      case ROUTE_LIMIT_REACHED:
        if (Quiet) return;
        to_stdout("Message %lu has more than %d nodes in its path: left out\n", number, MAX_PATH_NODES);
        show_progress();
        return;
      case PATH_BEYOND_WINDOW:
        if (Quiet) return;
        to_stdout("Message %lu of %llu bytes is too long to read its path: left out\n", number,
                  static_cast<unsigned long long>(length));
        show_progress();
        return;
      default:
        count_path_end();
        record(fingerprint, date, count, route);
    }
  }

  // Message `number` may still be being written: it is left for the next run, as is every message
  // above it. Messages are asked so only from the top down to the first that held still (Settling),
  // before any is recorded: the newest record lies below every message left out, and the next run,
  // which stops there, reads them whole.
  void hold_back(unsigned long number) { held_back_ = number; }

  // The directory kept changing while it was listed: a message created meanwhile may be missing from
  // the listing, below messages that are in it, so nothing of it is recorded in this run.
  void hold_back_all() { listing_unsettled_ = true; }

  // Where the route parse_path gives next tells the node its ^APATH: lines end at.
  _node_addr* path_end() { return &path_end_; }

  // Ends the message loop: progress to 100%, the old records copied, the file replaced, statistics.
  ProcessFigures finish() {
    if (!Quiet && !Verbose) {
      to_stdout("\b\b\b\b100%%\n\n");
      show_progress();
    }
    if (!Quiet && listing_unsettled_) {
      to_stdout("The directory kept changing while it was listed: its messages are left for the next run\n\n");
    } else if (!Quiet && held_back_ != 0) {
      to_stdout("Message %lu may still be being written: it and those above it are left for the next run\n\n",
                held_back_);
    }
    warn_of_another_path_end();
    if (temp_.stream && !stop_met_ && previous_.stream) leave_out_recorded_messages();
    if (temp_.stream) merge_old_records();
    if (Quiet) return {processed_, removed_, lock_.waited(), held_back_ != 0 || listing_unsettled_};
    const double taken = std::difftime(ProcessClock(), start_), elapsed = taken == 0 ? 1 : taken;
    if (removed_ != 0) to_stdout("%lu old paths were removed!\n\n", removed_);
    to_stdout("%ld messages processed in %.0f seconds, giving %.1f msgs/sec\n", processed_, elapsed,
              static_cast<double>(processed_) / elapsed);
    return {processed_, removed_, lock_.waited(), held_back_ != 0 || listing_unsettled_};
  }

 private:
  // The nodes other than the reporting one that the ^APATH: lines of the run's messages end at, with
  // how many end there: a few feeds in any real area. Only the first ones are kept, since a node that
  // most messages end at is among them nearly always.
  static constexpr size_t PATH_ENDS_KEPT = 64;

  void count_path_end() {
    ++routes_taken_;
    if (same_node(path_end_, TopNode)) return;
    for (auto& [node, messages] : path_ends_) {
      if (same_node(node, path_end_)) {
        ++messages;
        return;
      }
    }
    if (path_ends_.size() < PATH_ENDS_KEPT) path_ends_.push_back({path_end_, 1});
  }

  // A reporting node (-a) that isn't the one the tosser adds to the ^APATH: lines builds every route
  // under a node that isn't there. When most messages of the run (more than half, and at least 3)
  // end at one other node, that is said once on standard error.
  void warn_of_another_path_end() const {
    for (const auto& [node, messages] : path_ends_) {
      if (messages < 3 || 2 * messages <= routes_taken_) continue;
      _node_addr shown = node;
      shown.zone = 0;  // as the ^APATH: lines give it
      to_stderr("HOPRA: the routes of %ld of %ld messages end at %s, not at %s given with -a\n", messages,
                routes_taken_, address_text(shown).c_str(), Address);
      return;
    }
  }

  // The area was read to its end without meeting the stop message (it has left the area: deleted,
  // killed, or the base packed): the messages already recorded are not recorded again. When nothing
  // new is left, the database stays as it is, as after a run that finds nothing new.
  void leave_out_recorded_messages() {
    const std::vector<uint32_t> recorded = recorded_fingerprints(previous_);
    if (recorded.empty()) return;
    processed_ -= static_cast<long>(drop_records(temp_, recorded));
    if (processed_ != 0 || temp_.write_error != 0) return;
    platform::close_file(temp_.stream);
    platform::remove_file(temp_.name);
    temp_ = TempHistory();
  }

  // Copies the records of the previous database that are not older than KeepWeeks weeks behind the
  // new ones, then puts the new file in place.
  void merge_old_records() {
    HistoryInput& old = previous_;
    if (old.stream) {
      // Wide arithmetic: a large KeepWeeks must keep everything, not wrap into purging everything.
      const int64_t cutoff = static_cast<int64_t>(start_) - int64_t{KeepWeeks} * SECONDS_PER_WEEK;
      if (!copy_kept_records(old, temp_, cutoff, removed_)) {
        platform::close_file(temp_.stream);
        platform::remove_file(temp_.name);
        report_damaged_history(old);
      }
    }
    replace_history(temp_, old.stream.get(), database_);
  }

  std::string database_;
  platform::FileLock lock_;
  time_t start_;
  HistoryInput previous_;
  uint32_t stop_ = 0;
  bool stop_met_ = false;
  _node_addr path_end_;
  long routes_taken_ = 0;
  std::vector<std::pair<_node_addr, long>> path_ends_;
  int64_t total_ = 0;
  TempHistory temp_;
  _path_rec record_;
  long processed_ = 0;
  unsigned long held_back_ = 0;  // the lowest message left for the next run; 0 for none
  bool listing_unsettled_ = false;
  unsigned long removed_ = 0;
  long shown_ = 0;  // the percentage on the console: the "Checking" line shows 0
};

// Which messages of a *.MSG area are asked whether they may still be being written (a file written
// lately, or changed while it was read: platform's SETTLE_SECONDS): those from the top of the area
// down to the first that held still. A tosser writes an area's messages in the order of their
// numbers, so every message below one that held still since its writing was written before it, whole;
// asking those too would cost a system call a message on a run over a large area. A base's messages
// always hold still.
//
// A run right after a toss finds its newest messages written lately: at the first such message it
// waits out the rest of the settle time, once, and asks the file again; one that is as it was when it
// was read (its modification time and size) was read whole, and holds still, and every message below
// it was written before it. A file that changed while it was read, or after the wait, is left for the
// next run.
class Settling {
 public:
  // Whether message `number`, read from `file`, is left for the next run, and with it every message
  // above it (run.hold_back): it may still be being written.
  template <class File>
  bool leaves(const File& file, ProcessRun& run, unsigned long number) {
    if (!moving(file)) return false;
    run.hold_back(number);
    return true;
  }
  // Whether a message above has held still: what can't be read below it is no message being written.
  bool settled() const { return settled_; }

 private:
  // Whether the message read from `file` may still be being written.
  template <class File>
  bool moving(const File& file) {
    if (settled_) return false;
    const platform::Stillness look = file.stillness(ProcessClock());
    if (look.kind == platform::Stillness::changed) return true;
    if (look.kind == platform::Stillness::written_lately) {
      if (waited_) return true;
      wait_out(look.mtime);
      if (!file.unchanged_since(look.mtime)) return true;
    }
    settled_ = true;
    return false;
  }

  void wait_out(const timespec& mtime) {
    waited_ = true;
    if (!Quiet) {
      to_stdout("Waiting for messages written a moment ago ...\n");
      show_progress();
    }
    ProcessSleep(platform::settle_time_left_ms(mtime, ProcessClock()));
  }

  bool settled_ = false;
  bool waited_ = false;  // the run has waited out the settle time once
};

// Grows `buffer` to hold `length` text bytes and a NUL; false when no memory can be had.
bool reserve_text(std::unique_ptr<unsigned char[]>& buffer, size_t& size, size_t wanted) {
  if (wanted <= size) return true;
  std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[wanted]);
  if (!grown) return false;
  buffer = std::move(grown);
  size = wanted;
  return true;
}

}  // namespace

std::time_t (*ProcessClock)() = &system_clock;
void (*ProcessSleep)(int64_t milliseconds) = &system_sleep;

ProcessFigures process_message_base(const Area& area) {
  // A *.MSG area is listed once for the run: its messages, and the history's names beside them.
  const platform::KeptListing listing =
      area.type == msgapi::AREA_MSG ? platform::keep_listing(area.name) : platform::KeptListing();
  ProcessRun run(area.history);
  run.read_stop_fingerprint();

  std::unique_ptr<msgapi::MessageArea> base = msgapi::open_area(area.name.c_str(), 0, area.type);
  if (!base) fail_on_stdout("Error opening area `%s' (type %d) for read!\n", area.name.c_str(), area.type);
  const uint32_t total = base->high_message();
  run.set_total(total);
  if (!Quiet) {
    to_stdout("Checking %ld messages in %s..   0%%", static_cast<long>(total), area.name.c_str());
    if (Verbose) to_stdout("\n");
    show_progress();
  }

  _msg_header header;
  _node_addr route[MAX_PATH_NODES];
  std::unique_ptr<unsigned char[]> text;
  size_t text_size = 0;
  // The directory's listing, the one the area was opened from: kept for the run, read again after a
  // wait for the lock.
  const std::shared_ptr<platform::DirectoryListing> msg_listing =
      area.type == msgapi::AREA_MSG ? platform::listing_of(area.name) : nullptr;
  const bool listing_held = !msg_listing || msg_listing->held_still();
  if (!listing_held) run.hold_back_all();
  Settling settling;
  for (uint32_t number = listing_held ? total : 0; number >= 1; number = base->message_below(number)) {
    msgapi::MessageHandle message = base->open_message(msgapi::OPEN_READ, number);
    if (!message) {
      if (!settling.settled() && base->written_lately(number, ProcessClock())) run.hold_back(number);
      continue;
    }
    const uint32_t length = message->text_length();
    // A text the message-base layer holds in memory (in its window of a Squish base or a JAM base, put
    // together with its rebuilt lines for JAM, or as read with a *.MSG file) is read there, not copied.
    if (const unsigned char* in_memory = length <= TEXT_WINDOW ? message->text_in_memory() : nullptr) {
      if (message->read(header.bytes, 0, 0, nullptr, 0, nullptr) < 0) continue;
      const uint32_t fingerprint = message_fingerprint(header);
      if (run.reached_stop(fingerprint)) break;
      const int32_t date = message_date(header);
      const int16_t count = parse_path_read_only(in_memory, length, route, run.path_end());
      if (settling.leaves(*message, run, number)) continue;
      run.take(number, length, fingerprint, date, count, route);
      continue;
    }
    // A text longer than the window is read in pieces into a buffer of the window's size.
    const bool long_text = length > TEXT_WINDOW;
    if (!reserve_text(text, text_size, (long_text ? TEXT_WINDOW : size_t{length}) + 1)) {
      char what[64];
      std::snprintf(what, sizeof what, "%ld (%ld bytes)", static_cast<long>(number), static_cast<long>(length));
      raise_error(ERR_MSG_MEMORY, what);
    }
    if (long_text) {
      // The header first: the stop message needs none of its text.
      if (message->read(header.bytes, 0, 0, nullptr, 0, nullptr) < 0) continue;
      const uint32_t fingerprint = message_fingerprint(header);
      if (run.reached_stop(fingerprint)) break;
      const TextReader read = [&message](uint64_t offset, unsigned char* piece, size_t bytes) {
        return message->read(nullptr, static_cast<uint32_t>(offset), static_cast<uint32_t>(bytes), piece, 0,
                             nullptr) == static_cast<int32_t>(bytes);
      };
      const int16_t count = parse_long_path(read, length, route, text.get(), TEXT_WINDOW, run.path_end());
      if (settling.leaves(*message, run, number)) continue;
      run.take(number, length, fingerprint, message_date(header), count, route);
      continue;
    }
    const int32_t got = message->read(header.bytes, 0, length, text.get(), 0, nullptr);
    if (got < 0) continue;  // damaged: passed over like a message that can't be opened
    const uint32_t fingerprint = message_fingerprint(header);
    if (run.reached_stop(fingerprint)) break;
    const bool left = settling.leaves(*message, run, number);
    message.reset();
    if (left) continue;
    const uint32_t text_length = static_cast<uint32_t>(got);
    text[text_length] = 0;
    const int32_t date = message_date(header);
    run.take(number, length, fingerprint, date, parse_path(text.get(), text_length, route, run.path_end()), route);
  }
  base.reset();
  ProcessFigures figures = run.finish();
  figures.highest = total;
  return figures;
}

void process_msg_files(const Area& area, std::vector<int16_t> Msgs) {
  constexpr size_t CONTENT_START = 1024;
  constexpr size_t CONTENT_SLACK = 512;
  constexpr size_t HEADER = sizeof(_msg_file_header::bytes);
  ProcessRun run(area.history);
  // After a wait for the lock the directory's listing is the one read after the wait, whose stillness
  // is asked below: the message numbers come from it too, not from the scan before the wait.
  if (run.waited()) Msgs = rescan_msg_dir(area.name);
  run.set_total(static_cast<int64_t>(Msgs.size()));
  // Content, with room in front of it for a file's header: a message file is read into the two in
  // one call.
  std::unique_ptr<unsigned char[]> file_bytes;
  size_t content_size = 0;
  if (!reserve_text(file_bytes, content_size, HEADER + CONTENT_START))
    fail_on_stdout("Problem getting %d bytes for Content\n", static_cast<int>(CONTENT_START));
  content_size -= HEADER;
  // Content grown to hold `room` bytes, the first `keep` bytes of the file kept.
  const auto grow_content = [&](size_t room, size_t keep) {
    if (room <= content_size) return;
    std::unique_ptr<unsigned char[]> grown;
    size_t grown_size = 0;
    if (!reserve_text(grown, grown_size, HEADER + room))
      fail_on_stdout("Problem re-getting %ld bytes for Content\n", static_cast<long>(room));
    std::memcpy(grown.get(), file_bytes.get(), keep);
    file_bytes = std::move(grown);
    content_size = room;
  };
  if (!Quiet) {
    to_stdout("Checking %ld messages ..   0%%", static_cast<long>(Msgs.size()));
    if (Verbose) to_stdout("\n");
    show_progress();
  }
  run.read_stop_fingerprint();

  // The files are found in the directory's listing (the one the run keeps) and opened relative to
  // the directory.
  const std::shared_ptr<platform::DirectoryListing> listing = platform::listing_of(area.name);
  if (listing && !listing->held_still()) {
    run.hold_back_all();
    Msgs.clear();
  }
  Settling settling;
  _msg_file_header header;
  _node_addr route[MAX_PATH_NODES];
  for (auto it = Msgs.rbegin(); it != Msgs.rend(); ++it) {
    const auto number = static_cast<unsigned long>(*it);
    // A number with no file behind it (21x.MSG gives 21), a file that vanished since the scan, or a
    // pipe in a message's place is passed over, as a message that can't be opened is.
    const std::string* entry = listing ? listing->resolve(std::to_string(*it) + ".MSG") : nullptr;
    if (!entry) continue;
    // Header and text in one read, the text as far as Content holds it with its NUL: only a file that
    // fills that is asked its size.
    size_t got = 0;
    const platform::ReadOnlyFile file = platform::ReadOnlyFile::open_at(
        listing->descriptor(), entry->c_str(), file_bytes.get(), HEADER + content_size - 1, nullptr, 0, got);
    if (!file.is_open()) continue;
    // A file shorter than its header is no message: passed over, not counted; unless it may be one
    // still being written.
    if (got < HEADER) {
      if (!settling.settled() && !file.held_still(ProcessClock())) run.hold_back(number);
      continue;
    }
    std::memcpy(header.bytes, file_bytes.get(), HEADER);
    const uint32_t fingerprint = message_fingerprint(header);
    if (run.reached_stop(fingerprint)) break;
    // A file that can't be read whole (a read error, or cut short since it was opened) is passed over
    // too; one that was written while it was read is left for the next run.
    const uint64_t text_length = file.size() - HEADER;
    const size_t read_now = got - HEADER;
    if (text_length > TEXT_WINDOW) {
      // Read in pieces into Content grown to the window.
      grow_content(TEXT_WINDOW + CONTENT_SLACK, 0);
      const TextReader read = [&file](uint64_t offset, unsigned char* piece, size_t bytes) {
        return file.read_at(HEADER + offset, piece, bytes) == bytes;
      };
      const int16_t count =
          parse_long_path(read, text_length, route, file_bytes.get() + HEADER, TEXT_WINDOW, run.path_end());
      if (settling.leaves(file, run, number)) continue;
      run.take(number, text_length, fingerprint, message_date(header), count, route);
      continue;
    }
    const int32_t date = message_date(header);
    const auto length = static_cast<size_t>(text_length);
    if (length >= content_size) grow_content(length + CONTENT_SLACK, got);
    unsigned char* const content = file_bytes.get() + HEADER;
    const bool whole =
        length <= read_now || file.read_at(got, content + read_now, length - read_now) == length - read_now;
    if (settling.leaves(file, run, number)) continue;
    if (!whole) continue;
    content[length] = 0;
    run.take(number, length, fingerprint, date,
             parse_path(content, static_cast<uint32_t>(length), route, run.path_end()), route);
  }
  file_bytes.reset();
  Msgs.clear();
  run.finish();
}

namespace {

// A *.MSG directory without messages that holds Squish or JAM bases: one of those was most likely
// meant. Says how to name each, unless Quiet.
void name_the_bases_in(const Area& area) {
  if (Quiet) return;
  std::string typed = area.argument;
  if (!typed.empty() && typed.back() != '/' && typed.back() != '\\') typed += '/';
  struct Kind {
    const char* pattern;
    const char* what;
    char mark;
  };
  for (const Kind& kind : {Kind{"*.sqd", "Squish", '$'}, Kind{"*.jhr", "JAM", '!'}}) {
    for (const std::string& file : platform::find_files(area.name + kind.pattern)) {
      const std::string base = file.substr(0, file.size() - 4);
      to_stdout("There is no *.MSG message in %s, but the %s base %s: give it as '%c%s%s'\n", area.name.c_str(),
                kind.what, base.c_str(), kind.mark, typed.c_str(), base.c_str());
    }
  }
}

}  // namespace

void PROCESS(const Area& area) {
  if (edition_rules().message_base_layer) {
    const ProcessFigures figures = process_message_base(area);
    if (area.type == msgapi::AREA_MSG && figures.highest == 0) name_the_bases_in(area);
  } else {
    // The directory is listed once for the run: the scan's numbers, the messages, the history's names.
    const platform::KeptListing listing = platform::keep_listing(area.name);
    std::vector<int16_t> msgs = scan_msg_dir(area.name);
    const bool none = msgs.empty();
    process_msg_files(area, std::move(msgs));
    if (none) name_the_bases_in(area);
  }
}

}  // namespace hopra
