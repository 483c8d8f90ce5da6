// Area type 3: a JAM message base (<name>.jhr headers, <name>.jdt texts, <name>.jdx index, any case)
// read through the layer, giving each message the view a Squish message gives.
//
// All numbers little-endian, no padding. Dates are seconds since 1970 of the writer's local wall
// clock counted as if it were UTC (not a true UTC epoch).
//
// The .jhr begins with the base header (1024 bytes):
//
//   offset size  field
//        0    4  signature "JAM" and a NUL
//        4    4  date the base was created
//        8    4  modification counter
//       12    4  number of messages not deleted
//       16    4  CRC of the area password (0xFFFFFFFF: none)
//       20    4  BaseMsgNum: the number of the message of index record 0
//       24 1000  reserved (some writers keep a high-water mark at 24)
//
// Message headers stand anywhere after it; only the index says where. A header is 76 bytes and then
// SubfieldLen bytes of subfields:
//
//        0    4  signature "JAM" and a NUL
//        4    2  revision: 1
//        6    2  reserved
//        8    4  SubfieldLen
//       12    4  times read
//       16    4  CRC of the MSGID        20    4  CRC of the REPLY
//       24    4  reply to (number)       28    4  first reply (number)     32    4  next reply (number)
//       36    4  DateWritten             40    4  DateReceived             44    4  DateProcessed
//       48    4  the message's number
//       52    4  attribute bits (JAM's own; bit 31 DELETED)
//       56    4  second attribute word (reserved)
//       60    4  offset of the text in the .jdt
//       64    4  TxtLen: length of the text
//       68    4  CRC of a password       72    4  cost
//
// A subfield is a 16-bit id, a 16-bit high id (0 so far; a subfield whose high id isn't 0 is one this
// reader doesn't know), a 32-bit data length and the data (no NUL, no length byte). Subfields follow
// one another without gaps until SubfieldLen is used up, in no given order; a field may repeat, and
// then the repeats keep the order of the lines they hold.
//
// The .jdx holds one 8-byte record a message: a CRC of the addressee's name, then the offset of the
// message's header in the .jhr; record i is message BaseMsgNum + i; FFFFFFFF FFFFFFFF is a number
// without a message.
//
// The view. The header record (msg_header.h): the attribute bits that FTS-0001 knows, moved to its
// bits (jam_message_attributes); from, to and subject from the first SENDERNAME, RECEIVERNAME and
// SUBJECT subfields, cut to their widths; origin and destination from the first OADDRESS and DADDRESS
// ("zone:net/node[.point][@domain]"); the date text "DD Mon YY  HH:MM:SS" and the date written from
// DateWritten, the date arrived from DateProcessed, each split into calendar fields by the rules of
// UTC (which gives back the writer's wall clock); reply to and the first reply as the header holds
// them; the unique id is the message number. The text: the .jdt text, then a line "SEEN-BY: <data>"
// for each SEENBY2D subfield and a line "\x01PATH: <data>" for each PATH2D subfield, in that order and
// each ended by CR; a CR stands between the .jdt text and those lines when the text doesn't end a line
// (so that each of them begins one). The control information: each MSGID, REPLYID, PID and FTSKLUDGE
// subfield, in subfield order, as "\x01MSGID: <data>", "\x01REPLY: <data>", "\x01PID: <data>" and
// "\x01<data>". The CRCs of the base are never looked at (tossers in the field write wrong ones).
//
// Checks. The base is opened only when the three files can be opened and the .jhr holds a base header
// with the signature and a BaseMsgNum from 1 to 2147483647 (the callers' message numbers are signed
// 32-bit). The highest message number belongs to the last whole index record. A message is opened
// only when its index record points past the base header, the 76 bytes there lie within the .jhr and
// hold the signature and revision 1, the DELETED bit is clear, its subfields lie within the .jhr and
// within JAM_MAX_SUBFIELD_BYTES, are whole and fill SubfieldLen exactly, its text lies within the .jdt
// (when it has one), and the whole view fits a signed 32-bit length. A message whose text is cut short
// after it was opened can't be read. Messages are read through windows of the three files, so the
// reader's memory stays the same whatever the size of the base: an open message keeps where its
// subfields lie and reads them again through the window of the .jhr (only a block larger than half
// the window is copied into it), and one whose subfields the .jhr no longer holds as they were when
// it was opened (cut short, or giving other lengths) can't be read. The text in memory is the .jdt
// text where the window holds it, or, with rebuilt lines, the two put together in one buffer of the
// area, reused by every message; the lines are those the walk that checked the subfields rebuilt when
// the message was opened, which the area keeps for the message it opened last (one opened before
// another rebuilds them again from its subfields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgapi/msgapi.h"
#include "platform/read_only_file.h"

