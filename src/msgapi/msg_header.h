// The 238-byte message header record that the message-base layer gives its callers, for both area types.
//
// Layout (all numbers little-endian, no padding); it is the message header stored in a Squish frame,
// and a *.MSG file's 190-byte header is mapped onto it (msg_area.h):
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
//      218   20  FTS-0001 date text ("DD Mon YY  HH:MM:SS"), NUL-terminated
//
// DOS packed stamp: date word bits 0-4 day, 5-8 month, 9-15 years since 1980; time word bits 0-4
// seconds / 2, 5-10 minutes, 11-15 hours.
#pragma once

#include <cstddef>

namespace hopra::msgapi {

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

inline constexpr size_t NAME_WIDTH = 36;     // from, to
inline constexpr size_t SUBJECT_WIDTH = 72;
inline constexpr size_t ADDR_WIDTH = 8;      // zone, net, node, point
inline constexpr size_t STAMP_WIDTH = 4;     // packed date and time
inline constexpr size_t REPLY_COUNT = 9;
inline constexpr size_t DATE_TEXT_WIDTH = 20;
}  // namespace header_field

}  // namespace hopra::msgapi
