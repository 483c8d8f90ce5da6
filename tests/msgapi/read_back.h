// Test helpers: reading a message whole through the message-base layer, and sample messages to write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "area_writer.h"
#include "msgapi/msgapi.h"

namespace hopra::test {

// A message as the layer gives it: the header record, the control information and the text.
struct ReadMessage {
  std::array<unsigned char, msgapi::MSG_HEADER_SIZE> header{};
  std::string control;
  std::string text;
};

// Opens message `number` and reads it whole; nothing when it can't be opened or read.
inline std::optional<ReadMessage> read_message(msgapi::MessageArea& area, uint32_t number) {
  const std::unique_ptr<msgapi::OpenMessage> msg = area.open_message(msgapi::OPEN_READ, number);
  if (!msg) return std::nullopt;
  ReadMessage out;
  out.text.assign(msg->text_length(), '\x7f');
  out.control.assign(msg->control_length(), '\x7f');
  const int32_t got = msg->read(out.header.data(), 0, msg->text_length(),
                                reinterpret_cast<unsigned char*>(out.text.data()),
                                msg->control_length(),
                                reinterpret_cast<unsigned char*>(out.control.data()));
  if (got < 0 || static_cast<uint32_t>(got) != msg->text_length()) return std::nullopt;
  return out;
}

// A text field of the header record at `offset`, up to its NUL or its width.
inline std::string header_text(const ReadMessage& m, size_t offset, size_t width) {
  const auto* p = reinterpret_cast<const char*>(m.header.data() + offset);
  size_t n = 0;
  while (n < width && p[n] != '\0') ++n;
  return std::string(p, n);
}

inline uint16_t header_u16(const ReadMessage& m, size_t offset) {
  return static_cast<uint16_t>(m.header[offset] | m.header[offset + 1] << 8);
}

inline uint32_t header_u32(const ReadMessage& m, size_t offset) {
  return static_cast<uint32_t>(header_u16(m, offset)) |
         static_cast<uint32_t>(header_u16(m, offset + 2)) << 16;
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
