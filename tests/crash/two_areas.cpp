// The areas of the crash tests (see two_areas.h).
#include "two_areas.h"

#include "area_writer.h"
#include "sample_area.h"

namespace hopra::test {

namespace fs = std::filesystem;

namespace {

// The two bases of a message-base format (SquishWriter, JamWriter).
template <typename Writer>
bool write_two_bases(sample_area::SampleArea& sample, uint32_t messages, uint32_t old_messages, const fs::path& part,
                     const fs::path& full) {
  Writer part_base;
  Writer full_base;
  bool ok = part_base.create(part.string()) && full_base.create(full.string());
  // Each message is drawn once and handed to both writers, so the bases agree on the first
  // `old_messages`. With 5 messages and 3 old ones, n = 4 goes to `full_base` only, as `n >
  // old_messages` cuts the `||` short.
  for (uint32_t n = 1; ok && n <= messages; ++n) {
    const area_writer::MessageToWrite msg = sample.next_message();
    ok = full_base.append(msg) && (n > old_messages || part_base.append(msg));
  }
  // A failed create or append skips both `finish` calls.
  return ok && part_base.finish() && full_base.finish();
}

}  // namespace

bool write_two_areas(AreaFormat format, uint32_t messages, uint32_t old_messages, uint64_t seed, const fs::path& part,
                     const fs::path& full) {
  sample_area::Settings settings;
  settings.messages = messages;
  settings.seed = seed;
  // A fixed time instead of the clock keeps the sample's dates independent of the day of the run.
  settings.now = 1'700'000'000;
  sample_area::SampleArea sample(settings);
  switch (format) {
    case AreaFormat::squish:
      return write_two_bases<area_writer::SquishWriter>(sample, messages, old_messages, part, full);
    case AreaFormat::jam: return write_two_bases<area_writer::JamWriter>(sample, messages, old_messages, part, full);
    case AreaFormat::msg: break;
  }
  // These calls throw on failure instead of returning false.
  fs::create_directories(part);
  fs::create_directories(full);
  for (uint32_t n = 1; n <= messages; ++n) {
    area_writer::MessageToWrite msg = sample.next_message();
    // Adds a real NUL character, counted in the text's size; the Squish and JAM branches pass the
    // text without it.
    msg.text += '\0';
    if (!area_writer::write_msg_file(full.string(), n, msg)) return false;
    if (n <= old_messages && !area_writer::write_msg_file(part.string(), n, msg)) return false;
  }
  return true;
}

std::vector<fs::path> history_temp_files(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // `rfind` from position 0 tests the prefix only. HOPRA12.TMP has 11 characters, so its ending
    // is read from position 7; case matters.
    if (name.rfind("HOPRA", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".TMP")
      names.push_back(entry.path());
  }
  return names;
}

}  // namespace hopra::test
