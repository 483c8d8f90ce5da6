// Area type 1: an FTS-0001 *.MSG directory read through the message-base layer.
//
// One file a message, named by its number in decimal and ".MSG" (any case), one directory an area;
// numbers may have gaps. A file is the 190-byte *.MSG file header (msg_header.h) followed by the text:
// CR line ends, kludge lines (0x01) inline, usually a NUL at its end (some writers leave bytes after
// it, some none).
//
// The header record given to callers (msg_header.h) is filled from the file header: attribute word ->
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
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgapi/msg_header.h"
#include "msgapi/msgapi.h"
#include "platform/dir_listing.h"

namespace hopra::msgapi {

// The first bytes of a message file read when the message is opened (the whole file, for nearly every
// message): what its header and text give of them is what the file held then.
inline constexpr uint32_t MSG_OPEN_READ_SIZE = 64 * 1024;

// The message number a directory entry stands for: the name is decimal digits followed by ".MSG" in
// any case (leading zeros allowed); 0 when it is not a message file name or the number is 0 or does
// not fit a signed 32-bit message number.
uint32_t msg_file_number(const std::string& file_name);

// Fills the 238-byte header record from a 190-byte *.MSG file header.
void map_msg_file_header(const unsigned char* file_header, unsigned char* record);

class MsgMessage;

class MsgArea final : public MessageArea {
 public:
  // The buffers the open messages read their files' first bytes into: one serves message after
  // message; a message opened while another is open gets one of its own. A buffer is not cleared:
  // only the bytes the file gave are looked at.
  class HeadBuffers {
   public:
    using Buffer = std::unique_ptr<unsigned char[]>;
    Buffer take();
    void give_back(Buffer buffer);

   private:
    std::vector<Buffer> spare_;
  };

  // Opens the directory `name` (system form; "\" or "/" at its end optional, "X:" its drive's
  // current directory). Null when it is not a directory.
  static std::unique_ptr<MsgArea> open(const std::string& name);
  ~MsgArea() override;

  uint32_t high_message() const override;
  MessageHandle open_message(int mode, uint32_t number) override;
  // The next number below `number` that the directory has a message file of: a directory's numbers
  // may lie far apart (one file "2147483647.MSG"), and only those are visited.
  uint32_t message_below(uint32_t number) const override;
  bool written_lately(uint32_t number, std::time_t now) const override;

 private:
  // The file name the listing gives for `number` (see open_message); empty when it gives none.
  std::string file_name_of(uint32_t number) const;

  std::vector<uint32_t> numbers_;  // the numbers of the message files, every spelling, ascending
  std::shared_ptr<platform::DirectoryListing> listing_;  // the directory, open, and its message files
  uint32_t high_ = 0;
  // The file of each number that only a name with leading zeros ("012.MSG") gives, by number.
  std::vector<std::pair<uint32_t, std::string>> zero_led_;
  std::shared_ptr<HeadBuffers> buffers_;
  MessageKeeper<MsgMessage> messages_;  // the object of the message opened last
};

}  // namespace hopra::msgapi
