// Writers of *.MSG files, Squish bases and JAM bases, field by field.
#include "area_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "msgapi/jam_area.h"
#include "msgapi/msg_area.h"
#include "msgapi/msg_header.h"
#include "msgapi/squish_area.h"
#include "platform/little_endian.h"
#include "platform/system_call.h"

namespace hopra::area_writer {

namespace {

namespace hf = msgapi::header_field;

// Copies at most `width` bytes of `text` into a field that has been zeroed.
void put_text(unsigned char* field, size_t width, std::string_view text) {
  // Nothing marks the end of the text here: a shorter text is ended by the zeros already in the
  // field, and a longer one is cut at `width`. Without zeroing first, old bytes would show after a
  // short text.
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

void put_stamp(unsigned char* p, PackedStamp stamp) {
  put_u16(p, stamp.date);
  put_u16(p + 2, stamp.time);
}

// Four signed 16-bit words in the order zone, net, node, point, so the field takes 8 bytes.
void put_addr(unsigned char* p, const _node_addr& addr) {
  put_i16(p, addr.zone);
  put_i16(p + 2, addr.net);
  put_i16(p + 4, addr.node);
  put_i16(p + 6, addr.point);
}

// The 238-byte header record of a Squish frame.
void squish_header_record(const MessageToWrite& msg, uint32_t umsgid, unsigned char* record) {
  // The zeroing is what put_text relies on, and it also leaves 0 in the fields of the record that
  // are not set below.
  std::memset(record, 0, msgapi::MSG_HEADER_SIZE);
  put_u32(record + hf::ATTR, msg.attributes);
  put_text(record + hf::FROM, hf::NAME_WIDTH, msg.from);
  put_text(record + hf::TO, hf::NAME_WIDTH, msg.to);
  put_text(record + hf::SUBJECT, hf::SUBJECT_WIDTH, msg.subject);
  put_addr(record + hf::ORIG, msg.orig);
  put_addr(record + hf::DEST, msg.dest);
  put_stamp(record + hf::DATE_WRITTEN, msg.date_written);
  put_stamp(record + hf::DATE_ARRIVED, msg.date_arrived);
  put_u32(record + hf::UMSGID, umsgid);
  put_text(record + hf::DATE_TEXT, hf::DATE_TEXT_WIDTH, msg.date_text);
}

bool write_all(int fd, const std::string& bytes) { return platform::write_all(fd, bytes.data(), bytes.size()) == 0; }

}  // namespace

// Each mask keeps a value out of range from spilling into its neighbour; it wraps instead, so year
// 2108 packs as 1980. For example, 1995-03-14 13:45:31 gives date 15<<9 | 3<<5 | 14 = 0x1E6E and
// time 13<<11 | 45<<5 | 15 = 0x6DAF, which reads back as 13:45:30.
PackedStamp pack_stamp(int year, int month, int day, int hour, int minute, int second) {
  PackedStamp stamp;
  stamp.date = static_cast<uint16_t>(((year - 1980) & 0x7F) << 9 | (month & 0x0F) << 5 | (day & 0x1F));
  stamp.time = static_cast<uint16_t>((hour & 0x1F) << 11 | (minute & 0x3F) << 5 | ((second / 2) & 0x1F));
  return stamp;
}

std::string msg_file_bytes(const MessageToWrite& msg) {
  namespace f = msgapi::msg_file_field;
  size_t size = msgapi::MSG_FILE_HEADER_SIZE + msg.text.size();
  // The 2 is the 0x01 before each line and the CR after it.
  for (const std::string& line : msg.control) size += line.size() + 2;
  std::string bytes(msgapi::MSG_FILE_HEADER_SIZE, '\0');
  bytes.reserve(size);

  // Taken after reserve(), which may move the buffer. The pointer is used for the fixed header
  // only, before the appends below start.
  auto* header = reinterpret_cast<unsigned char*>(bytes.data());
  put_text(header + f::FROM, hf::NAME_WIDTH, msg.from);
  put_text(header + f::TO, hf::NAME_WIDTH, msg.to);
  put_text(header + f::SUBJECT, hf::SUBJECT_WIDTH, msg.subject);
  put_text(header + f::DATE_TEXT, hf::DATE_TEXT_WIDTH, msg.date_text);
  put_i16(header + f::DEST_NODE, msg.dest.node);
  put_i16(header + f::ORIG_NODE, msg.orig.node);
  put_i16(header + f::ORIG_NET, msg.orig.net);
  put_i16(header + f::DEST_NET, msg.dest.net);
  put_stamp(header + f::DATE_WRITTEN, msg.date_written);
  put_stamp(header + f::DATE_ARRIVED, msg.date_arrived);
  put_u16(header + f::ATTR, static_cast<uint16_t>(msg.attributes));

  for (const std::string& line : msg.control) {
    bytes += '\x01';
    bytes += line;
    bytes += '\r';
  }
  bytes += msg.text;
  return bytes;
}

namespace {

// The access and modification times date_back gives a file.
void dated_back(timespec (&times)[2]) {
  // Both times get the same value, with the nanoseconds of the clock kept and only whole seconds
  // taken off.
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  times[0] = {now.tv_sec - WRITTEN_AGE_SECONDS, now.tv_nsec};
  times[1] = times[0];
}

}  // namespace

bool date_back(const std::string& path) {
  timespec times[2];
  dated_back(times);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Creates or truncates the file, writes all its bytes in one call and then sets its times through
// the same descriptor. It returns true only if the close succeeds as well.
bool write_msg_file_at(const std::string& path, const MessageToWrite& msg) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  timespec times[2];
  dated_back(times);
  // The times are set after the write, since writing would bring the modification time back to
  // now. If the write fails, the times are not touched.
  const bool written = write_all(fd, msg_file_bytes(msg)) && ::futimens(fd, times) == 0;
  // close() may change errno, so the value from a failed write or futimens is kept and put back.
  // When only close() fails, its own errno stands.
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) errno = saved;
  return written && closed;
}

bool write_msg_file(const std::string& dir, uint32_t number, const MessageToWrite& msg) {
  std::string path = dir;
  // An empty `dir` gives a name relative to the current directory, and a slash already at the end
  // isn't doubled: "/a" and "/a/" with number 7 both give "/a/7.MSG". The number is not padded.
  if (!path.empty() && path.back() != '/') path += '/';
  path += std::to_string(number);
  path += ".MSG";
  return write_msg_file_at(path, msg);
}

// Each byte shifts the hash left by 4 bits and is added, with A-Z taken as a-z and the hash
// stopping at a NUL. "Al" gives 0x61, then 0x610 + 0x6C = 0x67C. The unsigned cast keeps bytes
// from 0x80 up from being added as negative numbers, and the ASCII-only folding makes the result
// independent of the locale.
uint32_t squish_hash(std::string_view to) {
  uint32_t h = 0;
  for (const char c : to) {
    if (c == '\0') break;
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
    h = (h << 4) + byte;
    // Once the top four bits fill, they are folded into bits 4 to 7 before the next shift pushes
    // them out. They are joined with OR, not XOR, and stay set in h for this round; changing
    // either operator would give other hashes than those stored in indexes.
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h |= g >> 24;
      h |= g;
    }
  }
  // Bit 31 is cleared because the index field uses it as the read bit.
  return h & 0x7FFFFFFFu;
}