namespace hopra::msgapi {

// Lines rebuilt from subfields, one after another, each with its CR; the buffer is reused.
struct RebuiltLines {
  std::vector<unsigned char> bytes;
  size_t length = 0;
};

// The .jhr and the .jdt of an open base, read through windows, shared by the area and its open
// messages; the buffer where a message's text and its rebuilt lines are put together to be read in
// memory (as long as the longest text put there, at most a window's size; reused by every message);
// and the SEEN-BY and ^APATH: lines of the message opened last, rebuilt in the walk that checked its
// subfields (up to a window's size of them), which that message takes while no other has been opened.
struct JamFiles {
  JamFiles(platform::ReadOnlyFile header_file, platform::ReadOnlyFile text_file)
      : headers(std::move(header_file)), texts(std::move(text_file)) {}

  platform::WindowedFile headers;
  platform::WindowedFile texts;
  std::vector<unsigned char> joined;
  RebuiltLines seen_by_lines;
  RebuiltLines path_lines;
  uint64_t opened = 0;       // messages whose subfields have been walked, the count that names each
  uint64_t lines_owner = 0;  // which of them the rebuilt lines are of
};

inline constexpr uint32_t JAM_BASE_HEADER_SIZE = 1024;
inline constexpr uint32_t JAM_HEADER_SIZE = 76;
inline constexpr uint32_t JAM_SUBFIELD_HEADER_SIZE = 8;
inline constexpr uint32_t JAM_INDEX_RECORD_SIZE = 8;
inline constexpr uint16_t JAM_REVISION = 1;
inline constexpr unsigned char JAM_SIGNATURE[4] = {'J', 'A', 'M', '\0'};
// The most subfield bytes a message may have. JAM limits a name or an address to 100 bytes and a
// kludge to 255; the longest headers in the field, with many SEEN-BY lines, hold a few KB.
inline constexpr uint32_t JAM_MAX_SUBFIELD_BYTES = 1 << 20;

// Offsets of the base header's fields.
namespace jam_base_field {
inline constexpr size_t SIGNATURE = 0;
inline constexpr size_t DATE_CREATED = 4;
inline constexpr size_t MOD_COUNTER = 8;
inline constexpr size_t ACTIVE_MSGS = 12;
inline constexpr size_t PASSWORD_CRC = 16;
inline constexpr size_t BASE_MSG_NUM = 20;
}  // namespace jam_base_field

// Offsets of a message header's fields.
namespace jam_header_field {
inline constexpr size_t SIGNATURE = 0;
inline constexpr size_t REVISION = 4;
inline constexpr size_t SUBFIELD_LEN = 8;
inline constexpr size_t TIMES_READ = 12;
inline constexpr size_t MSGID_CRC = 16;
inline constexpr size_t REPLY_CRC = 20;
inline constexpr size_t REPLY_TO = 24;
inline constexpr size_t REPLY_1ST = 28;
inline constexpr size_t REPLY_NEXT = 32;
inline constexpr size_t DATE_WRITTEN = 36;
inline constexpr size_t DATE_RECEIVED = 40;
inline constexpr size_t DATE_PROCESSED = 44;
inline constexpr size_t MESSAGE_NUMBER = 48;
inline constexpr size_t ATTRIBUTE = 52;
inline constexpr size_t ATTRIBUTE2 = 56;
inline constexpr size_t TEXT_OFFSET = 60;
inline constexpr size_t TEXT_LENGTH = 64;
inline constexpr size_t PASSWORD_CRC = 68;
inline constexpr size_t COST = 72;
}  // namespace jam_header_field

// Offsets of a subfield's header and of an index record's fields.
namespace jam_subfield_field {
inline constexpr size_t LO_ID = 0;
inline constexpr size_t HI_ID = 2;
inline constexpr size_t DATA_LENGTH = 4;
}  // namespace jam_subfield_field
namespace jam_index_field {
inline constexpr size_t USER_CRC = 0;
inline constexpr size_t HEADER_OFFSET = 4;
}  // namespace jam_index_field

// Subfield ids.
namespace jam_subfield {
inline constexpr uint16_t OADDRESS = 0;
inline constexpr uint16_t DADDRESS = 1;
inline constexpr uint16_t SENDERNAME = 2;
inline constexpr uint16_t RECEIVERNAME = 3;
inline constexpr uint16_t MSGID = 4;
inline constexpr uint16_t REPLYID = 5;
inline constexpr uint16_t SUBJECT = 6;
inline constexpr uint16_t PID = 7;
inline constexpr uint16_t TRACE = 8;
inline constexpr uint16_t FTSKLUDGE = 2000;
inline constexpr uint16_t SEENBY2D = 2001;
inline constexpr uint16_t PATH2D = 2002;
inline constexpr uint16_t FLAGS = 2003;
inline constexpr uint16_t TZUTCINFO = 2004;
}  // namespace jam_subfield

// JAM attribute bits.
namespace jam_attribute {
inline constexpr uint32_t LOCAL = 0x00000001;
inline constexpr uint32_t INTRANSIT = 0x00000002;
inline constexpr uint32_t PRIVATE = 0x00000004;
inline constexpr uint32_t READ = 0x00000008;
inline constexpr uint32_t SENT = 0x00000010;
inline constexpr uint32_t KILLSENT = 0x00000020;
inline constexpr uint32_t HOLD = 0x00000080;
inline constexpr uint32_t CRASH = 0x00000100;
inline constexpr uint32_t FILEREQUEST = 0x00001000;
inline constexpr uint32_t FILEATTACH = 0x00002000;
inline constexpr uint32_t RECEIPTREQ = 0x00010000;
inline constexpr uint32_t ORPHAN = 0x00040000;
inline constexpr uint32_t TYPEECHO = 0x01000000;
inline constexpr uint32_t DELETED = 0x80000000;
}  // namespace jam_attribute

// A day counted from 1 January 1970 and its calendar date (month 1 to 12), by the rules of UTC; a
// `days` of 0xFFFFFFFF is none (the last day of a 32-bit date is 49710).
struct JamDay {
  uint32_t days = 0xFFFFFFFF;
  uint32_t year = 0, month = 0, day = 0;
};

// The JAM attribute bits that have an FTS-0001 counterpart, and that counterpart (the low 16 bits of
// the header record's attributes).
struct JamAttributePair {
  uint32_t jam;
  uint16_t fts;
};
inline constexpr JamAttributePair JAM_FTS_ATTRIBUTES[] = {
    {jam_attribute::PRIVATE, 0x0001},     {jam_attribute::CRASH, 0x0002},
    {jam_attribute::READ, 0x0004},        {jam_attribute::SENT, 0x0008},
    {jam_attribute::FILEATTACH, 0x0010},  {jam_attribute::INTRANSIT, 0x0020},
    {jam_attribute::ORPHAN, 0x0040},      {jam_attribute::KILLSENT, 0x0080},
    {jam_attribute::LOCAL, 0x0100},       {jam_attribute::HOLD, 0x0200},
    {jam_attribute::FILEREQUEST, 0x0800}, {jam_attribute::RECEIPTREQ, 0x1000},
};

// The header record's attribute bits for JAM attribute bits.
uint32_t jam_message_attributes(uint32_t jam_attributes);

// Whether a base header (JAM_BASE_HEADER_SIZE bytes) passes the checks above for a .jhr of
// `file_size` bytes.
bool jam_base_header_usable(const unsigned char* header, uint64_t file_size);

// The FTS-0001 date text of a JAM date, "DD Mon YY  HH:MM:SS" and a NUL, into `text` (20 bytes).
void jam_date_text(uint32_t date, char* text);

// The packed stamp of a JAM date: the date word in the low 16 bits, the time word in the high 16 (so
// that put_u32 stores the date word first). A date before 1980, which the stamp can't hold, gives 0.
uint32_t jam_packed_stamp(uint32_t date);

// The zone, net, node and point of an address subfield "zone:net/node[.point][@domain]" (a zone left
// out is 0; numbers wrap to 16 bits, as in the header record), into `field` (8 bytes, as the header
// record holds them); all zeros when the data doesn't begin with such an address.
void jam_address(const unsigned char* data, size_t length, unsigned char* field);

class JamMessage;

class JamArea final : public MessageArea {
 public:
  // Opens the base `name` (the path without extension, system form). Null when one of the three files
  // can't be opened or the base header is unusable.
  static std::unique_ptr<JamArea> open(const std::string& name);
  ~JamArea() override;

  uint32_t high_message() const override;
  MessageHandle open_message(int mode, uint32_t number) override;

 private:
  JamArea() = default;

  std::shared_ptr<JamFiles> files_;       // the .jhr and the .jdt, shared with the open messages
  std::unique_ptr<platform::WindowedFile> index_;  // the .jdx
  uint32_t base_number_ = 1;
  uint32_t records_ = 0;  // whole index records, as many as can be numbered
  JamDay last_day_;       // the day of the last date split, kept for the next
  MessageKeeper<JamMessage> messages_;  // the object of the message opened last
};

}  // namespace hopra::msgapi
