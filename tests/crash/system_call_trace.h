// The system calls of a program run as strace records them, and the rules of a durable replacement
// of a file checked over them.
//
// strace sees every system call the program makes, those that the C library's streams make inside
// it included, so that what is checked is what reaches the kernel. It runs with strace_options(): the
// calls of every process (-f), each descriptor shown with the path it has when the call is made
// (-y: "7</work/area/HOPRA2.TMP>"), no signals and no exit lines. parse_strace reads that output and
// refuses a line it can't read rather than skip it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hopra::test {

// One system call: its name, the text of each argument as strace wrote it, and what it returned.
struct SystemCall {
  std::string name;
  std::vector<std::string> args;
  long long result = 0;     // -1 for a failure
  std::string result_path;  // the path of a descriptor it returned (open, openat ...), else empty
  std::string line;         // the line of the trace, for messages
};

// The options of strace before the program's command line: the calls that create, write, flush,
// rename, remove and truncate files, and those that change the working directory, written to `output`.
std::vector<std::string> strace_options(const std::string& output);

// The calls of strace's output, in order; a call that one process began while another's call
// was written ("<unfinished ...>", "<... resumed>") is taken whole where it ended. Throws
// std::runtime_error naming a line that is not a call.
std::vector<SystemCall> parse_strace(const std::string& text);

// What a durable replacement of the file `target` requires of a run's calls, the run started in the
// directory `start`; both paths absolute, as the kernel names them (no links between), since -y gives
// descriptors their real paths:
//   - `target` is put in place by a rename of another file over it;
//   - that file is flushed to the disk (fsync or fdatasync) after its last write and before the rename;
//   - the directory that holds `target` is flushed to the disk after the rename;
//   - `target` is never removed, truncated, renamed away, opened for writing or written to.
// The faults found, each naming the call (its number in the run, from 1) and its line; empty when the
// replacement is durable.
std::vector<std::string> replacement_faults(const std::vector<SystemCall>& calls, const std::filesystem::path& target,
                                            const std::filesystem::path& start);

// The file whose rename put `target` in place (the last one, where there were several); empty when
// none did.
std::filesystem::path renamed_over(const std::vector<SystemCall>& calls, const std::filesystem::path& target,
                                   const std::filesystem::path& start);

// The bytes that the calls wrote into the file `path` through its descriptors.
uint64_t bytes_written(const std::vector<SystemCall>& calls, const std::filesystem::path& path);

}  // namespace hopra::test