std::string squish_control_bytes(const std::vector<std::string>& control) {
  std::string bytes;
  for (const std::string& line : control) {
    bytes += '\x01';
    bytes += line;
  }
  return bytes;
}

// Closes what create() opened when finish() was not reached; finish() sets both pointers to null,
// so no file is closed twice. The frame still in pending_ is not written.
SquishWriter::~SquishWriter() {
  if (data_ != nullptr) std::fclose(data_);
  if (index_ != nullptr) std::fclose(index_);
}

// Keeps errno over the building of the message, which may change it, so that the caller sees the
// cause in both error() and errno. It returns false so that a caller can write `return fail(...)`.
bool SquishWriter::fail(const std::string& what, const std::string& file) {
  const int saved = errno;
  error_ = what + " '" + file + "': " + std::strerror(saved);
  errno = saved;
  return false;
}

bool SquishWriter::create(const std::string& base, Extension extension) {
  const bool upper = extension == Extension::upper;
  data_name_ = base + (upper ? ".SQD" : ".sqd");
  index_name_ = base + (upper ? ".SQI" : ".sqi");
  // If a later step fails, the files already open stay in the members and the destructor closes
  // them.
  data_ = std::fopen(data_name_.c_str(), "wb");
  if (data_ == nullptr) return fail("can't create", data_name_);
  index_ = std::fopen(index_name_.c_str(), "wb");
  if (index_ == nullptr) return fail("can't create", index_name_);
  // setvbuf must come before any other operation on the stream, so it stands before the
  // placeholder is written.
  std::setvbuf(data_, nullptr, _IOFBF, 1 << 20);
  std::setvbuf(index_, nullptr, _IOFBF, 1 << 16);

  // Room for the base header, written by finish() once the chain is known.
  const std::string placeholder(msgapi::SQUISH_BASE_HEADER_SIZE, '\0');
  if (std::fwrite(placeholder.data(), 1, placeholder.size(), data_) != placeholder.size()) {
    return fail("can't write", data_name_);
  }
  // The first frame goes right after the base header. No frame can therefore lie at offset 0,
  // which lets 0 stand for "no frame" in the chain links and in first_frame_.
  end_ = msgapi::SQUISH_BASE_HEADER_SIZE;
  return true;
}

