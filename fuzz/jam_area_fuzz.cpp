// Fuzz target of the JAM reader: a base (.jdx, .jdt and .jhr) opened as an area and every message read,
// its text taken through fingerprint, dates and route as PROCESS takes it.
//
// Input: a little-endian 16-bit length and that many bytes of the .jdx, a 16-bit length and that many
// bytes of the .jdt (fewer where the input ends), then the .jhr to the end of the input. Checks,
// against a plain model of the format read here byte by byte: the base opens only when its header is
// usable; a message opens exactly when the model finds its index record, header, subfields and text
// whole within the files; the header record's names, the text (the .jdt text, then the SEEN-BY and
// ^APATH: lines of the subfields), the text in memory where the reader offers it, and the control
// information are what the model builds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "fuzz_support.h"
#include "take_message.h"
#include "msgapi/jam_area.h"
#include "msgapi/msgapi.h"
#include "platform/little_endian.h"

namespace {

using hopra::fuzz::check;
namespace msgapi = hopra::msgapi;

uint32_t u32(std::string_view bytes, size_t at) {
  return hopra::get_u32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}
uint16_t u16(std::string_view bytes, size_t at) {
  return hopra::get_u16(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

// A message as the model reads it.
struct ModelMessage {
  std::string from, to, subject;
  std::string control;
  std::string text;
};

// The message whose header is at `at`, or nothing when it can't be opened.
std::optional<ModelMessage> model_message(std::string_view jhr, std::string_view jdt, uint64_t at) {
  if (at == 0xFFFFFFFF || at < 1024 || at + 76 > jhr.size()) return std::nullopt;
  if (jhr.substr(at, 4) != std::string_view("JAM\0", 4) || u16(jhr, at + 4) != 1) return std::nullopt;
  if ((u32(jhr, at + 52) & 0x80000000u) != 0) return std::nullopt;
  const uint64_t length = u32(jhr, at + 8);
  if (length > (1u << 20) || at + 76 + length > jhr.size()) return std::nullopt;
  std::vector<std::pair<uint32_t, std::string_view>> fields;
  for (uint64_t p = at + 76, end = at + 76 + length; p < end;) {
    if (end - p < 8) return std::nullopt;
    const uint32_t id = u16(jhr, p) | uint32_t{u16(jhr, p + 2)} << 16;
    const uint64_t data = u32(jhr, p + 4);
    if (data > end - p - 8) return std::nullopt;
    fields.emplace_back(id, jhr.substr(p + 8, data));
    p += 8 + data;
  }
  const uint64_t text_at = u32(jhr, at + 60);
  const uint64_t text_length = u32(jhr, at + 64);
  if (text_length != 0 && text_at + text_length > jdt.size()) return std::nullopt;

  ModelMessage m;
  const auto first = [&](uint32_t id, size_t width) {
    for (const auto& [field_id, data] : fields)
      if (field_id == id) return std::string(data.substr(0, width));
    return std::string();
  };
  m.from = first(2, 36);
  m.to = first(3, 36);
  m.subject = first(6, 72);
  for (const auto& [id, data] : fields) {
    if (id == 4) m.control += "\x01MSGID: " + std::string(data);
    if (id == 5) m.control += "\x01REPLY: " + std::string(data);
    if (id == 7) m.control += "\x01PID: " + std::string(data);
    if (id == 2000) m.control += "\x01" + std::string(data);
  }
  std::string lines;
  for (const auto& [id, data] : fields)
    if (id == 2001) lines += "SEEN-BY: " + std::string(data) + "\r";
  for (const auto& [id, data] : fields)
    if (id == 2002) lines += "\x01PATH: " + std::string(data) + "\r";
  m.text = text_length != 0 ? std::string(jdt.substr(text_at, text_length)) : std::string();
  if (!lines.empty() && (m.text.empty() || (m.text.back() != '\r' && m.text.back() != '\n'))) m.text += '\r';
  m.text += lines;
  return m;
}

std::string field_text(const unsigned char* header, size_t at, size_t width) {
  const char* p = reinterpret_cast<const char*>(header + at);
  return std::string(p, strnlen(p, width));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hopra::ProgramEdition = hopra::Edition::hoprap;
  hopra::TopNode = {2, 250, 100, 0};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t at = std::min<size_t>(2, size);
  const std::string_view jdx = input.substr(at, hopra::fuzz::input_u16(data, size, 0));
  at += jdx.size();
  const uint16_t jdt_size = hopra::fuzz::input_u16(data, size, at);
  at = std::min(at + 2, size);
  const std::string_view jdt = input.substr(at, jdt_size);
  const std::string_view jhr = input.substr(at + jdt.size());

  const std::filesystem::path dir = hopra::fuzz::scratch_dir() / "jam";
  hopra::fuzz::clear_dir(dir);
  hopra::fuzz::write_bytes(dir / "echo.jdx", jdx);
  hopra::fuzz::write_bytes(dir / "echo.JDT", jdt);
  hopra::fuzz::write_bytes(dir / "echo.jhr", jhr);

  const std::unique_ptr<msgapi::MessageArea> area = msgapi::open_area((dir / "echo").c_str(), 0, msgapi::AREA_JAM);
  const bool usable = jhr.size() >= 1024 && jhr.substr(0, 4) == std::string_view("JAM\0", 4) &&
                      u32(jhr, 20) >= 1 && u32(jhr, 20) <= 0x7FFFFFFF;
  check((area != nullptr) == usable, "the base opens when its header is usable");
  if (!area) return 0;
  const uint32_t base = u32(jhr, 20);
  const uint64_t records = std::min<uint64_t>(jdx.size() / 8, uint64_t{0x7FFFFFFF} - base + 1);
  check(area->high_message() == (records == 0 ? 0 : base + records - 1), "the last whole record is the highest");
  check(area->open_message(msgapi::OPEN_READ, 0) == nullptr, "there is no message 0");
  check(area->open_message(msgapi::OPEN_READ, base - 1) == nullptr, "no message before BaseMsgNum");

  for (uint64_t record = records; record-- > 0;) {
    const auto number = static_cast<uint32_t>(base + record);
    const msgapi::MessageHandle message = area->open_message(msgapi::OPEN_READ, number);
    const std::optional<ModelMessage> model = model_message(jhr, jdt, u32(jdx, record * 8 + 4));
    check((message != nullptr) == model.has_value(), "a message opens when it lies whole within the files");
    if (!message) continue;

    const uint32_t length = message->text_length();
    const uint32_t control_length = message->control_length();
    check(length == model->text.size() && control_length == model->control.size(), "the lengths of the model");
    if (const unsigned char* in_memory = message->text_in_memory())
      check(std::memcmp(in_memory, model->text.data(), length) == 0, "the text in memory is the model's");
    unsigned char header[msgapi::MSG_HEADER_SIZE];
    auto control = std::make_unique<unsigned char[]>(size_t{control_length} + 1);
    auto text = std::make_unique<unsigned char[]>(size_t{length} + 1);  // exact: a write past it is caught
    check(message->read(header, 0, length, text.get(), control_length, control.get()) ==
              static_cast<int32_t>(length), "the whole text");
    check(std::memcmp(text.get(), model->text.data(), length) == 0, "the text of the model");
    check(std::memcmp(control.get(), model->control.data(), control_length) == 0, "the control information");
    check(field_text(header, 4, 36) == model->from.substr(0, strnlen(model->from.c_str(), 36)), "from");
    check(field_text(header, 40, 36) == model->to.substr(0, strnlen(model->to.c_str(), 36)), "to");
    check(field_text(header, 76, 72) == model->subject.substr(0, strnlen(model->subject.c_str(), 72)), "subject");
    check(hopra::get_u32(header + 214) == number, "the unique id is the number");
    check(header[218 + 19] == 0, "the date text ends in its field");
    check(message->read(nullptr, length, 1, text.get(), 0, nullptr) == 0, "nothing past the end");

    text[length] = 0;
    hopra::fuzz::take_message(header, text.get(), length);
  }
  return 0;
}
