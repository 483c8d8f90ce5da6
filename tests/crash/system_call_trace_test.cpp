// Tests of the reading of strace's output and of the rules of a durable replacement over it: a
// durable replacement as the programs make it passes, and each way of breaking it is named.
#include "system_call_trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hopra::test {
namespace {

// Feeds hand-written trace lines through the parser and the replacement rules, with no strace run.
// The parser tests check how lines split into calls and which texts are refused. The rule tests
// start from Durable, a sequence that meets every rule, and edit copies of it by index: harmless
// variants must give no fault, and breaches must give the expected message. The index constants
// and the order of the lines in Durable therefore have to change together.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The lines mix the forms the parser must accept: ids with and without "[pid", no id at all,
// padding before the result, and commas, quotes and brackets inside arguments.
TEST(ParseStrace, CallsTheirArgumentsResultsAndDescriptorPaths) {
  const std::vector<SystemCall> calls = parse_strace(joined({
      R"(4711 openat(AT_FDCWD</w>, "a b/x,y.TMP", O_WRONLY|O_CREAT|O_EXCL, 0666) = 3</w/a b/x,y.TMP>)",
      R"(4711 write(3</w/a b/x,y.TMP>, "\1\0\"), (\""..., 4096) = 4096)",
      R"(4711 writev(3</w/a b/x,y.TMP>, [{iov_base="a", iov_len=1}, {iov_base="b", iov_len=1}], 2) = 2)",
      R"(4711 unlink("HOPRA2.TMP")              = -1 ENOENT (No such file or directory))",
      R"([pid  4712] fsync(4</w> <unfinished ...>)",
      R"(4711 rename("a", "b")                  = 0)",
      R"([pid  4712] <... fsync resumed>)       = 0)",
      R"(fdatasync(5</w/c>) = 0)",
  }));
  // Eight lines but seven calls, as the unfinished fsync and its resumption become one.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].name, "openat");
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"AT_FDCWD</w>", "\"a b/x,y.TMP\"", "O_WRONLY|O_CREAT|O_EXCL", "0666"}));
  EXPECT_EQ(calls[0].result, 3);
  EXPECT_EQ(calls[0].result_path, "/w/a b/x,y.TMP");
  EXPECT_EQ(calls[1].args.size(), 3u);
  // The escaped quote and the parentheses after it stay inside the string, and the "..." of a
  // shortened string stays with the argument.
  EXPECT_EQ(calls[1].args[1], R"("\1\0\"), (\""...)");
  EXPECT_EQ(calls[1].result, 4096);
  // The commas within the iovec list don't split it: descriptor, list and count.
  EXPECT_EQ(calls[2].args.size(), 3u);
  EXPECT_EQ(calls[3].result, -1);
  EXPECT_EQ(calls[3].result_path, "");
  // The call that was interrupted by another process's is taken where it ended.
  EXPECT_EQ(calls[4].name, "rename");
  // Its first half was written before the rename, but it takes its place from the line where it
  // ended.
  EXPECT_EQ(calls[5].name, "fsync");
  EXPECT_EQ(calls[5].args, std::vector<std::string>{"4</w>"});
  EXPECT_EQ(calls[5].result, 0);
  EXPECT_EQ(calls[6].name, "fdatasync");
}

// In order: two lines with no call name, arguments with no end, no result, a resumption with no
// beginning, a beginning with no resumption, and a result that is no number.
TEST(ParseStrace, RefusesWhatIsNotACall) {
  for (const char* text :
       {"+++ exited with 0 +++\n", "--- SIGCHLD {si_signo=SIGCHLD} ---\n", "4711 write(3</w/x>, \"abc\", 3\n",
        "4711 fsync(3</w/x>)\n", "4711 <... fsync resumed>) = 0\n", "4711 fsync(3</w/x> <unfinished ...>\n",
        "4711 write(3</w/x>, \"a\", 1) = x\n"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_strace(text), std::runtime_error);
  }
}

// A durable replacement of /w/a/PathData.Dat, as the programs make it, run in /w.
const std::vector<std::string> Durable = {
    R"(1 openat(AT_FDCWD</w>, "a/PathData.Dat", O_RDONLY|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) = 3</w/a/PathData.Dat>)",
    R"(1 unlink("a/HOPRA2.TMP") = -1 ENOENT (No such file or directory))",
    R"(1 openat(AT_FDCWD</w>, "a/HOPRA2.TMP", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0666) = 4</w/a/HOPRA2.TMP>)",
    R"(1 write(4</w/a/HOPRA2.TMP>, "\1\0\0\0"..., 4096) = 4096)",
    R"(1 write(4</w/a/HOPRA2.TMP>, "\0\0"..., 100) = 100)",
    R"(1 fsync(4</w/a/HOPRA2.TMP>) = 0)",
    R"(1 rename("a/HOPRA2.TMP", "a/PathData.Dat") = 0)",
    R"(1 openat(AT_FDCWD</w>, "a", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 5</w/a>)",
    R"(1 fsync(5</w/a>) = 0)",
};
// Indexes into Durable. WRITE is the second of the two writes at 3 and 4, and index 7, between
// RENAME and DIR_SYNC, opens the directory. An insertion before one of these moves it up by one.
constexpr size_t WRITE = 4, SYNC = 5, RENAME = 6, DIR_SYNC = 8;

