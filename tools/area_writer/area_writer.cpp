// Writers of *.MSG files and Squish bases, field by field.
#include "area_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "msgapi/msg_area.h"
#include "msgapi/msg_header.h"
#include "msgapi/squish_area.h"
#include "platform/little_endian.h"

namespace hopra::area_writer {

namespace {

namespace hf = msgapi::header_field;

// Copies at most `width` bytes of `text` into a field that has been zeroed.
void put_text(unsigned char* field, size_t width, std::string_view text) {
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

void put_stamp(unsigned char* p, PackedStamp stamp) {
  put_u16(p, stamp.date);
  put_u16(p + 2, stamp.time);
}

void put_addr(unsigned char* p, const _node_addr& addr) {
  put_i16(p, addr.zone);
  put_i16(p + 2, addr.net);
  put_i16(p + 4, addr.node);
  put_i16(p + 6, addr.point);
}

// The 238-byte header record of a Squish frame.
void squish_header_record(const MessageToWrite& msg, uint32_t umsgid, unsigned char* record) {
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

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

PackedStamp pack_stamp(int year, int month, int day, int hour, int minute, int second) {
  PackedStamp stamp;
  stamp.date = static_cast<uint16_t>(((year - 1980) & 0x7F) << 9 | (month & 0x0F) << 5 | (day & 0x1F));
  stamp.time = static_cast<uint16_t>((hour & 0x1F) << 11 | (minute & 0x3F) << 5 | ((second / 2) & 0x1F));
  return stamp;
}

std::string msg_file_bytes(const MessageToWrite& msg) {
  namespace f = msgapi::msg_file_field;
  size_t size = msgapi::MSG_FILE_HEADER_SIZE + msg.text.size();
  for (const std::string& line : msg.control) size += line.size() + 2;
  std::string bytes(msgapi::MSG_FILE_HEADER_SIZE, '\0');
  bytes.reserve(size);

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

bool write_msg_file_at(const std::string& path, const MessageToWrite& msg) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write_all(fd, msg_file_bytes(msg));
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) errno = saved;
  return written && closed;
}

bool write_msg_file(const std::string& dir, uint32_t number, const MessageToWrite& msg) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += std::to_string(number);
  path += ".MSG";
  return write_msg_file_at(path, msg);
}

uint32_t squish_hash(std::string_view to) {
  uint32_t h = 0;
  for (const char c : to) {
    if (c == '\0') break;
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + ('a' - 'A'));
    h = (h << 4) + byte;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h |= g >> 24;
      h |= g;
    }
  }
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

SquishWriter::~SquishWriter() {
  if (data_ != nullptr) std::fclose(data_);
  if (index_ != nullptr) std::fclose(index_);
}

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
  data_ = std::fopen(data_name_.c_str(), "wb");
  if (data_ == nullptr) return fail("can't create", data_name_);
  index_ = std::fopen(index_name_.c_str(), "wb");
  if (index_ == nullptr) return fail("can't create", index_name_);
  std::setvbuf(data_, nullptr, _IOFBF, 1 << 20);
  std::setvbuf(index_, nullptr, _IOFBF, 1 << 16);

  // Room for the base header, written by finish() once the chain is known.
  const std::string placeholder(msgapi::SQUISH_BASE_HEADER_SIZE, '\0');
  if (std::fwrite(placeholder.data(), 1, placeholder.size(), data_) != placeholder.size()) {
    return fail("can't write", data_name_);
  }
  end_ = msgapi::SQUISH_BASE_HEADER_SIZE;
  return true;
}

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

bool SquishWriter::append(const MessageToWrite& msg, uint32_t slack) {
  namespace ff = msgapi::squish_frame_field;
  if (data_ == nullptr || index_ == nullptr) {
    errno = EBADF;
    return fail("no base open for", data_name_);
  }
  const std::string control = squish_control_bytes(msg.control);
  const uint64_t msg_length = uint64_t{msgapi::MSG_HEADER_SIZE} + control.size() + msg.text.size();
  const uint64_t frame_length = msg_length + slack;
  const uint64_t frame = end_;
  constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
  if (frame_length > limit || frame + msgapi::SQUISH_FRAME_HEADER_SIZE + frame_length > limit) {
    errno = EFBIG;
    return fail("base too large for 32-bit offsets:", data_name_);
  }
  if (!flush_pending(static_cast<uint32_t>(frame))) return false;

  ++count_;
  pending_.assign(msgapi::SQUISH_FRAME_HEADER_SIZE + msgapi::MSG_HEADER_SIZE, '\0');
  auto* p = reinterpret_cast<unsigned char*>(pending_.data());
  put_u32(p + ff::ID, msgapi::SQUISH_FRAME_ID);
  put_u32(p + ff::NEXT, 0);
  put_u32(p + ff::PREV, static_cast<uint32_t>(pending_at_));
  put_u32(p + ff::FRAME_LENGTH, static_cast<uint32_t>(frame_length));
  put_u32(p + ff::MSG_LENGTH, static_cast<uint32_t>(msg_length));
  put_u32(p + ff::CONTROL_LENGTH, static_cast<uint32_t>(control.size()));
  put_u16(p + ff::TYPE, msgapi::SQUISH_FRAME_NORMAL);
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
  if (!flush_pending(0)) return false;

  unsigned char header[msgapi::SQUISH_BASE_HEADER_SIZE] = {};
  put_u16(header + bf::LENGTH, msgapi::SQUISH_BASE_HEADER_SIZE);
  put_u32(header + bf::NUM_MSG, count_);
  put_u32(header + bf::HIGH_MSG, count_);
  put_u32(header + bf::UID, count_ + 1);
  put_u32(header + bf::BEGIN_FRAME, static_cast<uint32_t>(first_frame_));
  put_u32(header + bf::LAST_FRAME, static_cast<uint32_t>(pending_at_));
  put_u32(header + bf::END_FRAME, static_cast<uint32_t>(end_));
  put_u16(header + bf::FRAME_HEADER_SIZE, msgapi::SQUISH_FRAME_HEADER_SIZE);
  if (std::fseek(data_, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, data_) != sizeof header) {
    return fail("can't write", data_name_);
  }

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
