// Bad input, one row a case: damaged history files, Squish and JAM bases and *.MSG files, extreme texts,
// wrong arguments, places that can't be written, a full disk. Each row runs a built program in a
// scratch directory and compares its exit code, standard output and standard error byte for byte;
// then either nothing in the directory may have changed, or the history must hold the routes given.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "area_writer.h"
#include "support/echo_message.h"
#include "support/skip.h"
#include "support/test_support.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;
using area_writer::MessageToWrite;
using test::history_routes;
using test::read_file;
using test::write_file;

std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(int64_t v) { return le16(static_cast<int>(v & 0xFFFF)) + le16(static_cast<int>((v >> 16) & 0xFFFF)); }

uint32_t u32_at(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

void patch(const fs::path& file, size_t at, const std::string& bytes) {
  std::string content = read_file(file);
  content.replace(at, bytes.size(), bytes);
  write_file(file, content);
}

// ---- messages and areas ----

// Message i of an area: an echo message from 2:250/i whose ^APATH: line is "250/i 100".
MessageToWrite message(int i, const std::string& text_before_origin = "Hello all\r") {
  return test::echo_message(i, text_before_origin);
}

// The route that message(i) leaves in the history, seen from 2:250/100.
std::string route_of(int i) { return test::echo_route(i); }

// A *.MSG file of the given bytes, dated back as the area writers date theirs: a whole file, not one
// that PROCESS would leave for its next run as still being written.
void write_message_file(const fs::path& file, const std::string& bytes) {
  write_file(file, bytes);
  EXPECT_TRUE(area_writer::date_back(file.string())) << file;
}

// A *.MSG directory `dir` of the given files, 2.MSG first (hopra2 never reads 1.MSG).
void write_msg_area(const fs::path& dir, const std::vector<std::string>& files) {
  fs::create_directories(dir);
  for (size_t i = 0; i < files.size(); ++i) write_message_file(dir / (std::to_string(i + 2) + ".MSG"), files[i]);
}

std::string msg_file(int i) { return area_writer::msg_file_bytes(message(i)); }

// A Squish base `base` of messages 1 to 3; returns the frame offsets from its index.
std::vector<uint32_t> write_squish(const fs::path& base) {
  area_writer::SquishWriter writer;
  EXPECT_TRUE(writer.create(base.string(), area_writer::SquishWriter::Extension::upper));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(writer.append(message(i)));
  EXPECT_TRUE(writer.finish()) << writer.error();
  const std::string index = read_file(base.string() + ".SQI");
  std::vector<uint32_t> frames;
  for (size_t at = 0; at + 12 <= index.size(); at += 12) frames.push_back(u32_at(index, at));
  return frames;
}

// A JAM base `base` of messages 1 to 3; returns the header offsets from its index.
std::vector<uint32_t> write_jam(const fs::path& base) {
  area_writer::JamWriter writer;
  EXPECT_TRUE(writer.create(base.string()));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(writer.append(message(i)));
  EXPECT_TRUE(writer.finish()) << writer.error();
  const std::string index = read_file(base.string() + ".jdx");
  std::vector<uint32_t> headers;
  for (size_t at = 0; at + 8 <= index.size(); at += 8) headers.push_back(u32_at(index, at + 4));
  return headers;
}

// ---- history files ----

std::string history_header(char version = 1) {
  std::string header(32, '\0');
  header[0] = version;
  return header;
}

// A record of the route 2:250/7 250/100; its fingerprint matches none of the messages.
std::string history_record(uint32_t fingerprint = 0x600D) {
  return le32(fingerprint) + le16(2) + le32(1712000000) + le16(2) + le16(250) + le16(7) + le16(0) + le16(0) +
         le16(250) + le16(100) + le16(0);
}

// A file of more than a megabyte as its size and a digest of its bytes, read a block at a time.
std::string digest_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
  uint64_t size = 0;
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) hash = (hash ^ static_cast<unsigned char>(block[i])) * 0x100000001B3u;
    size += got;
  }
  return "<" + std::to_string(size) + " bytes, digest " + std::to_string(hash) + ">";
}

// Every file and directory under `root` with its bytes ("<dir>" for a directory, "<link to X>" for a
// symbolic link, which is not followed, "<fifo>" for a FIFO and "<other>" for what is neither a
// directory nor a regular file, which are never opened; a large file by its digest).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status))
      entries[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    else if (fs::is_directory(status))
      entries[name] = "<dir>";
    else if (fs::is_fifo(status))
      entries[name] = "<fifo>";
    else if (!fs::is_regular_file(status))
      entries[name] = "<other>";
    else
      entries[name] = entry.file_size() > (1 << 20) ? digest_of(entry.path()) : read_file(entry.path());
  }
  return entries;
}

// ---- places that can't be written ----

