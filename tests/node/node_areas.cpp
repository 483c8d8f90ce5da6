// Sample areas of the node tests (see node_areas.h).
#include "node_areas.h"

#include "area_writer.h"
#include "msgapi/msgapi.h"
#include "sample_area.h"
#include "support/test_support.h"

namespace hopra::test {

namespace fs = std::filesystem;

// Builds sample areas on disk and handles the history and report that belong to each. write_sample
// lays down the messages as numbered files or through a base writer. Later outputs_of reads the
// files that history_of and report_of name, and restore goes through the same two functions, so
// its lookups match the keys of the saved map.
bool write_sample(const TestArea& area, uint32_t count, std::time_t now) {
  sample_area::Settings settings;
  // The full total goes in even when count is smaller, so a short and a longer area of one seed
  // are drawn with the same settings.
  settings.messages = area.total;
  settings.seed = area.seed;
  settings.now = now;
  sample_area::SampleArea sample(settings);
  if (area.type == msgapi::AREA_MSG) {
    fs::create_directories(area.path());
    for (uint32_t n = 1; n <= count; ++n) {
      area_writer::MessageToWrite msg = sample.next_message();
      // Message files get a closing NUL in the text; the base writers below take the text as it
      // comes.
      msg.text += '\0';
      if (!area_writer::write_msg_file(area.path().string(), n, msg)) return false;
    }
    return true;
  }
  fs::create_directories(area.path().parent_path());
  if (area.type == msgapi::AREA_SQUISH) {
    area_writer::SquishWriter base;
    bool ok = base.create(area.path().string());
    // ok is tested before each append, so the first failure ends the loop and finish() is not
    // called.
    for (uint32_t n = 1; ok && n <= count; ++n) ok = base.append(sample.next_message());
    return ok && base.finish();
  }
  area_writer::JamWriter base;
  bool ok = base.create(area.path().string());
  for (uint32_t n = 1; ok && n <= count; ++n) ok = base.append(sample.next_message());
  return ok && base.finish();
}

std::string area_argument(const TestArea& area) {
  switch (area.type) {
    case msgapi::AREA_SQUISH:
      return "$" + area.name;
    case msgapi::AREA_JAM:
      return "!" + area.name;
    default:
      return area.name;
  }
}

fs::path history_of(const TestArea& area) {
  // The extension is appended, not exchanged: a base named net.250 gives net.250.PTH.
  return area.type == msgapi::AREA_MSG ? area.path() / "PathData.Dat" : fs::path(area.path().string() + ".PTH");
}

fs::path report_of(const TestArea& area) {
  return area.type == msgapi::AREA_MSG ? area.path() / "Msg-Path.Pth" : fs::path(area.path().string() + ".RPT");
}

std::string mask_check_time(const std::string& report) {
  const std::string lead = "Checked on          :  ";
  const size_t at = report.find(lead);
  if (at == std::string::npos) return report;
  const size_t end = report.find('\n', at);
  return report.substr(0, at + lead.size()) + "(time)" + report.substr(end);
}

Outputs outputs_of(const std::vector<TestArea>& areas) {
  Outputs outputs;
  for (const TestArea& area : areas) {
    // A missing file gets no key, which sets it apart from an empty one; restore depends on that
    // to know what to remove.
    if (fs::exists(history_of(area))) outputs[history_of(area).string()] = read_file(history_of(area));
    if (fs::exists(report_of(area))) outputs[report_of(area).string()] = mask_check_time(read_file(report_of(area)));
  }
  return outputs;
}

void restore(const std::vector<TestArea>& areas, const Outputs& saved) {
  for (const TestArea& area : areas) {
    for (const fs::path& file : {history_of(area), report_of(area)}) {
      const auto it = saved.find(file.string());
      if (it == saved.end()) {
        fs::remove(file);
      } else {
        // A report saved by outputs_of comes back with "(time)" in place of its time.
        write_file(file, it->second);
      }
    }
  }
}

}  // namespace hopra::test
