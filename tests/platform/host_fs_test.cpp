// Tests of the host layer: name translation, the listing cache, file operations and directory search.
#include "platform/host_fs.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_cache.h"
#include "support/skip.h"

namespace hopra::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file with a plain stream, past the layer under test, so a fault in the layer
// can't hide in the check. A file that can't be opened gives an empty string, just as an empty
// file does.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string to_backslashes(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// A scratch directory of the test's own, entered with plain POSIX calls (never through the layer).
class HostFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's in place, so it needs the string's own
    // writable buffer, and tmpl holds the real path only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "hopra-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Some tests move into the scratch directory. TearDown needs the old working directory to go
    // back to before it deletes the tree.
    saved_cwd_ = cwd;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
    std::error_code ignored;
    // A test may leave a directory without search permission, which would stop remove_all. The
    // loop body runs before increment descends, so each directory gets its owner permissions back
    // before the walk enters it. Links to directories are passed over, because setting permissions
    // through one would change its target, which may lie outside the tree.
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
  }

  // The host path of `leaf` in the scratch directory.
  std::string host(const std::string& leaf) const { return root_ + "/" + leaf; }
  // A system name of `leaf` in the scratch directory, with a drive and backslashes.
  std::string system_name(const std::string& leaf) const {
    // For "MAIL/Echo" under a root of /tmp/x this gives X:\tmp\x\MAIL\Echo. The layer must drop
    // the drive and turn the backslashes round to get back to host(leaf).
    return "X:" + to_backslashes(host(leaf));
  }

  // A failed ASSERT here leaves only this helper. The test that called it is marked as failed but
  // runs on.
  void make_dir(const std::string& leaf) const { ASSERT_EQ(mkdir(host(leaf).c_str(), 0777), 0) << leaf; }
  void make_file(const std::string& leaf, const std::string& bytes = "") const {
    // O_EXCL makes the call fail when the name is already there. On a file system that ignores
    // case, making the second of two twins therefore fails here, rather than quietly reopening the
    // first.
    const int fd = open(host(leaf).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0) << leaf;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  // Gives a directory a modification time long past, so that its listing counts as settled.
  void age(const std::string& leaf) const {
    // The first entry is the access time, the second the modification time. Its 123 ns keep the
    // stamp off a whole second: the ListingSettled cases want a wait of 2000 ms for whole-second
    // stamps and of 50 ms for others.
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 123}};
    ASSERT_EQ(utimensat(AT_FDCWD, host(leaf).c_str(), times, 0), 0);
  }
  void enter() const { ASSERT_EQ(chdir(root_.c_str()), 0); }

  // What `probe` returns when it runs in a child process that the permissions of the scratch directory
  // hold back. Root searches every directory, so as root the scratch directory is given to the user
  // nobody and the child becomes that user before it runs `probe`: it then meets the permissions as an
  // ordinary owner of the directory does. Nothing when the child can't give up root.
  std::optional<std::string> run_unprivileged(const std::function<std::string()>& probe) const {
    constexpr uid_t NOBODY = 65534;
    const bool as_root = geteuid() == 0;
    if (as_root) {
      // lchown changes a link itself and not what it points to, so nothing outside the scratch
      // directory changes hands.
      EXPECT_EQ(lchown(root_.c_str(), NOBODY, NOBODY), 0);
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
        EXPECT_EQ(lchown(entry.path().c_str(), NOBODY, NOBODY), 0) << entry.path();
      }
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      // An empty string and not nullopt: a broken pipe call is a failure of the test, while
      // nullopt makes the caller skip.
      return std::string();
    }
    // A failed expectation in the child would be counted only in the child's copy of the test
    // state. So the probe returns its findings as a string, and the parent does the checking.
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      // The order matters: groups and group id go first, because after setuid the process no
      // longer has the right to change them. Exit status 2 is kept for this one failure, and the
      // parent turns it into nullopt.
      if (as_root && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(2);
      const std::string out = probe();
      const bool written = write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
      // _exit leaves without running exit handlers or flushing stdio buffers copied from the
      // parent, which would otherwise be written twice.
      _exit(written ? 0 : 1);
    }
    // The parent's copy of the write end must be closed, or read would never report the end of the
    // data and the loop below would hang.
    close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    // Read to the end before waitpid: a child with more output than the pipe holds would block in
    // write while the parent waited for it to exit. A read interrupted by a signal is tried again,
    // and another error ends the loop.
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
      if (got > 0) out.append(buffer, static_cast<size_t>(got));
      else if (errno != EINTR) break;
    }
    close(pipe_fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return out;
  }

  std::string root_;
  std::string saved_cwd_;
};

// Gives the state as a word, so that it can travel through the pipe of run_unprivileged and show
// up readable in a failure message.
const char* presence_name(Presence p) {
  switch (p) {
    case Presence::absent: return "absent";
    case Presence::present: return "present";
    case Presence::unknown: return "unknown";
  }
  return "?";
}

// "@" in a case stands for the scratch directory: in the name with backslashes, in the result as is.
struct PathCase {
  const char* name;
  const char* expected;
};

