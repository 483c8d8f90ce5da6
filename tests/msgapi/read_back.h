// Test helpers: reading a message whole through the message-base layer, its header record field by
// field and what a reader must give back of a message written, the Squish files' offsets, and sample
// messages to write.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "area_writer.h"
#include "msgapi/msgapi.h"
#include "platform/little_endian.h"

namespace hopra::test {

// A message as the layer gives it: the header record, the control information and the text.
struct ReadMessage {
  std::array<unsigned char, msgapi::MSG_HEADER_SIZE> header{};
  std::string control;
  std::string text;
};

// Reads an open message whole; nothing when it can't be read. Where the layer holds the text in
// memory, what it holds there must be what it reads.
inline std::optional<ReadMessage> read_open_message(msgapi::OpenMessage& msg, uint32_t number) {
  std::optional<std::string> in_memory;
  if (const unsigned char* text = msg.text_in_memory())
    in_memory.emplace(reinterpret_cast<const char*>(text), msg.text_length());
  ReadMessage out;
  out.text.assign(msg.text_length(), '\x7f');
  out.control.assign(msg.control_length(), '\x7f');
  const int32_t got = msg.read(out.header.data(), 0, msg.text_length(),
                               reinterpret_cast<unsigned char*>(out.text.data()),
                               msg.control_length(),
                               reinterpret_cast<unsigned char*>(out.control.data()));
  if (got < 0 || static_cast<uint32_t>(got) != msg.text_length()) return std::nullopt;
  if (in_memory && *in_memory != out.text) {
    ADD_FAILURE() << "message " << number << ": the text in memory differs from the text read";
    return std::nullopt;
  }
  return out;
}

// Opens message `number` and reads it whole; nothing when it can't be opened or read.
inline std::optional<ReadMessage> read_message(msgapi::MessageArea& area, uint32_t number) {
  const msgapi::MessageHandle msg = area.open_message(msgapi::OPEN_READ, number);
  if (!msg) return std::nullopt;
  return read_open_message(*msg, number);
}

// Messages `first` to `last` (at least three) read in every way a reader may hold them read as each
// does when it is the first message opened in an area of its own (`open` opens the area): opened one
// after another, highest first, each closed before the next; side by side, a second and a third
// opened while the first is open; the first closed while the others are open and opened again; and
// one still open when its area is released.
template <class OpenArea>
void expect_messages_read_alike_however_held(OpenArea open, uint32_t first, uint32_t last) {
  ASSERT_GE(last, first + 2);
  std::vector<std::optional<ReadMessage>> alone;
  for (uint32_t n = first; n <= last; ++n) {
    const std::unique_ptr<msgapi::MessageArea> area = open();
    ASSERT_TRUE(area);
    alone.push_back(read_message(*area, n));
    ASSERT_TRUE(alone.back()) << "message " << n;
  }
  const auto expect_alike = [&](const std::optional<ReadMessage>& got, uint32_t n, const char* how) {
    ASSERT_TRUE(got) << "message " << n << ", " << how;
    const ReadMessage& want = *alone[n - first];
    EXPECT_TRUE(got->header == want.header) << "message " << n << ", " << how;
    EXPECT_EQ(got->control, want.control) << "message " << n << ", " << how;
    EXPECT_EQ(got->text, want.text) << "message " << n << ", " << how;
  };
  std::unique_ptr<msgapi::MessageArea> area = open();
  ASSERT_TRUE(area);
  for (uint32_t n = last; n >= first; --n) expect_alike(read_message(*area, n), n, "one after another");
  msgapi::MessageHandle one = area->open_message(msgapi::OPEN_READ, first);
  msgapi::MessageHandle two = area->open_message(msgapi::OPEN_READ, first + 1);
  msgapi::MessageHandle three = area->open_message(msgapi::OPEN_READ, first + 2);
  ASSERT_TRUE(one && two && three);
  expect_alike(read_open_message(*three, first + 2), first + 2, "the third of three open");
  expect_alike(read_open_message(*two, first + 1), first + 1, "the second of three open");
  expect_alike(read_open_message(*one, first), first, "the first of three open");
  one.reset();
  one = area->open_message(msgapi::OPEN_READ, last);
  ASSERT_TRUE(one);
  expect_alike(read_open_message(*one, last), last, "opened again beside two open");
  expect_alike(read_open_message(*two, first + 1), first + 1, "open beside one opened again");
  expect_alike(read_message(*area, first), first, "opened beside three open");
  two.reset();
  three.reset();
  expect_alike(read_message(*area, first + 1), first + 1, "opened after the others closed");
  area.reset();
  expect_alike(read_open_message(*one, last), last, "open when its area was released");
}

// The offsets of the Squish files' fields that the tests edit or read (squish_area.h has the layout).
// These and the header record's offsets below are written out here, not taken from the layer: the
// writers share the layer's tables, so a wrong offset there would agree with itself in a round trip.
namespace squish_layout {
inline constexpr size_t BASE_HEADER_SIZE = 256;
inline constexpr size_t BASE_LENGTH = 0;      // 16 bits
inline constexpr size_t BASE_NUM_MSG = 4;     // 32 bits from here on
inline constexpr size_t BASE_HIGH_MSG = 8;
inline constexpr size_t BASE_BEGIN_FRAME = 104;
inline constexpr size_t BASE_LAST_FRAME = 108;
inline constexpr size_t BASE_FREE_FRAME = 112;
inline constexpr size_t BASE_LAST_FREE_FRAME = 116;
inline constexpr size_t BASE_END_FRAME = 120;
inline constexpr size_t BASE_FRAME_HEADER_SIZE = 130;  // 16 bits
inline constexpr size_t BASE_RESERVED = 132;           // 124 bytes

inline constexpr uint32_t FRAME_HEADER_SIZE = 28;
inline constexpr size_t FRAME_ID = 0;
inline constexpr size_t FRAME_LENGTH = 12;
inline constexpr size_t FRAME_MSG_LENGTH = 16;
inline constexpr size_t FRAME_CONTROL_LENGTH = 20;
inline constexpr size_t FRAME_TYPE = 24;  // 16 bits

inline constexpr size_t INDEX_RECORD_SIZE = 12;
inline constexpr size_t INDEX_FRAME = 0;
}  // namespace squish_layout

// The fields of a 238-byte header record (msg_header.h) that the tests compare.
struct HeaderRecord {
  struct Address {
    uint16_t zone = 0, net = 0, node = 0, point = 0;
    bool operator==(const Address&) const = default;
  };
  struct Stamp {
    uint16_t date = 0, time = 0;
    bool operator==(const Stamp&) const = default;
  };
  uint32_t attributes = 0;
  std::string from, to, subject;
  Address orig, dest;
  Stamp date_written, date_arrived;
  uint32_t umsgid = 0;
  std::string date_text;
  bool operator==(const HeaderRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const HeaderRecord& h) {
  const auto address = [&out](const HeaderRecord::Address& a) {
    out << a.zone << ":" << a.net << "/" << a.node << "." << a.point;
  };
  out << "{attributes 0x" << std::hex << h.attributes << std::dec << ", from \"" << h.from << "\", to \""
      << h.to << "\", subject \"" << h.subject << "\", orig ";
  address(h.orig);
  out << ", dest ";
  address(h.dest);
  out << std::hex << ", written 0x" << h.date_written.date << " 0x" << h.date_written.time << ", arrived 0x"
      << h.date_arrived.date << " 0x" << h.date_arrived.time << std::dec << ", id " << h.umsgid
      << ", date text \"" << h.date_text << "\"}";
  return out;
}

// Reads the record's fields from its bytes.
inline HeaderRecord header_record(const unsigned char* record) {
  // A text field: up to its NUL or its width.
  const auto text = [record](size_t offset, size_t width) {
    const auto* p = reinterpret_cast<const char*>(record + offset);
    size_t n = 0;
    while (n < width && p[n] != '\0') ++n;
    return std::string(p, n);
  };
  const auto address = [record](size_t offset) {
    return HeaderRecord::Address{get_u16(record + offset), get_u16(record + offset + 2),
                                 get_u16(record + offset + 4), get_u16(record + offset + 6)};
  };
  const auto stamp = [record](size_t offset) {
    return HeaderRecord::Stamp{get_u16(record + offset), get_u16(record + offset + 2)};
  };
  HeaderRecord h;
  h.attributes = get_u32(record + 0);
  h.from = text(4, 36);
  h.to = text(40, 36);
  h.subject = text(76, 72);
  h.orig = address(148);
  h.dest = address(156);
  h.date_written = stamp(164);
  h.date_arrived = stamp(168);
  h.umsgid = get_u32(record + 214);
  h.date_text = text(218, 20);
  return h;
}
inline HeaderRecord header_record(const ReadMessage& m) { return header_record(m.header.data()); }

// The record that a Squish frame gives back for a message written from `w` with the unique id
// `umsgid`: every field as written.
inline HeaderRecord squish_header_of(const area_writer::MessageToWrite& w, uint32_t umsgid) {
  const auto address = [](const _node_addr& a) {
    return HeaderRecord::Address{static_cast<uint16_t>(a.zone), static_cast<uint16_t>(a.net),
                                 static_cast<uint16_t>(a.node), static_cast<uint16_t>(a.point)};
  };
  HeaderRecord h;
  h.attributes = w.attributes;
  h.from = w.from;
  h.to = w.to;
  h.subject = w.subject;
  h.orig = address(w.orig);
  h.dest = address(w.dest);
  h.date_written = {w.date_written.date, w.date_written.time};
  h.date_arrived = {w.date_arrived.date, w.date_arrived.time};
  h.umsgid = umsgid;
  h.date_text = w.date_text;
  return h;
}

// What of a record a *.MSG file keeps: its 190-byte header has the low 16 attribute bits and no
// zones, points or unique id, which the reader gives as 0.
inline HeaderRecord kept_in_msg_file(HeaderRecord h) {
  h.attributes &= 0xFFFF;
  h.orig.zone = h.orig.point = 0;
  h.dest.zone = h.dest.point = 0;
  h.umsgid = 0;
  return h;
}

// The record that a *.MSG file gives back for a message written from `w`.
inline HeaderRecord msg_header_of(const area_writer::MessageToWrite& w) {
  return kept_in_msg_file(squish_header_of(w, 0));
}

// A message whose fields all differ from message to message.
inline area_writer::MessageToWrite sample_message(int i) {
  area_writer::MessageToWrite m;
  const std::string n = std::to_string(i);
  m.from = "Sender " + n;
  m.to = "Addressee " + n;
  m.subject = "Subject number " + n;
  m.date_text = "1" + std::to_string(i % 10) + " Apr 12  19:51:02";
  m.date_written = {static_cast<uint16_t>(0x4093 + i), 0x9E61};
  m.date_arrived = {0x4094, static_cast<uint16_t>(0x9E62 + i)};
  m.orig = {2, static_cast<int16_t>(5020 + i), static_cast<int16_t>(100 + i), static_cast<int16_t>(i)};
  m.dest = {2, 250, static_cast<int16_t>(200 + i), 0};
  m.attributes = 0x00020100u + static_cast<uint32_t>(i);
  m.control = {"MSGID: 2:5020/" + n + " 1234abcd", "TID: test " + n};
  m.text = "Hello " + n + "!\r\r--- \r * Origin: test (2:5020/" + n + ")\rSEEN-BY: 5020/" + n +
           "\r\x01PATH: 5020/" + n + " 250/100\r";
  m.text.append(static_cast<size_t>(i) * 37, static_cast<char>('a' + i % 26));
  return m;
}

}  // namespace hopra::test
