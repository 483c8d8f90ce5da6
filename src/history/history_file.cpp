// The history database file: names, header, records, the temporary file and its replacement.
#include "history/history_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "driver/console.h"
#include "driver/errors.h"
#include "driver/settings.h"
#include "message/msg_dir_scan.h"
#include "platform/host_fs.h"
#include "platform/little_endian.h"

namespace hopra {

unsigned char HistoryHeader[HISTORY_HEADER_SIZE];

namespace {

constexpr size_t MAX_RECORD_SIZE = PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * MAX_PATH_NODES;
// The temporary file is written through a buffer of this size. (setvbuf without a buffer of the
// caller's own keeps the C library's size, 4 KB.)
constexpr size_t WRITE_BUFFER_SIZE = 1 << 16;
// History files are read in blocks of this size; stdio reads a request this large straight into the
// block, without a copy through its own buffer.
constexpr size_t READ_BLOCK_SIZE = 1 << 16;
static_assert(READ_BLOCK_SIZE >= MAX_RECORD_SIZE);

// The directory part of a name as the system writes it: up to its last separator, or its drive.
std::string directory_prefix(const std::string& name) {
  const size_t last = name.find_last_of("\\/");
  if (last != std::string::npos) return name.substr(0, last + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return {};
}

}  // namespace

HistoryNames history_names(const char* area_argument) {
  HistoryNames names;
  const char mark = area_argument[0];
  if (!is_hopra2() && (mark == '$' || mark == '!')) {
    names.area_type = mark == '$' ? 2 : 3;
    names.area_name = area_argument + 1;
    names.database = names.area_name + ".PTH";
  } else {
    names.area_type = 1;
    names.area_name = msg_directory_name(area_argument);
    names.database = names.area_name + "PathData.Dat";
  }
  return names;
}

uint32_t read_stop_fingerprint(const std::string& database) {
  FILE* stream = platform::open_file(database, "rb");
  if (!stream) return 0;
  const size_t got = std::fread(HistoryHeader, 1, HISTORY_HEADER_SIZE, stream);
  if (got == 0 || HistoryHeader[0] != HISTORY_VERSION) raise_error(ERR_VERSION, database.c_str());
  unsigned char bytes[4];
  uint32_t fingerprint = 0;
  if (got == HISTORY_HEADER_SIZE && std::fread(bytes, 1, 4, stream) == 4) fingerprint = get_u32(bytes);
  std::fclose(stream);
  return fingerprint;
}

bool open_history(const std::string& database, HistoryInput& input) {
  input = HistoryInput{};
  input.name = database;
  input.stream = platform::open_file(database, "rb");
  if (!input.stream) return false;
  const size_t got = std::fread(HistoryHeader, 1, HISTORY_HEADER_SIZE, input.stream);
  input.offset = got;
  return got > 0 && HistoryHeader[0] == HISTORY_VERSION;
}

namespace {

// Makes `wanted` bytes (at most a block) ready at block_pos, reading the next blocks of the file as
// needed; returns how many are ready, fewer only at the end of the file.
size_t read_ahead(HistoryInput& input, size_t wanted) {
  size_t ready = input.block_end - input.block_pos;
  if (ready >= wanted) return ready;
  if (input.block.empty()) input.block.resize(READ_BLOCK_SIZE);
  std::memmove(input.block.data(), input.block.data() + input.block_pos, ready);
  input.block_pos = 0;
  input.block_end = ready;
  while (input.block_end < wanted) {
    const size_t got = std::fread(input.block.data() + input.block_end, 1, input.block.size() - input.block_end,
                                  input.stream);
    if (got == 0) break;
    input.block_end += got;
  }
  return input.block_end;
}

}  // namespace

RecordRead read_path_rec(HistoryInput& input, _path_rec& record) {
  // A read error is no end of the file: taken for one, it would drop the records after it.
  const size_t ready = read_ahead(input, PATH_REC_FIXED_SIZE);
  if (ready < PATH_REC_FIXED_SIZE && std::ferror(input.stream)) {
    input.damage = "can't be read";
    return RecordRead::damaged;
  }
  if (ready == 0) return RecordRead::end;
  if (ready < PATH_REC_FIXED_SIZE) {
    input.damage = "is cut short";
    return RecordRead::damaged;
  }
  const unsigned char* bytes = input.block.data() + input.block_pos;
  const int16_t count = get_i16(bytes + 4);
  if (count < 0 || count > MAX_PATH_NODES) {
    input.damage = "has a node count outside 0 to 50";
    return RecordRead::damaged;
  }
  const size_t size = PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * static_cast<size_t>(count);
  if (read_ahead(input, size) < size) {
    input.damage = std::ferror(input.stream) ? "can't be read" : "is cut short";
    return RecordRead::damaged;
  }
  bytes = input.block.data() + input.block_pos;
  record.fingerprint = get_u32(bytes);
  record.count = count;
  record.date = get_i32(bytes + 6);
  const unsigned char* p = bytes + PATH_REC_FIXED_SIZE;
  for (int i = 0; i < count; ++i, p += NODE_ADDR_SIZE)
    record.nodes[i] = _node_addr{get_i16(p), get_i16(p + 2), get_i16(p + 4), get_i16(p + 6)};
  input.block_pos += size;
  input.offset += size;
  return RecordRead::record;
}

void report_damaged_history(const HistoryInput& input) {
  fail_on_stderr("HOPRA: History file '%s' is damaged: the record at byte %llu %s.\n",
                 input.name.c_str(), static_cast<unsigned long long>(input.offset),
                 input.damage ? input.damage : "can't be read");
}

TempHistory create_temp_history(const std::string& database) {
  const std::string prefix = directory_prefix(database) + "HOPRA";
  std::string candidate;
  bool found = false;
  // HOPRA2 .. HOPRA999, then the bare prefix: the first whose name without extension is free.
  for (int number = 2; number <= 1000 && !found; ++number) {
    candidate = number < 1000 ? prefix + std::to_string(number) : prefix;
    found = platform::presence(candidate) == platform::Presence::absent;
  }
  TempHistory temp;
  temp.name = candidate + ".TMP";
  if (!found) raise_error(ERR_OPEN, temp.name.c_str());
  temp.stream = platform::create_new_file(temp.name);
  if (!temp.stream) raise_error(ERR_OPEN, temp.name.c_str());
  temp.buffer.reset(new (std::nothrow) char[WRITE_BUFFER_SIZE]);  // without it, the library's buffer
  if (temp.buffer) std::setvbuf(temp.stream, temp.buffer.get(), _IOFBF, WRITE_BUFFER_SIZE);
  return temp;
}

void write_header(FILE* stream) {
  HistoryHeader[0] = HISTORY_VERSION;
  std::fwrite(HistoryHeader, 1, HISTORY_HEADER_SIZE, stream);
}

void write_path_rec(FILE* stream, const _path_rec& record) {
  unsigned char bytes[MAX_RECORD_SIZE];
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
  std::fwrite(bytes, 1, static_cast<size_t>(p - bytes), stream);
}

void replace_history(TempHistory& temp, FILE* previous, const std::string& database) {
  if (previous) std::fclose(previous);
  // The new history must be complete on the disk before it takes the database's name: a write that
  // failed (a full disk) leaves the old database as it was.
  const bool written = !std::ferror(temp.stream) && platform::sync_file(temp.stream);
  const int write_errno = errno;
  const bool closed = std::fclose(temp.stream) == 0;
  temp.stream = nullptr;
  if (!written || !closed) {
    platform::remove_file(temp.name);
    fail_on_stderr("HOPRA: Unable to write the temporary data file '%s' (%s); '%s' is unchanged.\n",
                   temp.name.c_str(), std::strerror(written ? errno : write_errno), database.c_str());
  }
  if (!platform::rename_file(temp.name, database)) {
    raise_error(platform::exists(database) ? ERR_DELETE : ERR_RENAME, database.c_str());
  }
}

}  // namespace hopra