TEST_F(HostFsTest, HostPathOfAbsoluteNames) {
  make_dir("MAIL");
  make_dir("MAIL/Echo");
  make_file("MAIL/Echo/12.msg");
  make_dir("Twins");
  // Three names that fold alike. In byte order they run ABC.txt, Abc.txt, abc.TXT, since capitals
  // (0x41 to 0x5A) come before small letters (0x61 to 0x7A). A request for abc.txt matches none
  // exactly and so gets ABC.txt.
  make_file("Twins/abc.TXT");
  make_file("Twins/Abc.txt");
  make_file("Twins/ABC.txt");
  // The bytes 0xC4 and 0xE4 differ by 0x20, just as A and a do. A fold that only flipped that bit
  // would wrongly take one for the other, which the two cases with these bytes would show.
  make_file("Twins/\xC4rger");
  ASSERT_EQ(symlink("MAIL", host("Link").c_str()), 0);
  // Besides case, the table fixes how separators come out: a run of them becomes a single slash,
  // one at the end is kept, and "." and ".." stay in the path instead of being resolved. Link
  // names are spelled as the directory has them, not replaced by their targets.
  const PathCase cases[] = {
      {"X:@\\mail\\echo\\12.MSG", "@/MAIL/Echo/12.msg"},
      {"c:@/MAIL//echo\\\\/12.msg", "@/MAIL/Echo/12.msg"},
      {"@\\MAIL\\ECHO\\12.msg", "@/MAIL/Echo/12.msg"},
      {"X:@\\mail\\", "@/MAIL/"},
      {"X:@\\mail\\echo\\\\", "@/MAIL/Echo/"},
      {"X:@\\LINK\\echo\\12.MSG", "@/Link/Echo/12.msg"},
      {"X:@\\mail\\echo\\12.MSG\\", "@/MAIL/Echo/12.msg/"},
      {"X:@\\mail\\.\\ECHO\\..\\echo\\12.MSG", "@/MAIL/./Echo/../Echo/12.msg"},
      // Missing components stay as given, and so does everything after them.
      {"X:@\\mail\\PathData.Dat", "@/MAIL/PathData.Dat"},
      {"X:@\\mail\\New\\ECHO\\12.MSG", "@/MAIL/New/ECHO/12.MSG"},
      {"X:@\\mail\\echo\\12.msg\\x", "@/MAIL/Echo/12.msg/x"},
      // Exact match wins; otherwise the first in byte order of those equal ignoring case.
      {"X:@\\twins\\abc.TXT", "@/Twins/abc.TXT"},
      {"X:@\\twins\\Abc.txt", "@/Twins/Abc.txt"},
      {"X:@\\twins\\ABC.TXT", "@/Twins/ABC.txt"},
      {"X:@\\twins\\abc.txt", "@/Twins/ABC.txt"},
      // Only A-Z fold; bytes from 0x80 up compare exactly.
      {"X:@\\twins\\\xC4RGER", "@/Twins/\xC4rger"},
      {"X:@\\twins\\\xE4rger", "@/Twins/\xE4rger"},
      {"X:\\", "/"},
      {"\\\\/", "/"},
      {"", ""},
  };
  for (const PathCase& c : cases) {
    std::string name = c.name;
    std::string expected = c.expected;
    // The root goes into the name with backslashes and into the expected path with slashes,
    // because the layer has to do that conversion itself.
    if (const size_t at = name.find('@'); at != std::string::npos)
      name.replace(at, 1, to_backslashes(root_));
    if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, root_);
    EXPECT_EQ(host_path(name), expected) << "name: " << c.name;
  }
}

// The numbered files are looked up at the start, middle and end of the run, so an entry lost while
// the table grows would show.
TEST_F(HostFsTest, CaseBlindLookupInALargeDirectory) {
  // Enough names that the listing's table grows many times; twins made at both ends of the run.
  make_dir("Echo");
  make_file("Echo/twin.MSG");
  for (int n = 1; n <= 3000; ++n) make_file("Echo/" + std::to_string(n) + ".msg");
  make_file("Echo/Twin.msg");
  make_file("Echo/TWIN.Msg");
  // Aged after the last file is made, as each new entry sets the directory's modification time to
  // the present again.
  age("Echo");
  for (const int n : {1, 17, 1500, 2999, 3000}) {
    EXPECT_EQ(host_path(system_name("ECHO/" + std::to_string(n) + ".MSG")),
              host("Echo/" + std::to_string(n) + ".msg")) << n;
  }
  // The directory holds twin.MSG, Twin.msg and TWIN.Msg, none of them exactly twin.msg. TWIN.Msg
  // wins, although it was made last, because W (0x57) sorts before w (0x77).
  EXPECT_EQ(host_path(system_name("echo/twin.msg")), host("Echo/TWIN.Msg"));
  // Nothing matches, so the last component comes back as it was asked for, while "echo" still
  // takes the directory's real spelling.
  EXPECT_EQ(host_path(system_name("echo/3001.MSG")), host("Echo/3001.MSG"));
  EXPECT_EQ(host_path(system_name("echo/0.MSG")), host("Echo/0.MSG"));
}

