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

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace hopra::platform {

// The host path for a system name: separators, drive prefix and case resolved as above. Components
// that don't exist are kept as given.
std::string host_path(std::string_view name);

// Whether a file or directory of that name exists (looked up as above).
enum class Presence { absent, present, unknown /* its existence can't be tested: no access */ };
Presence presence(std::string_view name);
bool exists(std::string_view name);        // presence() == present
bool is_directory(std::string_view name);  // exists and is a directory

// fopen through the translation; null on failure (errno set).
FILE* open_file(std::string_view name, const char* mode);

// Creates a new file for writing ("wb"): an entry of that name is removed first (never followed if it
// is a link), and the file is then created exclusively, so nothing can make the write go into another
// file. Null on failure.
FILE* create_new_file(std::string_view name);

// Flushes the stream's data to the disk (fflush and fsync). False on failure.
bool sync_file(FILE* stream);

// Removes a file. False on failure.
bool remove_file(std::string_view name);

// Renames `from` to `to` in one atomic step, replacing an existing `to`. False on failure (errno set).
bool rename_file(std::string_view from, std::string_view to);

// Directory search (OS/2 find first / find next with attribute 0x27): the names of the regular files
// that match the last component of `pattern` ("*" and "?" matched without regard to case) in the
// directory its other components name. Names only, in byte order; empty when the directory doesn't
// exist or nothing matches.
std::vector<std::string> find_files(std::string_view pattern);

// Case-blind wildcard match of one file name against a pattern of "*" and "?".
bool match_pattern(std::string_view pattern, std::string_view name);

}  // namespace hopra::platform
