// The host layer: OS/2-style file names of the system on a POSIX file system.
//
// The system forms names by OS/2 rules ("C:\MAIL\ECHO\PathData.Dat", names compared without regard to
// case). Those strings stay as formed: they are what the console and the report show. Only where a
// name reaches the file system is it translated here:
//   - "\" and "/" are both separators; a run of separators is one;
//   - a drive prefix (a letter and ":") is dropped: "X:\..." starts at the root "/", "X:" alone and
//     "X:name" at the current directory;
//   - each component is looked up without regard to case: an exact match wins, otherwise the entry
//     equal to it ignoring the case of A-Z (the first in byte order if several are); a name that does
//     not exist yet keeps the case given. Directory listings are cached, so looking up thousands of
//     names in one directory does not cost a directory scan each; the cache notices a directory that
//     changed since it was read.
// Every file access of the system goes through this layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_listing.h"

namespace hopra::platform {

// The host path for a system name: separators, drive prefix and case resolved as above. Components
// that don't exist are kept as given.
std::string host_path(std::string_view name);

// Whether a file or directory of that name exists (looked up as above).
enum class Presence { absent, present, unknown /* its existence can't be tested: no access */ };
Presence presence(std::string_view name);
bool exists(std::string_view name);        // presence() == present
bool is_directory(std::string_view name);  // exists and is a directory

// An open stream with its one owner: closed when the owner goes, unless close_file closed it first.
// Every stream the system holds open is held this way.
struct CloseStream {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using File = std::unique_ptr<FILE, CloseStream>;

// Closes the owner's stream now and gives what fclose gives (0, or EOF with errno set); the owner is
// then empty.
inline int close_file(File& file) { return file ? std::fclose(file.release()) : 0; }

// fopen through the translation; null on failure (errno set).
FILE* open_file(std::string_view name, const char* mode);

// Creates a new file for writing ("wb"): an entry of that name is removed first (never followed if it
// is a link), and the file is then created exclusively, so nothing can make the write go into another
// file. Null on failure.
FILE* create_new_file(std::string_view name);

// The files the system opens by name (history, temporary file, report, lock) must be regular files.
// A FIFO or a device at such a name is refused, never waited on: the open doesn't block.
inline constexpr int NOT_A_REGULAR_FILE = -1;

// The reason of a failed open for a message: the system's text for an errno value, or "not a regular
// file" for NOT_A_REGULAR_FILE.
std::string failure_reason(int error);

// Opens an existing regular file for reading ("rb"), without blocking. Null on failure, with `error`
// the errno value (EISDIR for a directory) or NOT_A_REGULAR_FILE (errno is then EINVAL).
FILE* open_regular_file(std::string_view name, int& error);


// Whether the name is something a file put in its place can't stand in for: a character device or a
// FIFO named without a link (/dev/null, a terminal, a named pipe), or, links followed, the very file
// this process's standard output or standard error goes to (/dev/stdout, whatever the output is sent
// to; a file renamed over /dev/stdout would replace the system's link). A link to anything else, a
// device among them, is not: it is replaced like a file.
bool is_device_or_stream(std::string_view name);

// Opens what is_device_or_stream names for writing, creating nothing: a device or FIFO by its name (a
// FIFO that nobody reads fails with ENXIO rather than wait for a reader), the process's own standard
// output or error as a second descriptor of it, so that what is written follows what the stream
// holds. Null on failure (errno set; EINVAL when the name is none of these).
FILE* open_device_for_writing(std::string_view name);

// Gives the file being written the permission bits of the file it is to replace, and its group where
// the process may set that. `previous` is the open file it replaces.
bool keep_mode_and_group(FILE* stream, FILE* previous);
// The same for the file at `name` (a link there is not followed); when no regular file is there, the
// permission bits of a new file: 0666 less the umask.
bool keep_mode_and_group(FILE* stream, std::string_view name);

// Flushes the stream's data to the disk (fflush and fsync). False on failure.
bool sync_file(FILE* stream);

// Asks the system to start writing to the disk what the stream has passed on to its file so far,
// without waiting for it, so that the flush that makes the file durable (sync_file) finds less left to
// write. Only a hint: it does nothing on a host without such a call (Linux's sync_file_range), and a
// failure is not reported, since the flush reports the file's errors.
void start_writeback(FILE* stream);

// A writer of a large file tells it the bytes it writes; every WRITEBACK_STEP of them it calls
// start_writeback, so that the disk writes the file while the rest of it is made.
class WritebackPacer {
 public:
  static constexpr size_t WRITEBACK_STEP = size_t{1} << 20;
  void wrote(FILE* stream, size_t bytes) {
    unstarted_ += bytes;
    if (unstarted_ < WRITEBACK_STEP) return;
    unstarted_ = 0;
    start_writeback(stream);
  }

 private:
  size_t unstarted_ = 0;  // bytes written since the last start_writeback
};

// Flushes the stream, cuts its file to `size` bytes and places the stream at its end. False on
// failure (errno set).
bool truncate_file(FILE* stream, uint64_t size);

// Removes a file. False on failure.
bool remove_file(std::string_view name);

// Renames `from` to `to` in one atomic step, replacing an existing `to`. False on failure (errno set).
bool rename_file(std::string_view from, std::string_view to);

// An exclusive advisory lock (flock) on a lock file: one process at a time holds it. It is held until
// the object goes or the process ends, however it ends.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  enum class Opened {
    open,
    cannot_be_made,  // the file is missing and its directory is missing or can't take a new file
    failed,
  };
  // Opens the lock file `name`, creating it empty if missing; it is left in place. Only a regular file
  // is taken, opened without blocking and never through a link. `error` is set unless open.
  Opened open(std::string_view name, int& error);
  // Takes the lock unless another process holds it: false when one does (`error` 0) or on failure.
  bool try_lock(int& error);
  // Waits until the lock is taken, at most `wait_seconds` seconds: false with `error` 0 when the time
  // ran out, false with `error` set on failure.
  bool lock(int& error, long wait_seconds);
  bool held() const { return held_; }
  // Whether the file opened is still the one at its name: a file removed, or replaced by another of
  // that name, since it was opened is not.
  bool is_at_its_name() const;
  // Whether the lock was taken by lock(), which waits for another holder, rather than try_lock().
  bool waited() const { return waited_; }