// The target is absolute and the run starts in /w, so the "a/PathData.Dat" of the lines becomes
// /w/a/PathData.Dat.
std::vector<std::string> faults_of(const std::vector<std::string>& lines) {
  return replacement_faults(parse_strace(joined(lines)), "/w/a/PathData.Dat", "/w");
}

TEST(ReplacementFaults, ADurableReplacementHasNone) {
  EXPECT_EQ(faults_of(Durable), std::vector<std::string>{});
  EXPECT_EQ(renamed_over(parse_strace(joined(Durable)), "/w/a/PathData.Dat", "/w"), "/w/a/HOPRA2.TMP");
  // The two writes return 4096 and 100, which makes 4196.
  EXPECT_EQ(bytes_written(parse_strace(joined(Durable)), "/w/a/HOPRA2.TMP"), 4196u);

  // The same replacement in other forms: fdatasync, renameat2, absolute names, a change of
  // directory, the directory synced through a descriptor opened long before.
  std::vector<std::string> other = Durable;
  other[SYNC] = R"(1 fdatasync(4</w/a/HOPRA2.TMP>) = 0)";
  // "a/./HOPRA2.TMP" must come out equal to the path that the descriptors show, and the absolute
  // second name must ignore its directory argument.
  other[RENAME] = R"(1 renameat2(AT_FDCWD</w>, "a/./HOPRA2.TMP", AT_FDCWD</w>, "/w/a/PathData.Dat", 0) = 0)";
  EXPECT_EQ(faults_of(other), std::vector<std::string>{});
  other = Durable;
  // Goes in at index 6 and pushes the rename to 7. From then on names start at /w/a, so
  // "../a/PathData.Dat" is /w/a/../a/PathData.Dat, the target again.
  other.insert(other.begin() + RENAME, R"(1 chdir("a") = 0)");
  other[RENAME + 1] = R"(1 rename("HOPRA2.TMP", "../a/PathData.Dat") = 0)";
  EXPECT_EQ(faults_of(other), std::vector<std::string>{});
  other = Durable;
  other.insert(other.begin(), R"(1 openat(AT_FDCWD</w>, "a", O_RDONLY|O_DIRECTORY) = 9</w/a>)");
  // The flush is recognised by the path shown, not by the descriptor's number or when it was
  // opened; it need only come after the rename.
  other.back() = R"(1 fsync(9</w/a>) = 0)";
  EXPECT_EQ(faults_of(other), std::vector<std::string>{});
}

