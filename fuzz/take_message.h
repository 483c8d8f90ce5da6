// The fuzz targets of the message-base readers: a message read from an area taken as PROCESS takes it.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/node_addr.h"
#include "fuzz_support.h"
#include "message/dates.h"
#include "message/fingerprint.h"
#include "message/route.h"
#include "msgapi/msg_header.h"

namespace hopra::fuzz {

// Takes a message's header record (`header_bytes`, the 238-byte layout) and its text of `length` bytes
// (NUL-terminated at text[length], which parse_path may rewrite) through the fingerprint, the text date
// and the route, checking each result: the fingerprint by its rule, a text date that is a stamp, a
// route count within its limits.
inline void take_message(const unsigned char* header_bytes, unsigned char* text, uint32_t length) {
  _msg_header header;
  std::memcpy(header.bytes, header_bytes, sizeof header.bytes);
  check(message_fingerprint(header) == model_fingerprint(header.bytes, 4, 218), "the fingerprint by its rule");
  check(text_date_time(header.date_text()) >= -1, "a text date is a stamp");
  _node_addr route[MAX_PATH_NODES];
  const int16_t count = parse_path(text, length, route);
  check(count >= ROUTE_LIMIT_REACHED && count <= MAX_PATH_NODES, "a route's count");
}

}  // namespace hopra::fuzz