// Patches the link to the following frame into the frame held in memory and writes it out. Holding
// one frame back lets the data file be written straight through, with no seeking back to fill in
// links. Before the first message there is nothing to write, and that counts as success.
bool SquishWriter::flush_pending(uint32_t next_frame) {
  if (pending_.empty()) return true;
  put_u32(reinterpret_cast<unsigned char*>(pending_.data()) + msgapi::squish_frame_field::NEXT,
          next_frame);
  if (std::fwrite(pending_.data(), 1, pending_.size(), data_) != pending_.size()) {
    return fail("can't write", data_name_);
  }
  pending_.clear();
  return true;
}

// Builds the new frame in pending_ and writes its index record at once; the frame itself reaches
// the data file at the next append() or at finish(). A frame is its header, the message header,
// the control information, the text and the slack, in that order.
bool SquishWriter::append(const MessageToWrite& msg, uint32_t slack) {
  namespace ff = msgapi::squish_frame_field;
  if (data_ == nullptr || index_ == nullptr) {
    errno = EBADF;
    return fail("no base open for", data_name_);
  }
  const std::string control = squish_control_bytes(msg.control);
  // The message length leaves out the slack and the frame header; the frame length adds the slack
  // only. With 10 bytes of control, 100 of text and 50 of slack they are 238 + 110 = 348 and 398.
  const uint64_t msg_length = uint64_t{msgapi::MSG_HEADER_SIZE} + control.size() + msg.text.size();
  const uint64_t frame_length = msg_length + slack;
  const uint64_t frame = end_;
  constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
  // The sums are made in 64 bits, so a base that grows too large is noticed and doesn't wrap
  // round. The test comes before anything is written or counted, so after a refusal the base is as
  // it was and finish() can still complete it.
  if (frame_length > limit || frame + msgapi::SQUISH_FRAME_HEADER_SIZE + frame_length > limit) {
    errno = EFBIG;
    return fail("base too large for 32-bit offsets:", data_name_);
  }
  // The new frame's offset is the link the previous frame was waiting for.
  if (!flush_pending(static_cast<uint32_t>(frame))) return false;

  ++count_;
  pending_.assign(msgapi::SQUISH_FRAME_HEADER_SIZE + msgapi::MSG_HEADER_SIZE, '\0');
  auto* p = reinterpret_cast<unsigned char*>(pending_.data());
  put_u32(p + ff::ID, msgapi::SQUISH_FRAME_ID);
  // Only a placeholder: flush_pending() sets the real link.
  put_u32(p + ff::NEXT, 0);
  // pending_at_ still holds the offset of the previous frame here, or 0 for the first message, so
  // it must not be moved on before this line.
  put_u32(p + ff::PREV, static_cast<uint32_t>(pending_at_));
  put_u32(p + ff::FRAME_LENGTH, static_cast<uint32_t>(frame_length));
  put_u32(p + ff::MSG_LENGTH, static_cast<uint32_t>(msg_length));
  put_u32(p + ff::CONTROL_LENGTH, static_cast<uint32_t>(control.size()));
  put_u16(p + ff::TYPE, msgapi::SQUISH_FRAME_NORMAL);
  // The count has just been raised, so ids start at 1 and the same number goes into the header
  // record and the index record.
  squish_header_record(msg, count_, p + msgapi::SQUISH_FRAME_HEADER_SIZE);
  pending_ += control;
  pending_ += msg.text;
  pending_.append(slack, '\0');

  unsigned char record[msgapi::SQUISH_INDEX_RECORD_SIZE];
  put_u32(record + msgapi::squish_index_field::FRAME, static_cast<uint32_t>(frame));
  put_u32(record + msgapi::squish_index_field::UMSGID, count_);
  put_u32(record + msgapi::squish_index_field::HASH, squish_hash(msg.to));
  if (std::fwrite(record, 1, sizeof record, index_) != sizeof record) {
    return fail("can't write", index_name_);
  }

  if (first_frame_ == 0) first_frame_ = frame;
  pending_at_ = frame;
  end_ = frame + msgapi::SQUISH_FRAME_HEADER_SIZE + frame_length;
  return true;
}

