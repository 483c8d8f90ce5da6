// Area type 1: an FTS-0001 *.MSG directory read through the message-base layer.
//
// One file a message, named by its number in decimal and ".MSG" (any case), one directory an area;
// numbers may have gaps. A file is a 190-byte header followed by the text (all numbers little-endian):
//
//   offset size  field
//        0   36  from (sender's name), NUL-terminated unless it fills the field
//       36   36  to (addressee's name)
//       72   72  subject
//      144   20  date text, FTS-0001 form "DD Mon YY  HH:MM:SS"
//      164    2  times read
//      166    2  destination node
//      168    2  origin node
//      170    2  cost
//      172    2  origin net
//      174    2  destination net
//      176    4  date written: DOS packed stamp, date word then time word
//      180    4  date arrived: DOS packed stamp, date word then time word
//      184    2  reply to (message number)
//      186    2  attribute bits
//      188    2  next reply (message number)
//      190    -  text to the end of the file: CR line ends, kludge lines (0x01) inline, usually a NUL
//                at its end (some writers leave bytes after it, some none)
//
// (The 8 bytes at 176 are optional zone and point numbers in the original FTS-0001; the Opus lineage,
// whose readers ours stands in for, keeps the two dates there.)
//
// The header record given to callers (msg_header.h) is filled from this header: attribute word ->
// attribute bits, from, to, subject and the date text as they stand, the two packed dates, origin
// and destination net/node with zone and point 0; every other field 0. The text is the file's bytes
// after the header, all of them; *.MSG messages carry no separate control information.
//
// The directory is listed once when the area is opened (or its listing is the one PROCESS keeps for
// the run, platform/host_fs.h): the highest message number is the highest number among the names, and
// a message is opened by the name the listing gave for its number, relative to the directory, so no
// lookup scans the directory again. A message file's first bytes are read as it is opened, the whole
// file nearly always, so that its size needs no stat. A file shorter than its header can't be opened
// as a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgapi/msgapi.h"
#include "platform/dir_listing.h"

namespace hopra::msgapi {

inline constexpr uint32_t MSG_FILE_HEADER_SIZE = 190;
// The first bytes of a message file read when the message is opened (the whole file, for nearly every
// message): what its header and text give of them is what the file held then.
inline constexpr uint32_t MSG_OPEN_READ_SIZE = 64 * 1024;

// Offsets of the *.MSG file header's fields.
namespace msg_file_field {
inline constexpr size_t FROM = 0;
inline constexpr size_t TO = 36;
inline constexpr size_t SUBJECT = 72;
inline constexpr size_t DATE_TEXT = 144;
inline constexpr size_t TIMES_READ = 164;
inline constexpr size_t DEST_NODE = 166;
inline constexpr size_t ORIG_NODE = 168;
inline constexpr size_t COST = 170;
inline constexpr size_t ORIG_NET = 172;
inline constexpr size_t DEST_NET = 174;
inline constexpr size_t DATE_WRITTEN = 176;
inline constexpr size_t DATE_ARRIVED = 180;
inline constexpr size_t REPLY_TO = 184;
inline constexpr size_t ATTR = 186;
inline constexpr size_t NEXT_REPLY = 188;
}  // namespace msg_file_field

// The message number a directory entry stands for: the name is decimal digits followed by ".MSG" in
// any case (leading zeros allowed); 0 when it is not a message file name or the number is 0 or does
// not fit a signed 32-bit message number.
uint32_t msg_file_number(const std::string& file_name);

// Fills the 238-byte header record from a 190-byte *.MSG file header.
void map_msg_file_header(const unsigned char* file_header, unsigned char* record);

class MsgArea final : public MessageArea {
 public:
  // The buffers the open messages read their files' first bytes into: one serves message after
  // message; a message opened while another is open gets one of its own.
  class HeadBuffers {
   public:
    std::vector<unsigned char> take();
    void give_back(std::vector<unsigned char> buffer);

   private:
    std::vector<std::vector<unsigned char>> spare_;
  };

  // Opens the directory `name` (system form; "\" or "/" at its end optional, "X:" its drive's
  // current directory). Null when it is not a directory.
  static std::unique_ptr<MsgArea> open(const std::string& name);

  uint32_t high_message() const override;
  std::unique_ptr<OpenMessage> open_message(int mode, uint32_t number) override;

 private:
  std::shared_ptr<platform::DirectoryListing> listing_;  // the directory, open, and its message files
  uint32_t high_ = 0;
  // The file of each number that only a name with leading zeros ("012.MSG") gives, by number.
  std::vector<std::pair<uint32_t, std::string>> zero_led_;
  std::shared_ptr<HeadBuffers> buffers_;
};

}  // namespace hopra::msgapi
