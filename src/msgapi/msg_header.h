// The two message header layouts: the 238-byte header record that the message-base layer gives its
// callers, for every area type, and the 190-byte header at the start of an FTS-0001 *.MSG file, which
// hopra2 reads itself and the *.MSG area maps onto the record (msg_area.h).
//
// Header record (all numbers little-endian, no padding); it is the message header stored in a Squish
// frame:
//
//   offset size  field
//        0    4  attribute bits (the low 16 are the FTS-0001 attribute word)
//        4   36  from: sender's name, NUL-terminated unless it fills the field
//       40   36  to: addressee's name
//       76   72  subject
//      148    8  origin address: zone, net, node, point (16 bits each)
//      156    8  destination address: zone, net, node, point
//      164    4  date written: DOS packed stamp, date word then time word
//      168    4  date arrived: DOS packed stamp, date word then time word
//      172    2  offset of the writer's time from UTC, in minutes (signed)
//      174    4  reply to: unique message id
//      178   36  replies: 9 unique message ids
//      214    4  unique message id of this message
//      218   20  FTS-0001 date text ("DD Mon YY  HH:MM:SS"), NUL-terminated unless it fills the field
//
// *.MSG file header (all numbers little-endian); the text follows it to the end of the file:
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
//
// (The 8 bytes at 176 are optional zone and point numbers in the original FTS-0001; the Opus lineage,
// whose readers ours stands in for, keeps the two dates there.)
//
// DOS packed stamp: date word bits 0-4 day, 5-8 month, 9-15 years since 1980; time word bits 0-4
// seconds / 2, 5-10 minutes, 11-15 hours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hopra::msgapi {

// Size of the header record (read_message fills it).
inline constexpr uint32_t MSG_HEADER_SIZE = 238;

// Offsets and widths of the header record's fields.
namespace header_field {
inline constexpr size_t ATTR = 0;
inline constexpr size_t FROM = 4;
inline constexpr size_t TO = 40;
inline constexpr size_t SUBJECT = 76;
inline constexpr size_t ORIG = 148;
inline constexpr size_t DEST = 156;
inline constexpr size_t DATE_WRITTEN = 164;
inline constexpr size_t DATE_ARRIVED = 168;
inline constexpr size_t UTC_OFFSET = 172;
inline constexpr size_t REPLY_TO = 174;
inline constexpr size_t REPLIES = 178;
inline constexpr size_t UMSGID = 214;
inline constexpr size_t DATE_TEXT = 218;

inline constexpr size_t NAME_WIDTH = 36;     // from, to (in both layouts)
inline constexpr size_t SUBJECT_WIDTH = 72;  // in both layouts
inline constexpr size_t ADDR_WIDTH = 8;      // zone, net, node, point
inline constexpr size_t STAMP_WIDTH = 4;     // packed date and time
inline constexpr size_t REPLY_COUNT = 9;
inline constexpr size_t DATE_TEXT_WIDTH = 20;  // in both layouts
}  // namespace header_field

inline constexpr uint32_t MSG_FILE_HEADER_SIZE = 190;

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

}  // namespace hopra::msgapi
