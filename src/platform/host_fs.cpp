// The host layer: OS/2-style names translated to POSIX paths, and the file operations over them.
#include "platform/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/dir_cache.h"
#include "platform/system_call.h"

namespace hopra::platform {

namespace {

using detail::dir_cache;
using detail::fold_byte;

ChangeHook TheChangeHook = nullptr;

void notify(Change change, bool done, const std::string& path) {
  if (TheChangeHook) TheChangeHook(change, done, path);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool is_dot_component(std::string_view component) { return component == "." || component == ".."; }

// A system name taken apart: whether it starts at the root, its components (runs of separators
// are one), and whether it ends in a separator (names a directory).
struct NameParts {
  bool absolute = false;
  bool trailing_separator = false;
  std::vector<std::string_view> components;
};

NameParts split_name(std::string_view name) {
  NameParts parts;
  if (has_drive(name)) name.remove_prefix(2);
  parts.absolute = !name.empty() && is_separator(name.front());
  parts.trailing_separator = !name.empty() && is_separator(name.back());
  size_t pos = 0;
  while (pos < name.size()) {
    while (pos < name.size() && is_separator(name[pos])) ++pos;
    size_t end = pos;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (end > pos) parts.components.push_back(name.substr(pos, end - pos));
    pos = end;
  }
  return parts;
}

void append_component(std::string& path, std::string_view component) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += component;
}

// The directory a host path's own listing is kept under ("." for the current directory).
std::string listing_key(const std::string& path) { return path.empty() ? "." : path; }

// The directory that holds the entry a host path names, in the form host_path builds it.
std::string parent_directory(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Tells the listing cache of an entry the layer changed: a listing kept for a run takes the change
// in, any other listing of its directory is forgotten.
// The last component of a host path.
std::string leaf_of(const std::string& path) {
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  const size_t slash = entry.rfind('/');
  return slash == std::string::npos ? entry : entry.substr(slash + 1);
}

void entry_changed(const std::string& path) { dir_cache().changed(parent_directory(path), leaf_of(path)); }

// The same for a regular file the layer has just made by an exclusive creation, or opened at the name
// without following a link, which a kept listing takes in as such without looking at it again.
void entry_created(const std::string& path) { dir_cache().created(parent_directory(path), leaf_of(path)); }

// The same for an entry the layer has just renamed: within one directory, a kept listing moves what
// it held at `from` to `to`.
void entry_renamed(const std::string& from, const std::string& to) {
  const std::string directory = parent_directory(from);
  if (directory != parent_directory(to)) {
    entry_changed(from);
    entry_changed(to);
    return;
  }
  dir_cache().renamed(directory, leaf_of(from), leaf_of(to));
}

// The key of a directory's listing for a system name of the directory.
std::string directory_key(std::string_view name) {
  std::string path = host_path(name);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return listing_key(path);
}

// Whether `path` names an entry (a link itself included); `error` says why not.
bool entry_exists(const std::string& path, int& error) {
  struct stat status;
  if (lstat(path.c_str(), &status) == 0) return true;
  error = errno;
  return false;
}
// The same for a leading part of a name, links followed: the next component is searched in what it
// names, and `status` saves the listing cache a second stat of it.
bool prefix_exists(const std::string& path, int& error, struct stat& status) {
  if (stat(path.c_str(), &status) == 0) return true;
  error = errno;
  return false;
}

// What host_path gives for a name whose every component exists as given.
std::string exact_host_path(std::string_view name) {
  const NameParts parts = split_name(name);
  std::string path = parts.absolute ? "/" : "";
  for (const std::string_view component : parts.components) append_component(path, component);
  if (path.empty()) path = ".";
  if (parts.trailing_separator && path.back() != '/') path += '/';
  return path;
}

// What a listing kept for the run (keep_listing) says of a name, as KeptListing promises: the name
// of a kept directory as it was listed, or a name in one, looked up in its listing without a system
// call. `path` is then the host path, `listed` whether the entry is in the listing.
struct KeptAnswer {
  bool answered = false;
  bool listed = false;
  std::string path;
};

KeptAnswer kept_answer(const NameParts& parts) {
  KeptAnswer answer;
  if (!dir_cache().keeps_any() || parts.components.empty()) return answer;
  const std::string_view leaf = parts.components.back();
  std::string directory = parts.absolute ? "/" : "";
  for (size_t k = 0; k + 1 < parts.components.size(); ++k) append_component(directory, parts.components[k]);
  std::string whole = directory;
  append_component(whole, leaf);
  if (dir_cache().kept(whole)) {
    if (parts.trailing_separator) whole += '/';
    return KeptAnswer{true, true, std::move(whole)};
  }
  if (parts.trailing_separator || is_dot_component(leaf)) return answer;
  const std::shared_ptr<DirectoryListing> listing = dir_cache().kept(listing_key(directory));
  if (!listing) return answer;
  const std::string* entry = listing->resolve(leaf);
  answer.answered = true;
  answer.listed = entry != nullptr;
  answer.path = std::move(directory);
  append_component(answer.path, entry ? std::string_view(*entry) : leaf);
  return answer;
}

// host_path for a name taken apart, where no kept listing answers it.
std::string looked_up_host_path(const NameParts& parts);

bool is_regular_file(int dir_fd, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat status;
  return fstatat(dir_fd, entry.d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string host_path(std::string_view name) {
  if (name.empty()) return {};
  const NameParts parts = split_name(name);
  if (KeptAnswer kept = kept_answer(parts); kept.answered) return std::move(kept.path);
  return looked_up_host_path(parts);
}

namespace {

std::string looked_up_host_path(const NameParts& parts) {
  const std::vector<std::string_view>& components = parts.components;
  const size_t count = components.size();
  std::string result = parts.absolute ? "/" : "";

  // The name exactly as given: one system call when every component exists in that case. `ends[k]`
  // is where the path of the first k components ends.
  std::string exact = result;
  std::vector<size_t> ends(count + 1, exact.size());
  for (size_t k = 0; k < count; ++k) {
    append_component(exact, components[k]);
    ends[k + 1] = exact.size();
  }
  int error = 0;
  size_t known = count;  // the first `known` components exist as given
  struct stat known_status;
  bool have_status = false;  // known_status is that of the path `result` (a directory to search)
  if (count > 0 && !entry_exists(exact, error)) {
    // The longest leading part that exists as given; `error` is why the next component is missing.
    for (known = count - 1; known > 0; --known) {
      if (prefix_exists(exact.substr(0, ends[known]), error, known_status)) break;
    }
    have_status = known > 0;
  }
  result = known > 0 ? exact.substr(0, ends[known]) : result;

  bool resolving = true;
  for (size_t k = known; k < count; ++k) {
    const std::string_view component = components[k];
    if (resolving && !is_dot_component(component)) {
      if (k > known) {
        std::string candidate = result;
        append_component(candidate, component);
        const bool last = k + 1 == count;
        if (last ? entry_exists(candidate, error) : prefix_exists(candidate, error, known_status)) {
          result = std::move(candidate);
          have_status = !last;
          continue;
        }
      }
      if (error == ENOENT || error == ENOTDIR) {
        const std::string* entry =
            dir_cache().find(listing_key(result), component, have_status ? &known_status : nullptr);
        if (entry) {
          append_component(result, *entry);
          have_status = false;
          continue;
        }
      }
      // Missing (or beyond what can be searched): this component and the rest stay as given.
      resolving = false;
    }
    append_component(result, component);
    have_status = false;
  }
  if (result.empty()) result = ".";
  if (parts.trailing_separator && result.back() != '/') result += '/';
  return result;
}

}  // namespace

Presence presence(std::string_view name) {
  if (name.empty()) return Presence::absent;
  const NameParts parts = split_name(name);
  const KeptAnswer kept = kept_answer(parts);
  if (kept.answered) return kept.listed ? Presence::present : Presence::absent;
  struct stat status;
  if (lstat(looked_up_host_path(parts).c_str(), &status) == 0) return Presence::present;
  return errno == ENOENT || errno == ENOTDIR ? Presence::absent : Presence::unknown;
}

bool exists(std::string_view name) { return presence(name) == Presence::present; }

bool is_directory(std::string_view name) {
  if (name.empty()) return false;
  const NameParts parts = split_name(name);
  KeptAnswer kept = kept_answer(parts);
  if (kept.answered && !kept.listed) return false;
  const std::string path = kept.answered ? std::move(kept.path) : looked_up_host_path(parts);
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FILE* open_file(std::string_view name, const char* mode) {
  // Opening for reading creates nothing: a name that exists as given opens at the first try, and the
  // lookup of each component runs only for one that doesn't.
  if (!name.empty() && mode[0] == 'r' && std::strchr(mode, '+') == nullptr) {
    if (FILE* stream = std::fopen(exact_host_path(name).c_str(), mode)) return stream;
  }
  const std::string path = host_path(name);
  FILE* stream = std::fopen(path.c_str(), mode);
  if (stream && mode[0] != 'r') entry_changed(path);
  return stream;
}

FILE* create_new_file(std::string_view name) {
  const std::string path = host_path(name);
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  notify(Change::create, false, path);
  // unlink removes a link itself, never what it points to; a link planted after it makes the
  // exclusive creation fail rather than write through it.
  if (unlink(path.c_str()) == 0) entry_changed(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  entry_created(path);
  notify(Change::create, true, path);
  FILE* stream = fdopen(fd, "wb");
  if (!stream) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
  }
  return stream;
}

namespace {

// Whether the open file `fd` is the entry at `path` (a link there not followed).
bool is_at(int fd, const std::string& path) {
  struct stat opened;
  struct stat named;
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Takes an exclusive lock on `fd` unless another process holds one: false with errno EWOULDBLOCK when
// one does.
bool try_flock(int fd) { return retry_interrupted([fd] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0; }

// Clears the name `path` for a new file: what is there is removed (a link itself, never what it
// names), unless it is a regular file that another process holds locked, which is left alone: gives
// whether it is. The leftover is held locked while it is removed, and removed only while it is still
// the file at the name.
bool remove_leftover_unless_locked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return false;
  bool remove = true;
  if (fd >= 0) {
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
      if (!try_flock(fd) && errno == EWOULDBLOCK) {
        close(fd);
        return true;
      }
      remove = is_at(fd, path);
    }
  }
  if (remove && unlink(path.c_str()) == 0) entry_changed(path);
  if (fd >= 0) close(fd);
  return false;
}

}  // namespace

FILE* FileLock::take_new_file(int fd, const std::string& path, const char* mode, FileLock& lock, bool& lost) {
  const bool locked = try_flock(fd);
  lost = (!locked && errno == EWOULDBLOCK) || !is_at(fd, path);
  const int lock_fd = lost ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* stream = lock_fd >= 0 ? fdopen(fd, mode) : nullptr;
  if (!stream) {
    const int error = errno;
    close(fd);
    if (lock_fd >= 0) close(lock_fd);
    if (lost) return nullptr;
    unlink(path.c_str());
    entry_changed(path);
    errno = error;
    return nullptr;
  }
  notify(Change::create, true, path);
  lock = FileLock();
  lock.fd_ = lock_fd;
  lock.held_ = locked;
  lock.path_ = path;
  return stream;
}

FILE* create_locked_file(std::string_view name, FileLock& lock, bool& taken) {
  taken = false;
  const std::string path = host_path(name);
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // Another process may take the name between the steps (create a file there, or take the new file
  // for a leftover before it is locked): the steps are then made again, a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    notify(Change::create, false, path);
    if (remove_leftover_unless_locked(path)) {
      taken = true;
      errno = EEXIST;
      return nullptr;
    }
    // Open for reading too: the writer may read back what it wrote.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return nullptr;
    entry_created(path);
    // Where the file system takes no locks the file is written unlocked, as it would be without them.
    bool lost = false;
    FILE* stream = FileLock::take_new_file(fd, path, "w+b", lock, lost);
    if (lost) continue;
    if (!stream) return nullptr;
    return stream;
  }
  // Something that can't be replaced holds the name (a directory made there since the caller looked,
  // or another process that takes it at every try): the name is taken.
  taken = true;
  errno = EEXIST;
  return nullptr;
}

std::string failure_reason(int error) {
  return error == NOT_A_REGULAR_FILE ? "not a regular file" : std::strerror(error);
}

FILE* open_regular_file(std::string_view name, int& error) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for the other side.
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  if (!name.empty()) {
    // A name that exists as given opens at the first try, as in open_file.
    fd = open(exact_host_path(name).c_str(), flags);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) fd = open(host_path(name).c_str(), flags);
  } else {
    errno = ENOENT;
  }
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat status;
  error = fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0
                                          : S_ISDIR(status.st_mode)   ? EISDIR
                                                                      : NOT_A_REGULAR_FILE;
  FILE* stream = nullptr;
  if (error == 0) {
    // The status flags it was opened with, less O_NONBLOCK: reads wait as reads of a file do.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    stream = fdopen(fd, "rb");
    if (!stream) error = errno;
  }
  if (!stream) {
    close(fd);
    errno = error == NOT_A_REGULAR_FILE ? EINVAL : error;
  }
  return stream;
}

FILE* create_unique_file(std::string_view name, std::string& temp, FileLock& lock) {
  const std::string base = host_path(name);
  if (base.empty() || base.back() == '/') {
    errno = base.empty() ? ENOENT : EISDIR;
    return nullptr;
  }
  // A run removing leftovers may take the new file for one before it is locked: it is then made anew.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = base + ".XXXXXX";
    notify(Change::create, false, path);
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    entry_created(path);
    bool lost = false;
    FILE* stream = FileLock::take_new_file(fd, path, "w", lock, lost);
    if (lost) continue;
    if (!stream) return nullptr;
    temp = std::move(path);
    return stream;
  }
  errno = EEXIST;
  return nullptr;
}

void remove_unlocked_leftovers(std::string_view name) {
  const std::string base = host_path(name);
  if (base.empty() || base.back() == '/') return;
  const std::string directory = parent_directory(base);
  const size_t slash = base.rfind('/');
  const std::string prefix = (slash == std::string::npos ? base : base.substr(slash + 1)) + ".";
  std::vector<std::string> leftovers;
  const auto take = [&](std::string_view leaf) {
    if (leaf.size() != prefix.size() + 6 || !leaf.starts_with(prefix)) return;
    if (std::all_of(leaf.begin() + static_cast<std::ptrdiff_t>(prefix.size()), leaf.end(),
                    [](char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }))
      leftovers.emplace_back(leaf);
  };
  if (const std::shared_ptr<DirectoryListing> kept = dir_cache().kept(listing_key(directory))) {
    // The directory listed for the run (a *.MSG area's, before its report): its names, without a
    // second listing. A leftover of a run killed since it was read is left to the next run.
    kept->for_each_other([&](std::string_view leaf, bool) { take(leaf); });
  } else {
    const detail::DirStream stream(opendir(directory.c_str()));
    if (!stream) return;
    while (const dirent* entry = readdir(stream.get())) take(entry->d_name);
  }
  for (const std::string& leaf : leftovers) {
    const std::string path = slash == std::string::npos ? leaf : base.substr(0, slash + 1) + leaf;
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) remove_leftover_unless_locked(path);
  }
}

namespace {

// The file remove_on_stop_signal names, for the signal handler: a copy that needs no allocation.
char StopSignalFile[4096];
volatile sig_atomic_t StopSignalFileSet = 0;
// The child end_on_stop_signal names; 0 for none.
static_assert(sizeof(pid_t) <= sizeof(sig_atomic_t));
volatile sig_atomic_t StopSignalChild = 0;

void remove_and_end(int signal_number) {
  if (StopSignalChild > 0) kill(static_cast<pid_t>(StopSignalChild), SIGTERM);
  if (StopSignalFileSet) unlink(StopSignalFile);
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);  // taken once the handler returns: the process ends as by the signal
}

void install_stop_signal_handler() {
  static const bool installed = [] {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction previous {};
      if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = &remove_and_end;
      sigemptyset(&action.sa_mask);
      sigaddset(&action.sa_mask, SIGTERM);
      sigaddset(&action.sa_mask, SIGINT);
      sigaddset(&action.sa_mask, SIGHUP);
      sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

void end_on_stop_signal(pid_t child) {
  install_stop_signal_handler();
  StopSignalChild = child;
}

void remove_on_stop_signal(const std::string& path) {
  install_stop_signal_handler();
  StopSignalFileSet = 0;
  if (path.empty() || path.size() >= sizeof StopSignalFile) return;
  std::memcpy(StopSignalFile, path.c_str(), path.size() + 1);
  StopSignalFileSet = 1;
}

namespace {

// The standard stream (1 or 2) whose file `status` is, or -1.
int standard_stream_of(const struct stat& status) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && stream.st_dev == status.st_dev && stream.st_ino == status.st_ino) return fd;
  }
  return -1;
}

bool is_device_or_fifo(const struct stat& status) { return S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode); }