// Mounts a tmpfs of `size` at `dir` (made if missing); false when this host doesn't allow it.
bool mount_tmpfs(const fs::path& dir, const std::string& size) {
  fs::create_directories(dir);
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

// The scratch directory of a row and whatever was mounted in it.
class Scene {
 public:
  ~Scene() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  const fs::path& root() const { return scratch_.path(); }
  fs::path operator/(const std::string& leaf) const { return scratch_.path() / leaf; }

  // A directory of its own file system, so that it can be made read-only or full; as root that is a
  // tmpfs, otherwise a plain directory (read-only by its mode; a full disk then can't be made).
  bool own_file_system(const fs::path& dir, const std::string& size = "1m") {
    if (geteuid() != 0) {
      fs::create_directories(dir);
      return true;
    }
    if (!mount_tmpfs(dir, size)) return false;
    mounts_.push_back(dir);
    return true;
  }

  // Makes `dir`, made by own_file_system, read-only.
  bool make_read_only(const fs::path& dir) {
    if (geteuid() != 0) return chmod(dir.c_str(), 0555) == 0;
    return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

  // Fills the file system of `dir` up to its last byte; false if it never ran out of space.
  static bool fill(const fs::path& dir) {
    const int fd = open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string block(4096, 'F');
    size_t chunk = block.size();
    bool full = false;
    while (!full) {
      const ssize_t wrote = write(fd, block.data(), chunk);
      if (wrote >= 0) continue;
      if (errno != ENOSPC) break;
      if (chunk == 1) full = true;  // not one more byte fits
      chunk = 1;
    }
    close(fd);
    return full;
  }

 private:
  test::ScratchDir scratch_;
  std::vector<fs::path> mounts_;
};

// ---- the table ----

enum class Program { hoprap, hopra2 };

struct Row {
  const char* name;
  Program program;
  std::vector<std::string> args;
  // Sets the scene; false when this host can't (the row is then skipped).
  std::function<bool(Scene&)> setup;
  int exit_code;
  std::string out;
  std::string err;
  // nullopt: nothing in the scratch directory may change. Otherwise the routes the history of the
  // area "echo" (echo/PathData.Dat, or echo.PTH for the Squish base) must hold, newest first.
  std::optional<std::vector<std::string>> routes = std::nullopt;
  // Left out of the comparison: the temporary file a run began before a fatal error stays, as after
  // any of them, and the next run replaces it.
  bool temp_file_may_stay = false;
  // The program runs with its address space held to MEMORY_LIMIT_KB, far less than the input's size.
  bool limited_memory = false;
};

constexpr int MEMORY_LIMIT_KB = 32 * 1024;

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

const std::string MSG_DB = "echo\\PathData.Dat";

std::string error_report(Program program, int number, const std::string& message) {
  char heading[32];
  std::snprintf(heading, sizeof heading, "HOPRA: *** Error %03d\a ***\n", number);
  return (program == Program::hoprap ? "\n" : "") + std::string(heading) + message;
}

std::string wrong_version(Program p) { return error_report(p, 7, "History file '" + MSG_DB + "' is the wrong version\n"); }

std::string damaged(const std::string& database, size_t offset, const std::string& what) {
  return "HOPRA: History file '" + database + "' is damaged: the record at byte " + std::to_string(offset) + " " +
         what + ".\n";
}

// Messages 2 and 3 in the *.MSG directory "echo" and the given history beside them.
std::function<bool(Scene&)> msg_area_with_history(std::string history) {
  return [history](Scene& s) {
    write_msg_area(s / "echo", {msg_file(2), msg_file(3)});
    write_file(s / "echo" / "PathData.Dat", history);
    return true;
  };
}

// The Squish base "echo" (messages 1 to 3), changed by `damage` given the base and its frames.
std::function<bool(Scene&)> squish_base(std::function<void(const fs::path& base, const std::vector<uint32_t>&)> damage) {
  return [damage](Scene& s) {
    const fs::path base = s / "echo";
    const std::vector<uint32_t> frames = write_squish(base);
    damage(base, frames);
    return true;
  };
}

// The JAM base "echo" (messages 1 to 3), changed by `damage` given the base and its header offsets.
std::function<bool(Scene&)> jam_base(std::function<void(const fs::path& base, const std::vector<uint32_t>&)> damage) {
  return [damage](Scene& s) {
    const fs::path base = s / "echo";
    const std::vector<uint32_t> headers = write_jam(base);
    damage(base, headers);
    return true;
  };
}

// A *.MSG directory "echo" of the given files (2.MSG first).
std::function<bool(Scene&)> msg_area(std::vector<std::string> files) {
  return [files](Scene& s) {
    write_msg_area(s / "echo", files);
    return true;
  };
}

// Messages 2 and 3 in the *.MSG directory "echo", the history beside them (a header and a record),
// then `extra` given the directory.
std::function<bool(Scene&)> msg_area_with(std::function<void(const fs::path& dir)> extra) {
  return [extra](Scene& s) {
    msg_area_with_history(history_header() + history_record())(s);
    extra(s / "echo");
    return true;
  };
}

void make_fifo(const fs::path& path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
}

// `make` puts something in the history's place, or in its lock file's.
std::function<void(const fs::path&)> history_as(std::function<void(const fs::path&)> make) {
  return [make](const fs::path& dir) {
    fs::remove(dir / "PathData.Dat");
    make(dir / "PathData.Dat");
  };
}
std::function<void(const fs::path&)> lock_as(std::function<void(const fs::path&)> make) {
  return [make](const fs::path& dir) { make(dir / "PathData.Lck"); };
}

std::string unreadable_history(const std::string& database, const std::string& reason) {
  return "HOPRA: Unable to read the history file '" + database + "' (" + reason + "); it is unchanged.\n";
}

std::string unusable_lock(const std::string& reason) {
  return "HOPRA: Unable to lock the file 'echo\\PathData.Lck' (" + reason + "); '" + MSG_DB + "' is unchanged.\n";
}

fs::path sqd(const fs::path& base) { return base.string() + ".SQD"; }
fs::path sqi(const fs::path& base) { return base.string() + ".SQI"; }

fs::path jhr(const fs::path& base) { return base.string() + ".jhr"; }
fs::path jdt(const fs::path& base) { return base.string() + ".jdt"; }
fs::path jdx(const fs::path& base) { return base.string() + ".jdx"; }

// JAM message header fields.
constexpr size_t JAM_REVISION = 4, JAM_SUBFIELD_LEN = 8, JAM_ATTRIBUTE = 52, JAM_TEXT_LENGTH = 64;

// Squish frame header fields.
constexpr size_t FRAME_ID = 0, FRAME_LENGTH = 12, MSG_LENGTH = 16, CONTROL_LENGTH = 20;

std::string path_of(int entries) {
  std::string path = "250/1";
  for (int n = 2; n <= entries; ++n) path += " " + std::to_string(n);
  return path;
}

// The route that a ^APATH: line of path_of(entries) leaves, seen from 2:250/100, its origin 2:250/1.
std::string route_of_path(int entries) {
  std::string route = "2:250/1";
  for (int n = 2; n <= entries; ++n) route += " 250/" + std::to_string(n);
  return route + " 2:250/100";
}

std::string msg_with_path(const std::string& path) {
  MessageToWrite m = message(9);
  m.text = "Far away\r * Origin: Far (2:250/1)\r\x01PATH: " + path + "\r" + std::string(1, '\0');
  return area_writer::msg_file_bytes(m);
}

// Message i with 40 MB of text before its origin line.
std::string big_msg_file(int i) { return area_writer::msg_file_bytes(message(i, std::string(40 << 20, 'x') + "\r")); }

// Messages 2 and 3 in the *.MSG directory "echo", message 3's text 64 MB of NULs (a sparse file) before
// its origin line.
std::function<bool(Scene&)> sparse_msg_area() {
  return [](Scene& s) {
    write_msg_area(s / "echo", {msg_file(2)});
    const std::string whole = msg_file(3);
    const fs::path file = s / "echo" / "3.MSG";
    write_file(file, whole.substr(0, 190));
    fs::resize_file(file, 190 + (64 << 20));
    std::ofstream(file, std::ios::binary | std::ios::app) << whole.substr(190);
    return area_writer::date_back(file.string());
  };
}

const std::string SQUISH_UNUSABLE = "Error opening area `echo' (type 2) for read!\n";

const std::vector<std::string> PROCESS = {"PROCESS", "echo", "-q", "-a2:250/100"};
const std::vector<std::string> PROCESS_KEEPING_ALL = {"PROCESS", "echo", "-q", "-a2:250/100", "-k9999"};
const std::vector<std::string> PROCESS_SQUISH = {"PROCESS", "$echo", "-q", "-a2:250/100"};
const std::string JAM_UNUSABLE = "Error opening area `echo' (type 3) for read!\n";
const std::vector<std::string> PROCESS_JAM = {"PROCESS", "!echo", "-q", "-a2:250/100"};
const std::vector<std::string> REPORT = {"REPORT", "echo", "-q"};

std::vector<Row> rows() {
  const std::string record = history_record();
  const size_t second_record = 32 + record.size();
  std::string count51 = history_record();
  count51.replace(4, 2, le16(51));
  count51 += std::string(51 * 8 - 16, '\0');
  std::string count_negative = history_record();
  count_negative.replace(4, 2, le16(-1));

  std::string no_nul = msg_file(3);
  no_nul.pop_back();
  const std::string long_line(65536, 'x');

  return {
      // History files.
      {"history_version_0_process", Program::hoprap, PROCESS, msg_area_with_history(history_header(0) + record), 1, "",
       wrong_version(Program::hoprap)},
      {"history_version_2_process", Program::hopra2, PROCESS, msg_area_with_history(history_header(2) + record), 1, "",
       wrong_version(Program::hopra2)},
      {"history_version_0_report", Program::hopra2, REPORT, msg_area_with_history(history_header(0)), 1, "",
       wrong_version(Program::hopra2)},
      {"history_version_2_report", Program::hoprap, REPORT, msg_area_with_history(history_header(2) + record), 1, "",
       wrong_version(Program::hoprap)},
      {"history_empty_process", Program::hoprap, PROCESS, msg_area_with_history(""), 1, "",
       wrong_version(Program::hoprap)},
      {"history_empty_report", Program::hopra2, REPORT, msg_area_with_history(""), 1, "",
       wrong_version(Program::hopra2)},
      {"history_cut_inside_record_process", Program::hoprap, PROCESS,
       msg_area_with_history(history_header() + record + record.substr(0, 14)), 1, "",
       damaged(MSG_DB, second_record, "is cut short")},
      {"history_cut_inside_fixed_part_process", Program::hopra2, PROCESS,
       msg_area_with_history(history_header() + record + record.substr(0, 9)), 1, "",
       damaged(MSG_DB, second_record, "is cut short")},
      {"history_cut_inside_record_report", Program::hoprap, REPORT,
       msg_area_with_history(history_header() + record.substr(0, 20)), 1, "", damaged(MSG_DB, 32, "is cut short")},
      {"history_node_count_51_process", Program::hopra2, PROCESS,
       msg_area_with_history(history_header() + record + count51), 1, "",
       damaged(MSG_DB, second_record, "has a node count outside 0 to 50")},
      {"history_node_count_51_report", Program::hoprap, REPORT, msg_area_with_history(history_header() + count51), 1,
       "", damaged(MSG_DB, 32, "has a node count outside 0 to 50")},
      {"history_node_count_negative_report", Program::hopra2, REPORT,
       msg_area_with_history(history_header() + record + count_negative), 1, "",
       damaged(MSG_DB, second_record, "has a node count outside 0 to 50")},

      // Squish bases: a damaged base can't be opened; a damaged message is passed over.
      {"squish_base_header_length_below_256", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { patch(sqd(b), 0, le16(255)); }), 1, SQUISH_UNUSABLE, ""},
      {"squish_frame_header_size_not_28", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { patch(sqd(b), 130, le16(0)); }), 1, SQUISH_UNUSABLE, ""},
      {"squish_message_counts_disagree", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { patch(sqd(b), 8, le32(4)); }), 1, SQUISH_UNUSABLE, ""},
      {"squish_first_frame_past_end_of_file", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { patch(sqd(b), 104, le32(0x7FFFFFF0)); }), 1, SQUISH_UNUSABLE,
       ""},
      {"squish_data_shorter_than_base_header", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { fs::resize_file(sqd(b), 200); }), 1, SQUISH_UNUSABLE, ""},
      {"squish_index_missing", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { fs::remove(sqi(b)); }), 1, SQUISH_UNUSABLE, ""},
      {"squish_index_points_past_the_data", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) {
         patch(sqi(b), 12, le32(static_cast<int64_t>(fs::file_size(sqd(b))) + 64));
       }),
       0, "", "", std::vector<std::string>{route_of(3), route_of(1)}},
      {"squish_index_points_into_the_base_header", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { patch(sqi(b), 12, le32(100)); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(1)}},
      {"squish_frame_with_a_bad_id", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto& f) { patch(sqd(b), f[1] + FRAME_ID, "XXXX"); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(1)}},
      {"squish_frame_length_past_end_of_file", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto& f) { patch(sqd(b), f[2] + FRAME_LENGTH, le32(0x00FFFFFF)); }), 0,
       "", "", std::vector<std::string>{route_of(2), route_of(1)}},
      {"squish_message_length_past_its_frame", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto& f) {
         const uint32_t frame_length = u32_at(read_file(sqd(b)), f[1] + FRAME_LENGTH);
         patch(sqd(b), f[1] + MSG_LENGTH, le32(frame_length + 1));
       }),
       0, "", "", std::vector<std::string>{route_of(3), route_of(1)}},
      {"squish_control_length_past_its_message", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto& f) { patch(sqd(b), f[1] + CONTROL_LENGTH, le32(0xFFFFFF00)); }), 0,
       "", "", std::vector<std::string>{route_of(3), route_of(1)}},
      {"squish_data_cut_inside_the_last_frame", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { fs::resize_file(sqd(b), fs::file_size(sqd(b)) - 10); }), 0, "",
       "", std::vector<std::string>{route_of(2), route_of(1)}},
      {"squish_index_cut_inside_a_record", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { fs::resize_file(sqi(b), 30); }), 0, "", "",
       std::vector<std::string>{route_of(2), route_of(1)}},

      // JAM bases: a damaged base can't be opened; a damaged message is passed over; the CRCs are
      // never looked at.
      {"jam_base_header_signature_wrong", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { patch(jhr(b), 0, "JAN"); }), 1, JAM_UNUSABLE, ""},
      {"jam_base_number_0", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { patch(jhr(b), 20, le32(0)); }), 1, JAM_UNUSABLE, ""},
      {"jam_headers_shorter_than_base_header", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { fs::resize_file(jhr(b), 1000); }), 1, JAM_UNUSABLE, ""},
      {"jam_index_missing", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { fs::remove(jdx(b)); }), 1, JAM_UNUSABLE, ""},
      {"jam_texts_missing", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { fs::remove(jdt(b)); }), 1, JAM_UNUSABLE, ""},
      {"jam_index_points_past_the_headers", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) {
         patch(jdx(b), 12, le32(static_cast<int64_t>(fs::file_size(jhr(b))) + 64));
       }),
       0, "", "", std::vector<std::string>{route_of(3), route_of(1)}},
      {"jam_index_points_into_the_base_header", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { patch(jdx(b), 12, le32(100)); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(1)}},
      {"jam_index_hole", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { patch(jdx(b), 8, le32(-1) + le32(-1)); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(1)}},
      {"jam_header_with_a_bad_signature", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto& h) { patch(jhr(b), h[1], "XXXX"); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(1)}},
      {"jam_header_revision_2", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto& h) { patch(jhr(b), h[1] + JAM_REVISION, le16(2)); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(1)}},
      {"jam_message_deleted", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto& h) {
         patch(jhr(b), h[1] + JAM_ATTRIBUTE, le32(0x80000000u));
       }),
       0, "", "", std::vector<std::string>{route_of(3), route_of(1)}},
      {"jam_subfields_past_end_of_file", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto& h) { patch(jhr(b), h[2] + JAM_SUBFIELD_LEN, le32(0x00FFFFFF)); }),
       0, "", "", std::vector<std::string>{route_of(2), route_of(1)}},
      {"jam_subfield_longer_than_its_header", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto& h) { patch(jhr(b), h[1] + 76 + 4, le32(0xFFFFFF00)); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(1)}},
      {"jam_text_past_end_of_texts", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto& h) { patch(jhr(b), h[1] + JAM_TEXT_LENGTH, le32(0x7FFFFFFF)); }),
       0, "", "", std::vector<std::string>{route_of(3), route_of(1)}},
      {"jam_headers_cut_inside_the_last_header", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { fs::resize_file(jhr(b), fs::file_size(jhr(b)) - 10); }), 0, "",
       "", std::vector<std::string>{route_of(2), route_of(1)}},
      {"jam_texts_cut_inside_the_last_text", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { fs::resize_file(jdt(b), fs::file_size(jdt(b)) - 10); }), 0, "",
       "", std::vector<std::string>{route_of(2), route_of(1)}},
      {"jam_index_cut_inside_a_record", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto&) { fs::resize_file(jdx(b), 20); }), 0, "", "",
       std::vector<std::string>{route_of(2), route_of(1)}},
      {"jam_crcs_as_crashmail_writes_them", Program::hoprap, PROCESS_JAM,
       jam_base([](const fs::path& b, const auto& h) {
         for (size_t i = 0; i < h.size(); ++i) {
           patch(jdx(b), 8 * i, le32(0x000055c0));
           patch(jhr(b), h[i] + 16, le32(0xe130156b));
         }
         patch(jhr(b), 16, le32(0xf4f4f4ff));
       }),
       0, "", "", std::vector<std::string>{route_of(3), route_of(2), route_of(1)}},
      {"jam_path_left_in_the_text", Program::hoprap, PROCESS_JAM,
       [](Scene& s) {
         area_writer::JamWriter writer;
         // A writer that keeps the ^APATH: line in the text, not in a PATH2D subfield.
         area_writer::JamMessageToWrite m = area_writer::jam_message(message(1));
         std::erase_if(m.subfields, [](const area_writer::JamSubfield& f) { return f.id == 2002; });
         m.text += "\x01PATH: 250/1 100\r";
         return writer.create((s / "echo").string()) && writer.append(m) && writer.finish();
       },
       0, "", "", std::vector<std::string>{route_of(1)}},
      {"jam_files_are_directories", Program::hoprap, PROCESS_JAM,
       [](Scene& s) {
         for (const char* extension : {".jhr", ".jdt", ".jdx"}) {
           fs::create_directories((s / "echo").string() + extension);
         }
         return true;
       },
       1, JAM_UNUSABLE, ""},

      // *.MSG files: one shorter than its header, or empty, is passed over; one without a NUL is read
      // to its end.
      {"msg_shorter_than_its_header_hoprap", Program::hoprap, PROCESS,
       msg_area({msg_file(2), msg_file(3).substr(0, 189), msg_file(4)}), 0, "", "",
       std::vector<std::string>{route_of(4), route_of(2)}},
      {"msg_shorter_than_its_header_hopra2", Program::hopra2, PROCESS,
       msg_area({msg_file(2), msg_file(3).substr(0, 100), msg_file(4)}), 0, "", "",
       std::vector<std::string>{route_of(4), route_of(2)}},
      {"msg_empty_file_hopra2", Program::hopra2, PROCESS, msg_area({msg_file(2), "", msg_file(4)}), 0, "", "",
       std::vector<std::string>{route_of(4), route_of(2)}},
      {"msg_without_nul_hoprap", Program::hoprap, PROCESS, msg_area({msg_file(2), no_nul}), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(2)}},
      {"msg_without_nul_hopra2", Program::hopra2, PROCESS, msg_area({msg_file(2), no_nul}), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(2)}},
      // hopra2: a message file that can't be opened or read is passed over like a short one.
      {"msg_number_without_a_file_hopra2", Program::hopra2, PROCESS,
       [](Scene& s) {
         write_msg_area(s / "echo", {msg_file(2), msg_file(3)});
         write_message_file(s / "echo" / "21x.MSG", msg_file(4));  // read as number 21: there is no 21.MSG
         return true;
       },
       0, "", "", std::vector<std::string>{route_of(3), route_of(2)}},
      {"msg_file_is_a_pipe_hopra2", Program::hopra2, PROCESS,
       [](Scene& s) {
         write_msg_area(s / "echo", {msg_file(2), msg_file(3)});
         write_message_file(s / "echo" / "4x.MSG", msg_file(9));
         return mkfifo((s / "echo" / "4.MSG").c_str(), 0644) == 0;  // never waited on
       },
       0, "", "", std::vector<std::string>{route_of(3), route_of(2)}},
      {"msg_header_without_text_hopra2", Program::hopra2, PROCESS, msg_area({msg_file(2), msg_file(3).substr(0, 190)}),
       0, "", "", std::vector<std::string>{"2:250/100", route_of(2)}},

      // Texts: lines of 64 KB, a text longer than 64 KB, routes beyond the limit.
      {"text_line_of_64k_hoprap", Program::hoprap, PROCESS,
       msg_area({area_writer::msg_file_bytes(message(2, long_line + "\r"))}), 0, "", "",
       std::vector<std::string>{route_of(2)}},
      {"text_line_of_64k_hopra2", Program::hopra2, PROCESS,
       msg_area({area_writer::msg_file_bytes(message(2, long_line + "\r" + long_line + "\r"))}), 0, "", "",
       std::vector<std::string>{route_of(2)}},
      {"text_origin_line_of_64k", Program::hopra2, PROCESS,
       msg_area({[&] {
         MessageToWrite m = message(2);
         m.text = "x\r * Origin: " + long_line + " (2:250/2)\r\x01PATH: 250/2 100\r";
         return area_writer::msg_file_bytes(m);
       }()}),
       0, "", "", std::vector<std::string>{"250/2 250/100"}},
      {"text_path_line_of_64k", Program::hoprap, PROCESS,
       msg_area({msg_with_path("250/1" + std::string(65536, ' ') + "7 8/9" + std::string(65536, ' '))}), 0, "", "",
       std::vector<std::string>{"2:250/1 250/7 8/9 2:250/100"}},
      {"text_path_of_49_entries", Program::hopra2, PROCESS, msg_area({msg_with_path(path_of(49))}), 0, "", "",
       std::vector<std::string>{route_of_path(49)}},
      // Texts and indexes far larger than the memory the program may take are read in pieces: a text's
      // route from its end, an index a block at a time. A text whose route can't be found that way (a
      // NUL ends the search for its origin line at once) is left out.
      {"text_of_40_mb_hoprap", Program::hoprap, PROCESS, msg_area({msg_file(2), big_msg_file(3)}), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(2)}, false, true},
      {"text_of_40_mb_hopra2", Program::hopra2, PROCESS, msg_area({msg_file(2), big_msg_file(3), msg_file(4)}), 0, "",
       "", std::vector<std::string>{route_of(4), route_of(3), route_of(2)}, false, true},
      {"text_of_64_mb_of_nuls_hoprap", Program::hoprap, PROCESS, sparse_msg_area(), 0, "", "",
       std::vector<std::string>{route_of(2)}, false, true},
      {"text_of_64_mb_of_nuls_hopra2", Program::hopra2, PROCESS, sparse_msg_area(), 0, "", "",
       std::vector<std::string>{route_of(2)}, false, true},
      {"squish_index_of_48_mb", Program::hoprap, PROCESS_SQUISH,
       squish_base([](const fs::path& b, const auto&) { fs::resize_file(sqi(b), 48 << 20); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(2), route_of(1)}, false, true},

      // A route longer than a record holds leaves its message out; the run goes on.
      {"text_path_of_50_entries_hoprap", Program::hoprap, PROCESS,
       msg_area({msg_file(2), msg_with_path(path_of(50)), msg_file(4)}), 0, "", "",
       std::vector<std::string>{route_of(4), route_of(2)}},
      {"text_path_of_60_entries_hopra2", Program::hopra2, PROCESS,
       msg_area({msg_file(2), msg_with_path(path_of(30) + "\r\x01PATH: " + path_of(30))}), 0, "", "",
       std::vector<std::string>{route_of(2)}},
      {"text_path_beyond_the_limit_after_new_messages", Program::hoprap, PROCESS_KEEPING_ALL,
       [](Scene& s) {
         write_msg_area(s / "echo", {msg_with_path(path_of(50)), msg_file(3)});
         write_file(s / "echo" / "PathData.Dat", history_header() + history_record());
         return true;
       },
       0, "", "", std::vector<std::string>{route_of(3), "2:250/7 250/100"}},
      {"text_path_beyond_the_limit_in_the_newest_message", Program::hopra2, PROCESS_KEEPING_ALL,
       [](Scene& s) {
         write_msg_area(s / "echo", {msg_file(2), msg_with_path(path_of(50))});
         write_file(s / "echo" / "PathData.Dat", history_header() + history_record(0x600D));
         return true;
       },
       0, "", "", std::vector<std::string>{route_of(2), "2:250/7 250/100"}},

      // Arguments and places that can't be written.
      {"area_names_a_file_process_hoprap", Program::hoprap, PROCESS,
       [](Scene& s) {
         write_file(s / "echo", msg_file(2));
         return true;
       },
       1, "Error opening area `echo\\' (type 1) for read!\n", ""},
      {"area_names_a_file_process_hopra2", Program::hopra2, PROCESS,
       [](Scene& s) {
         write_file(s / "echo", msg_file(2));
         return true;
       },
       1, "", error_report(Program::hopra2, 4, "Unable to open the file 'echo\\'\nNot a directory\n")},
      {"area_missing_process_hopra2", Program::hopra2, {"BOTH", "echo", "-q"}, [](Scene&) { return true; }, 1, "",
       error_report(Program::hopra2, 4, "Unable to open the file 'echo\\'\nNo such file or directory\n")},
      {"area_names_a_file_report", Program::hoprap, REPORT,
       [](Scene& s) {
         write_file(s / "echo", history_header());
         return true;
       },
       1, "", error_report(Program::hoprap, 4, "Unable to open the file '" + MSG_DB + "'\nNot a directory\n")},
      {"squish_files_are_directories", Program::hoprap, PROCESS_SQUISH,
       [](Scene& s) {
         fs::create_directories(s / "echo.SQD");
         fs::create_directories(s / "echo.SQI");
         return true;
       },
       1, SQUISH_UNUSABLE, ""},
      {"report_in_a_missing_directory_hoprap", Program::hoprap, {"REPORT", "echo", "-q", "-pno/such/report.txt"},
       msg_area_with_history(history_header() + record), 1, "",
       error_report(Program::hoprap, 4, "Unable to open the file 'no/such/report.txt'\nNo such file or directory\n")},
      {"report_in_a_missing_directory_hopra2", Program::hopra2, {"REPORT", "echo", "-q", "-pno\\such\\report.txt"},
       msg_area_with_history(history_header() + record), 1, "",
       error_report(Program::hopra2, 4, "Unable to open the file 'no\\such\\report.txt'\nNo such file or directory\n")},
      {"report_in_a_read_only_directory", Program::hoprap, {"REPORT", "echo", "-q", "-pro/report.txt"},
       [](Scene& s) {
         msg_area_with_history(history_header() + history_record())(s);
         return s.own_file_system(s / "ro") && s.make_read_only(s / "ro");
       },
       1, "", error_report(Program::hoprap, 4, "Unable to open the file 'ro/report.txt'\nRead-only file system\n")},
      {"read_only_area_process_hoprap", Program::hoprap, PROCESS,
       [](Scene& s) {
         if (!s.own_file_system(s / "echo")) return false;
         msg_area_with_history(history_header() + history_record())(s);
         return s.make_read_only(s / "echo");
       },
       1, "", error_report(Program::hoprap, 4, "Unable to open the file 'echo\\PathData.Lck'\nRead-only file system\n")},
      {"read_only_area_process_hopra2", Program::hopra2, PROCESS,
       [](Scene& s) {
         if (!s.own_file_system(s / "echo")) return false;
         write_msg_area(s / "echo", {msg_file(2), msg_file(3)});
         return s.make_read_only(s / "echo");
       },
       1, "", error_report(Program::hopra2, 4, "Unable to open the file 'echo\\PathData.Lck'\nRead-only file system\n")},
      {"read_only_area_report", Program::hopra2, REPORT,
       [](Scene& s) {
         if (!s.own_file_system(s / "echo")) return false;
         msg_area_with_history(history_header() + history_record())(s);
         return s.make_read_only(s / "echo");
       },
       1, "", error_report(Program::hopra2, 4, "Unable to open the file 'echo\\Msg-Path.Pth'\nRead-only file system\n")},
      {"full_disk_while_the_history_is_written_hoprap", Program::hoprap, PROCESS,
       [](Scene& s) {
         if (geteuid() != 0 || !s.own_file_system(s / "echo", "64k")) return false;
         msg_area_with_history(history_header() + history_record())(s);
         return Scene::fill(s / "echo");
       },
       1, "",
       "HOPRA: Unable to write the temporary data file 'echo\\HOPRA2.TMP' (No space left on device); '" + MSG_DB +
           "' is unchanged.\n"},
      {"full_disk_while_the_history_is_written_hopra2", Program::hopra2, PROCESS,
       [](Scene& s) {
         if (geteuid() != 0 || !s.own_file_system(s / "echo", "64k")) return false;
         write_msg_area(s / "echo", {msg_file(2), msg_file(3)});
         return Scene::fill(s / "echo");
       },
       1, "",
       "HOPRA: Unable to write the temporary data file 'echo\\HOPRA2.TMP' (No space left on device); '" + MSG_DB +
           "' is unchanged.\n"},

      // Histories, lock files, temporary names and reports that aren't regular files. A FIFO is never
      // waited on; a history that exists but can't be read is never taken for a first run.
      {"history_is_a_directory_process_hoprap", Program::hoprap, PROCESS,
       msg_area_with(history_as([](const fs::path& p) { fs::create_directory(p); })), 1, "",
       unreadable_history(MSG_DB, "Is a directory")},
      {"history_is_a_fifo_process_hopra2", Program::hopra2, PROCESS, msg_area_with(history_as(make_fifo)), 1, "",
       unreadable_history(MSG_DB, "not a regular file")},
      {"history_is_a_device_process_hoprap", Program::hoprap, PROCESS,
       msg_area_with(history_as([](const fs::path& p) { fs::create_symlink("/dev/zero", p); })), 1, "",
       unreadable_history(MSG_DB, "not a regular file")},
      {"history_is_a_fifo_process_squish", Program::hoprap, PROCESS_SQUISH,
       [](Scene& s) {
         write_squish(s / "echo");
         make_fifo(s / "echo.PTH");
         return true;
       },
       1, "", unreadable_history("echo.PTH", "not a regular file")},
      {"history_is_a_fifo_report", Program::hopra2, REPORT, msg_area_with(history_as(make_fifo)), 1, "",
       error_report(Program::hopra2, 4, "Unable to open the file '" + MSG_DB + "'\nnot a regular file\n")},
      {"lock_file_is_a_directory", Program::hoprap, PROCESS,
       msg_area_with(lock_as([](const fs::path& p) { fs::create_directory(p); })), 1, "",
       unusable_lock("Is a directory")},
      {"lock_file_is_a_fifo", Program::hopra2, PROCESS, msg_area_with(lock_as(make_fifo)), 1, "",
       unusable_lock("not a regular file")},
      {"lock_file_is_a_link", Program::hoprap, PROCESS,
       msg_area_with(lock_as([](const fs::path& p) { fs::create_symlink("../elsewhere", p); })), 1, "",
       unusable_lock("not a regular file")},
      {"temporary_name_is_a_directory_hoprap", Program::hoprap, PROCESS,
       msg_area_with([](const fs::path& dir) { fs::create_directories(dir / "HOPRA2.TMP" / "inside"); }), 0, "", "",
       std::vector<std::string>{route_of(3), route_of(2)}},
      {"temporary_name_is_a_directory_hopra2", Program::hopra2, PROCESS,
       msg_area_with([](const fs::path& dir) {
         fs::create_directory(dir / "hopra2.tmp");
         fs::create_directory(dir / "HOPRA3.TMP");
       }),
       0, "", "", std::vector<std::string>{route_of(3), route_of(2)}},
      {"report_name_is_a_directory", Program::hoprap, REPORT,
       [](Scene& s) {
         msg_area_with_history(history_header() + history_record())(s);
         fs::create_directories(s / "echo" / "Msg-Path.Pth" / "inside");
         return true;
       },
       1, "", error_report(Program::hoprap, 4, "Unable to open the file 'echo\\Msg-Path.Pth'\nIs a directory\n")},
      {"report_to_a_fifo_nobody_reads", Program::hopra2, {"REPORT", "echo", "-q", "-pfifo"},
       [](Scene& s) {
         msg_area_with_history(history_header() + history_record())(s);
         make_fifo(s / "fifo");
         return true;
       },
       1, "", error_report(Program::hopra2, 4, "Unable to open the file 'fifo'\nNo such device or address\n")},
      {"full_disk_while_the_report_is_written", Program::hoprap, REPORT,
       [](Scene& s) {
         if (geteuid() != 0 || !s.own_file_system(s / "echo", "64k")) return false;
         msg_area_with_history(history_header() + history_record())(s);
         write_file(s / "echo" / "Msg-Path.Pth", "the previous report, whole\n");
         return Scene::fill(s / "echo");
       },
       1, "", "HOPRA: Unable to write the report file 'echo\\Msg-Path.Pth' (No space left on device).\n"},
  };
}

