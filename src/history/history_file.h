// The history database of an area: its on-disk format, how it is read and how it is replaced. Its
// name is the area's (message/area.h).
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
// new one, with the permission bits (and where it may, the group) of the old.
//
// One PROCESS run at a time works on a database: a run holds an exclusive lock (flock) on the lock
// file beside it, the database's name with the extension ".Lck" (PathData.Lck, ECHO.Lck), from before
// it reads the database or looks at a temporary name until the database is replaced. The lock file is
// created when missing and left in place; it holds nothing. REPORT takes no lock: every database it
// can open is whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/node_addr.h"
#include "platform/host_fs.h"
#include "platform/little_endian.h"

namespace hopra {

inline constexpr size_t HISTORY_HEADER_SIZE = 32;
inline constexpr unsigned char HISTORY_VERSION = 1;
inline constexpr size_t PATH_REC_FIXED_SIZE = 10;  // fingerprint, count, date
inline constexpr size_t NODE_ADDR_SIZE = 8;
inline constexpr size_t MAX_PATH_REC_SIZE = PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * MAX_PATH_NODES;

// One record of the history: the route of one message.
struct _path_rec {
  uint32_t fingerprint = 0;
  int16_t count = 0;
  int32_t date = 0;
  _node_addr nodes[MAX_PATH_NODES];
};

// The header buffer of the run: zero at start, filled by read_stop_fingerprint, written by
// write_header with byte 0 set to the version.
extern unsigned char HistoryHeader[HISTORY_HEADER_SIZE];

// Puts HistoryHeader back to zero, as at start: a process that works on one area after another does
// so between two areas, so that a header is never one the history before left.
void forget_history_header();

// An open history file being read, with where the next record starts (for the damage message).
// Records are taken from blocks of the file read ahead, not by a read per field.
struct HistoryInput {
  platform::File stream;
  std::string name;
  int open_error = 0;  // why the stream is null: an errno value or platform::NOT_A_REGULAR_FILE
  uint64_t offset = 0;
  const char* damage = nullptr;  // what is wrong with the record at `offset` after `damaged`
  std::unique_ptr<unsigned char[]> block;  // the bytes read ahead: block[block_pos, block_end) follow `offset`
  size_t block_capacity = 0;               // the bytes `block` has room for
  size_t block_pos = 0;
  size_t block_end = 0;
};

// Opens a database for reading (a regular file only, opened without blocking) and reads its header
// into HistoryHeader; the stream is null when the file can't be opened. Returns whether the header's
// version byte is 1 (false for a short header).
bool open_history(const std::string& database, HistoryInput& input);

// Opens the database of a PROCESS run into `input` and gives its stop fingerprint: 0 when the database
// doesn't exist (the stream is then null) or holds no record. The records are then read from `input`
// (read_path_rec), never from the name again. Ends the program with error 7 when the version byte is
// not 1 (an empty file included), and with a message naming the database and the reason when it
// exists but can't be opened or read (no access, not a regular file, an I/O error).
uint32_t read_stop_fingerprint(const std::string& database, HistoryInput& input);

enum class RecordRead { record, end, damaged };

// Reads the next record. `end` at the end of the file; `damaged` (input.offset left at the record)
// when the count is outside 0 to 50 or the file ends inside the record.
RecordRead read_path_rec(HistoryInput& input, _path_rec& record);

// A record where it lies in the input's block, for a reader that takes every record of a large file:
// the fixed fields decoded, the nodes left as the file holds them (NODE_ADDR_SIZE bytes each: zone,
// net, node, point, little-endian). Valid until the next read from the input.
struct PathRecBytes {
  uint32_t fingerprint = 0;
  int16_t count = 0;
  int32_t date = 0;
  const unsigned char* nodes = nullptr;
};

// read_path_rec without decoding the nodes.
inline RecordRead read_path_rec(HistoryInput& input, PathRecBytes& record);

// The record as the file holds it, into `bytes` (room for MAX_PATH_REC_SIZE); returns its size. A
// count outside 0 to 50 is written as the nearest of the two.
size_t encode_path_rec(const _path_rec& record, unsigned char* bytes);

// The nodes of a record in the file's form, into `nodes`.
void decode_nodes(const unsigned char* bytes, int16_t count, _node_addr* nodes);

namespace detail {
// read_path_rec of a record that may not lie whole in the block: reads the next blocks, tells damage.
RecordRead read_path_rec_reading(HistoryInput& input, PathRecBytes& record);

// Takes the record of `count` nodes (0 to 50) that lies whole in the block at its position.
inline RecordRead take_path_rec(HistoryInput& input, int16_t count, PathRecBytes& record) {
  const unsigned char* bytes = input.block.get() + input.block_pos;
  const size_t size = PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * static_cast<size_t>(count);
  record.fingerprint = get_u32(bytes);
  record.count = count;
  record.date = get_i32(bytes + 6);
  record.nodes = bytes + PATH_REC_FIXED_SIZE;
  input.block_pos += size;
  input.offset += size;
  return RecordRead::record;
}
}  // namespace detail

inline RecordRead read_path_rec(HistoryInput& input, PathRecBytes& record) {
  // Nearly every record lies whole in the block read ahead: taken from it here, in the caller's loop.
  if (input.block_end - input.block_pos < MAX_PATH_REC_SIZE) return detail::read_path_rec_reading(input, record);
  const int16_t count = get_i16(input.block.get() + input.block_pos + 4);
  if (count < 0 || count > MAX_PATH_NODES) return detail::read_path_rec_reading(input, record);
  return detail::take_path_rec(input, count, record);
}

// The nodes and the node count of the record after the one last read, where that record lies whole
// in the block read ahead (the next read_path_rec then takes it from there); null when it doesn't or
// its count is outside 0 to 50. For a reader that asks the memory for what the next record will need
// while it works on this one.
inline const unsigned char* next_record_nodes(const HistoryInput& input, int16_t& count) {
  if (input.block_end - input.block_pos < MAX_PATH_REC_SIZE) return nullptr;
  const unsigned char* bytes = input.block.get() + input.block_pos;
  count = get_i16(bytes + 4);
  if (count < 0 || count > MAX_PATH_NODES) return nullptr;
  return bytes + PATH_REC_FIXED_SIZE;
}

// The one loop over the records of a history: reads them one by one, from the next record to the end
// of the file, and gives each to `take`, called with a const Record& (a _path_rec, or a PathRecBytes
// for a reader that takes the nodes as the file holds them). True at the end of the file; false at a
// damaged record (input.offset and input.damage say where and what), the records before it taken.
template <class Record = _path_rec, class Take>
bool read_records(HistoryInput& input, Take&& take) {
  Record record;
  for (;;) {
    switch (read_path_rec(input, record)) {
      case RecordRead::end:
        return true;
      case RecordRead::damaged:
        return false;
      case RecordRead::record:
        take(static_cast<const Record&>(record));
        break;
    }
  }
}

// Ends the program with exit code 1 and a message on standard error naming the file and the offset of
// the damaged record.
[[noreturn]] void report_damaged_history(const HistoryInput& input);

// The name of the lock file of a database: its name with the extension ".Lck" in place of its own.
std::string lock_file_name(const std::string& database);

// How long a PROCESS run waits for another run's lock: 15 minutes. (The test build sets it shorter.)
extern long LockWaitSeconds;

// Takes the lock of `database` for a PROCESS run. When another run holds it, says "Waiting for another
// run on <database> ..." on standard output unless Quiet, and waits for it, at most LockWaitSeconds:
// then the program ends with exit code 1 and a message naming the database and the lock file, Quiet or
// not, the database unchanged. A lock file that is no
// longer the file at its name once locked (removed or replaced meanwhile) is left, and the file at the
// name is taken in its place, with a wait of its own when another run holds it. Where the lock file is
// missing and can't be made because the directory doesn't exist, the run goes on without it: nothing
// can replace the database there; a directory that can't be written ends the run (below). Ends the
// program with a message naming the lock file and the reason when it can't be opened (not a regular
// file, a link) or locked.
platform::FileLock lock_history(const std::string& database);

// lock_history's answer to a lock file `name` that can't be made (`error` the reason): a directory
// that refuses a new file (no write permission, a read-only file system) takes no temporary file
// either, so the run ends at once with error 4 naming the lock file and the reason, before the area is
// read; otherwise (a directory that doesn't exist) the run goes on without the lock, as lock_history
// says.
platform::FileLock refuse_a_directory_that_takes_no_file(platform::FileLock& lock, const std::string& name, int error);

// The temporary file of a rewrite, named HOPRA<n>.TMP in the database's directory. The run holds it
// locked from its creation until the run ends: runs on other databases of the directory, which draw on
// the same names, pass over a temporary file that is locked.
struct TempHistory {
  std::unique_ptr<char[]> buffer;  // the stream's buffer: it outlives the stream, which is closed first
  platform::FileLock lock;         // declared before the stream: held until after the stream is closed
  platform::File stream;
  std::string name;
  int write_error = 0;             // the errno of the first write that failed, 0 while none has
  platform::WritebackPacer writeback;  // the disk started on the file as it grows, a step at a time
};

// Creates the temporary file for `database`: the first candidate HOPRA2 .. HOPRA999, HOPRA whose name
// without extension is not taken by a file or directory, and whose name with ".TMP" is no directory
// and no file that another run holds locked, with ".TMP" appended, created new and locked (a leftover
// of that name that no run holds locked is removed first, a link never followed). Error 4 naming it
// when it can't be created.
TempHistory create_temp_history(const std::string& database);

// Writes HistoryHeader with byte 0 set to the version. False when the write failed (errno set).
bool write_header(FILE* stream);

// Writes one record field by field. False when the write failed (errno set).
bool write_path_rec(FILE* stream, const _path_rec& record);

// write_header and write_path_rec into the temporary file, noting the first failure's errno; the disk
// is started on what is written a step at a time (platform::WritebackPacer), so that the flush before
// the rename has less left to wait for.
void write_header(TempHistory& temp);
void write_path_rec(TempHistory& temp, const _path_rec& record);

// Copies the records of `input`, from the next one to the end of the file, into the temporary file,
// leaving out those dated before `cutoff` (counted in `removed`). The kept records are bytes that
// don't change: each run of them that lies in the block read ahead is written in one piece, as the
// file holds it. True at the end of the file; false at a damaged record (input.offset and
// input.damage say where and what, as read_records tells them), the records before it copied.
bool copy_kept_records(HistoryInput& input, TempHistory& temp, int64_t cutoff, unsigned long& removed);

// The fingerprints of the records of `input`, from the next one to the end of the file, sorted; the
// input is then set back to that record, for the copy. Stops at a damaged record, which the copy then
// reports.
std::vector<uint32_t> recorded_fingerprints(HistoryInput& input);

// Leaves out of the records written to the temporary file those whose fingerprint is one of
// `fingerprints` (sorted), the others kept in their order; returns how many were left out. A read or
// write that fails is noted as a failed write is.
unsigned long drop_records(TempHistory& temp, const std::vector<uint32_t>& fingerprints);

// Puts the temporary file in place of the database: it takes the permission bits and group of the
// previous database (when `previous`, its open stream, is not null; its owner closes it); the
// temporary file is flushed to the disk, closed and renamed over the database in one step, once it is
// seen to be still the file this run wrote (error 5 when another program has removed or replaced it:
// the database stays as it was). A write that failed
// ends the program with a message naming the temporary file and the failing call's reason, the
// temporary file removed. Error 6 when an existing database can't be replaced (it stays as it was);
// error 5 when the rename fails otherwise. Either way the new history stays in the temporary file.
void replace_history(TempHistory& temp, FILE* previous, const std::string& database);

}  // namespace hopra
