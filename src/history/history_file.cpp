// The history database file: header, records, the temporary file and its replacement.
#include "history/history_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/console.h"
#include "base/errors.h"
#include "base/settings.h"
#include "platform/host_fs.h"
#include "platform/little_endian.h"

namespace hopra {

unsigned char HistoryHeader[HISTORY_HEADER_SIZE];

void forget_history_header() { std::memset(HistoryHeader, 0, sizeof HistoryHeader); }
long LockWaitSeconds = 15 * 60;

namespace {

// The temporary file is written through a buffer of this size. (setvbuf without a buffer of the
// caller's own keeps the C library's size, 4 KB.)
constexpr size_t WRITE_BUFFER_SIZE = 1 << 16;
// History files are read in blocks of this size; stdio reads a request this large straight into the
// block, without a copy through its own buffer. (A REPORT of a million records takes a tenth less time
// with 256 KB than with 64 KB: fewer, longer reads from the page cache.)
constexpr size_t READ_BLOCK_SIZE = 1 << 18;
static_assert(READ_BLOCK_SIZE >= MAX_PATH_REC_SIZE);

// The directory part of a name as the system writes it: up to its last separator, or its drive.
std::string directory_prefix(const std::string& name) {
  const size_t last = name.find_last_of("\\/");
  if (last != std::string::npos) return name.substr(0, last + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return {};
}

}  // namespace

bool open_history(const std::string& database, HistoryInput& input) {
  input = HistoryInput{};
  input.name = database;
  input.stream.reset(platform::open_regular_file(database, input.open_error));
  if (!input.stream) return false;
  const size_t got = std::fread(HistoryHeader, 1, HISTORY_HEADER_SIZE, input.stream.get());
  input.offset = got;
  return got > 0 && HistoryHeader[0] == HISTORY_VERSION;
}

namespace {

[[noreturn]] void report_unreadable_history(const std::string& database, int error) {
  fail_on_stderr("HOPRA: Unable to read the history file '%s' (%s); it is unchanged.\n", database.c_str(),
                 platform::failure_reason(error).c_str());
}

}  // namespace

std::string lock_file_name(const std::string& database) {
  const size_t dot = database.find_last_of('.');
  const size_t separator = database.find_last_of("\\/:");
  const bool has_extension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
  return (has_extension ? database.substr(0, dot) : database) + ".Lck";
}

platform::FileLock lock_history(const std::string& database) {
  const std::string name = lock_file_name(database);
  platform::FileLock lock;
  // A lock file removed (a clean-up of *.Lck) or replaced while this run waited for it, or in the
  // moment after it was locked, locks nothing: the run then takes the file at the name again.
  do {
    int error = 0;
    const platform::FileLock::Opened opened = lock.open(name, error);
    if (opened == platform::FileLock::Opened::cannot_be_made) return refuse_a_directory_that_takes_no_file(lock, name, error);
    bool locked = opened == platform::FileLock::Opened::open && lock.try_lock(error);
    if (!locked && error == 0) {
      if (!Quiet) {
        to_stdout("Waiting for another run on %s ...\n", database.c_str());
        show_progress();
      }
      locked = lock.lock(error, LockWaitSeconds);
      // The other run has changed the directory meanwhile: what this run listed there is read again.
      if (locked) platform::reread_kept_listings();
      // A run stuck with the lock must not hold up every run behind it for ever (runs from cron pile up).
      if (!locked && error == 0) {
        fail_on_stderr("HOPRA: Gave up waiting for another run on '%s' (its lock file '%s' is still held); it is "
                       "unchanged.\n",
                       database.c_str(), name.c_str());
      }
    }
    if (!locked) {
      fail_on_stderr("HOPRA: Unable to lock the file '%s' (%s); '%s' is unchanged.\n", name.c_str(),
                     platform::failure_reason(error).c_str(), database.c_str());
    }
  } while (!lock.is_at_its_name());
  return lock;
}

namespace {

// Makes `wanted` bytes (at most a block) ready at block_pos, reading the next blocks of the file as
// needed, each read as far as `reach` bytes from block_pos (a whole block unless told); returns how
// many are ready, fewer only at the end of the file.
size_t read_ahead(HistoryInput& input, size_t wanted, size_t reach = READ_BLOCK_SIZE) {
  size_t ready = input.block_end - input.block_pos;
  if (ready >= wanted) return ready;
  const size_t end = std::min(std::max(reach, wanted), READ_BLOCK_SIZE);
  if (input.block_capacity < end) {
    // Every byte of the block is read from the file before it is looked at: nothing to clear.
    std::unique_ptr<unsigned char[]> grown = std::make_unique_for_overwrite<unsigned char[]>(end);
    if (ready != 0) std::memcpy(grown.get(), input.block.get() + input.block_pos, ready);
    input.block = std::move(grown);
    input.block_capacity = end;
  } else {
    std::memmove(input.block.get(), input.block.get() + input.block_pos, ready);
  }
  input.block_pos = 0;
  input.block_end = ready;
  // The end of the file, once met, is not asked for again: the last records of a file would each cost
  // a read that gives nothing.
  while (input.block_end < wanted && !std::feof(input.stream.get())) {
    const size_t got = std::fread(input.block.get() + input.block_end, 1, end - input.block_end, input.stream.get());
    if (got == 0) break;
    input.block_end += got;
  }
  return input.block_end;
}

}  // namespace

uint32_t read_stop_fingerprint(const std::string& database, HistoryInput& input) {
  if (!open_history(database, input)) {
    if (!input.stream) {
      // Only a database that isn't there is a first run; one that can't be read must not be replaced.
      if (input.open_error == ENOENT || input.open_error == ENOTDIR) return 0;
      report_unreadable_history(database, input.open_error);
    }
    if (std::ferror(input.stream.get())) report_unreadable_history(database, errno);
    raise_error(ERR_VERSION, database.c_str());
  }
  // The first record's fingerprint is looked at where it lies; the copy reads the records from there.
  // It is all a run with nothing new reads: taken from what the header's read brought, not a block.
  if (input.offset < HISTORY_HEADER_SIZE) return 0;
  const size_t ready = read_ahead(input, 4, 4);
  if (ready < 4 && std::ferror(input.stream.get())) report_unreadable_history(database, errno);
  return ready < 4 ? 0 : get_u32(input.block.get() + input.block_pos);
}

RecordRead detail::read_path_rec_reading(HistoryInput& input, PathRecBytes& record) {
  // The next blocks are read once fewer bytes than the largest record are left.
  size_t ready = input.block_end - input.block_pos;
  if (ready < MAX_PATH_REC_SIZE) ready = read_ahead(input, MAX_PATH_REC_SIZE);
  // A read error is no end of the file: taken for one, it would drop the records after it.
  if (ready < PATH_REC_FIXED_SIZE && std::ferror(input.stream.get())) {
    input.damage = "can't be read";
    return RecordRead::damaged;
  }
  if (ready == 0) return RecordRead::end;
  if (ready < PATH_REC_FIXED_SIZE) {
    input.damage = "is cut short";
    return RecordRead::damaged;
  }
  const unsigned char* bytes = input.block.get() + input.block_pos;
  const int16_t count = get_i16(bytes + 4);
  if (count < 0 || count > MAX_PATH_NODES) {
    input.damage = "has a node count outside 0 to 50";
    return RecordRead::damaged;
  }
  const size_t size = PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * static_cast<size_t>(count);
  if (ready < size) {  // fewer bytes than the largest record are left only at the end of the file
    input.damage = std::ferror(input.stream.get()) ? "can't be read" : "is cut short";
    return RecordRead::damaged;
  }
  return take_path_rec(input, count, record);
}

RecordRead read_path_rec(HistoryInput& input, _path_rec& record) {
  PathRecBytes bytes;
  const RecordRead read = read_path_rec(input, bytes);
  if (read != RecordRead::record) return read;
  record.fingerprint = bytes.fingerprint;
  record.count = bytes.count;
  record.date = bytes.date;
  decode_nodes(bytes.nodes, bytes.count, record.nodes);
  return read;
}

void decode_nodes(const unsigned char* bytes, int16_t count, _node_addr* nodes) {
  for (int i = 0; i < count; ++i, bytes += NODE_ADDR_SIZE)
    nodes[i] = _node_addr{get_i16(bytes), get_i16(bytes + 2), get_i16(bytes + 4), get_i16(bytes + 6)};
}

void report_damaged_history(const HistoryInput& input) {
  fail_on_stderr("HOPRA: History file '%s' is damaged: the record at byte %llu %s.\n",
                 input.name.c_str(), static_cast<unsigned long long>(input.offset),
                 input.damage ? input.damage : "can't be read");
}

TempHistory create_temp_history(const std::string& database) {
  const std::string prefix = directory_prefix(database) + "HOPRA";
  std::string candidate;
  TempHistory temp;
  bool found = false;
  int error = EEXIST;  // every name taken
  // HOPRA2 .. HOPRA999, then the bare prefix: the first whose name without extension is free.
  for (int number = 2; number <= 1000 && !found; ++number) {
    candidate = number < 1000 ? prefix + std::to_string(number) : prefix;
    // A directory at the temporary name can't be replaced by the file: the name is taken too.
    if (platform::presence(candidate) != platform::Presence::absent || platform::is_directory(candidate + ".TMP"))
      continue;
    // Another run, on another database of this directory, may be writing the file: it holds it locked.
    bool taken = false;
    temp.stream.reset(platform::create_locked_file(candidate + ".TMP", temp.lock, taken));
    if (!temp.stream) error = errno;
    found = !taken;
  }
  temp.name = candidate + ".TMP";
  if (!temp.stream) raise_error(ERR_OPEN, temp.name.c_str(), platform::failure_reason(error).c_str());
  temp.buffer.reset(new (std::nothrow) char[WRITE_BUFFER_SIZE]);  // without it, the library's buffer
  if (temp.buffer) std::setvbuf(temp.stream.get(), temp.buffer.get(), _IOFBF, WRITE_BUFFER_SIZE);
  return temp;
}

bool write_header(FILE* stream) {
  HistoryHeader[0] = HISTORY_VERSION;
  return std::fwrite(HistoryHeader, 1, HISTORY_HEADER_SIZE, stream) == HISTORY_HEADER_SIZE;
}

size_t encode_path_rec(const _path_rec& record, unsigned char* bytes) {
  const int16_t count = std::clamp<int16_t>(record.count, 0, MAX_PATH_NODES);
  put_u32(bytes, record.fingerprint);
  put_i16(bytes + 4, count);
  put_i32(bytes + 6, record.date);
  unsigned char* p = bytes + PATH_REC_FIXED_SIZE;
  for (int i = 0; i < count; ++i, p += NODE_ADDR_SIZE) {
    put_i16(p, record.nodes[i].zone);
    put_i16(p + 2, record.nodes[i].net);
    put_i16(p + 4, record.nodes[i].node);
    put_i16(p + 6, record.nodes[i].point);
  }
  return static_cast<size_t>(p - bytes);
}

bool write_path_rec(FILE* stream, const _path_rec& record) {
  unsigned char bytes[MAX_PATH_REC_SIZE];
  const size_t size = encode_path_rec(record, bytes);
  return std::fwrite(bytes, 1, size, stream) == size;
}

void write_header(TempHistory& temp) {
  if (!write_header(temp.stream.get()) && temp.write_error == 0) temp.write_error = errno != 0 ? errno : EIO;
}

namespace {

// Writes `size` bytes of records into the temporary file, noting the first failure's errno.
void write_record_bytes(TempHistory& temp, const unsigned char* bytes, size_t size) {
  if (size == 0) return;
  if (std::fwrite(bytes, 1, size, temp.stream.get()) != size && temp.write_error == 0)
    temp.write_error = errno != 0 ? errno : EIO;
  temp.writeback.wrote(temp.stream.get(), size);
}

}  // namespace

void write_path_rec(TempHistory& temp, const _path_rec& record) {
  unsigned char bytes[MAX_PATH_REC_SIZE];
  write_record_bytes(temp, bytes, encode_path_rec(record, bytes));
}

bool copy_kept_records(HistoryInput& input, TempHistory& temp, int64_t cutoff, unsigned long& removed) {
  for (;;) {
    // The records that lie whole in the block, checked as read_path_rec checks them; a run of kept
    // ones is written before a left-out one, and before the block is read anew.
    size_t run = input.block_pos;
    while (input.block_end - input.block_pos >= MAX_PATH_REC_SIZE) {
      const unsigned char* bytes = input.block.get() + input.block_pos;
      const int16_t count = get_i16(bytes + 4);
      if (count < 0 || count > MAX_PATH_NODES) break;
      const size_t size = PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * static_cast<size_t>(count);
      if (get_i32(bytes + 6) < cutoff) {
        write_record_bytes(temp, input.block.get() + run, input.block_pos - run);
        ++removed;
        run = input.block_pos + size;
      }
      input.block_pos += size;
      input.offset += size;
    }
    write_record_bytes(temp, input.block.get() + run, input.block_pos - run);
    // A record that may not lie whole in the block, or a damaged one: the reading path tells.
    PathRecBytes record;
    switch (detail::read_path_rec_reading(input, record)) {
      case RecordRead::end:
        return true;
      case RecordRead::damaged:
        return false;
      case RecordRead::record:
        if (record.date < cutoff)
          ++removed;
        else
          write_record_bytes(temp, record.nodes - PATH_REC_FIXED_SIZE,
                             PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * static_cast<size_t>(record.count));
        break;
    }
  }
}

std::vector<uint32_t> recorded_fingerprints(HistoryInput& input) {
  const uint64_t first = input.offset;
  std::vector<uint32_t> fingerprints;
  try {
    read_records<PathRecBytes>(input, [&fingerprints](const PathRecBytes& record) {
      fingerprints.push_back(record.fingerprint);
    });
  } catch (const std::bad_alloc&) {
    raise_error(ERR_MSG_MEMORY);
  }
  std::sort(fingerprints.begin(), fingerprints.end());
  // Back to the first record, with nothing read ahead.
  std::clearerr(input.stream.get());
  if (std::fseek(input.stream.get(), static_cast<long>(first), SEEK_SET) != 0)
    report_unreadable_history(input.name, errno);
  input.offset = first;
  input.block_pos = input.block_end = 0;
  input.damage = nullptr;
  return fingerprints;
}

unsigned long drop_records(TempHistory& temp, const std::vector<uint32_t>& fingerprints) {
  FILE* stream = temp.stream.get();
  unsigned long dropped = 0;
  const auto failed = [&temp, &dropped] {
    if (temp.write_error == 0) temp.write_error = errno != 0 ? errno : EIO;
    return dropped;
  };
  if (temp.write_error != 0) return 0;
  const std::unique_ptr<unsigned char[]> block = std::make_unique_for_overwrite<unsigned char[]>(READ_BLOCK_SIZE);
  // The records are read a block at a time and the kept ones written back over the file's own bytes,
  // never ahead of what has been read.
  uint64_t read_at = HISTORY_HEADER_SIZE;
  uint64_t write_at = HISTORY_HEADER_SIZE;
  size_t held = 0;  // bytes at the start of the block not yet taken: the start of a record
  for (;;) {
    if (std::fseek(stream, static_cast<long>(read_at), SEEK_SET) != 0) return failed();
    const size_t got = std::fread(block.get() + held, 1, READ_BLOCK_SIZE - held, stream);
    if (got == 0) {
      if (std::ferror(stream)) return failed();
      break;
    }
    read_at += got;
    held += got;
    size_t taken = 0;
    size_t kept = 0;
    while (held - taken >= PATH_REC_FIXED_SIZE) {
      const unsigned char* record = block.get() + taken;
      const auto count = static_cast<size_t>(std::clamp<int16_t>(get_i16(record + 4), 0, MAX_PATH_NODES));
      const size_t size = PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * count;
      if (held - taken < size) break;
      if (std::binary_search(fingerprints.begin(), fingerprints.end(), get_u32(record))) {
        ++dropped;
      } else {
        std::memmove(block.get() + kept, record, size);
        kept += size;
      }
      taken += size;
    }
    if (kept != 0) {
      if (std::fseek(stream, static_cast<long>(write_at), SEEK_SET) != 0 ||
          std::fwrite(block.get(), 1, kept, stream) != kept)
        return failed();
      write_at += kept;
    }
    std::memmove(block.get(), block.get() + taken, held - taken);
    held -= taken;
  }
  if (!platform::truncate_file(stream, write_at)) return failed();
  return dropped;
}

void replace_history(TempHistory& temp, FILE* previous, const std::string& database) {
  // The new file takes the old one's permissions before it takes its name.
  if (previous) platform::keep_mode_and_group(temp.stream.get(), previous);
  // The new history must be complete on the disk before it takes the database's name: a write that
  // failed (a full disk) leaves the old database as it was. The reason given is that of the first
  // call that failed.
  int error = temp.write_error;
  if (error == 0 && !platform::sync_file(temp.stream.get())) error = errno;
  if (error == 0 && std::ferror(temp.stream.get())) error = EIO;
  if (platform::close_file(temp.stream) != 0 && error == 0) error = errno;
  if (error != 0) {
    platform::remove_file(temp.name);
    fail_on_stderr("HOPRA: Unable to write the temporary data file '%s' (%s); '%s' is unchanged.\n",
                   temp.name.c_str(), std::strerror(error), database.c_str());
  }
  // Only the file this run wrote takes the database's name: not one another program put at the name
  // after removing this run's file.
  if (!temp.lock.is_at_its_name())
    raise_error(ERR_RENAME, database.c_str(), "The temporary file was removed or replaced by another program");
  if (!platform::rename_file(temp.name, database)) {
    const std::string reason = platform::failure_reason(errno);
    raise_error(platform::exists(database) ? ERR_DELETE : ERR_RENAME, database.c_str(), reason.c_str());
  }
}

// Ends the run before the area is read, not after reading every message only to find that the
// temporary file can't be made either.
platform::FileLock refuse_a_directory_that_takes_no_file(platform::FileLock& lock, const std::string& name, int error) {
  if (error == EACCES || error == EPERM || error == EROFS) {
    raise_error(ERR_OPEN, name.c_str(), platform::failure_reason(error).c_str());
  }
  return std::move(lock);
}

}  // namespace hopra