bool SquishWriter::finish() {
  namespace bf = msgapi::squish_base_field;
  if (data_ == nullptr || index_ == nullptr) {
    errno = EBADF;
    return fail("no base open for", data_name_);
  }
  // A next link of 0 ends the chain at the last frame.
  if (!flush_pending(0)) return false;

  unsigned char header[msgapi::SQUISH_BASE_HEADER_SIZE] = {};
  put_u16(header + bf::LENGTH, msgapi::SQUISH_BASE_HEADER_SIZE);
  put_u32(header + bf::NUM_MSG, count_);
  put_u32(header + bf::HIGH_MSG, count_);
  // The id that the next message added to this base would get.
  put_u32(header + bf::UID, count_ + 1);
  put_u32(header + bf::BEGIN_FRAME, static_cast<uint32_t>(first_frame_));
  // flush_pending() empties the frame's bytes but leaves pending_at_, so this is still the last
  // frame's offset. In a base with no messages the first and last frame are both 0, and the end is
  // just after the base header.
  put_u32(header + bf::LAST_FRAME, static_cast<uint32_t>(pending_at_));
  put_u32(header + bf::END_FRAME, static_cast<uint32_t>(end_));
  put_u16(header + bf::FRAME_HEADER_SIZE, msgapi::SQUISH_FRAME_HEADER_SIZE);
  // The stream was opened with "wb", not for appending, so after the seek this write replaces the
  // placeholder.
  if (std::fseek(data_, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, data_) != sizeof header) {
    return fail("can't write", data_name_);
  }

  // The members are cleared before closing, as a FILE must not be used again even when fclose
  // fails. Both files are closed whatever the first result is, and the first errno is kept aside
  // because the second fclose may overwrite it. Buffered bytes may only reach the disk here, so
  // the results matter.
  FILE* data = std::exchange(data_, nullptr);
  FILE* index = std::exchange(index_, nullptr);
  const bool data_closed = std::fclose(data) == 0;
  const int data_errno = errno;
  const bool index_closed = std::fclose(index) == 0;
  if (!data_closed) {
    errno = data_errno;
    return fail("can't write", data_name_);
  }
  if (!index_closed) return fail("can't write", index_name_);
  return true;
}

}  // namespace hopra::area_writer

