// Area type 2: reading Squish message bases, every offset and length checked before it is used.
#include "msgapi/squish_area.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "msgapi/msg_header.h"
#include "platform/host_fs.h"
#include "platform/little_endian.h"
#include "platform/read_only_file.h"

namespace hopra::msgapi {

namespace {

// Message numbers are signed 32-bit for the callers.
constexpr uint64_t MAX_MESSAGES = std::numeric_limits<int32_t>::max();

}  // namespace

class SquishMessage final : public KeptMessage {
 public:
  explicit SquishMessage(std::shared_ptr<platform::WindowedFile> data) : data_(std::move(data)) {}

  // The message of the frame at `frame`, a checked one; `prefix` holds its frame header and message
  // header.
  void fill(uint64_t frame, const unsigned char* prefix) {
    namespace ff = squish_frame_field;
    std::memcpy(record_, prefix + SQUISH_FRAME_HEADER_SIZE, MSG_HEADER_SIZE);
    control_length_ = get_u32(prefix + ff::CONTROL_LENGTH);
    text_length_ = get_u32(prefix + ff::MSG_LENGTH) - MSG_HEADER_SIZE - control_length_;
    control_at_ = frame + SQUISH_FRAME_HEADER_SIZE + MSG_HEADER_SIZE;
  }

  uint32_t text_length() const override { return text_length_; }
  uint32_t control_length() const override { return control_length_; }
  const unsigned char* text_in_memory() override { return data_->view(control_at_ + control_length_, text_length_); }

  // Header, control information and text are each optional, and the result counts text bytes only,
  // so a call for header or control alone returns 0.
  int32_t read(unsigned char* header, uint32_t offset, uint32_t bytes, unsigned char* text,
               uint32_t ctrl_len, unsigned char* ctrl) override {
    if (header != nullptr) std::memcpy(header, record_, MSG_HEADER_SIZE);
    if (ctrl != nullptr && ctrl_len != 0) {
      data_->read_at_filled(control_at_, ctrl, std::min(ctrl_len, control_length_));
    }
    // Besides ending a read at the end of the text, the offset test keeps the subtraction below
    // from wrapping. With 700 bytes of text, offset 650 and 100 bytes wanted, 50 are read.
    if (text == nullptr || bytes == 0 || offset >= text_length_) return 0;
    const uint32_t count = std::min(bytes, text_length_ - offset);
    const size_t got = data_->read_at_filled(control_at_ + control_length_ + offset, text, count);
    return static_cast<int32_t>(got);
  }

