// Google Benchmark cases for the hot functions: route extraction, the fingerprint, history records.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "area_writer.h"
#include "base/settings.h"
#include "history/history_file.h"
#include "message/dates.h"
#include "message/fingerprint.h"
#include "message/route.h"
#include "report/load.h"
#include "sample_area.h"

namespace {

using hopra::_node_addr;
using hopra::_path_rec;

// The text of a *.MSG message as PROCESS sees it: kludge lines at the top, the body, NUL at the end.
std::string msg_text(const hopra::area_writer::MessageToWrite& msg) {
  const std::string file = hopra::area_writer::msg_file_bytes(msg);
  return file.substr(190) + '\0';
}

// Typical texts: the first 200 messages of the sample area (a few lines to a few KB each).
std::vector<std::string> typical_texts() {
  hopra::sample_area::Settings settings;
  settings.now = 1700000000;
  hopra::sample_area::SampleArea area(settings);
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back(msg_text(area.next_message()));
  return texts;
}

// A long text: 64 KB of quoted body with blanks, then the origin line, 30 SEEN-BY lines and a route of
// 45 entries over five ^APATH: lines.
std::string long_text() {
  std::string text = "\x01MSGID: 2:250/1 12345678\r\x01TID: bench\rHello All!\r\r";
  while (text.size() < 64 * 1024) text += " AB> quoted line of a reply, with the usual words and blanks in it\r";
  text += "--- bench\r * Origin: A long message (2:250/1)\r";
  for (int i = 0; i < 30; ++i) text += "SEEN-BY: 250/1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\r";
  int entry = 0;
  for (int line = 0; line < 5; ++line) {
    text += "\x01PATH:";
    for (int i = 0; i < 9; ++i, ++entry)
      text += " " + std::to_string(250 + entry / 4) + "/" + std::to_string(1 + entry);
    text += '\r';
  }
  return text + '\0';
}

void set_reporting_node() {
  hopra::reset_settings();
  hopra::TopNode = _node_addr{2, 250, 100, 0};
}

void BM_parse_path_typical(benchmark::State& state) {
  set_reporting_node();
  const std::vector<std::string> texts = typical_texts();
  std::vector<unsigned char> scratch;
  _node_addr route[hopra::MAX_PATH_NODES];
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ % texts.size()];
    scratch.assign(text.begin(), text.end());
    const auto length = static_cast<uint32_t>(text.size() - 1);
    benchmark::DoNotOptimize(hopra::parse_path(scratch.data(), length, route));
    bytes += static_cast<int64_t>(length);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_parse_path_typical);

void BM_parse_path_long(benchmark::State& state) {
  set_reporting_node();
  const std::string text = long_text();
  std::vector<unsigned char> scratch;
  _node_addr route[hopra::MAX_PATH_NODES];
  const auto length = static_cast<uint32_t>(text.size() - 1);
  for (auto _ : state) {
    scratch.assign(text.begin(), text.end());
    benchmark::DoNotOptimize(hopra::parse_path(scratch.data(), length, route));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_parse_path_long);

void BM_message_fingerprint(benchmark::State& state) {
  hopra::_msg_header header{};
  std::memcpy(header.bytes + 4, "Sergey Ivanov", 13);
  std::memcpy(header.bytes + 40, "All", 3);
  std::memcpy(header.bytes + 76, "Re: Routing through the new hub, and what it means for us", 57);
  std::memcpy(header.bytes + 218, "12 Nov 23  14:05:33", 19);
  for (auto _ : state) {
    benchmark::DoNotOptimize(header.bytes);
    benchmark::DoNotOptimize(hopra::message_fingerprint(header));
  }
}
BENCHMARK(BM_message_fingerprint);

// A message's packed date converted, as PROCESS converts one for every message: 6 weeks of dates, a
// message every 40 minutes, in order, in the zone given.
void BM_binary_date_time(benchmark::State& state, const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
  std::vector<std::pair<uint16_t, uint16_t>> dates;  // the date word, the time word
  for (int minutes = 0; minutes < 42 * 24 * 60; minutes += 40) {
    const int day = 10 + minutes / (24 * 60);  // from 10 October 2023, past the end of the month
    const int month = 10 + (day > 31 ? 1 : 0);
    const int time = minutes % (24 * 60);
    dates.emplace_back(static_cast<uint16_t>((2023 - 1980) << 9 | month << 5 | (day > 31 ? day - 31 : day)),
                       static_cast<uint16_t>((time / 60) << 11 | (time % 60) << 5));
  }
  size_t i = 0;
  for (auto _ : state) {
    const auto& [date_word, time_word] = dates[i++ % dates.size()];
    benchmark::DoNotOptimize(hopra::binary_date_time(date_word, time_word));
  }
  setenv("TZ", "UTC", 1);
  tzset();
}
BENCHMARK_CAPTURE(BM_binary_date_time, utc, "UTC");
BENCHMARK_CAPTURE(BM_binary_date_time, europe_berlin, "Europe/Berlin");

// A history file of `records` records of 5 to 15 nodes, in the scratch directory.
class HistoryFixture {
 public:
  explicit HistoryFixture(int records) {
    char dir[] = "/tmp/hopra-bench-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    dir_ = dir;
    path_ = dir_ + "/PathData.Dat";
    FILE* out = std::fopen(path_.c_str(), "wb");
    if (!out) std::abort();
    hopra::write_header(out);
    hopra::sample_area::Rng rng(7);
    _path_rec record;
    const auto now = static_cast<int32_t>(std::time(nullptr));
    for (int r = 0; r < records; ++r) {
      record.fingerprint = static_cast<uint32_t>(rng.next());
      record.date = now - r;
      record.count = static_cast<int16_t>(rng.between(5, 15));
      for (int i = 0; i < record.count; ++i) {
        // Few thousand distinct nodes, the reporting node last.
        record.nodes[i] = _node_addr{2, static_cast<int16_t>(200 + rng.below(40)),
                                     static_cast<int16_t>(1 + rng.below(80)), 0};
      }
      record.nodes[record.count - 1] = _node_addr{2, 250, 100, 0};
      hopra::write_path_rec(out, record);
    }
    std::fclose(out);
  }
  ~HistoryFixture() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

constexpr int FIXTURE_RECORDS = 100000;

void BM_read_path_rec(benchmark::State& state) {
  hopra::reset_settings();
  const HistoryFixture fixture(FIXTURE_RECORDS);
  _path_rec record;
  for (auto _ : state) {
    hopra::HistoryInput input;
    hopra::open_history(fixture.path(), input);
    int64_t nodes = 0;
    while (hopra::read_path_rec(input, record) == hopra::RecordRead::record) nodes += record.count;
    input.stream.reset();
    benchmark::DoNotOptimize(nodes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * FIXTURE_RECORDS);
}
BENCHMARK(BM_read_path_rec)->Unit(benchmark::kMillisecond);

// The REPORT load: the records read and folded into Paths.
void BM_history_load(benchmark::State& state) {
  hopra::reset_settings();
  const HistoryFixture fixture(FIXTURE_RECORDS);
  hopra::PathRecBytes record;  // as REPORT reads them: where they lie in the read buffer
  for (auto _ : state) {
    hopra::HistoryLoad load(std::time(nullptr));
    hopra::HistoryInput input;
    hopra::open_history(fixture.path(), input);
    while (hopra::read_path_rec(input, record) == hopra::RecordRead::record) load.add(record);
    input.stream.reset();
    benchmark::DoNotOptimize(load.Paths.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * FIXTURE_RECORDS);
}
BENCHMARK(BM_history_load)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
