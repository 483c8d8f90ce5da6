// The site's directory: the lock, the leftovers, the new directory and the swap.
#include "site_dir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/system_call.h"

namespace hopra::site {

namespace {

namespace fs = std::filesystem;
using platform::retry_interrupted;

// renameat2 through its system call: the C library of older hosts has no wrapper.
int rename_at2(const std::string& from, const std::string& to, unsigned flags) {
  // It fails as rename does, with -1 and the reason in errno, which commit reads to choose its
  // fallback.
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

std::string random_suffix() {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string suffix;
  // The -1 leaves out the string's closing NUL, so the pick is among 62 characters.
  for (int i = 0; i < 6; ++i) suffix += LETTERS[device() % (sizeof LETTERS - 1)];
  return suffix;
}

// Removes `path` and everything below it, following no link; "" or the reason it failed.
std::string remove_tree(const std::string& path) {
  std::error_code error;
  // The overload with an error code reports a failure without throwing, and a path that doesn't
  // exist is no failure.
  fs::remove_all(path, error);
  return error ? error.message() : std::string();
}

}  // namespace

// The lock is closed last, so a waiting run can't start on the leftovers while this one is still
// removing its new directory.
SiteDirectory::~SiteDirectory() {
  if (new_fd_ >= 0) close(new_fd_);
  if (!new_path_.empty()) remove_tree(new_path_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool SiteDirectory::fail(const std::string& what, int error) {
  error_ = what + ": " + std::strerror(error);
  return false;
}

bool SiteDirectory::open(const std::string& dir) {
  // A trailing slash would make lstat look through a link and would leave an empty name after the
  // last slash: "/srv/hopra/" becomes "/srv/hopra", while "/" stays and is refused below.
  std::string given = dir;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  struct stat info {};
  // The link is resolved first because rename works on the link itself and not on what it points
  // to. A link whose target is missing fails here.
  if (lstat(given.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* target = realpath(given.c_str(), nullptr);
    if (!target) return fail("can't follow the link '" + dir + "'", errno);
    given = target;
    std::free(target);
  }
  // "hopra" gives the parent "." and the name "hopra"; "/hopra" gives "/" and "hopra";
  // "/srv/www/hopra" gives "/srv/www" and "hopra".
  const size_t slash = given.rfind('/');
  const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  parent_ = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
  if (name.empty() || name == "." || name == "..") {
    error_ = "'" + dir + "' names no directory of its own for the site; give one such as /var/www/hopra";
    return false;
  }
  dir_ = given;
  if (stat(parent_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error_ = "the directory '" + parent_ + "' that is to hold the site doesn't exist";
    return false;
  }
  // For "/srv/www/hopra" this is "/srv/www/.hopra", the common start of the lock's name and the
  // new directory's.
  const std::string prefix = parent_ + "/." + name;

  const std::string lock = prefix + ".lock";
  // O_NOFOLLOW refuses a link standing at the lock's name, and O_NONBLOCK keeps the open from
  // waiting on a special file, which the next check then turns away.
  lock_fd_ = retry_interrupted(
      [&] { return ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644); });
  if (lock_fd_ < 0) return fail("can't open the lock file '" + lock + "'", errno);
  if (fstat(lock_fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    error_ = "the lock file '" + lock + "' is not a regular file";
    return false;
  }
  // This waits as long as another run holds the lock. The lock lasts until the descriptor is
  // closed in the destructor, so it still holds after commit returns.
  if (retry_interrupted([&] { return flock(lock_fd_, LOCK_EX); }) != 0) {
    return fail("can't lock '" + lock + "'", errno);
  }

  std::error_code listing_error;
  const std::string leftover = "." + name + ".new-";
  for (const fs::directory_entry& entry : fs::directory_iterator(parent_, listing_error)) {
    if (entry.path().filename().string().starts_with(leftover)) {
      const std::string problem = remove_tree(entry.path().string());
      if (!problem.empty()) {
        error_ = "can't remove '" + entry.path().string() + "', left by an earlier run: " + problem;
        return false;
      }
    }
  }
  // A directory that can't be opened gives a loop with no entries, so the error is looked at after
  // it.
  if (listing_error) {
    error_ = "can't list '" + parent_ + "': " + listing_error.message();
    return false;
  }

  mode_t mode = 0777;
  if (stat(dir_.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      error_ = "'" + dir + "' is not a directory";
      return false;
    }
    dir_exists_ = true;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    mode = info.st_mode & 07777;
    std::error_code error;
    // Both calls return false when they can't look, so a directory that can't be examined is
    // refused and not replaced.
    const bool is_site = fs::exists(fs::path(dir_) / SITE_MARK, error);
    if (!is_site && !fs::is_empty(dir_, error)) {
      error_ = "'" + dir + "' holds files but no site of hopra's (no " + SITE_MARK +
               " in it): give a new or empty directory for the site";
      return false;
    }
  } else if (errno != ENOENT) {
    return fail("can't look at '" + dir + "'", errno);
  }

  for (int attempt = 0;; ++attempt) {
    const std::string candidate = prefix + ".new-" + random_suffix();
    if (mkdir(candidate.c_str(), 0777) == 0) {
      // The path is kept once mkdir has made it, so the destructor removes a directory of this run
      // and not one that was already there.
      new_path_ = candidate;
      break;
    }
    // A name already taken is tried again with new letters, up to 101 tries in all; another error
    // ends the run at once.
    if (errno != EEXIST || attempt == 100) return fail("can't make the directory '" + candidate + "'", errno);
  }
  // mkdir's mode is cut by the umask and chmod's is not: under umask 022 an old site of mode 0775
  // would otherwise come back as 0755.
  if (dir_exists_ && chmod(new_path_.c_str(), mode) != 0) {
    return fail("can't set the permissions of '" + new_path_ + "'", errno);
  }
  new_fd_ = retry_interrupted([&] { return ::open(new_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (new_fd_ < 0) return fail("can't open '" + new_path_ + "'", errno);
  // The mark goes in first. Without it the next run would refuse to replace this site.
  return write(SITE_MARK, "A web site made by hopra site; the whole directory is made anew at each run.\n");
}

bool SiteDirectory::write(std::string_view name, std::string_view bytes) {
  const std::string file(name);
  // new_fd_ is open from a successful open() until commit(), so a write outside that span fails
  // here too.
  if (new_fd_ < 0 || file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") {
    error_ = "'" + file + "' is not a name for a file of the site";
    return false;
  }
  const int fd = retry_interrupted([&] {
    // O_EXCL makes a second file of the same name an error, so one page can't silently overwrite
    // another.
    return openat(new_fd_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (fd < 0) return fail("can't create '" + new_path_ + "/" + file + "'", errno);
  const int write_error = platform::write_all(fd, bytes.data(), bytes.size());
  // The file is closed before either error is reported, so no descriptor is left open, and the
  // result of close counts because some file systems report a failed write there.
  const bool closed = close(fd) == 0;
  if (write_error != 0) return fail("can't write '" + new_path_ + "/" + file + "'", write_error);
  if (!closed) return fail("can't write '" + new_path_ + "/" + file + "'", errno);
  return true;
}

bool SiteDirectory::commit() {
  if (new_fd_ < 0) {
    error_ = "no site to put in place";
    return false;
  }
  // One flush of the file system puts every file of the new site on the disk before its name changes.
  if (syncfs(new_fd_) != 0) return fail("can't flush '" + new_path_ + "' to the disk", errno);
  close(new_fd_);
  new_fd_ = -1;

  if (!dir_exists_) {
    // RENAME_NOREPLACE fails if something has appeared at DIR since open() looked. Where the flag
    // isn't supported plain rename is used, which can replace an empty directory but not one with
    // files.
    if (rename_at2(new_path_, dir_, RENAME_NOREPLACE) != 0) {
      if ((errno != EINVAL && errno != ENOSYS) || rename(new_path_.c_str(), dir_.c_str()) != 0) {
        return fail("can't rename '" + new_path_ + "' to '" + dir_ + "'", errno);
      }
    }
    new_path_.clear();
  } else if (rename_at2(new_path_, dir_, RENAME_EXCHANGE) == 0) {
    // The old site is under the new directory's name now: a run killed while it is removed leaves it
    // as a leftover that the next run removes.
    const std::string problem = remove_tree(new_path_);
    if (!problem.empty()) warning_ = "can't remove the old site, now '" + new_path_ + "': " + problem;
    // The empty path tells the destructor that there is nothing left to remove.
    new_path_.clear();
  } else if (errno == EINVAL || errno == ENOSYS) {
    // The name still begins with the ".new-" prefix, so an old site that can't be removed below is
    // taken as a leftover by the next run.
    const std::string aside = new_path_ + "-old";
    if (rename(dir_.c_str(), aside.c_str()) != 0) {
      return fail("can't rename '" + dir_ + "' to '" + aside + "'", errno);
    }
    if (rename(new_path_.c_str(), dir_.c_str()) != 0) {
      // errno is saved because the rename that puts the old site back may change it. new_path_
      // stays set, so the destructor removes the new site.
      const int error = errno;
      rename(aside.c_str(), dir_.c_str());
      return fail("can't rename '" + new_path_ + "' to '" + dir_ + "'", error);
    }
    new_path_.clear();
    const std::string problem = remove_tree(aside);
    if (!problem.empty()) warning_ = "can't remove the old site, now '" + aside + "': " + problem;
  } else {
    return fail("can't put '" + new_path_ + "' in the place of '" + dir_ + "'", errno);
  }

  const int parent_fd =
      retry_interrupted([&] { return ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (parent_fd >= 0) {
    // This puts the changed names themselves on the disk. The site is already in place, so a
    // failure here doesn't change the result.
    fsync(parent_fd);
    close(parent_fd);
  }
  return true;
}

}  // namespace hopra::site
