// Area type 1: reading FTS-0001 *.MSG directories.
#include "msgapi/msg_area.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "msgapi/msg_header.h"
#include "platform/host_fs.h"
#include "platform/little_endian.h"
#include "platform/read_only_file.h"

namespace hopra::msgapi {

namespace {

// Texts longer than this can't be reported by read(), whose result is a signed 32-bit count.
constexpr uint64_t MAX_TEXT_LENGTH = std::numeric_limits<int32_t>::max();

bool is_msg_extension(const std::string& name, size_t dot) {
  if (name.size() != dot + 4 || name[dot] != '.') return false;
  const char* ext = "msg";
  for (size_t i = 0; i < 3; ++i) {
    const char c = name[dot + 1 + i];
    if (c != ext[i] && c != ext[i] - ('a' - 'A')) return false;
  }
  return true;
}

// The first bytes of each message file are read when it is opened, into a buffer of this size: the
// whole file, for nearly every message, in the one read.
constexpr size_t HEAD_SIZE = MSG_OPEN_READ_SIZE;

}  // namespace

class MsgMessage final : public KeptMessage {
 public:
  explicit MsgMessage(std::shared_ptr<MsgArea::HeadBuffers> buffers) : buffers_(std::move(buffers)) {}
  ~MsgMessage() override { let_go(); }
  MsgMessage(const MsgMessage&) = delete;
  MsgMessage& operator=(const MsgMessage&) = delete;

  // The message in `file`, whose first `head_bytes` bytes (its header at least) are in `head`.
  void fill(platform::ReadOnlyFile file, MsgArea::HeadBuffers::Buffer head, size_t head_bytes) {
    file_ = std::move(file);
    head_ = std::move(head);
    head_bytes_ = head_bytes;
    map_msg_file_header(head_.get(), record_);
  }

  uint32_t text_length() const override { return static_cast<uint32_t>(file_.size() - MSG_FILE_HEADER_SIZE); }
  uint32_t control_length() const override { return 0; }
  const unsigned char* text_in_memory() override {
    return head_bytes_ == file_.size() ? head_.get() + MSG_FILE_HEADER_SIZE : nullptr;
  }
  platform::Stillness stillness(std::time_t now) const override { return file_.stillness(now); }
  bool unchanged_since(const timespec& mtime) const override { return file_.unchanged_since(mtime); }

  int32_t read(unsigned char* header, uint32_t offset, uint32_t bytes, unsigned char* text,
               uint32_t /*ctrl_len*/, unsigned char* /*ctrl*/) override {
    if (header != nullptr) std::memcpy(header, record_, MSG_HEADER_SIZE);
    const uint32_t length = text_length();
    if (text == nullptr || bytes == 0 || offset >= length) return 0;
    const uint32_t count = std::min(bytes, length - offset);
    // What the open read, then the file.
    const uint64_t start = uint64_t{MSG_FILE_HEADER_SIZE} + offset;
    const size_t from_head = start < head_bytes_ ? std::min<size_t>(count, head_bytes_ - start) : 0;
    std::memcpy(text, head_.get() + start, from_head);
    size_t got = from_head;
    if (from_head < count) got += file_.read_at_filled(start + from_head, text + from_head, count - from_head);
    return static_cast<int32_t>(got);
  }

 private:
  // The file is closed and its buffer given back: a closed message keeps neither for the next.
  void let_go() override {
    file_ = platform::ReadOnlyFile();
    buffers_->give_back(std::move(head_));
  }