namespace hopra::area_writer {

namespace {

namespace jf = msgapi::jam_header_field;
namespace js = msgapi::jam_subfield;

// Stands for "no CRC" in the id and password fields. It is also what jam_crc gives for an empty
// text.
constexpr uint32_t NO_CRC = 0xFFFFFFFF;

// Days since 1970-01-01 of a civil date (month 1 to 12), by eras of 400 years from 1 March 0000.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // The year is taken to start in March, which puts the leap day at its end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // The fraction gives the days before each month counted from March: 0 for March, 31 for April,
  // 61 for May.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 146097 is the number of days in 400 years, and 719468 the days from 1 March 0000 to
  // 1970-01-01. For that date itself the year is 1969, era 4, year of era 369, day of year 306 and
  // day of era 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// The JAM date of an FTS-0001 date text, "DD Mon YY  HH:MM:SS" or "DD Mon YY HH:MM:SS"; false when the
// text is not such a date. Years 80 to 99 are 1980 to 1999, 00 to 79 are 2000 to 2079.
bool date_of_text(std::string_view text, uint32_t& date) {
  static constexpr std::string_view MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const auto two_digits = [&](size_t at, int& value) {
    if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') {
      return false;
    }
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
  };
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // 18 is the length of the form with one blank before the time, so the fixed positions up to
  // text[10] can be read after this test.
  if (text.size() < 18 || text[2] != ' ' || text[6] != ' ' || text[9] != ' ') return false;
  // A second blank at position 10 moves the time on by one; the length that form needs is checked
  // below.
  const size_t time_at = text[10] == ' ' ? 11 : 10;
  const size_t month = MONTHS.find(text.substr(3, 3));
  // A match counts only at the start of a name: "Mar" is found at 6, giving month 6 / 3 + 1 = 3,
  // while "anF" is found at 1 and refused. Case matters.
  if (month == std::string_view::npos || month % 3 != 0) return false;
  if (!two_digits(0, day) || !two_digits(7, year) || !two_digits(time_at, hour) ||
      !two_digits(time_at + 3, minute) || !two_digits(time_at + 6, second) || text.size() < time_at + 8 ||
      text[time_at + 2] != ':' || text[time_at + 5] != ':') {
    return false;
  }
  // The day is not checked against the length of its month. The day count simply runs on, so 31
  // Feb 2001 becomes 3 March 2001.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  date = jam_date(year < 80 ? 2000 + year : 1900 + year, static_cast<int>(month / 3) + 1, day, hour, minute,
                  second);
  return true;
}

uint32_t date_of_stamp(PackedStamp stamp) {
  // A stamp of two zero words means no date and gives 0, where unpacking it would give month 0 and
  // day 0 of 1980.
  if (stamp.date == 0 && stamp.time == 0) return 0;
  return jam_date(1980 + (stamp.date >> 9), stamp.date >> 5 & 15, stamp.date & 31, stamp.time >> 11,
                  stamp.time >> 5 & 63, (stamp.time & 31) * 2);
}

// A point of 0 is left out: 1:2/3, but 1:2/3.4 for point 4.
std::string jam_address_text(const _node_addr& a) {
  std::string text = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) text += "." + std::to_string(a.point);
  return text;
}

// The subfield of one kludge line (without its 0x01).
JamSubfield kludge_subfield(std::string_view line) {
  static constexpr std::pair<std::string_view, uint16_t> NAMED[] = {
      {"MSGID:", js::MSGID}, {"REPLY:", js::REPLYID}, {"PID:", js::PID}};
  for (const auto& [name, id] : NAMED) {
    if (line.starts_with(name)) {
      // For a named kludge only the value is kept, without the blanks before it: "PID: x" gives
      // PID with "x". The match is case-sensitive, and a line that fits no name is kept whole,
      // name included.
      std::string_view data = line.substr(name.size());
      while (!data.empty() && data.front() == ' ') data.remove_prefix(1);
      return {id, std::string(data)};
    }
  }
  return {js::FTSKLUDGE, std::string(line)};
}

