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
#include <utility>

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

// One open message, held by a MessageHandle: closing it is letting go of the handle.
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

 private:
  friend struct CloseMessage;
  // Closes the message: the object is destroyed, or kept by its area for the next message it opens
  // (KeptMessage).
  virtual void close() { delete this; }
};

// Closes an open message (OpenMessage::close).
struct CloseMessage {
  void operator()(OpenMessage* message) const { message->close(); }
};

// An open message, closed when the handle lets go of it.
using MessageHandle = std::unique_ptr<OpenMessage, CloseMessage>;

// An open message of an area that reuses its message object: a reader opens message after message,
// one at a time, and the area fills the object it kept from the message before in place of making a
// new one (MessageKeeper). What a message holds of its own besides (a file, a buffer) it lets go of
// when it is closed (let_go).
class KeptMessage : public OpenMessage {
 protected:
  // What the message holds that must not wait for the next message: called when it is closed.
  virtual void let_go() {}

 private:
  template <class Message>
  friend class MessageKeeper;
  void close() final {
    let_go();
    if (kept_)
      open_ = false;
    else
      delete this;
  }
  bool kept_ = false;  // the area's object, kept for its next message; else destroyed when closed
  bool open_ = false;
};

// The message object an area keeps for the messages it opens. A message opened while the kept one is
// still open gets an object of its own, destroyed when it is closed; a kept message still open when
// the area goes is destroyed when it is closed. So messages may be open side by side and outlive
// their area, as when each had its own object.
template <class Message>
class MessageKeeper {
 public:
  MessageKeeper() = default;
  MessageKeeper(const MessageKeeper&) = delete;
  MessageKeeper& operator=(const MessageKeeper&) = delete;
  ~MessageKeeper() {
    if (kept_ && kept_->open_) kept_.release()->kept_ = false;  // left to its holder, who closes it
  }

  // The object for a message being opened, marked open: the kept one, made of `args` the first time,
  // unless it is open; then a new one. The caller fills it for the message.
  template <class... Args>
  std::unique_ptr<Message, CloseMessage> take(Args&&... args) {
    if (!kept_) {
      kept_.reset(new Message(std::forward<Args>(args)...));
      kept_->kept_ = true;
    } else if (kept_->open_) {
      return std::unique_ptr<Message, CloseMessage>(new Message(std::forward<Args>(args)...));
    }
    kept_->open_ = true;
    return std::unique_ptr<Message, CloseMessage>(kept_.get());
  }

 private:
  std::unique_ptr<Message> kept_;
};

// One open area. Releasing it is destroying it.
class MessageArea {
 public:
  virtual ~MessageArea() = default;
  // The highest message number of the area (0 when it holds none).
  virtual uint32_t high_message() const = 0;
  // Opens message `number` with `mode` (OPEN_READ); null when there is no such message or it is
  // damaged. Any number of its messages may be open at a time, and stay readable after the area is
  // released.
  virtual MessageHandle open_message(int mode, uint32_t number) = 0;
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