TEST(ReplacementFaults, EachBreachIsNamed) {
  // `edit` breaks a fresh copy of Durable, and `fault` is a part of the message that must then
  // appear.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&)> edit;
    const char* fault;
  };
  const auto at = [](size_t index, const char* line) {
    // Captures by value, because the parameters are gone by the time the returned function runs.
    return [index, line](std::vector<std::string>& lines) { lines[index] = line; };
  };
  // `index` may equal the number of lines, which appends; the write after the rename uses DIR_SYNC
  // + 1 = 9 for that.
  const auto before = [](size_t index, const char* line) {
    return [index, line](std::vector<std::string>& lines) {
      lines.insert(lines.begin() + static_cast<long>(index), line);
    };
  };
  const auto without = [](size_t index) {
    return [index](std::vector<std::string>& lines) { lines.erase(lines.begin() + static_cast<long>(index)); };
  };
  // The cases keep pointers into this string and the next, so both must be declared before the
  // table and outlive it.
  const std::string not_flushed =
      "/w/a/HOPRA2.TMP is not flushed to the disk (fsync or fdatasync) after its last write";
  const std::string dir_not_flushed =
      "the directory /w/a is not flushed to the disk after the rename over /w/a/PathData.Dat";
  // Most edits change a single call, so that the message can be put down to it. Calls that fail
  // are covered from both sides: a failed flush or rename doesn't count, while a failed removal of
  // the target is still a fault.
  const Case cases[] = {
      {"the temporary file's flush dropped", without(SYNC), not_flushed.c_str()},
      {"the temporary file's flush failed", at(SYNC, R"(1 fsync(4</w/a/HOPRA2.TMP>) = -1 EIO (Input/output error))"),
       not_flushed.c_str()},
      {"a write after the flush", before(RENAME, R"(1 write(4</w/a/HOPRA2.TMP>, "x", 1) = 1)"), not_flushed.c_str()},
      {"the flush after the rename", [](std::vector<std::string>& lines) { std::swap(lines[SYNC], lines[RENAME]); },
       not_flushed.c_str()},
      {"another file flushed", at(SYNC, R"(1 fsync(3</w/a/PathData.Dat>) = 0)"), not_flushed.c_str()},
      {"no write seen",
       [](std::vector<std::string>& lines) { lines.erase(lines.begin() + WRITE - 1, lines.begin() + WRITE + 1); },
       "no write into /w/a/HOPRA2.TMP is seen"},
      {"the directory's flush dropped", without(DIR_SYNC), dir_not_flushed.c_str()},
      {"the directory's flush failed", at(DIR_SYNC, R"(1 fsync(5</w/a>) = -1 EINVAL (Invalid argument))"),
       dir_not_flushed.c_str()},
      {"the directory flushed before the rename only",
       [](std::vector<std::string>& lines) {
         // Copies the opening and the flush of the directory (7 and 8) to before the rename, which
         // moves to 8; the resize then drops the originals, leaving nine lines that end with the
         // rename.
         lines.insert(lines.begin() + RENAME, {lines[RENAME + 1], lines[RENAME + 2]});
         lines.resize(lines.size() - 2);
       },
       dir_not_flushed.c_str()},
      {"another directory flushed", at(DIR_SYNC, R"(1 fsync(5</w>) = 0)"), dir_not_flushed.c_str()},
      {"removed, then the temporary file renamed", before(RENAME, R"(1 unlink("a/PathData.Dat") = 0)"),
       "/w/a/PathData.Dat is removed (call 7: unlink(\"a/PathData.Dat\") = 0)"},
      {"a removal tried on a missing file",
       before(0, R"(1 unlinkat(AT_FDCWD</w>, "a/PathData.Dat", 0) = -1 ENOENT (No such file or directory))"),
       "/w/a/PathData.Dat is removed"},
      {"renamed away to a backup", before(RENAME, R"(1 rename("/w/a/PathData.Dat", "/w/a/PathData.Bak") = 0)"),
       "/w/a/PathData.Dat is renamed away"},
      {"names exchanged",
       at(RENAME, R"(1 renameat2(AT_FDCWD</w>, "a/HOPRA2.TMP", AT_FDCWD</w>, "a/PathData.Dat", RENAME_EXCHANGE) = 0)"),
       "/w/a/PathData.Dat is renamed away"},
      {"opened for writing",
       at(0, R"(1 openat(AT_FDCWD</w>, "a/PathData.Dat", O_RDWR|O_CLOEXEC) = 3</w/a/PathData.Dat>)"),
       "/w/a/PathData.Dat is opened for writing in place"},
      {"created over", before(0, R"(1 creat("/w/a/PathData.Dat", 0666) = 3</w/a/PathData.Dat>)"),
       "/w/a/PathData.Dat is opened for writing in place"},
      {"truncated by name", before(0, R"(1 truncate("a/PathData.Dat", 32) = 0)"), "/w/a/PathData.Dat is truncated"},
      {"truncated through a descriptor", before(1, R"(1 ftruncate(3</w/a/PathData.Dat>, 0) = 0)"),
       "/w/a/PathData.Dat is written to in place"},
      {"written after the rename", before(DIR_SYNC + 1, R"(1 write(4</w/a/PathData.Dat>, "x", 1) = 1)"),
       "/w/a/PathData.Dat is written to in place"},
      {"copied into in place", before(1, R"(1 copy_file_range(6</w/x>, NULL, 3</w/a/PathData.Dat>, NULL, 9, 0) = 9)"),
       "/w/a/PathData.Dat is written to in place"},
      {"never renamed into place", without(RENAME), "/w/a/PathData.Dat is not put in place by a rename"},
      {"the rename failed",
       at(RENAME, R"(1 rename("a/HOPRA2.TMP", "a/PathData.Dat") = -1 EXDEV (Invalid cross-device link))"),
       "/w/a/PathData.Dat is not put in place by a rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case, so that edits don't add up and the indexes hold.
    std::vector<std::string> lines = Durable;
    c.edit(lines);
    std::string faults;
    for (const std::string& fault : faults_of(lines)) faults += fault + "\n";
    // Looks for the text among all the faults joined, so further faults would not fail the case;
    // they are printed if the expected one is absent.
    EXPECT_NE(faults.find(c.fault), std::string::npos) << faults;
  }
}

}  // namespace
}  // namespace hopra::test