// Appends an id in two halves (the high one 0), the length of the data and the data itself, with
// no NUL and no padding between subfields.
void put_jam_subfield(std::string& out, const JamSubfield& f) {
  unsigned char head[msgapi::JAM_SUBFIELD_HEADER_SIZE];
  put_u16(head + msgapi::jam_subfield_field::LO_ID, f.id);
  put_u16(head + msgapi::jam_subfield_field::HI_ID, 0);
  put_u32(head + msgapi::jam_subfield_field::DATA_LENGTH, static_cast<uint32_t>(f.data.size()));
  out.append(reinterpret_cast<const char*>(head), sizeof head);
  out += f.data;
}

}  // namespace

uint32_t jam_date(int year, int month, int day, int hour, int minute, int second) {
  // The count is made in 64 bits and then cut to the 32 bits of a JAM date.
  const int64_t seconds = days_from_civil(year, month, day) * 86400 + int64_t{hour} * 3600 + minute * 60 + second;
  return static_cast<uint32_t>(seconds);
}

// Works bit by bit without a table. Unlike squish_hash it does not stop at a NUL, so the whole
// view counts.
uint32_t jam_crc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

JamMessageToWrite jam_message(const MessageToWrite& msg) {
  JamMessageToWrite jam;
  for (const msgapi::JamAttributePair& pair : msgapi::JAM_FTS_ATTRIBUTES) {
    // Bits of the message that have no pair in the table are dropped.
    if ((msg.attributes & pair.fts) != 0) jam.attributes |= pair.jam;
  }
  // date_of_text leaves the date alone when it fails, and the packed date is then used.
  if (!date_of_text(msg.date_text, jam.date_written)) jam.date_written = date_of_stamp(msg.date_written);
  jam.date_processed = date_of_stamp(msg.date_arrived);

  jam.subfields.push_back({js::SENDERNAME, msg.from});
  jam.subfields.push_back({js::RECEIVERNAME, msg.to});
  jam.subfields.push_back({js::SUBJECT, msg.subject});
  jam.subfields.push_back({js::OADDRESS, jam_address_text(msg.orig)});
  if (msg.dest.net != 0) jam.subfields.push_back({js::DADDRESS, jam_address_text(msg.dest)});
  for (const std::string& line : msg.control) jam.subfields.push_back(kludge_subfield(line));

  // The text up to its NUL, line by line: SEEN-BY and ^APATH: lines to subfields, other kludge lines
  // after the control lines, the rest stays.
  const std::string_view text = std::string_view(msg.text).substr(0, msg.text.find('\0'));
  std::vector<JamSubfield> seen_by, path;
  // Each turn takes one line and moves `at` past its CR, or to the end when the last line has
  // none, so the loop always advances. "Hi\r", then 0x01 "PID: x\r", then "Bye" leaves the text
  // "Hi\rBye" and adds a PID subfield holding "x".
  for (size_t at = 0; at < text.size();) {
    const size_t cr = text.find('\r', at);
    const size_t next = cr == std::string_view::npos ? text.size() : cr + 1;
    const std::string_view line = text.substr(at, (cr == std::string_view::npos ? text.size() : cr) - at);
    if (line.starts_with("SEEN-BY: ")) {
      seen_by.push_back({js::SEENBY2D, std::string(line.substr(9))});
    } else if (line.starts_with("\x01PATH: ")) {
      path.push_back({js::PATH2D, std::string(line.substr(7))});
    } else if (line.starts_with("\x01")) {
      jam.subfields.push_back(kludge_subfield(line.substr(1)));
    } else {
      jam.text += text.substr(at, next - at);
    }
    at = next;
  }
  // Collected apart so that they come after the kludges, SEEN-BY first, whatever their order in
  // the text.
  jam.subfields.insert(jam.subfields.end(), seen_by.begin(), seen_by.end());
  jam.subfields.insert(jam.subfields.end(), path.begin(), path.end());
  return jam;
}

JamWriter::~JamWriter() {
  for (FILE* file : {headers_, texts_, index_}) {
    if (file != nullptr) std::fclose(file);
  }
}

bool JamWriter::fail(const std::string& what, const std::string& file) {
  const int saved = errno;
  error_ = what + " '" + file + "': " + std::strerror(saved);
  errno = saved;
  return false;
}

