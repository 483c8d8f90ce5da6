// The message-base layer: read access to *.MSG directories, Squish bases and JAM bases for hoprap.
//
// hoprap reads every area through these operations, in this order: start the layer, open an area,
// ask its highest message number, and for each number open the message, ask its text length, read
// its header record and text, close it; then release the area and close the layer. Only reading is
// offered. Message files are outside input: every length and offset in them is checked against the
// file before it is used, and a damaged message is one that can't be opened, never a crash.
//
// Area type 1 is an FTS-0001 *.MSG directory (message n is the file n.MSG in any case); area type 2 is
// a Squish base (<name>.SQD and <name>.SQI, either case; message n is index record n); area type 3 is
// a JAM base (<name>.jhr, .jdt and .jdx, any case; message n is index record n - BaseMsgNum). For all
// three, the header record given to the caller is the 238-byte Squish message header (layout in
// msg_header.h), and a JAM message's text holds the SEEN-BY and ^APATH: lines that the base keeps apart.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "msgapi/msg_header.h"
#include "platform/read_only_file.h"

namespace hopra::msgapi {

inline constexpr int AREA_MSG = 1;     // *.MSG directory
inline constexpr int AREA_SQUISH = 2;  // Squish base
inline constexpr int AREA_JAM = 3;     // JAM base
inline constexpr int OPEN_READ = 1;    // mode of open_message: read

// The start record handed to msg_open_api: three 16-bit words. The caller sets default_zone (0: none)
// and leaves the other two as they are; the layer reads none of them.
struct StartRecord {
  uint16_t req_version;
  uint16_t default_zone;
  uint16_t reserved;
};

// One open message. Closing it is destroying it.
class OpenMessage {
 public:
  virtual ~OpenMessage() = default;
  // Length of the message text in bytes.
  virtual uint32_t text_length() const = 0;
  // Length of the control information (the kludge lines a Squish frame or JAM header keeps apart from
  // the text); 0 for a *.MSG message, whose kludge lines stand in the text.
  virtual uint32_t control_length() const = 0;
  // Fills `header` (MSG_HEADER_SIZE bytes) when it is not null, and copies up to `bytes` text bytes
  // from text offset `offset` into `text`; control information (up to ctrl_len bytes into ctrl) when
  // asked. Never writes more than it was asked for, and sets every byte asked for. A *.MSG message
  // holds what its file held when it was opened (the file's first MSG_OPEN_READ_SIZE bytes are read
  // then); of a longer text, the bytes the file no longer holds (cut short since) are set to 0. A
  // Squish frame is read through a window of the data file, so it holds what the file held when that
  // part of it was read, and what lies past the file's end is set to 0; a JAM text is read the same
  // way, and one that the .jdt no longer holds whole, or whose subfields the .jhr no longer holds as
  // they were, can't be read (its bytes asked for are then 0).
  // Returns the number of text bytes read, or -1 when the message can't be read.
  virtual int32_t read(unsigned char* header, uint32_t offset, uint32_t bytes, unsigned char* text,
                       uint32_t ctrl_len, unsigned char* ctrl) = 0;
  // The whole text (text_length() bytes) where the layer holds it in memory, for a caller that reads
  // it there instead of a copy: the bytes read() would copy. Valid until the message is closed or
  // another message of the area is opened; null when the layer doesn't hold the text whole (read()
  // then gives it).
  virtual const unsigned char* text_in_memory() { return nullptr; }
  // Whether the message has held still since it was opened, as far as the clock's `now` can tell
  // (platform::ReadOnlyFile::stillness): a *.MSG file written lately or whose size has changed since
  // (platform's SETTLE_SECONDS) may have been read half written. A base's messages always hold still.
  virtual platform::Stillness stillness(std::time_t /*now*/) const { return {}; }
  // Whether a message found written lately is still as it was then (its file's modification time
  // `mtime`, its size as read): the text read is whole once the settle time has passed so.
  virtual bool unchanged_since(const timespec& /*mtime*/) const { return true; }
};

// One open area. Releasing it is destroying it.
class MessageArea {
 public:
  virtual ~MessageArea() = default;
  // The highest message number of the area (0 when it holds none).
  virtual uint32_t high_message() const = 0;
  // Opens message `number` with `mode` (OPEN_READ); null when there is no such message or it is
  // damaged.
  virtual std::unique_ptr<OpenMessage> open_message(int mode, uint32_t number) = 0;
  // The next number below `number` that may hold a message, for a reader that goes from the highest
  // message down; 0 below the lowest. A base numbers its messages without gaps: number - 1.
  virtual uint32_t message_below(uint32_t number) const { return number - 1; }
  // Whether message `number`, which open_message could not open, may be one still being written: a
  // *.MSG file (shorter than its header, say) written lately. Never for a base.
  virtual bool written_lately(uint32_t /*number*/, std::time_t /*now*/) const { return false; }
};

// Starts and closes the layer (the results are not examined by the programs).
int msg_open_api(StartRecord* start);
int msg_close_api();

// Opens the area `name` (mode 0) of `type` AREA_MSG, AREA_SQUISH or AREA_JAM. Null when the area can't be
// opened: its directory or files are missing or its base header is unusable.
std::unique_ptr<MessageArea> open_area(const char* name, int mode, int type);

}  // namespace hopra::msgapi