constexpr int NOT_DIRECT = -1;
constexpr int BY_NAME = -2;

// How the name is written directly: the standard stream (1 or 2) it is, links followed; BY_NAME for a
// character device or FIFO named without a link; NOT_DIRECT for anything else, a link to a device
// among them (what it names is not the run's to write into: the link is replaced as a file is).
int direct_output(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return NOT_DIRECT;
  struct stat named;
  if (is_device_or_fifo(status) && lstat(path.c_str(), &named) == 0 && !S_ISLNK(named.st_mode)) return BY_NAME;
  const int stream_fd = standard_stream_of(status);
  return stream_fd >= 0 ? stream_fd : NOT_DIRECT;
}

}  // namespace

bool is_device_or_stream(std::string_view name) { return direct_output(host_path(name)) != NOT_DIRECT; }

FILE* open_device_for_writing(std::string_view name) {
  const std::string path = host_path(name);
  const int direct = direct_output(path);
  if (direct == NOT_DIRECT) {
    errno = EINVAL;
    return nullptr;
  }
  const int stream_fd = direct >= 0 ? direct : -1;
  // No link is followed: one put at the name since it was looked at fails rather than be written through.
  const int fd = stream_fd >= 0 ? fcntl(stream_fd, F_DUPFD_CLOEXEC, 0)
                                : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat status;
  int error = fstat(fd, &status) != 0                           ? errno
              : stream_fd >= 0 || is_device_or_fifo(status) ? 0
                                                            : EINVAL;
  FILE* stream = nullptr;
  if (error == 0) {
    // Opened: from here writes wait for a slow reader as writes to any file do.
    if (stream_fd < 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    stream = fdopen(fd, "w");
    if (!stream) error = errno;
  }
  if (!stream) {
    close(fd);
    errno = error;
  }
  return stream;
}

namespace {

// Sets the group (where the process may) and then the permission bits of an open file.
bool set_mode_and_group(FILE* stream, mode_t mode, gid_t group) {
  const int fd = fileno(stream);
  struct stat status;
  if (fstat(fd, &status) == 0 && status.st_gid != group) {
    if (fchown(fd, static_cast<uid_t>(-1), group) != 0) {
      // Not a group of this process: the file keeps the group it was made with.
    }
  }
  return fchmod(fd, mode & 0777) == 0;
}

}  // namespace

bool keep_mode_and_group(FILE* stream, FILE* previous) {
  struct stat status;
  if (fstat(fileno(previous), &status) != 0) return false;
  return set_mode_and_group(stream, status.st_mode, status.st_gid);
}

bool keep_mode_and_group(FILE* stream, std::string_view name) {
  struct stat status;
  if (lstat(host_path(name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
    return set_mode_and_group(stream, status.st_mode, status.st_gid);
  const mode_t mask = umask(0);
  umask(mask);
  return fchmod(fileno(stream), 0666 & ~mask) == 0;
}

bool sync_file(FILE* stream) {
  if (!stream) {
    errno = EINVAL;
    return false;
  }
  notify(Change::sync, false, {});
  const bool synced = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
  if (synced) notify(Change::sync, true, {});
  return synced;
}

void start_writeback(FILE* stream) {
#if defined(__linux__)
  // The whole file: only its dirty pages are written, none of them waited for.
  if (stream) (void)sync_file_range(fileno(stream), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)stream;
#endif
}

bool truncate_file(FILE* stream, uint64_t size) {
  if (!stream) {
    errno = EINVAL;
    return false;
  }
  return std::fflush(stream) == 0 && ftruncate(fileno(stream), static_cast<off_t>(size)) == 0 &&
         fseeko(stream, static_cast<off_t>(size), SEEK_SET) == 0;
}

bool remove_file(std::string_view name) {
  const std::string path = host_path(name);
  notify(Change::remove, false, path);
  if (unlink(path.c_str()) != 0) return false;
  entry_changed(path);
  notify(Change::remove, true, path);
  return true;
}

bool rename_file(std::string_view from, std::string_view to) {
  const std::string from_path = host_path(from);
  const std::string to_path = host_path(to);
  notify(Change::rename, false, to_path);
  if (std::rename(from_path.c_str(), to_path.c_str()) != 0) return false;
  entry_renamed(from_path, to_path);
  notify(Change::rename, true, to_path);
  // The new name must survive a crash too: that is the directory's data.
  const std::string directory = parent_directory(to_path);
  notify(Change::sync_directory, false, directory);
  // The rename is done whatever becomes of that: a directory that can't be opened or synced leaves
  // the step untold to the hook, which sees only what happened.
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    const bool synced = fsync(dir_fd) == 0;
    close(dir_fd);
    if (synced) notify(Change::sync_directory, true, directory);
  }
  return true;
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(other.fd_), held_(other.held_), waited_(other.waited_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.held_ = false;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    held_ = other.held_;
    waited_ = other.waited_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

FileLock::Opened FileLock::open(std::string_view name, int& error) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  held_ = false;
  const std::string path = host_path(name);
  // O_NONBLOCK: a FIFO at the name opens at once and is then refused; O_NOFOLLOW: a link at the name
  // is refused rather than followed to make a file elsewhere.
  constexpr int flags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  notify(Change::create, false, path);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A lock file that can't be written can still be locked: flock needs only a descriptor.
    const int create_error = errno;
    fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == ENOENT) {
      error = create_error;
      return Opened::cannot_be_made;
    }
  } else if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    error = errno;
    return Opened::cannot_be_made;
  }
  if (fd < 0) {
    error = errno;
    struct stat status;
    if (error == ELOOP && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) error = NOT_A_REGULAR_FILE;
    return Opened::failed;
  }
  struct stat status;
  error = fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0
                                          : S_ISDIR(status.st_mode)   ? EISDIR
                                                                      : NOT_A_REGULAR_FILE;
  // The file opened is the entry at the name (no link was followed): a regular one needs no look.
  if (error == 0) {
    entry_created(path);
  } else {
    entry_changed(path);
  }
  notify(Change::create, true, path);
  if (error != 0) {
    close(fd);
    return Opened::failed;
  }
  fd_ = fd;
  path_ = path;
  return Opened::open;
}

bool FileLock::try_lock(int& error) {
  error = 0;
  const int result = retry_interrupted([this] { return flock(fd_, LOCK_EX | LOCK_NB); });
  if (result != 0) {
    if (errno != EWOULDBLOCK) error = errno;
    return false;
  }
  held_ = true;
  notify(Change::lock, true, path_);
  return true;
}

namespace {

void interrupt_only(int) {}

// A timer that interrupts a blocking call in this process once a second while it lives (SIGALRM,
// without restarting the call); the previous action and timer are put back after.
class SecondTicks {
 public:
  SecondTicks() {
    struct sigaction action {};
    action.sa_handler = &interrupt_only;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, &saved_action_);
    const itimerval ticks{{1, 0}, {1, 0}};
    setitimer(ITIMER_REAL, &ticks, &saved_timer_);
  }
  ~SecondTicks() {
    setitimer(ITIMER_REAL, &saved_timer_, nullptr);
    sigaction(SIGALRM, &saved_action_, nullptr);
  }
  SecondTicks(const SecondTicks&) = delete;
  SecondTicks& operator=(const SecondTicks&) = delete;

 private:
  struct sigaction saved_action_ {};
  itimerval saved_timer_{};
};

}  // namespace

