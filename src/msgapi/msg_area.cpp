// Area type 1: reading FTS-0001 *.MSG directories.
#include "msgapi/msg_area.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "msgapi/msg_header.h"
#include "msgapi/read_only_file.h"
#include "platform/host_fs.h"
#include "platform/little_endian.h"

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

// How well a name spells its number: 0 "12.MSG" exactly, 1 "12.msg" (another case), 2 "012.MSG"
// (leading zeros). When several files stand for one number, the best spelling is the message, as
// opening "12.MSG" on a case-blind file system would find it.
int spelling_rank(const std::string& name, uint32_t number) {
  const std::string canonical = std::to_string(number) + ".MSG";
  if (name == canonical) return 0;
  if (name.size() == canonical.size()) return 1;
  return 2;
}

class MsgMessage final : public OpenMessage {
 public:
  // The message in `file`, whose text is `text_length` bytes. Its header is read with the first read
  // that asks for it, in one call with the text when the text is asked for from its start.
  MsgMessage(ReadOnlyFile file, uint32_t text_length) : file_(std::move(file)), text_length_(text_length) {}

  uint32_t text_length() const override { return text_length_; }
  uint32_t control_length() const override { return 0; }

  int32_t read(unsigned char* header, uint32_t offset, uint32_t bytes, unsigned char* text,
               uint32_t /*ctrl_len*/, unsigned char* /*ctrl*/) override {
    const bool text_asked = text != nullptr && bytes != 0 && offset < text_length_;
    const uint32_t count = text_asked ? std::min(bytes, text_length_ - offset) : 0;
    bool text_read = false;
    size_t got = 0;
    if (header != nullptr && !header_read_) {
      unsigned char file_header[MSG_FILE_HEADER_SIZE];
      text_read = text_asked && offset == 0;
      const size_t head = file_.read_at(0, file_header, sizeof file_header, text_read ? text : nullptr,
                                        text_read ? count : 0);
      if (head < sizeof file_header) return -1;  // cut short below its header since it was opened
      map_msg_file_header(file_header, record_);
      header_read_ = true;
      if (text_read) {
        got = head - sizeof file_header;
        std::memset(text + got, 0, count - got);
      }
    }
    if (header != nullptr) std::memcpy(header, record_, MSG_HEADER_SIZE);
    if (!text_asked) return 0;
    if (!text_read) got = file_.read_at_filled(uint64_t{MSG_FILE_HEADER_SIZE} + offset, text, count);
    return static_cast<int32_t>(got);
  }

 private:
  ReadOnlyFile file_;
  uint32_t text_length_;
  bool header_read_ = false;
  unsigned char record_[MSG_HEADER_SIZE] = {};
};

}  // namespace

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

std::unique_ptr<MsgArea> MsgArea::open(const std::string& name) {
  if (name.empty() || !platform::is_directory(name)) return nullptr;

  // The directory as the system names it, ending in a separator (or the drive's ":"), so that a file
  // name can follow it.
  std::string dir = name;
  const char last = dir.back();
  if (last != '\\' && last != '/' && last != ':') dir += '\\';

  auto area = std::unique_ptr<MsgArea>(new MsgArea());
  area->host_dir_ = platform::host_path(dir);
  if (area->host_dir_.empty()) area->host_dir_ = ".";
  if (area->host_dir_.back() != '/') area->host_dir_ += '/';

  // Every spelling of every number, then for each number the best: sorted by number, then by
  // spelling, then in byte order (the listing's order), and the first of each number kept.
  std::vector<std::string> names = platform::find_files(dir + "*.MSG");
  struct Candidate {
    uint32_t number;
    int rank;
    size_t name;  // index in `names`
  };
  std::vector<Candidate> found;
  found.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const uint32_t number = msg_file_number(names[i]);
    if (number != 0) found.push_back({number, spelling_rank(names[i], number), i});
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.number != b.number) return a.number < b.number;
    return a.rank != b.rank ? a.rank < b.rank : a.name < b.name;
  });
  area->numbers_.reserve(found.size());
  for (const Candidate& c : found) {
    if (!area->numbers_.empty() && area->numbers_.back() == c.number) continue;
    area->numbers_.push_back(c.number);
    if (c.rank != 0) area->other_spellings_.emplace_back(c.number, std::move(names[c.name]));
  }
  area->numbers_.shrink_to_fit();
  return area;
}

uint32_t MsgArea::high_message() const {
  return numbers_.empty() ? 0 : numbers_.back();
}

std::unique_ptr<OpenMessage> MsgArea::open_message(int /*mode*/, uint32_t number) {
  if (!std::binary_search(numbers_.begin(), numbers_.end(), number)) return nullptr;
  const auto other = std::lower_bound(other_spellings_.begin(), other_spellings_.end(), number,
                                      [](const auto& spelling, uint32_t n) { return spelling.first < n; });
  const std::string path = host_dir_ + (other != other_spellings_.end() && other->first == number
                                            ? other->second
                                            : std::to_string(number) + ".MSG");

  ReadOnlyFile file = ReadOnlyFile::open(path);
  if (!file.is_open() || file.size() < MSG_FILE_HEADER_SIZE) return nullptr;
  const uint64_t text_length = file.size() - MSG_FILE_HEADER_SIZE;
  if (text_length > MAX_TEXT_LENGTH) return nullptr;

  return std::make_unique<MsgMessage>(std::move(file), static_cast<uint32_t>(text_length));
}

}  // namespace hopra::msgapi
