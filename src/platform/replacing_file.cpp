// A file that takes the place of a name: made beside it, locked, synced and renamed over it.
#include "platform/replacing_file.h"

#include <cerrno>

namespace hopra::platform {

bool ReplacingFile::open(std::string_view name, bool devices_directly) {
  abandon();
  name_ = name;
  if (devices_directly && is_device_or_stream(name)) {
    stream_.reset(open_device_for_writing(name));
    return stream_ != nullptr;
  }
  // Files of killed runs are removed; one that another run is writing is held locked.
  remove_unlocked_leftovers(name);
  stream_.reset(create_unique_file(name, temp_, lock_));
  if (!stream_) {
    temp_.clear();
    return false;
  }
  remove_on_stop_signal(temp_);
  keep_mode_and_group(stream_.get(), name);
  return true;
}

int ReplacingFile::complete() {
  // A file cut short by a full disk must not pass for a finished one. The reason is that of the
  // flush, which writes again what failed before.
  int error = 0;
  FILE* const stream = stream_.get();
  if (!(temp_.empty() ? std::fflush(stream) == 0 : sync_file(stream))) error = errno;
  if (error == 0 && std::ferror(stream)) error = EIO;
  if (close_file(stream_) != 0 && error == 0) error = errno;
  if (temp_.empty()) return error;
  if (error == 0 && !rename_file(temp_, name_)) error = errno;
  if (error != 0) remove_file(temp_);
  let_go();
  return error;
}

void ReplacingFile::abandon() {
  stream_.reset();
  if (temp_.empty()) return;
  remove_file(temp_);
  let_go();
}

void ReplacingFile::let_go() {
  remove_on_stop_signal({});
  temp_.clear();
  lock_ = FileLock();
}

}  // namespace hopra::platform