class BadInput : public ::testing::TestWithParam<Row> {};

TEST_P(BadInput, ClearOutcome) {
  const Row& row = GetParam();
  Scene scene;
  if (!row.setup(scene)) HOPRA_SKIP() << "this host can't set the scene (mounting needs root)";
  auto before = snapshot(scene.root());
  const std::string program = row.program == Program::hoprap ? test::hoprap_path() : test::hopra2_path();

  std::vector<std::string> args = row.args;
  std::string to_run = program;
  if (row.limited_memory) {
    // Through the shell's ulimit. A program built with a sanitizer can't start in so little: it then
    // runs without the limit, and only the outcome is checked.
    const std::string limit = "ulimit -v " + std::to_string(MEMORY_LIMIT_KB) + " && exec \"$0\" \"$@\"";
    if (test::run_program("/bin/sh", {"-c", limit, program, "-?"}, scene.root()).exit_code == 0) {
      args.insert(args.begin(), {"-c", limit, program});
      to_run = "/bin/sh";
    }
  }
  const test::RunResult run = test::run_program(to_run, args, scene.root());
  EXPECT_EQ(run.exit_code, row.exit_code);
  EXPECT_EQ(run.out, row.out);
  EXPECT_EQ(run.err, row.err);

  auto after = snapshot(scene.root());
  if (row.routes) {
    const bool base = row.args[1][0] == '$' || row.args[1][0] == '!';
    const fs::path database = base ? scene / "echo.PTH" : scene / "echo" / "PathData.Dat";
    EXPECT_EQ(history_routes(database), row.routes);
    after.erase(fs::relative(database, scene.root()).string());
    before.erase(fs::relative(database, scene.root()).string());  // the history a row starts from
  }
  if (row.temp_file_may_stay) after.erase((fs::path("echo") / "HOPRA2.TMP").string());
  // A PROCESS run makes the history's lock file where it is missing and leaves it, empty.
  if (row.args[0] == "PROCESS") {
    const bool base = row.args[1][0] == '$' || row.args[1][0] == '!';
    const std::string lock = base ? "echo.Lck" : (fs::path("echo") / "PathData.Lck").string();
    if (!before.count(lock) && after.count(lock) && after[lock].empty()) after.erase(lock);
  }
  EXPECT_EQ(after, before) << "the run changed more than the history";
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace hopra
