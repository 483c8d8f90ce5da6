// Area type 2: a Squish message base (<name>.SQD data, <name>.SQI index) read through the layer.
//
// All numbers little-endian, no padding. The .SQD begins with the base header (256 bytes):
//
//   offset size  field
//        0    2  length of this header: 256
//        2    2  reserved
//        4    4  number of messages
//        8    4  highest message number (equal to the number of messages)
//       12    4  number of first messages exempt from purging
//       16    4  high-water mark
//       20    4  unique message id to give the next new message
//       24   80  base path, NUL-terminated, may be zeros
//      104    4  offset of the first frame of the message chain (0 if none)
//      108    4  offset of the last frame of the message chain
//      112    4  offset of the first free frame
//      116    4  offset of the last free frame
//      120    4  offset of the end of the file (where new frames go)
//      124    4  maximum number of messages to keep
//      128    2  maximum age in days
//      130    2  size of a frame header: 28
//      132  124  reserved
//
// Every message lives in a frame: a 28-byte frame header, then `frame length` bytes of room:
//
//        0    4  frame id 0xAFAE4453
//        4    4  offset of the next frame in its chain (0 = none)
//        8    4  offset of the previous frame in its chain (0 = none)
//       12    4  frame length: the room after this header
//       16    4  message length: 238 + control length + text length, at most the frame length
//       20    4  control length
//       24    2  frame type: 0 normal message, 1 free, 2 LZSS (never used), 3 being updated
//       26    2  reserved
//
// In a normal frame the 238-byte message header (msg_header.h) stands at frame + 28, then the control
// information (kludge lines, each beginning with 0x01, no line ends, perhaps a NUL at the end), then
// the text (message length - 238 - control length bytes; CR line ends, SEEN-BY and ^APATH: inline).
//
// The .SQI has no header: one 12-byte record a message in message-number order, message n at byte
// (n - 1) * 12: frame offset (4 bytes, 0 = invalid), unique message id (4), hash of the addressee's
// name with bit 31 set once read (4). The index is read a block of records at a time, never held
// whole, so that an index of any size costs the same memory.
//
// Checks. The base is opened only when its header holds: the .SQD holds the 256 bytes, the header
// length is at least 256, the frame-header size is 28, the number of messages equals the highest
// message number, and the four chain offsets lie within the end-of-file offset and the file. The
// highest message number is the number of whole index records: they are the messages whose frames
// can be found (a header count that disagrees with the index, after a crash between the writes of the
// two files, would either lose messages or ask for records that aren't there). A message is opened
// only when its index record points past the base header, and its frame header has the frame id and
// type 0, a message length within the frame length, room in it for the header and the control
// information, and the whole frame within the file. Everything read afterwards lies inside the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msgapi/msgapi.h"
#include "platform/read_only_file.h"

namespace hopra::msgapi {

inline constexpr uint32_t SQUISH_BASE_HEADER_SIZE = 256;
inline constexpr uint32_t SQUISH_FRAME_HEADER_SIZE = 28;
inline constexpr uint32_t SQUISH_FRAME_ID = 0xAFAE4453;
inline constexpr uint16_t SQUISH_FRAME_NORMAL = 0;
inline constexpr uint32_t SQUISH_INDEX_RECORD_SIZE = 12;
// The index records read at a time (48 KB).
inline constexpr uint32_t SQUISH_INDEX_BLOCK = 4096;

// Offsets of the base header's fields.
namespace squish_base_field {
inline constexpr size_t LENGTH = 0;
inline constexpr size_t NUM_MSG = 4;
inline constexpr size_t HIGH_MSG = 8;
inline constexpr size_t SKIP_MSG = 12;
inline constexpr size_t HIGH_WATER = 16;
inline constexpr size_t UID = 20;
inline constexpr size_t BASE_NAME = 24;
inline constexpr size_t BASE_NAME_WIDTH = 80;
inline constexpr size_t BEGIN_FRAME = 104;
inline constexpr size_t LAST_FRAME = 108;
inline constexpr size_t FREE_FRAME = 112;
inline constexpr size_t LAST_FREE_FRAME = 116;
inline constexpr size_t END_FRAME = 120;
inline constexpr size_t MAX_MSG = 124;
inline constexpr size_t KEEP_DAYS = 128;
inline constexpr size_t FRAME_HEADER_SIZE = 130;
}  // namespace squish_base_field

// Offsets of the frame header's fields.
namespace squish_frame_field {
inline constexpr size_t ID = 0;
inline constexpr size_t NEXT = 4;
inline constexpr size_t PREV = 8;
inline constexpr size_t FRAME_LENGTH = 12;
inline constexpr size_t MSG_LENGTH = 16;
inline constexpr size_t CONTROL_LENGTH = 20;
inline constexpr size_t TYPE = 24;
}  // namespace squish_frame_field

// Offsets of an index record's fields.
namespace squish_index_field {
inline constexpr size_t FRAME = 0;
inline constexpr size_t UMSGID = 4;
inline constexpr size_t HASH = 8;
}  // namespace squish_index_field

// Whether a base header (SQUISH_BASE_HEADER_SIZE bytes) passes the checks above for a .SQD of
// `file_size` bytes.
bool squish_base_header_usable(const unsigned char* header, uint64_t file_size);

class SquishMessage;

class SquishArea final : public MessageArea {
 public:
  // Opens the base `name` (the path without extension, system form). Null when the .SQD or the .SQI
  // can't be opened or the base header is unusable.
  static std::unique_ptr<SquishArea> open(const std::string& name);
  ~SquishArea() override;

  uint32_t high_message() const override;
  MessageHandle open_message(int mode, uint32_t number) override;

 private:
  SquishArea() = default;

  // The index record of message `number` (1 to high_message()), read with the block around it when it
  // isn't in the block at hand: the block ending at it when the reader moves towards message 1, as
  // PROCESS does, the block starting at it otherwise. Null when the file no longer holds it.
  const unsigned char* index_record(uint32_t number);

  std::shared_ptr<platform::WindowedFile> data_;  // the .SQD, shared with the open messages
  platform::ReadOnlyFile index_;                  // the .SQI
  uint32_t records_ = 0;                // its whole records when the base was opened
  std::unique_ptr<unsigned char[]> block_;  // records block_first_ to block_first_ + block_records_ - 1
  uint32_t block_first_ = 0;            // 0: no block read yet
  uint32_t block_records_ = 0;
  MessageKeeper<SquishMessage> messages_;  // the object of the message opened last
};

}  // namespace hopra::msgapi