 private:
  friend FILE* create_locked_file(std::string_view name, FileLock& lock, bool& taken);
  friend FILE* create_unique_file(std::string_view name, std::string& temp, FileLock& lock);
  // The stream of the file `fd` that this run has just made at the host path `path`, opened with
  // `mode`, locked, and its lock handed to `lock`. Null with `lost` set when another run took the new
  // file for a leftover before it was locked (the caller makes it anew); null with errno set, the file
  // removed again, when the stream can't be made.
  static FILE* take_new_file(int fd, const std::string& path, const char* mode, FileLock& lock, bool& lost);
  int fd_ = -1;
  bool held_ = false;
  bool waited_ = false;
  std::string path_;  // the host path: for the change hook, and the test of is_at_its_name
};

// Creates a new file for writing (and reading back), as create_new_file does, and holds an exclusive lock (flock) on it
// in `lock` for as long as the caller keeps `lock`, the stream closed or not. A file at the name that
// another process holds locked is that process's file being written: it is left alone and the call
// gives null with `taken` true. A file there that nobody holds locked is a leftover, removed first.
// Null on failure (errno set, `taken` false).
FILE* create_locked_file(std::string_view name, FileLock& lock, bool& taken);

// Creates a file of a name of its own beside `name` for writing: `name` with "." and six letters or
// digits appended (mkstemp), readable by its owner only until keep_mode_and_group says otherwise, and
// held locked in `lock` (as create_locked_file does) for as long as the caller keeps `lock`. `temp`
// receives the new file's host path, which the layer's other calls take as it is. Null on failure
// (errno set).
FILE* create_unique_file(std::string_view name, std::string& temp, FileLock& lock);

// Removes the files create_unique_file made beside `name` that no process holds locked: the
// leftovers of runs that were killed. A file another process is writing is left alone. In a directory
// whose listing is kept (keep_listing), the names are the listing's.
void remove_unlocked_leftovers(std::string_view name);

// The file (a host path) removed if a signal that ends the process (SIGTERM, SIGINT, SIGHUP) comes
// while it is being written; the process then ends as the signal would have ended it. One file at a
// time: an empty path removes none. A signal the process was started with ignored stays ignored.
void remove_on_stop_signal(const std::string& path);

// A child process, a program the run started and waits for (dot drawing into the file above), ended
// with SIGTERM when a signal ends the process as above: what it makes is of no use any more. One at a
// time: 0 names none. The caller waits for the child without reaping it (waitid with WNOWAIT) until
// it has named none again, so that its process id can't have passed to another process meanwhile.
void end_on_stop_signal(pid_t child);

// A test seam: the layer calls the hook before and after each change it makes to the file system, so
// that a test can stop a run at any step of it; "after" only for a change that was made (a sync or a
// directory's sync that failed has its "before" alone). The programs set none.
enum class Change { create, remove, sync, rename, sync_directory, lock };
using ChangeHook = void (*)(Change change, bool done, const std::string& path);
void set_change_hook(ChangeHook hook);

// A directory listed once for a run (dir_listing.h). While the KeptListing lives, every lookup of a
// name in that directory is answered from the listing, the layer's own changes there (a file created,
// removed or renamed) are taken into it, and what others change there after it was read is not seen.
// PROCESS keeps the listing of its *.MSG area, which it so lists once: the message numbers, the
// history, its lock and the temporary names all come from it.
class KeptListing {
 public:
  KeptListing() = default;
  ~KeptListing();
  KeptListing(KeptListing&& other) noexcept = default;
  KeptListing& operator=(KeptListing&& other) noexcept;

  // The listing; null when the directory couldn't be read.
  DirectoryListing* get() const { return listing_.get(); }

 private:
  friend KeptListing keep_listing(std::string_view name);
  std::shared_ptr<DirectoryListing> listing_;
  std::string key_;
};

// Lists the directory `name` and keeps the listing until the result goes. Where a listing of it is
// kept already, the result shares that one, which stays kept as long as its first holder lives.
KeptListing keep_listing(std::string_view name);

// The listing of the directory `name`: the kept one, else one read now; null when it can't be read.
std::shared_ptr<DirectoryListing> listing_of(std::string_view name);

// Reads the kept listings again: after a wait in which another program may have changed them (a run
// waiting for another run's lock).
void reread_kept_listings();

// Forgets what the layer holds from a run, so that the next run in the process starts as in a new
// process: the directory listings (cached and kept), the file and the child named for a stop signal,
// the wait for a coarse directory time taken once. For a process that works on one area after
// another, between two areas (no KeptListing alive, no file being written).
void forget_run_state();

// Directory search (OS/2 find first / find next with attribute 0x27): the names of the regular files
// that match the last component of `pattern` ("*" and "?" matched without regard to case) in the
// directory its other components name. Names only, in byte order; empty when the directory doesn't
// exist or nothing matches.
std::vector<std::string> find_files(std::string_view pattern);

// Case-blind wildcard match of one file name against a pattern of "*" and "?".
bool match_pattern(std::string_view pattern, std::string_view name);

}  // namespace hopra::platform