// A length of 0 succeeds, so a message without text or subfields needs no special case.
bool JamWriter::write(FILE* file, const std::string& name, const void* bytes, size_t length) {
  if (std::fwrite(bytes, 1, length, file) != length) return fail("can't write", name);
  return true;
}

bool JamWriter::create(const std::string& base, Extension extension, uint32_t base_number, uint32_t date_created) {
  const bool upper = extension == Extension::upper;
  headers_name_ = base + (upper ? ".JHR" : ".jhr");
  texts_name_ = base + (upper ? ".JDT" : ".jdt");
  index_name_ = base + (upper ? ".JDX" : ".jdx");
  const std::string lastread_name = base + (upper ? ".JLR" : ".jlr");
  base_number_ = base_number;
  date_created_ = date_created;
  // The pairs hold pointers to the members, so each opened file is stored in the writer itself and
  // is closed by the destructor if a later step fails.
  for (auto [file, name] : {std::pair{&headers_, &headers_name_}, std::pair{&texts_, &texts_name_},
                            std::pair{&index_, &index_name_}}) {
    *file = std::fopen(name->c_str(), "wb");
    if (*file == nullptr) return fail("can't create", *name);
    std::setvbuf(*file, nullptr, _IOFBF, 1 << 16);
  }
  // Opening and closing the file is enough to leave it empty.
  FILE* lastread = std::fopen(lastread_name.c_str(), "wb");
  if (lastread == nullptr || std::fclose(lastread) != 0) return fail("can't create", lastread_name);

  // Room for the base header, written by finish() once the counts are known.
  const std::string placeholder(msgapi::JAM_BASE_HEADER_SIZE, '\0');
  if (!write(headers_, headers_name_, placeholder.data(), placeholder.size())) return false;
  headers_end_ = msgapi::JAM_BASE_HEADER_SIZE;
  texts_end_ = 0;
  return true;
}

// Writes the header with its subfields, the text and then the index record. The offsets and counts
// move on only after all of these writes have succeeded.
bool JamWriter::append(const JamMessageToWrite& msg) {
  if (headers_ == nullptr || texts_ == nullptr || index_ == nullptr) {
    errno = EBADF;
    return fail("no base open for", headers_name_);
  }
  std::string subfields;
  uint32_t msgid_crc = NO_CRC;
  uint32_t reply_crc = NO_CRC;
  std::string_view receiver;
  for (const JamSubfield& f : msg.subfields) {
    put_jam_subfield(subfields, f);
    // Only the first id counts, with NO_CRC meaning none so far. An empty id also gives that
    // value, so a later one that isn't empty is still taken. `receiver` is likewise the first name
    // that isn't empty, and a view into `msg`.
    if (f.id == js::MSGID && msgid_crc == NO_CRC) msgid_crc = jam_crc(f.data);
    if (f.id == js::REPLYID && reply_crc == NO_CRC) reply_crc = jam_crc(f.data);
    if (f.id == js::RECEIVERNAME && receiver.empty()) receiver = f.data;
  }
  constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
  const uint64_t header_at = headers_end_;
  // Both files are checked before either is written, so a refused message leaves the base
  // unchanged.
  if (header_at + msgapi::JAM_HEADER_SIZE + subfields.size() > limit ||
      texts_end_ + msg.text.size() > limit) {
    errno = EFBIG;
    return fail("base too large for 32-bit offsets:", headers_name_);
  }

  unsigned char header[msgapi::JAM_HEADER_SIZE] = {};
  std::memcpy(header + jf::SIGNATURE, msgapi::JAM_SIGNATURE, sizeof msgapi::JAM_SIGNATURE);
  put_u16(header + jf::REVISION, msgapi::JAM_REVISION);
  put_u32(header + jf::SUBFIELD_LEN, static_cast<uint32_t>(subfields.size()));
  put_u32(header + jf::MSGID_CRC, msgid_crc);
  put_u32(header + jf::REPLY_CRC, reply_crc);
  put_u32(header + jf::REPLY_TO, msg.reply_to);
  put_u32(header + jf::REPLY_1ST, msg.reply_1st);
  put_u32(header + jf::DATE_WRITTEN, msg.date_written);
  put_u32(header + jf::DATE_RECEIVED, msg.date_received);
  put_u32(header + jf::DATE_PROCESSED, msg.date_processed);
  // count_ includes holes, so the number follows the position in the index: with base number 1, a
  // message, a hole and a message get the numbers 1 and 3.
  put_u32(header + jf::MESSAGE_NUMBER, base_number_ + count_);
  put_u32(header + jf::ATTRIBUTE, msg.attributes);
  put_u32(header + jf::TEXT_OFFSET, static_cast<uint32_t>(texts_end_));
  put_u32(header + jf::TEXT_LENGTH, static_cast<uint32_t>(msg.text.size()));
  put_u32(header + jf::PASSWORD_CRC, NO_CRC);
  if (!write(headers_, headers_name_, header, sizeof header) ||
      !write(headers_, headers_name_, subfields.data(), subfields.size()) ||
      !write(texts_, texts_name_, msg.text.data(), msg.text.size())) {
    return false;
  }

  unsigned char record[msgapi::JAM_INDEX_RECORD_SIZE];
  // With no addressee this is FFFFFFFF, as in a hole; the header offset is what tells the two
  // apart.
  put_u32(record + msgapi::jam_index_field::USER_CRC, jam_crc(receiver));
  put_u32(record + msgapi::jam_index_field::HEADER_OFFSET, static_cast<uint32_t>(header_at));
  if (!write(index_, index_name_, record, sizeof record)) return false;

  headers_end_ = header_at + msgapi::JAM_HEADER_SIZE + subfields.size();
  texts_end_ += msg.text.size();
  ++count_;
  // A deleted message still has its header, text and index record, but isn't counted as active.
  if ((msg.attributes & msgapi::jam_attribute::DELETED) == 0) ++active_;
  return true;
}

