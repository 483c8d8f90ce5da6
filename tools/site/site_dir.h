// The site's directory: owns writing a new site beside the old one and swapping it in whole.
//
// A site is made anew at each run, in a directory of its own beside DIR (".<name>.new-" and six
// letters or digits, in DIR's parent, so on DIR's file system), and put in DIR's place in one step:
// the kernel exchanges the two names (renameat2 RENAME_EXCHANGE), and the old site, now under the new
// one's name, is removed. A reader therefore always finds the old site or the whole new one, and a run
// that fails, or is killed, before the exchange leaves the old site as it was. The first run, with no
// DIR yet, renames the new directory to DIR. On a file system that can't exchange names, the old site
// is renamed aside first, so that for a moment there is no DIR, never half a site.
//
// One run at a time: a run holds an exclusive lock (flock) on ".<name>.lock" beside DIR, created when
// missing and left in place, from before it looks at DIR until the old site is gone; a second run
// waits for it. Under the lock every ".<name>.new-*" beside DIR is what a killed run left, and is
// removed first.
//
// A site holds the file ".hopra-site". An existing DIR is replaced only if it holds that file or is
// empty, so that a mistyped DIR can't take the place of a directory of other files. Where DIR is a
// symbolic link, the site goes where it points (the link stays as it is). The new directory takes
// DIR's permission bits where DIR exists; its files are made with the process's umask.
#pragma once

#include <string>
#include <string_view>

namespace hopra::site {

// The name of the file that marks a directory as a site.
inline constexpr const char* SITE_MARK = ".hopra-site";

class SiteDirectory {
 public:
  SiteDirectory() = default;
  // Removes the new directory when the site was not swapped in.
  ~SiteDirectory();
  SiteDirectory(const SiteDirectory&) = delete;
  SiteDirectory& operator=(const SiteDirectory&) = delete;

  // Takes the lock of `dir`, removes the leftovers of killed runs, checks that an existing `dir` may be
  // replaced and makes the new directory with its mark. false, with error() saying what and why, when
  // any of it fails; nothing of an existing site is changed then.
  bool open(const std::string& dir);

  // Writes the file `name` (a plain name, no '/') of the new site with `bytes`. false with error().
  bool write(std::string_view name, std::string_view bytes);

  // Puts the new site on the disk and in the place of the old, and removes the old one. false with
  // error() when the new site could not be put in place (the old one then stays whole); a failure to
  // remove the old site after the swap is not one (warning() says so).
  bool commit();

  const std::string& error() const { return error_; }
  const std::string& warning() const { return warning_; }
  // The new directory while it is being written.
  const std::string& new_path() const { return new_path_; }

 private:
  bool fail(const std::string& what, int error);

  std::string dir_;       // DIR, a link at it followed
  std::string parent_;    // the directory that holds it
  std::string new_path_;  // the new site, empty once swapped in or removed
  bool dir_exists_ = false;
  int lock_fd_ = -1;
  int new_fd_ = -1;
  std::string error_;
  std::string warning_;
};

}  // namespace hopra::site
