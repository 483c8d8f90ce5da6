// The history database of an area: its names, its on-disk format, and how it is replaced.
//
// File format (all numbers little-endian, no padding, no trailer):
//
//   header, 32 bytes:  offset 0, 1 byte   version, always 1
//                      offset 1, 31 bytes reserved: zero in a new database, carried over unchanged
//                                         whenever the file is rewritten
//   then records (_path_rec) to the end of the file, newest first:
//                      offset 0, 4 bytes  fingerprint (unsigned) of the message header
//                      offset 4, 2 bytes  count (signed), node entries that follow, 0 to 50
//                      offset 6, 4 bytes  date (signed), seconds since 1970 of local calendar time
//                      offset 10, 8 bytes each: zone, net, node, point (signed 16-bit each)
//
// A record is 10 + 8 * count bytes. The first record belongs to the newest message recorded so far;
// its fingerprint (the stop fingerprint) tells the next PROCESS run where to stop reading the area.
// A record whose count is outside 0 to 50, or that the end of the file cuts short, is damaged: the
// readers refuse the file with a message naming the file and the record's byte offset.
//
// The database is never changed in place. PROCESS writes the new history into a temporary file in the
// database's own directory (HOPRA2.TMP, HOPRA3.TMP, ..., HOPRA.TMP), flushes it to the disk and renames
// it over the old database in one atomic step: the database is always the old file or the complete
// new one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "message/node_addr.h"

namespace hopra {

inline constexpr size_t HISTORY_HEADER_SIZE = 32;
inline constexpr unsigned char HISTORY_VERSION = 1;
inline constexpr size_t PATH_REC_FIXED_SIZE = 10;  // fingerprint, count, date
inline constexpr size_t NODE_ADDR_SIZE = 8;

// One record of the history: the route of one message.
struct _path_rec {
  uint32_t fingerprint = 0;
  int16_t count = 0;
  int32_t date = 0;
  _node_addr nodes[MAX_PATH_NODES];
};

// Area type, area name and database name of an area argument.
//   "$name"     -> type 2 (Squish), area "name", database "name.PTH";
//   "!name"     -> type 3 (JAM), area "name", database "name.PTH";
//   anything else -> type 1 (*.MSG), area the argument with "\" appended unless it ends in "\" or
//                    ":", database the area followed by "PathData.Dat".
// hopra2 knows only the last form.
struct HistoryNames {
  int area_type = 1;
  std::string area_name;
  std::string database;

  // Whether the area is a message base named by its path without extension (Squish, JAM), whose
  // history and report stand beside it, rather than a *.MSG directory.
  bool is_base() const { return area_type != 1; }
};
HistoryNames history_names(const char* area_argument);

// The header buffer of the run: zero at start, filled by read_stop_fingerprint, written by
// write_header with byte 0 set to the version.
extern unsigned char HistoryHeader[HISTORY_HEADER_SIZE];

// The stop fingerprint of a database: 0 when it can't be opened or holds no record. Ends the program
// with error 7 when its version byte is not 1 (an empty file included).
uint32_t read_stop_fingerprint(const std::string& database);

// An open history file being read, with where the next record starts (for the damage message).
// Records are taken from blocks of the file read ahead, not by a read per field.
struct HistoryInput {
  FILE* stream = nullptr;
  std::string name;
  uint64_t offset = 0;
  const char* damage = nullptr;  // what is wrong with the record at `offset` after `damaged`
  std::vector<unsigned char> block;  // the bytes read ahead: block[block_pos, block_end) follow `offset`
  size_t block_pos = 0;
  size_t block_end = 0;
};

// Opens a database for reading and reads its header into HistoryHeader; the stream is null when the
// file can't be opened. Returns whether the header's version byte is 1 (false for a short header).
bool open_history(const std::string& database, HistoryInput& input);

enum class RecordRead { record, end, damaged };

// Reads the next record. `end` at the end of the file; `damaged` (input.offset left at the record)
// when the count is outside 0 to 50 or the file ends inside the record.
RecordRead read_path_rec(HistoryInput& input, _path_rec& record);

// Ends the program with exit code 1 and a message on standard error naming the file and the offset of
// the damaged record.
[[noreturn]] void report_damaged_history(const HistoryInput& input);

// The temporary file of a rewrite, named HOPRA<n>.TMP in the database's directory.
struct TempHistory {
  FILE* stream = nullptr;
  std::string name;
  std::unique_ptr<char[]> buffer;  // the stream's buffer, kept until the stream is closed
};

// Creates the temporary file for `database`: the first candidate HOPRA2 .. HOPRA999, HOPRA whose name
// without extension is not taken by a file or directory, with ".TMP" appended, created new (a leftover
// of that name is removed first, a link never followed). Error 4 naming it when it can't be created.
TempHistory create_temp_history(const std::string& database);

// Writes HistoryHeader with byte 0 set to the version.
void write_header(FILE* stream);

// Writes one record field by field.
void write_path_rec(FILE* stream, const _path_rec& record);

// Puts the temporary file in place of the database: the previous database's stream (or null) is
// closed, the temporary file flushed to the disk, closed and renamed over the database in one step.
// Error 6 when an existing database can't be replaced (it stays as it was); error 5 when the rename
// fails otherwise. Either way the new history stays in the temporary file.
void replace_history(TempHistory& temp, FILE* previous, const std::string& database);

}  // namespace hopra