// A relative name must stay relative: only the drive is dropped, and no current directory is put
// in front. A bare "X:" becomes "." rather than an empty path.
TEST_F(HostFsTest, HostPathOfRelativeNames) {
  make_dir("MAIL");
  make_dir("MAIL/Echo");
  make_file("MAIL/Echo/12.msg");
  enter();
  const PathCase cases[] = {
      {"X:", "."},
      {"x:.", "."},
      {"X:mail", "MAIL"},
      {"X:mail\\echo\\", "MAIL/Echo/"},
      {"mail\\ECHO\\12.MSG", "MAIL/Echo/12.msg"},
      {"mail/echo//PathData.Dat", "MAIL/Echo/PathData.Dat"},
      {".\\mail", "./MAIL"},
      {"C:mail\\..\\MAIL\\echo", "MAIL/../MAIL/Echo"},
      {"HOPRA2.TMP", "HOPRA2.TMP"},
      {"X:..\\", "../"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(host_path(c.name), c.expected) << "name: " << c.name;
}

TEST_F(HostFsTest, CacheSeesEntriesMadeBehindItsBack) {
  make_dir("Area");
  make_file("Area/a.txt");
  age("Area");
  // The directory was aged first, so this listing may be kept. The lookups after the plain calls
  // below then show whether the changed time stamp makes the layer drop it.
  EXPECT_EQ(host_path(system_name("area/A.TXT")), host("Area/a.txt"));  // fills the listing
  EXPECT_EQ(host_path(system_name("area/NEW.DAT")), host("Area/NEW.DAT"));

  // Created by plain calls, not through the layer: the directory's time stamp changes.
  make_file("Area/New.Dat");
  make_file("Area/A.txt");
  EXPECT_EQ(host_path(system_name("area/NEW.DAT")), host("Area/New.Dat"));
  // A.TXT now folds to both A.txt and a.txt and equals neither, so the answer moves to A.txt (0x41
  // before 0x61). It moves back once that file is unlinked.
  EXPECT_EQ(host_path(system_name("area/A.TXT")), host("Area/A.txt"));  // now first in byte order

  ASSERT_EQ(unlink(host("Area/A.txt").c_str()), 0);
  EXPECT_EQ(host_path(system_name("area/A.TXT")), host("Area/a.txt"));
}

TEST_F(HostFsTest, CacheSeesDirectoryReplacedUnderTheSameTime) {
  make_dir("Area");
  make_file("Area/old.msg");
  age("Area");
  EXPECT_EQ(host_path(system_name("area/OLD.MSG")), host("Area/old.msg"));

  // Another directory under the same name with the same time stamp: only the inode tells.
  ASSERT_EQ(rename(host("Area").c_str(), host("Gone").c_str()), 0);
  make_dir("Area");
  make_file("Area/fresh.msg");
  age("Area");
  EXPECT_EQ(host_path(system_name("area/FRESH.MSG")), host("Area/fresh.msg"));
  EXPECT_EQ(host_path(system_name("area/OLD.MSG")), host("Area/OLD.MSG"));
}

TEST_F(HostFsTest, CacheDistrustsAListingReadSoonAfterAChange) {
  // A change within the stamp granularity can leave the directory's time as it was: the listing
  // read this soon after the time was first seen must be read again, or the new entry stays unseen.
  // The stamp is one the host's clock can't explain (as a file server's clock may give): it must not
  // matter.
  make_dir("Area");
  // Zero nanoseconds make this a whole-second stamp. By the ListingSettled cases, a listing with
  // such a stamp is settled only when its read began 2000 ms after the stamp was first seen, and
  // this test is far quicker than that.
  const timespec same_second[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host("Area").c_str(), same_second, 0), 0);
  EXPECT_EQ(host_path(system_name("area/NEW.DAT")), host("Area/NEW.DAT"));  // fills the listing
  make_file("Area/new.dat");
  // Making the file changed the directory's time, so it is set back. The stamp now gives no hint
  // of the new entry, and only a second reading of the directory can find new.dat.
  ASSERT_EQ(utimensat(AT_FDCWD, host("Area").c_str(), same_second, 0), 0);
  EXPECT_EQ(host_path(system_name("area/NEW.DAT")), host("Area/new.dat"));
}

TEST_F(HostFsTest, CacheFollowsTheLayersOwnChanges) {
  make_dir("Area");
  make_file("Area/Data.TXT", "data");
  make_file("Area/pathdata.dat", "old");
  age("Area");
  // Fills the listing before the changes, so that the lookups below would give stale names if the
  // layer failed to account for its own renames, removals and creations.
  EXPECT_EQ(host_path(system_name("area/DATA.TXT")), host("Area/Data.TXT"));

  ASSERT_TRUE(rename_file(system_name("area/data.txt"), system_name("area/Other.TXT")));
  // The old name is gone, so the lookup returns it in the spelling asked for. Had the entry stayed
  // in the listing, the answer would be Data.TXT.
  EXPECT_EQ(host_path(system_name("area/DATA.TXT")), host("Area/DATA.TXT"));
  EXPECT_EQ(host_path(system_name("area/other.txt")), host("Area/Other.TXT"));
  EXPECT_EQ(read_bytes(host("Area/Other.TXT")), "data");

  // Renaming onto a name that exists in another case replaces that file.
  ASSERT_TRUE(rename_file(system_name("area/OTHER.TXT"), system_name("area/PathData.Dat")));
  EXPECT_EQ(read_bytes(host("Area/pathdata.dat")), "data");
  // The target keeps the spelling it has on disk. A second file named PathData.Dat beside
  // pathdata.dat would leave two histories that fold alike, and lookups could then pick the wrong
  // one.
  EXPECT_FALSE(fs::exists(host("Area/PathData.Dat")));
  EXPECT_FALSE(fs::exists(host("Area/Other.TXT")));

  ASSERT_TRUE(remove_file(system_name("area/PATHDATA.DAT")));
  EXPECT_FALSE(fs::exists(host("Area/pathdata.dat")));
  EXPECT_EQ(host_path(system_name("area/PATHDATA.DAT")), host("Area/PATHDATA.DAT"));

  FILE* created = create_new_file(system_name("area/NEW.TXT"));
  ASSERT_NE(created, nullptr);
  std::fclose(created);
  EXPECT_EQ(host_path(system_name("area/new.txt")), host("Area/NEW.TXT"));
}

TEST_F(HostFsTest, RenameAndRemoveReportFailure) {
  // Cleared first, so that an ENOENT left by an earlier call can't pass for this one's.
  errno = 0;
  EXPECT_FALSE(rename_file(system_name("missing"), system_name("target")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(remove_file(system_name("missing")));
  make_dir("Dir");
  EXPECT_FALSE(remove_file(system_name("dir")));
  EXPECT_TRUE(fs::is_directory(host("Dir")));
}

TEST(ListingSettled, NeedsTheReadToBeginBeyondTheStampGranularityAfterTheTimeWasFirstSeen) {
  // Times by the host's monotonic clock; the directory's own stamp matters only for its granularity,
  // never compared with the host's clock (a network file system keeps another machine's).
  constexpr long long ms = 1'000'000;
  // The seen field is when this modification time was first noticed and read_start when the
  // reading of the directory began, both in nanoseconds. The listing is settled when the gap
  // between them reaches the limit: 1050 ms - 1000 ms = 50 ms is just enough for a fractional
  // stamp, 49 ms is not, and a whole-second stamp needs 3000 ms - 1000 ms = 2000 ms.
  struct Case {
    timespec mtime;
    long long seen, read_start;
    bool settled;
  };
  const Case cases[] = {
      {{100, 5'000}, 1000 * ms, 1000 * ms, false},
      {{100, 5'000}, 1000 * ms, 1049 * ms, false},
      {{100, 5'000}, 1000 * ms, 1050 * ms, true},
      {{900'000, 5'000}, 1000 * ms, 1050 * ms, true},  // a stamp far from the host's clock: no matter
      {{100, 0}, 1000 * ms, 1050 * ms, false},  // whole-second stamps
      {{100, 0}, 1000 * ms, 2999 * ms, false},
      {{100, 0}, 1000 * ms, 3000 * ms, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::listing_settled(c.mtime, c.seen, c.read_start), c.settled)
        << c.mtime.tv_sec << "." << c.mtime.tv_nsec << " seen at " << c.seen << ", read at " << c.read_start;
  }
}

TEST_F(HostFsTest, Presence) {
  make_dir("Dir");
  make_file("Dir/File.Txt");
  ASSERT_EQ(symlink("nowhere", host("Dir/dangling").c_str()), 0);
  EXPECT_EQ(presence(system_name("DIR/FILE.TXT")), Presence::present);
  EXPECT_EQ(presence(system_name("dir")), Presence::present);
  EXPECT_EQ(presence(system_name("dir\\")), Presence::present);
  EXPECT_EQ(presence(system_name("dir/dangling")), Presence::present);  // the name is taken
  EXPECT_EQ(presence(system_name("dir/HOPRA2")), Presence::absent);
  EXPECT_EQ(presence(system_name("nodir/HOPRA2")), Presence::absent);
  // A regular file in the middle of the path means that nothing can exist below it, so the answer
  // is a definite absent and not unknown.
  EXPECT_EQ(presence(system_name("dir/file.txt/HOPRA2")), Presence::absent);

  EXPECT_TRUE(exists(system_name("dir/file.txt")));
  EXPECT_FALSE(exists(system_name("dir/HOPRA2")));
  EXPECT_TRUE(is_directory(system_name("DIR")));
  EXPECT_TRUE(is_directory(system_name("DIR\\")));
  EXPECT_FALSE(is_directory(system_name("dir/file.txt")));
  EXPECT_FALSE(is_directory(system_name("nodir")));
}

TEST_F(HostFsTest, PresenceUnknownWithoutSearchPermission) {
  make_dir("Locked");
  make_file("Locked/HOPRA2");
  // Mode 0600 lets the owner read the names in the directory but not reach the entries. So neither
  // the file that is there nor the one that isn't can be confirmed, and presence must say unknown
  // for both. The simpler exists turns unknown into false, so a caller that must not mistake
  // "can't tell" for "not there" has to use presence.
  ASSERT_EQ(chmod(host("Locked").c_str(), 0600), 0);
  const std::optional<std::string> seen = run_unprivileged([this] {
    return std::string(presence_name(presence(system_name("Locked/HOPRA2")))) + " " +
           presence_name(presence(system_name("locked/HOPRA3"))) + " " +
           (exists(system_name("Locked/HOPRA2")) ? "exists" : "doesn't exist");
  });
  if (!seen) HOPRA_SKIP() << "as root, a child process can't become the user nobody here";
  EXPECT_EQ(*seen, "unknown unknown doesn't exist");
}

TEST_F(HostFsTest, OpenFileTranslatesTheName) {
  make_dir("Dir");
  make_file("Dir/Data.Bin", "bytes");
  FILE* in = open_file(system_name("DIR/DATA.BIN"), "rb");
  ASSERT_NE(in, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 5u);
  std::fclose(in);
  EXPECT_EQ(std::string(buffer), "bytes");

  errno = 0;
  EXPECT_EQ(open_file(system_name("dir/missing"), "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(open_file("", "rb"), nullptr);

  // A new file takes its own name as given, but its directory is still found without regard to
  // case: "dir" leads to Dir.
  FILE* out = open_file(system_name("dir/Report.Txt"), "w");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  EXPECT_TRUE(fs::exists(host("Dir/Report.Txt")));
  EXPECT_EQ(host_path(system_name("dir/REPORT.TXT")), host("Dir/Report.Txt"));

  // Read: the name as given when it exists, else the first in byte order that folds alike. Write:
  // never a new file beside one in another case.
  make_file("Dir/twin.txt", "lower");
  make_file("Dir/Twin.txt", "upper");
  // Opens by system name and returns what was read, with "(none)" for a failed open, so that the
  // result tells which of the twins was chosen.
  const auto contents = [&](const std::string& name) {
    FILE* stream = open_file(system_name(name), "rb");
    if (!stream) return std::string("(none)");
    char bytes[16] = {};
    const size_t got = std::fread(bytes, 1, sizeof bytes - 1, stream);
    std::fclose(stream);
    return std::string(bytes, got);
  };
  EXPECT_EQ(contents("Dir/twin.txt"), "lower");
  EXPECT_EQ(contents("Dir/Twin.txt"), "upper");
  EXPECT_EQ(contents("dir/TWIN.TXT"), "upper");
  // No file is named data.bin exactly, so the write must land in Data.Bin. The two checks after it
  // confirm the new contents and that no second file appeared.
  FILE* rewrite = open_file(system_name("Dir/data.bin"), "wb");
  ASSERT_NE(rewrite, nullptr);
  std::fputs("new", rewrite);
  std::fclose(rewrite);
  EXPECT_EQ(read_bytes(host("Dir/Data.Bin")), "new");
  EXPECT_FALSE(fs::exists(host("Dir/data.bin")));
}

TEST_F(HostFsTest, CreateNewFileReplacesALeftover) {
  // One leftover has the very name asked for and the other differs in case. The second is replaced
  // under its old spelling, hopra3.tmp.
  make_file("HOPRA2.TMP", "leftover from an interrupted run");
  make_file("hopra3.tmp", "leftover in another case");
  for (const char* leaf : {"HOPRA2.TMP", "HOPRA3.TMP"}) {
    FILE* out = create_new_file(system_name(leaf));
    ASSERT_NE(out, nullptr) << leaf;
    EXPECT_EQ(std::fputs("new", out), 1);
    EXPECT_TRUE(sync_file(out));
    std::fclose(out);
  }
  EXPECT_EQ(read_bytes(host("HOPRA2.TMP")), "new");
  EXPECT_EQ(read_bytes(host("hopra3.tmp")), "new");
  EXPECT_FALSE(fs::exists(host("HOPRA3.TMP")));
  EXPECT_FALSE(sync_file(nullptr));
}

// The disk started on a file while it is written, several times over and with bytes still in the
// stream's buffer each time, changes nothing of what the file holds once flushed; on a pipe, which
// can't be written back, the hint fails unseen and the stream goes on.
TEST_F(HostFsTest, WritebackStartedWhileWritingLeavesTheFileAsWritten) {
  FILE* out = create_new_file(system_name("HOPRA2.TMP"));
  ASSERT_NE(out, nullptr);
  start_writeback(out);  // nothing written yet
  WritebackPacer pacer;
  std::string written;
  for (uint32_t n = 0; written.size() < 3 * WritebackPacer::WRITEBACK_STEP + 12'345; ++n) {
    const std::string piece(n * 7919 % 9000, static_cast<char>(n % 251));
    ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), out), piece.size());
    pacer.wrote(out, piece.size());
    written += piece;
  }
  EXPECT_TRUE(sync_file(out));
  EXPECT_EQ(std::ferror(out), 0);
  std::fclose(out);
  EXPECT_TRUE(read_bytes(host("HOPRA2.TMP")) == written);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE* pipe_end = fdopen(ends[1], "w");
  ASSERT_NE(pipe_end, nullptr);
  std::fputs("before ", pipe_end);
  start_writeback(pipe_end);
  std::fputs("after", pipe_end);
  EXPECT_EQ(std::fflush(pipe_end), 0);
  EXPECT_EQ(std::ferror(pipe_end), 0);
  std::fclose(pipe_end);
  char got[32] = {};
  EXPECT_EQ(read(ends[0], got, sizeof got), 12);
  close(ends[0]);
  EXPECT_STREQ(got, "before after");
}

TEST_F(HostFsTest, CreateNewFileNeverWritesThroughALink) {
  make_file("victim", "keep");
  ASSERT_EQ(symlink(host("victim").c_str(), host("HOPRA2.TMP").c_str()), 0);
  // The target doesn't exist. An open that creates files and follows links would make "planted" at
  // the far end, so its absence is checked as well as the victim's contents.
  ASSERT_EQ(symlink(host("planted").c_str(), host("HOPRA3.TMP").c_str()), 0);  // dangling

  for (const char* leaf : {"HOPRA2.TMP", "hopra3.tmp"}) {
    FILE* out = create_new_file(system_name(leaf));
    ASSERT_NE(out, nullptr) << leaf;
    std::fputs("history", out);
    std::fclose(out);
  }
  EXPECT_EQ(read_bytes(host("victim")), "keep");
  EXPECT_FALSE(fs::exists(host("planted")));
  for (const char* leaf : {"HOPRA2.TMP", "HOPRA3.TMP"}) {
    // symlink_status looks at the entry itself. Plain status would follow a link and report a
    // regular file even if the link were still in place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(host(leaf)))) << leaf;
    EXPECT_EQ(read_bytes(host(leaf)), "history") << leaf;
  }
}

TEST_F(HostFsTest, CreateNewFileReplacesAFifoWithoutWaitingOnIt) {
  // Opening a FIFO for writing blocks until somebody opens it for reading, so a layer that opened
  // the leftover instead of replacing it would hang here.
  ASSERT_EQ(mkfifo(host("HOPRA2.TMP").c_str(), 0600), 0);  // nobody reads it
  FILE* out = create_new_file(system_name("HOPRA2.TMP"));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::fputs("new", out), 1);
  std::fclose(out);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(host("HOPRA2.TMP"))));
  EXPECT_EQ(read_bytes(host("HOPRA2.TMP")), "new");
}

TEST_F(HostFsTest, CreateNewFileFailsOnADirectory) {
  make_dir("HOPRA2.TMP");
  // The file inside shows that the refusal is harmless: a directory in the way is neither emptied
  // nor removed.
  make_file("HOPRA2.TMP/inside");
  EXPECT_EQ(create_new_file(system_name("HOPRA2.TMP")), nullptr);
  EXPECT_TRUE(fs::exists(host("HOPRA2.TMP/inside")));
  EXPECT_EQ(create_new_file(system_name("nodir/HOPRA2.TMP")), nullptr);
  EXPECT_EQ(create_new_file(""), nullptr);
}

TEST_F(HostFsTest, CreateLockedFileTakesADirectoryAtTheNameForTaken) {
  // A directory made at the name after the caller looked there: the name is passed over, not an error.
  make_dir("HOPRA2.TMP");
  make_file("HOPRA2.TMP/inside");
  FileLock lock;
  bool taken = false;
  EXPECT_EQ(create_locked_file(system_name("HOPRA2.TMP"), lock, taken), nullptr);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(fs::exists(host("HOPRA2.TMP/inside")));
}

TEST_F(HostFsTest, CreateLockedFilePassesOverALockedFileAndReplacesAnUnlockedOne) {
  // Another writer's file: held locked through a descriptor of its own.
  make_file("HOPRA2.TMP", "another run's");
  const int other = open(host("HOPRA2.TMP").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  FileLock lock;
  bool taken = false;
  EXPECT_EQ(create_locked_file(system_name("HOPRA2.TMP"), lock, taken), nullptr);
  EXPECT_TRUE(taken);
  EXPECT_EQ(read_bytes(host("HOPRA2.TMP")), "another run's");
  // Once the writer is gone the file is a leftover: replaced by a new file, held locked.
  close(other);
  FILE* out = create_locked_file(system_name("HOPRA2.TMP"), lock, taken);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(taken);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(std::fputs("new", out), 1);
  std::fclose(out);
  EXPECT_EQ(read_bytes(host("HOPRA2.TMP")), "new");
  const int probe = open(host("HOPRA2.TMP").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the lock went with the stream";
  EXPECT_TRUE(lock.is_at_its_name());
  ASSERT_EQ(unlink(host("HOPRA2.TMP").c_str()), 0);
  make_file("HOPRA2.TMP", "put in its place");
  EXPECT_FALSE(lock.is_at_its_name());
  lock = FileLock();
  close(probe);
}

TEST_F(HostFsTest, OpenRegularFileRefusesWhatIsNoRegularFileWithoutWaiting) {
  make_file("History.Dat", "history");
  make_dir("Dir.Dat");
  ASSERT_EQ(mkfifo(host("Fifo.Dat").c_str(), 0600), 0);  // no writer: a blocking open would hang
  // A link to a device. Links are followed here, so what counts is the kind of the target:
  // Link.Dat opens because it leads to a regular file, and Device.Dat is refused.
  ASSERT_EQ(symlink("/dev/null", host("Device.Dat").c_str()), 0);
  ASSERT_EQ(symlink(host("History.Dat").c_str(), host("Link.Dat").c_str()), 0);
  const struct {
    const char* leaf;
    int error;  // 0: opened
  } cases[] = {
      {"History.Dat", 0},          {"HISTORY.DAT", 0},       {"Link.Dat", 0},
      {"Dir.Dat", EISDIR},         {"Fifo.Dat", NOT_A_REGULAR_FILE}, {"Device.Dat", NOT_A_REGULAR_FILE},
      {"Missing.Dat", ENOENT},     {"History.Dat/x", ENOTDIR},
  };
  for (const auto& c : cases) {
    // Starts at a value that is in none of the cases, so that a successful open must set it to 0
    // itself.
    int error = 12345;
    FILE* in = open_regular_file(system_name(c.leaf), error);
    EXPECT_EQ(error, c.error) << c.leaf;
    ASSERT_EQ(in != nullptr, c.error == 0) << c.leaf;
    if (!in) continue;
    char bytes[16] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, in), 7u) << c.leaf;
    EXPECT_STREQ(bytes, "history");
    std::fclose(in);
  }
  // NOT_A_REGULAR_FILE is the layer's own code and has its own text. Ordinary errno values are
  // worded by strerror.
  EXPECT_EQ(failure_reason(NOT_A_REGULAR_FILE), "not a regular file");
  EXPECT_EQ(failure_reason(EISDIR), std::strerror(EISDIR));
}

TEST_F(HostFsTest, LockFileIsMadeOnceAndHeldByOneAtATime) {
  make_file("ECHO.LCK", "");
  FileLock first;
  int error = 0;
  // An existing lock file is found without regard to case; a missing one is made.
  ASSERT_EQ(first.open(system_name("echo.lck"), error), FileLock::Opened::open) << std::strerror(error);
  EXPECT_FALSE(fs::exists(host("echo.lck")));
  ASSERT_TRUE(first.try_lock(error));
  EXPECT_TRUE(first.held());

  // flock locks belong to the open file: a second opening, in this process too, finds it taken.
  FileLock second;
  ASSERT_EQ(second.open(system_name("ECHO.LCK"), error), FileLock::Opened::open);
  EXPECT_FALSE(second.try_lock(error));
  EXPECT_EQ(error, 0) << "taken is no failure";
  EXPECT_FALSE(second.held());

  FileLock other;  // another history's lock is another file
  ASSERT_EQ(other.open(system_name("OTHER.Lck"), error), FileLock::Opened::open);
  EXPECT_TRUE(other.try_lock(error));
  EXPECT_TRUE(fs::is_regular_file(host("OTHER.Lck")));

  first = FileLock();  // released
  EXPECT_TRUE(second.lock(error, 60));
  EXPECT_TRUE(second.held());
  EXPECT_EQ(read_bytes(host("ECHO.LCK")), "") << "the lock file holds nothing";
}

TEST_F(HostFsTest, LockFileMustBeARegularFileOfItsOwn) {
  make_dir("Dir.Lck");
  ASSERT_EQ(mkfifo(host("Fifo.Lck").c_str(), 0600), 0);
  make_file("victim", "keep");
  ASSERT_EQ(symlink(host("victim").c_str(), host("Link.Lck").c_str()), 0);
  ASSERT_EQ(symlink(host("planted").c_str(), host("Dangling.Lck").c_str()), 0);
  // Two kinds of refusal: failed when something at the name is not a regular file, and
  // cannot_be_made when the directory for it is missing or is itself a file. Unlike
  // open_regular_file, the lock refuses links, even one that leads to a regular file, so neither
  // the victim is touched nor "planted" made.
  const struct {
    const char* leaf;
    FileLock::Opened opened;
    int error;
  } cases[] = {
      {"Dir.Lck", FileLock::Opened::failed, EISDIR},
      {"Fifo.Lck", FileLock::Opened::failed, NOT_A_REGULAR_FILE},
      {"Link.Lck", FileLock::Opened::failed, NOT_A_REGULAR_FILE},
      {"Dangling.Lck", FileLock::Opened::failed, NOT_A_REGULAR_FILE},
      {"no/such/dir/ECHO.Lck", FileLock::Opened::cannot_be_made, ENOENT},
      {"victim/ECHO.Lck", FileLock::Opened::cannot_be_made, ENOTDIR},
  };
  for (const auto& c : cases) {
    FileLock lock;
    int error = 0;
    EXPECT_EQ(lock.open(system_name(c.leaf), error), c.opened) << c.leaf;
    EXPECT_EQ(error, c.error) << c.leaf << ": " << failure_reason(error);
  }
  EXPECT_EQ(read_bytes(host("victim")), "keep");
  EXPECT_FALSE(fs::exists(host("planted")));
}

TEST_F(HostFsTest, UniqueFileIsMadeBesideTheNameAndNeverOverAnything) {
  make_dir("Area");
  make_file("Area/Report.Txt", "old report");
  std::string first;
  std::string second;
  FileLock lock_a;
  FILE* a = create_unique_file(system_name("area/REPORT.TXT"), first, lock_a);
  FileLock lock_b;
  FILE* b = create_unique_file(system_name("area/REPORT.TXT"), second, lock_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(first, second);
  // Beside the name as the directory spells it, the six characters after a dot.
  EXPECT_EQ(first.substr(0, first.size() - 6), host("Area/Report.Txt") + ".");
  struct stat status;
  ASSERT_EQ(stat(first.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::fclose(a);
  std::fclose(b);
  EXPECT_EQ(read_bytes(host("Area/Report.Txt")), "old report");
  std::string none;
  errno = 0;
  FileLock no_lock;
  EXPECT_EQ(create_unique_file(system_name("nodir/report.txt"), none, no_lock), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(none, "");
}

TEST_F(HostFsTest, ReplacementKeepsTheModeAndGroupOfTheFileItReplaces) {
  const mode_t mask = umask(022);
  make_file("old", "old");
  ASSERT_EQ(chmod(host("old").c_str(), 0640), 0);
  // The group: as root any group may be given; otherwise the file keeps its own.
  const gid_t group = geteuid() == 0 ? 4321 : getegid();
  ASSERT_EQ(chown(host("old").c_str(), static_cast<uid_t>(-1), group), 0);
  make_file("target", "");
  ASSERT_EQ(chmod(host("target").c_str(), 0604), 0);
  make_file("victim", "");
  ASSERT_EQ(chmod(host("victim").c_str(), 0600), 0);
  ASSERT_EQ(symlink(host("victim").c_str(), host("link").c_str()), 0);

  auto mode_and_group = [&](const std::string& leaf, void (*apply)(FILE*, const std::string&)) {
    std::string temp;
    FileLock lock;
    FILE* out = create_unique_file(system_name("new"), temp, lock);
    EXPECT_NE(out, nullptr);
    if (!out) return std::pair<mode_t, gid_t>{0, 0};
    apply(out, leaf);
    std::fclose(out);
    struct stat status;
    EXPECT_EQ(stat(temp.c_str(), &status), 0);
    unlink(temp.c_str());
    return std::pair<mode_t, gid_t>{status.st_mode & 07777, status.st_gid};
  };
  const auto from_open = [](FILE* out, const std::string& leaf) {
    FILE* previous = std::fopen(leaf.c_str(), "rb");
    ASSERT_NE(previous, nullptr);
    EXPECT_TRUE(keep_mode_and_group(out, previous));
    std::fclose(previous);
  };
  EXPECT_EQ(mode_and_group(host("old"), from_open), std::make_pair(mode_t{0640}, group));
  const auto by_name = [](FILE* out, const std::string& name) { EXPECT_TRUE(keep_mode_and_group(out, name)); };
  EXPECT_EQ(mode_and_group(system_name("TARGET"), by_name).first, 0604u);
  // A link is not followed, and a missing file gives what a new file gets.
  EXPECT_EQ(mode_and_group(system_name("link"), by_name).first, 0644u);
  EXPECT_EQ(mode_and_group(system_name("missing"), by_name).first, 0644u);
  umask(mask);
}

// The changes a run of the layer made, as the change hook saw them.
std::vector<std::string> Changes;

void note_change(Change change, bool done, const std::string& path) {
  // Indexed by the value of Change, so the names must stand in the order in which that enum
  // declares its values.
  static const char* const names[] = {"create", "remove", "sync", "rename", "sync_directory", "lock"};
  std::string line = std::string(done ? "after " : "before ") + names[static_cast<int>(change)];
  const size_t slash = path.rfind('/');
  // Only the last component is kept, because the scratch directory's path differs on each run. A
  // sync comes without a path and is noted by its kind alone.
  if (!path.empty()) line += " " + (slash == std::string::npos ? path : path.substr(slash + 1));
  Changes.push_back(line);
}

TEST_F(HostFsTest, ChangeHookSeesEveryStepOfAReplacement) {
  make_file("PathData.Dat", "old");
  Changes.clear();
  set_change_hook(&note_change);
  FileLock lock;
  int error = 0;
  ASSERT_EQ(lock.open(system_name("PathData.Lck"), error), FileLock::Opened::open);
  ASSERT_TRUE(lock.try_lock(error));
  FILE* out = create_new_file(system_name("HOPRA2.TMP"));
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(sync_file(out));
  std::fclose(out);
  EXPECT_TRUE(rename_file(system_name("HOPRA2.TMP"), system_name("PathData.Dat")));
  EXPECT_TRUE(remove_file(system_name("PathData.Dat")));
  // Taken out before the checks, so that later tests in this process don't add to Changes.
  set_change_hook(nullptr);
  const std::string dir = fs::path(root_).filename().string();
  // The order is what keeps a replacement whole after a crash: the new file's data is synced
  // before the rename gives it the real name, and the directory is synced after, so that the
  // rename itself lasts. A rename is noted under its target's name. The lock has only an "after"
  // entry.
  const std::vector<std::string> expected = {
      "before create PathData.Lck", "after create PathData.Lck", "after lock PathData.Lck",
      "before create HOPRA2.TMP",   "after create HOPRA2.TMP",   "before sync",
      "after sync",                 "before rename PathData.Dat", "after rename PathData.Dat",
      "before sync_directory " + dir, "after sync_directory " + dir, "before remove PathData.Dat",
      "after remove PathData.Dat"};
  EXPECT_EQ(Changes, expected);
}

// A step that failed is not told as done: a flush to the disk that the descriptor can't take (a
// pipe's), and a directory that can't be opened for its sync after the rename (no descriptor left).
TEST_F(HostFsTest, ChangeHookTellsNoStepThatFailed) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE* pipe_end = fdopen(ends[1], "w");
  ASSERT_NE(pipe_end, nullptr);
  Changes.clear();
  set_change_hook(&note_change);
  EXPECT_FALSE(sync_file(pipe_end));
  set_change_hook(nullptr);
  std::fclose(pipe_end);
  close(ends[0]);
  EXPECT_EQ(Changes, std::vector<std::string>{"before sync"});

  make_file("HOPRA2.TMP", "new");
  make_file("PathData.Dat", "old");
  const std::string from = system_name("HOPRA2.TMP");
  const std::string to = system_name("PathData.Dat");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  Changes.clear();
  set_change_hook(&note_change);
  rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  const bool limited = setrlimit(RLIMIT_NOFILE, &none_left) == 0;
  const bool renamed = limited && rename_file(from, to);
  setrlimit(RLIMIT_NOFILE, &saved);
  set_change_hook(nullptr);
  ASSERT_TRUE(limited);
  EXPECT_TRUE(renamed);
  EXPECT_EQ(read_bytes(host("PathData.Dat")), "new");
  const std::string dir = fs::path(root_).filename().string();
  const std::vector<std::string> expected = {"before rename PathData.Dat", "after rename PathData.Dat",
                                             "before sync_directory " + dir};
  EXPECT_EQ(Changes, expected);
}

TEST_F(HostFsTest, FindFilesListsRegularFilesCaseBlind) {
  make_dir("Area");
  for (const char* leaf : {"12.MSG", "12.msg", "3.Msg", "2.msgx", "notes.txt", "msg"})
    make_file(std::string("Area/") + leaf);
  make_dir("Area/sub.msg");
  ASSERT_EQ(symlink("12.MSG", host("Area/link.msg").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", host("Area/dangling.msg").c_str()), 0);
  ASSERT_EQ(symlink("sub.msg", host("Area/dirlink.msg").c_str()), 0);
  // In byte order, which find_files must return. A link counts by its target: link.msg leads to a
  // regular file and is listed, while the dangling link and the one to a directory are left out,
  // as is the directory sub.msg.
  const std::vector<std::string> expected = {"12.MSG", "12.msg", "3.Msg", "link.msg"};

  EXPECT_EQ(find_files(system_name("AREA\\*.msg")), expected);
  EXPECT_EQ(find_files(system_name("area/") + "*.MSG"), expected);
  // Even a pattern without wildcards matches without regard to case, so one name can give two
  // files.
  EXPECT_EQ(find_files(system_name("area\\\\12.MSG")), (std::vector<std::string>{"12.MSG", "12.msg"}));
  EXPECT_EQ(find_files(system_name("area\\?.msg")), std::vector<std::string>{"3.Msg"});
  EXPECT_TRUE(find_files(system_name("area\\")).empty());
  EXPECT_TRUE(find_files(system_name("missing\\*.msg")).empty());
  EXPECT_TRUE(find_files(system_name("area\\12.MSG\\*.msg")).empty());

  enter();
  EXPECT_EQ(find_files("area\\*.msg"), expected);
  ASSERT_EQ(chdir(host("Area").c_str()), 0);
  EXPECT_EQ(find_files("*.msg"), expected);
  EXPECT_EQ(find_files("C:*.msg"), expected);
}

TEST(MatchPattern, WildcardsAndCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Some rows need a star to try again further on: "*ab" against "aab" fails with the star empty
  // and matches once it takes the first a. In "a*b*c" against "abcbc" the second star has to take
  // "cb" so that the final c ends the name. Brackets are ordinary characters, and @ (0x40) and `
  // (0x60) lie 0x20 apart like a letter pair but must not fold.
  const Case cases[] = {
      {"*.msg", "12.MSG", true},
      {"*.msg", "12.msg", true},
      {"*.msg", ".msg", true},
      {"*.msg", "12.msgx", false},
      {"*.msg", "12.ms", false},
      {"*.MSG", "a.b.msg", true},
      {"?.msg", "1.msg", true},
      {"?.msg", "12.msg", false},
      {"?.msg", ".msg", false},
      {"a?c", "ac", false},
      {"a?c", "aXc", true},
      {"*", "", true},
      {"**", "abc", true},
      {"*?", "", false},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "aXXbYY", false},
      {"*ab", "aab", true},
      {"*.*", "noext", false},
      {"HOPRA?.TMP", "hopra2.tmp", true},
      {"*.\xC4", "x.\xC4", true},
      {"*.\xC4", "x.\xE4", false},
      {"[a]", "[A]", true},
      {"@", "`", false},  // the bytes beside A-Z don't fold
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_pattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

}  // namespace
}  // namespace hopra::platform