  platform::ReadOnlyFile file_;
  MsgArea::HeadBuffers::Buffer head_;
  size_t head_bytes_ = 0;
  std::shared_ptr<MsgArea::HeadBuffers> buffers_;
  unsigned char record_[MSG_HEADER_SIZE] = {};
};

uint32_t msg_file_number(const std::string& file_name) {
  size_t digits = 0;
  while (digits < file_name.size() && file_name[digits] >= '0' && file_name[digits] <= '9') ++digits;
  if (digits == 0 || !is_msg_extension(file_name, digits)) return 0;
  uint64_t number = 0;
  for (size_t i = 0; i < digits; ++i) {
    number = number * 10 + static_cast<uint64_t>(file_name[i] - '0');
    if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;
  }
  return static_cast<uint32_t>(number);
}

void map_msg_file_header(const unsigned char* file_header, unsigned char* record) {
  namespace f = msg_file_field;
  namespace h = header_field;
  std::memset(record, 0, MSG_HEADER_SIZE);
  put_u32(record + h::ATTR, get_u16(file_header + f::ATTR));
  std::memcpy(record + h::FROM, file_header + f::FROM, h::NAME_WIDTH);
  std::memcpy(record + h::TO, file_header + f::TO, h::NAME_WIDTH);
  std::memcpy(record + h::SUBJECT, file_header + f::SUBJECT, h::SUBJECT_WIDTH);
  // Addresses: zone, net, node, point; a *.MSG header knows only net and node.
  put_u16(record + h::ORIG + 2, get_u16(file_header + f::ORIG_NET));
  put_u16(record + h::ORIG + 4, get_u16(file_header + f::ORIG_NODE));
  put_u16(record + h::DEST + 2, get_u16(file_header + f::DEST_NET));
  put_u16(record + h::DEST + 4, get_u16(file_header + f::DEST_NODE));
  std::memcpy(record + h::DATE_WRITTEN, file_header + f::DATE_WRITTEN, h::STAMP_WIDTH);
  std::memcpy(record + h::DATE_ARRIVED, file_header + f::DATE_ARRIVED, h::STAMP_WIDTH);
  std::memcpy(record + h::DATE_TEXT, file_header + f::DATE_TEXT, h::DATE_TEXT_WIDTH);
}

MsgArea::HeadBuffers::Buffer MsgArea::HeadBuffers::take() {
  if (spare_.empty()) return std::make_unique_for_overwrite<unsigned char[]>(HEAD_SIZE);
  Buffer buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void MsgArea::HeadBuffers::give_back(Buffer buffer) {
  if (spare_.empty() && buffer) spare_.push_back(std::move(buffer));
}

MsgArea::~MsgArea() = default;

std::unique_ptr<MsgArea> MsgArea::open(const std::string& name) {
  if (name.empty()) return nullptr;
  std::shared_ptr<platform::DirectoryListing> listing = platform::listing_of(name);
  if (!listing) return nullptr;  // not a directory, or it can't be read

  auto area = std::unique_ptr<MsgArea>(new MsgArea());
  for (int spelling = 0; spelling < platform::MSG_SPELLINGS; ++spelling)
    area->high_ = std::max(area->high_, listing->message_numbers(spelling).highest());
  // Numbers with leading zeros: for each number the first such name in byte order, taken where no
  // other spelling gives the number.
  listing->for_each_other([&area](std::string_view entry, bool regular) {
    if (!regular) return;
    const std::string file_name(entry);
    const uint32_t number = msg_file_number(file_name);
    if (number != 0) area->zero_led_.emplace_back(number, file_name);
  });
  std::sort(area->zero_led_.begin(), area->zero_led_.end());
  area->zero_led_.erase(std::unique(area->zero_led_.begin(), area->zero_led_.end(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; }),
                        area->zero_led_.end());
  if (!area->zero_led_.empty()) area->high_ = std::max(area->high_, area->zero_led_.back().first);
  for (int spelling = 0; spelling < platform::MSG_SPELLINGS; ++spelling)
    listing->message_numbers(spelling).for_each([&area](uint32_t number) { area->numbers_.push_back(number); });
  for (const auto& [number, file_name] : area->zero_led_) area->numbers_.push_back(number);
  std::sort(area->numbers_.begin(), area->numbers_.end());
  area->numbers_.erase(std::unique(area->numbers_.begin(), area->numbers_.end()), area->numbers_.end());
  area->listing_ = std::move(listing);
  area->buffers_ = std::make_shared<HeadBuffers>();
  return area;
}

uint32_t MsgArea::high_message() const { return high_; }

uint32_t MsgArea::message_below(uint32_t number) const {
  const auto above = std::lower_bound(numbers_.begin(), numbers_.end(), number);
  return above == numbers_.begin() ? 0 : *(above - 1);
}

std::string MsgArea::file_name_of(uint32_t number) const {
  // The best spelling of the number: "12.MSG", then the other cases in byte order ("12.MSg" to
  // "12.msg"), then leading zeros: the file opening "12.MSG" on a case-blind file system finds.
  for (int spelling = 0; spelling < platform::MSG_SPELLINGS; ++spelling) {
    if (listing_->message_numbers(spelling).contains(number))
      return std::to_string(number) + platform::msg_extension(spelling);
  }
  const auto zero_led = std::lower_bound(zero_led_.begin(), zero_led_.end(), number,
                                         [](const auto& entry, uint32_t n) { return entry.first < n; });
  if (zero_led == zero_led_.end() || zero_led->first != number) return {};
  return zero_led->second;
}

bool MsgArea::written_lately(uint32_t number, std::time_t now) const {
  const std::string file_name = file_name_of(number);
  return !file_name.empty() && platform::written_lately_at(listing_->descriptor(), file_name.c_str(), now);
}

MessageHandle MsgArea::open_message(int /*mode*/, uint32_t number) {
  const std::string file_name = file_name_of(number);
  if (file_name.empty()) return nullptr;

  // A file of at least a header's size has its header in the buffer: the read gives the whole file,
  // or the buffer full.
  HeadBuffers::Buffer head = buffers_->take();
  size_t head_bytes = 0;
  platform::ReadOnlyFile file = platform::ReadOnlyFile::open_at(listing_->descriptor(), file_name.c_str(), head.get(),
                                                                HEAD_SIZE, nullptr, 0, head_bytes);
  if (!file.is_open() || file.size() < MSG_FILE_HEADER_SIZE ||
      file.size() - MSG_FILE_HEADER_SIZE > MAX_TEXT_LENGTH) {
    buffers_->give_back(std::move(head));
    return nullptr;
  }
  auto message = messages_.take(buffers_);
  message->fill(std::move(file), std::move(head), head_bytes);
  return message;
}

}  // namespace hopra::msgapi
