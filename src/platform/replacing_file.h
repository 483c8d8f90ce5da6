// A file that takes the place of a name whole or not at all: owns how the report and hopra-graph's
// output replace what stands at their names.
//
// The file is written under a name of its own beside the name (the name, a dot and six letters or
// digits: create_unique_file), held locked while it is written, flushed to the disk and renamed over
// the name once complete, so that the name holds the previous file or the whole new one. A link at
// the name is replaced, never followed, and the new file keeps the permission bits and group of a
// file it replaces. Before the new file is made, the files that killed runs left beside the name,
// which no run holds locked, are removed; a file another run is writing is left alone. The new file
// is removed when the run gives it up or fails before the rename, and when SIGTERM, SIGINT or SIGHUP
// ends the run (remove_on_stop_signal: the run then ends as the signal would have ended it). A name
// that is_device_or_stream names (a device or FIFO named itself, the run's own standard output or
// error) can be written directly instead.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/host_fs.h"

namespace hopra::platform {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile() { abandon(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens the file for `name`: a new file beside it, or the device or stream itself where
  // `devices_directly` and is_device_or_stream(name). A file opened before is given up first. False
  // on failure (errno set), nothing then made.
  bool open(std::string_view name, bool devices_directly);

  // The stream to write; null when nothing is open.
  FILE* stream() const { return stream_.get(); }

  // The new file's host path; empty when the name is written directly or nothing is open.
  const std::string& temp() const { return temp_; }

  // Completes the file: flushed (to the disk, for a new file) and closed; the new file then takes the
  // name. 0, or the errno of what failed (EIO for a write that failed earlier and not again), the new
  // file then removed and the name left as it was.
  int complete();

  // Closes the file and removes a new file, leaving the name as it was.
  void abandon();

 private:
  // The new file is done with: no signal removes it any more and its lock is let go.
  void let_go();

  FileLock lock_;  // the new file's, until it has taken the name
  File stream_;
  std::string name_;
  std::string temp_;
};

}  // namespace hopra::platform
