// Sample areas of the node tests (see node_areas.h).
#include "node_areas.h"

#include "area_writer.h"
#include "msgapi/msgapi.h"
#include "sample_area.h"
#include "support/test_support.h"

namespace hopra::test {

namespace fs = std::filesystem;

bool write_sample(const SampleSpec& spec, uint32_t count, std::time_t now) {
  sample_area::Settings settings;
  settings.messages = spec.total;
  settings.seed = spec.seed;
  settings.now = now;
  sample_area::SampleArea sample(settings);
  if (spec.type == msgapi::AREA_MSG) {
    fs::create_directories(spec.path());
    for (uint32_t n = 1; n <= count; ++n) {
      area_writer::MessageToWrite msg = sample.next_message();
      msg.text += '\0';
      if (!area_writer::write_msg_file(spec.path().string(), n, msg)) return false;
    }
    return true;
  }
  fs::create_directories(spec.path().parent_path());
  if (spec.type == msgapi::AREA_SQUISH) {
    area_writer::SquishWriter base;
    bool ok = base.create(spec.path().string());
    for (uint32_t n = 1; ok && n <= count; ++n) ok = base.append(sample.next_message());
    return ok && base.finish();
  }
  area_writer::JamWriter base;
  bool ok = base.create(spec.path().string());
  for (uint32_t n = 1; ok && n <= count; ++n) ok = base.append(sample.next_message());
  return ok && base.finish();
}

std::string area_argument(const SampleSpec& spec) {
  switch (spec.type) {
    case msgapi::AREA_SQUISH:
      return "$" + spec.name;
    case msgapi::AREA_JAM:
      return "!" + spec.name;
    default:
      return spec.name;
  }
}

fs::path history_of(const SampleSpec& spec) {
  return spec.type == msgapi::AREA_MSG ? spec.path() / "PathData.Dat" : fs::path(spec.path().string() + ".PTH");
}

fs::path report_of(const SampleSpec& spec) {
  return spec.type == msgapi::AREA_MSG ? spec.path() / "Msg-Path.Pth" : fs::path(spec.path().string() + ".RPT");
}

std::string mask_check_time(const std::string& report) {
  const std::string lead = "Checked on          :  ";
  const size_t at = report.find(lead);
  if (at == std::string::npos) return report;
  const size_t end = report.find('\n', at);
  return report.substr(0, at + lead.size()) + "(time)" + report.substr(end);
}

Outputs outputs_of(const std::vector<SampleSpec>& areas) {
  Outputs outputs;
  for (const SampleSpec& spec : areas) {
    if (fs::exists(history_of(spec))) outputs[history_of(spec).string()] = read_file(history_of(spec));
    if (fs::exists(report_of(spec))) outputs[report_of(spec).string()] = mask_check_time(read_file(report_of(spec)));
  }
  return outputs;
}

void restore(const std::vector<SampleSpec>& areas, const Outputs& saved) {
  for (const SampleSpec& spec : areas) {
    for (const fs::path& file : {history_of(spec), report_of(spec)}) {
      const auto it = saved.find(file.string());
      if (it == saved.end()) {
        fs::remove(file);
      } else {
        write_file(file, it->second);
      }
    }
  }
}

}  // namespace hopra::test