bool FileLock::lock(int& error, long wait_seconds) {
  error = 0;
  // A blocking wait, woken each second to look at the time.
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const SecondTicks ticks;
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = errno;
      return false;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= wait_seconds) return false;
  }
  held_ = true;
  waited_ = true;
  notify(Change::lock, true, path_);
  return true;
}

bool FileLock::is_at_its_name() const { return fd_ >= 0 && is_at(fd_, path_); }

void set_change_hook(ChangeHook hook) { TheChangeHook = hook; }

KeptListing::~KeptListing() {
  if (listing_ && !key_.empty()) dir_cache().release(key_);
}

KeptListing& KeptListing::operator=(KeptListing&& other) noexcept {
  if (this != &other) {
    if (listing_ && !key_.empty()) dir_cache().release(key_);
    listing_ = std::move(other.listing_);
    key_ = std::move(other.key_);
  }
  return *this;
}

KeptListing keep_listing(std::string_view name) {
  KeptListing kept;
  std::string key = directory_key(name);
  // Kept already, by a holder that outlives this one: that listing, which that holder releases.
  if (std::shared_ptr<DirectoryListing> outer = dir_cache().kept(key)) {
    kept.listing_ = std::move(outer);
    return kept;
  }
  std::shared_ptr<DirectoryListing> listing = DirectoryListing::read(key);
  if (!listing) return kept;
  dir_cache().keep(key, listing);
  kept.listing_ = std::move(listing);
  kept.key_ = std::move(key);
  return kept;
}

