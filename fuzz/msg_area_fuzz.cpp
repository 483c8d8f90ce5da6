// Fuzz target of the *.MSG reader: a directory of message files opened as an area and every message
// read, its header record mapped, and its text taken through fingerprint, dates and route as PROCESS
// takes it.
//
// Input: byte 0, low two bits: the number of files less one (1 to 4). Then each file but the last as
// a little-endian 16-bit length and that many bytes (fewer where the input ends); the last file takes
// the rest. The files are named, in this order, 2.MSG, 10.msg, 1.MSG and 010.MSG (the last two spell
// numbers the others have, so the reader has to choose a spelling).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "fuzz_support.h"
#include "take_message.h"
#include "message/dates.h"
#include "message/fingerprint.h"
#include "msgapi/msg_area.h"
#include "msgapi/msg_header.h"
#include "msgapi/msgapi.h"

namespace {

using hopra::fuzz::check;
namespace msgapi = hopra::msgapi;

struct MsgFile {
  const char* name;
  uint32_t number;
};
constexpr MsgFile FILES[] = {{"2.MSG", 2}, {"10.msg", 10}, {"1.MSG", 1}, {"010.MSG", 10}};

// The message as PROCESS takes it: fingerprint and dates (hoprap's from the header record, hopra2's
// from the file's own header, which must agree), then the route.
void take_message(const unsigned char* header_bytes, const unsigned char* file_header, unsigned char* text,
                  uint32_t length) {
  hopra::_msg_header header;
  std::memcpy(header.bytes, header_bytes, sizeof header.bytes);
  hopra::_msg_file_header own;
  std::memcpy(own.bytes, file_header, sizeof own.bytes);
  check(hopra::message_fingerprint(own) == hopra::message_fingerprint(header),
        "both editions fingerprint a message alike");
  check(hopra::message_date(own) == hopra::message_date(header), "both editions date a message alike");
  check(hopra::binary_date_time(header.date_written_date(), header.date_written_time()) >= -1, "a stamp");
  hopra::fuzz::take_message(header_bytes, text, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  hopra::ProgramEdition = hopra::Edition::hoprap;
  hopra::TopNode = {2, 250, 100, 0};

  // Split the input into the files.
  const size_t file_count = (data[0] & 3u) + 1;
  std::vector<std::string_view> contents;
  size_t at = 1;
  for (size_t i = 0; i < file_count; ++i) {
    size_t length = size - std::min(at, size);
    if (i + 1 < file_count) {
      const size_t wanted = hopra::fuzz::input_u16(data, size, at);
      at = std::min(at + 2, size);
      length = std::min(wanted, size - at);
    }
    contents.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  const std::filesystem::path dir = hopra::fuzz::scratch_dir() / "area";
  hopra::fuzz::clear_dir(dir);
  for (size_t i = 0; i < file_count; ++i) hopra::fuzz::write_bytes(dir / FILES[i].name, contents[i]);

  const std::unique_ptr<msgapi::MessageArea> area = msgapi::open_area(dir.c_str(), 0, msgapi::AREA_MSG);
  check(area != nullptr, "a directory opens as an area");
  uint32_t highest = 0;
  for (size_t i = 0; i < file_count; ++i) highest = std::max(highest, FILES[i].number);
  check(area->high_message() == highest, "the highest number is that of the names");
  check(area->open_message(msgapi::OPEN_READ, 0) == nullptr, "there is no message 0");

  for (uint32_t number = area->high_message() + 1; number >= 1; --number) {
    const msgapi::MessageHandle message = area->open_message(msgapi::OPEN_READ, number);
    // The file the reader should take for the number: the exact spelling before another one.
    const std::string_view* file = nullptr;
    for (size_t i = 0; i < file_count; ++i)
      if (FILES[i].number == number && !file) file = &contents[i];
    if (!file || file->size() < msgapi::MSG_FILE_HEADER_SIZE) {
      check(message == nullptr, "no message without a file that holds its header");
      continue;
    }
    check(message != nullptr, "a file that holds its header is a message");
    const uint32_t length = message->text_length();
    check(length == file->size() - msgapi::MSG_FILE_HEADER_SIZE, "the text is the rest of the file");
    check(message->control_length() == 0, "*.MSG keeps no control information apart");

    unsigned char header[msgapi::MSG_HEADER_SIZE];
    auto text = std::make_unique<unsigned char[]>(size_t{length} + 1);  // exact: a write past it is caught
    check(message->read(header, 0, length, text.get(), 0, nullptr) == static_cast<int32_t>(length), "whole text");
    check(std::memcmp(text.get(), file->data() + msgapi::MSG_FILE_HEADER_SIZE, length) == 0, "the file's text");
    unsigned char expected[msgapi::MSG_HEADER_SIZE];
    msgapi::map_msg_file_header(reinterpret_cast<const unsigned char*>(file->data()), expected);
    check(std::memcmp(header, expected, sizeof header) == 0, "the header record is the file's header");

    // A part of the text, and a read past its end.
    const uint32_t offset = length / 3;
    const uint32_t part = std::min<uint32_t>(length - offset, 17);
    auto piece = std::make_unique<unsigned char[]>(part + 1);
    check(message->read(nullptr, offset, part, piece.get(), 0, nullptr) == static_cast<int32_t>(part), "a part");
    check(std::memcmp(piece.get(), text.get() + offset, part) == 0, "the part's bytes");
    check(message->read(nullptr, length, 1, piece.get(), 0, nullptr) == 0, "nothing past the end");

    text[length] = 0;
    take_message(header, reinterpret_cast<const unsigned char*>(file->data()), text.get(), length);
  }
  return 0;
}
