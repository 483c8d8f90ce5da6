// Fuzz target of the Squish reader: a base (.SQD and .SQI) opened as an area and every message read,
// its text taken through fingerprint, dates and route as PROCESS takes it.
//
// Input: a little-endian 16-bit length, then that many bytes of the .SQI (fewer where the input ends),
// then the .SQD to the end of the input. Checks: the base opens only when its header passes the
// reader's checks; a message opens only when its frame holds it whole; every byte read comes from
// inside the frame, and is the byte the file holds there.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "fuzz_support.h"
#include "take_message.h"
#include "msgapi/msg_header.h"
#include "msgapi/msgapi.h"
#include "msgapi/squish_area.h"
#include "platform/little_endian.h"

namespace {

using hopra::fuzz::check;
namespace msgapi = hopra::msgapi;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hopra::ProgramEdition = hopra::Edition::hoprap;
  hopra::TopNode = {2, 250, 100, 0};
  const size_t index_at = std::min<size_t>(2, size);
  const size_t index_size = std::min<size_t>(hopra::fuzz::input_u16(data, size, 0), size - index_at);
  const std::string_view index(reinterpret_cast<const char*>(data + index_at), index_size);
  const std::string_view sqd(reinterpret_cast<const char*>(data + index_at + index_size),
                             size - index_at - index_size);
  const auto* sqd_bytes = reinterpret_cast<const unsigned char*>(sqd.data());

  const std::filesystem::path dir = hopra::fuzz::scratch_dir() / "squish";
  hopra::fuzz::clear_dir(dir);
  hopra::fuzz::write_bytes(dir / "echo.sqi", index);
  hopra::fuzz::write_bytes(dir / "echo.SQD", sqd);

  const std::unique_ptr<msgapi::MessageArea> area =
      msgapi::open_area((dir / "echo").c_str(), 0, msgapi::AREA_SQUISH);
  const bool usable = sqd.size() >= msgapi::SQUISH_BASE_HEADER_SIZE &&
                      msgapi::squish_base_header_usable(sqd_bytes, sqd.size());
  check((area != nullptr) == usable, "the base opens when its header is usable");
  if (!area) return 0;
  check(area->high_message() == index.size() / msgapi::SQUISH_INDEX_RECORD_SIZE, "one message a record");
  check(area->open_message(msgapi::OPEN_READ, 0) == nullptr, "there is no message 0");

  for (uint32_t number = area->high_message() + 1; number >= 1; --number) {
    const msgapi::MessageHandle message = area->open_message(msgapi::OPEN_READ, number);
    if (!message) continue;
    check(number <= area->high_message(), "only indexed messages open");
    const auto* record = reinterpret_cast<const unsigned char*>(index.data()) +
                         size_t{number - 1} * msgapi::SQUISH_INDEX_RECORD_SIZE;
    const uint64_t frame = hopra::get_u32(record);
    check(frame >= msgapi::SQUISH_BASE_HEADER_SIZE, "no frame inside the base header");
    check(frame + msgapi::SQUISH_FRAME_HEADER_SIZE + msgapi::MSG_HEADER_SIZE <= sqd.size(), "the header is inside");
    const unsigned char* frame_header = sqd_bytes + frame;
    check(hopra::get_u32(frame_header) == msgapi::SQUISH_FRAME_ID, "the frame id");
    const uint64_t frame_length = hopra::get_u32(frame_header + msgapi::squish_frame_field::FRAME_LENGTH);
    check(frame + msgapi::SQUISH_FRAME_HEADER_SIZE + frame_length <= sqd.size(), "the frame is inside the file");

    const uint32_t control_length = message->control_length();
    const uint32_t length = message->text_length();
    check(uint64_t{msgapi::MSG_HEADER_SIZE} + control_length + length <= frame_length, "the message fits the frame");
    const uint64_t control_at = frame + msgapi::SQUISH_FRAME_HEADER_SIZE + msgapi::MSG_HEADER_SIZE;

    unsigned char header[msgapi::MSG_HEADER_SIZE];
    auto control = std::make_unique<unsigned char[]>(size_t{control_length} + 1);
    auto text = std::make_unique<unsigned char[]>(size_t{length} + 1);  // exact: a write past it is caught
    check(message->read(header, 0, length, text.get(), control_length, control.get()) ==
              static_cast<int32_t>(length), "the whole text");
    check(std::memcmp(header, frame_header + msgapi::SQUISH_FRAME_HEADER_SIZE, sizeof header) == 0, "header");
    check(std::memcmp(control.get(), sqd_bytes + control_at, control_length) == 0, "control information");
    check(std::memcmp(text.get(), sqd_bytes + control_at + control_length, length) == 0, "text");
    check(message->read(nullptr, length, 1, text.get(), 0, nullptr) == 0, "nothing past the end");

    text[length] = 0;
    hopra::fuzz::take_message(header, text.get(), length);
  }
  return 0;
}