bool JamWriter::append_hole() {
  if (index_ == nullptr) {
    errno = EBADF;
    return fail("no base open for", index_name_);
  }
  unsigned char record[msgapi::JAM_INDEX_RECORD_SIZE];
  put_u32(record + msgapi::jam_index_field::USER_CRC, 0xFFFFFFFF);
  put_u32(record + msgapi::jam_index_field::HEADER_OFFSET, 0xFFFFFFFF);
  if (!write(index_, index_name_, record, sizeof record)) return false;
  // The hole uses up a message number but adds nothing to active_ or to the header and text files.
  ++count_;
  return true;
}

bool JamWriter::finish() {
  namespace bf = msgapi::jam_base_field;
  if (headers_ == nullptr || texts_ == nullptr || index_ == nullptr) {
    errno = EBADF;
    return fail("no base open for", headers_name_);
  }
  unsigned char header[msgapi::JAM_BASE_HEADER_SIZE] = {};
  std::memcpy(header + bf::SIGNATURE, msgapi::JAM_SIGNATURE, sizeof msgapi::JAM_SIGNATURE);
  put_u32(header + bf::DATE_CREATED, date_created_);
  // Holes are counted here too, unlike in the number of active messages.
  put_u32(header + bf::MOD_COUNTER, count_);
  put_u32(header + bf::ACTIVE_MSGS, active_);
  put_u32(header + bf::PASSWORD_CRC, NO_CRC);
  put_u32(header + bf::BASE_MSG_NUM, base_number_);
  if (std::fseek(headers_, 0, SEEK_SET) != 0 || !write(headers_, headers_name_, header, sizeof header)) {
    return false;
  }
  for (auto [file, name] : {std::pair{&headers_, &headers_name_}, std::pair{&texts_, &texts_name_},
                            std::pair{&index_, &index_name_}}) {
    // The member is cleared before its file is closed, so after a failure the destructor closes
    // only the files not yet reached.
    if (std::fclose(std::exchange(*file, nullptr)) != 0) return fail("can't write", *name);
  }
  return true;
}

}  // namespace hopra::area_writer