std::shared_ptr<DirectoryListing> listing_of(std::string_view name) {
  const std::string key = directory_key(name);
  if (std::shared_ptr<DirectoryListing> kept = dir_cache().kept(key)) return kept;
  return DirectoryListing::read(key);
}

void reread_kept_listings() { dir_cache().reread_kept(); }

void forget_run_state() {
  dir_cache().clear();
  StopSignalFileSet = 0;  // the handlers, once installed, stay: with nothing named they end the
  StopSignalChild = 0;    // process as the signal's default does
  forget_coarse_wait();
}

std::vector<std::string> find_files(std::string_view pattern) {
  std::string_view dir_part;
  std::string_view name_part = pattern;
  const size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string_view::npos) {
    dir_part = pattern.substr(0, cut + 1);
    name_part = pattern.substr(cut + 1);
  } else if (has_drive(pattern)) {
    dir_part = pattern.substr(0, 2);
    name_part = pattern.substr(2);
  }
  const std::string dir = dir_part.empty() ? "." : host_path(dir_part);

  std::vector<std::string> names;
  const detail::DirStream stream(opendir(dir.c_str()));
  if (!stream) return names;
  const int dir_fd = dirfd(stream.get());
  while (const dirent* entry = readdir(stream.get())) {
    if (!match_pattern(name_part, entry->d_name) || !is_regular_file(dir_fd, *entry)) continue;
    names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool match_pattern(std::string_view pattern, std::string_view name) {
  // Greedy match; on a mismatch the last "*" takes one byte more and the match resumes after it.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t star_resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || fold_byte(pattern[p]) == fold_byte(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace hopra::platform