 private:
  std::shared_ptr<platform::WindowedFile> data_;
  uint64_t control_at_ = 0;
  uint32_t control_length_ = 0;
  uint32_t text_length_ = 0;
  unsigned char record_[MSG_HEADER_SIZE] = {};
};

namespace {

// Whether a frame header at `frame` describes a normal message that lies whole within the file.
bool frame_usable(const unsigned char* frame_header, uint64_t frame, uint64_t file_size) {
  namespace ff = squish_frame_field;
  // Widened to 64 bits so that the sums below can't wrap round and let a huge length through.
  const uint64_t frame_length = get_u32(frame_header + ff::FRAME_LENGTH);
  const uint64_t msg_length = get_u32(frame_header + ff::MSG_LENGTH);
  const uint64_t control_length = get_u32(frame_header + ff::CONTROL_LENGTH);
  // The lengths nest: header and control within the message, message within the frame, frame
  // within the file. The constructor of SquishMessage and its reads rely on this nesting.
  return get_u32(frame_header + ff::ID) == SQUISH_FRAME_ID &&
         get_u16(frame_header + ff::TYPE) == SQUISH_FRAME_NORMAL && msg_length <= frame_length &&
         MSG_HEADER_SIZE + control_length <= msg_length &&
         frame + SQUISH_FRAME_HEADER_SIZE + frame_length <= file_size;
}

}  // namespace

bool squish_base_header_usable(const unsigned char* header, uint64_t file_size) {
  namespace bf = squish_base_field;
  if (file_size < SQUISH_BASE_HEADER_SIZE) return false;
  if (get_u16(header + bf::LENGTH) < SQUISH_BASE_HEADER_SIZE) return false;
  if (get_u16(header + bf::FRAME_HEADER_SIZE) != SQUISH_FRAME_HEADER_SIZE) return false;
  if (get_u32(header + bf::NUM_MSG) != get_u32(header + bf::HIGH_MSG)) return false;
  const uint64_t end_frame = get_u32(header + bf::END_FRAME);
  // An empty chain has offset 0, which passes both comparisons.
  for (const size_t field : {bf::BEGIN_FRAME, bf::LAST_FRAME, bf::FREE_FRAME, bf::LAST_FREE_FRAME}) {
    const uint64_t offset = get_u32(header + field);
    if (offset > end_frame || offset > file_size) return false;
  }
  return true;
}

SquishArea::~SquishArea() = default;

std::unique_ptr<SquishArea> SquishArea::open(const std::string& name) {
  auto data =
      std::make_shared<platform::WindowedFile>(platform::ReadOnlyFile::open(platform::host_path(name + ".SQD")));
  if (!data->is_open()) return nullptr;
  platform::ReadOnlyFile index = platform::ReadOnlyFile::open(platform::host_path(name + ".SQI"));
  if (!index.is_open()) return nullptr;

  unsigned char base_header[SQUISH_BASE_HEADER_SIZE];
  if (data->read_at(0, base_header, sizeof base_header) != sizeof base_header) return nullptr;
  if (!squish_base_header_usable(base_header, data->size())) return nullptr;

  auto area = std::unique_ptr<SquishArea>(new SquishArea());
  area->records_ = static_cast<uint32_t>(std::min<uint64_t>(index.size() / SQUISH_INDEX_RECORD_SIZE, MAX_MESSAGES));
  area->index_ = std::move(index);
  // Every record of the block is read before it is looked at: nothing to clear.
  area->block_ = std::make_unique_for_overwrite<unsigned char[]>(size_t{SQUISH_INDEX_BLOCK} * SQUISH_INDEX_RECORD_SIZE);
  area->data_ = std::move(data);
  return area;
}

uint32_t SquishArea::high_message() const { return records_; }

const unsigned char* SquishArea::index_record(uint32_t number) {
  if (block_first_ == 0 || number < block_first_ || number - block_first_ >= block_records_) {
    const bool downwards = block_first_ != 0 && number < block_first_;
    const uint32_t first = downwards && number > SQUISH_INDEX_BLOCK ? number - SQUISH_INDEX_BLOCK + 1
                           : downwards                           ? 1
                                                                 : number;
    const uint32_t wanted = std::min(SQUISH_INDEX_BLOCK, records_ - first + 1);
    const size_t got = index_.read_at(uint64_t{first - 1} * SQUISH_INDEX_RECORD_SIZE, block_.get(),
                                      size_t{wanted} * SQUISH_INDEX_RECORD_SIZE);
    block_first_ = first;
    block_records_ = static_cast<uint32_t>(got / SQUISH_INDEX_RECORD_SIZE);
    if (number - block_first_ >= block_records_) return nullptr;  // the index was cut since it was opened
  }
  return block_.get() + size_t{number - block_first_} * SQUISH_INDEX_RECORD_SIZE;
}

MessageHandle SquishArea::open_message(int /*mode*/, uint32_t number) {
  if (number == 0 || number > high_message()) return nullptr;
  const unsigned char* record = index_record(number);
  if (record == nullptr) return nullptr;
  const uint64_t frame = get_u32(record + squish_index_field::FRAME);
  if (frame < SQUISH_BASE_HEADER_SIZE) return nullptr;  // 0: no frame; below: inside the base header

  // The frame header and the message header where the window holds them; a usable frame holds the
  // whole message header inside the file, so a frame without both there is not one.
  // They are copied before they are checked: a window may map the file, which another process can
  // write while it is read, and the message must be made of the bytes that passed the checks.
  const unsigned char* held = data_->view(frame, SQUISH_FRAME_HEADER_SIZE + MSG_HEADER_SIZE);
  if (held == nullptr) return nullptr;
  unsigned char prefix[SQUISH_FRAME_HEADER_SIZE + MSG_HEADER_SIZE];
  std::memcpy(prefix, held, sizeof prefix);
  if (!frame_usable(prefix, frame, data_->size())) return nullptr;
  auto message = messages_.take(data_);
  message->fill(frame, prefix);
  return message;
}

}  // namespace hopra::msgapi
