// Fuzz target of the history-file reader: a database file read record by record, as PROCESS copies
// it and the report loads it, and the records folded into the report's tree.
//
// Input: the bytes of the file. Checks: each record read writes back to the very bytes it was read
// from; the reader ends exactly at the end of the file or stops at a damaged record it names by its
// offset; each node of a route, its loops folded away, is counted once; the tree the load builds
// reaches every node once from the reporting node.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "fuzz_support.h"
#include "history/history_file.h"
#include "platform/little_endian.h"
#include "report/load.h"

namespace {

using hopra::fuzz::check;

// The bytes write_path_rec writes for a record.
std::string written_bytes(const hopra::_path_rec& record) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&buffer, &length);
  check(stream != nullptr, "a memory stream");
  hopra::write_path_rec(stream, record);
  std::fclose(stream);
  std::string bytes(buffer, length);
  std::free(buffer);
  return bytes;
}

// Every entry of Paths is reached exactly once from entry 0 along first_child and next_sibling.
void check_tree(const std::vector<hopra::_path_stats>& paths) {
  if (paths.empty()) return;
  std::vector<char> seen(paths.size(), 0);
  std::vector<int32_t> stack{0};
  size_t reached = 0;
  while (!stack.empty()) {
    const int32_t entry = stack.back();
    stack.pop_back();
    check(entry >= 0 && static_cast<size_t>(entry) < paths.size(), "links stay inside Paths");
    check(!seen[static_cast<size_t>(entry)], "no entry is reached twice");
    seen[static_cast<size_t>(entry)] = 1;
    ++reached;
    for (int32_t child = paths[static_cast<size_t>(entry)].first_child; child != hopra::NO_ENTRY;
         child = paths[static_cast<size_t>(child)].next_sibling) {
      check(child > 0 && static_cast<size_t>(child) < paths.size(), "children are later entries");
      stack.push_back(child);
    }
  }
  check(reached == paths.size(), "every entry is in the tree");
}

// The nodes a route counts once its loops are folded away: from the reporting node towards the
// origin, a node already on the route closes a loop and the route goes on from its first place.
size_t folded_length(const hopra::_path_rec& record) {
  std::vector<hopra::_node_addr> route;
  for (int i = record.count - 1; i >= 0; --i) {
    const hopra::_node_addr& node = record.nodes[i];
    size_t place = 0;
    while (place < route.size() && !hopra::same_node(route[place], node)) ++place;
    if (place == route.size()) {
      route.push_back(node);
    } else {
      route.resize(place + 1);
    }
  }
  return route.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hopra::Verbose = 0;
  const std::string file = (hopra::fuzz::scratch_dir() / "PathData.Dat").string();
  hopra::fuzz::write_bytes(file, {reinterpret_cast<const char*>(data), size});

  hopra::HistoryInput input;
  const bool version_ok = hopra::open_history(file, input);
  check(input.stream != nullptr, "the file opens");
  check(version_ok == (size > 0 && data[0] == hopra::HISTORY_VERSION), "the version test reads byte 0");
  if (!version_ok) {
    input.stream.reset();
    return 0;
  }
  if (size >= hopra::HISTORY_HEADER_SIZE)
    check(std::memcmp(hopra::HistoryHeader, data, hopra::HISTORY_HEADER_SIZE) == 0, "the header is kept");

  hopra::HistoryLoad load(1'000'000'000);
  hopra::_path_rec record;
  uint64_t node_occurrences = 0;
  uint32_t records = 0;
  for (;;) {
    const uint64_t at = input.offset;
    const hopra::RecordRead read = hopra::read_path_rec(input, record);
    if (read == hopra::RecordRead::end) {
      check(at == size, "the records end at the end of the file");
      break;
    }
    if (read == hopra::RecordRead::damaged) {
      check(input.offset == at && at < size, "a damaged record is named by its own offset");
      check(input.damage != nullptr, "the damage is described");
      const bool cut = at + hopra::PATH_REC_FIXED_SIZE > size;
      const int16_t count = cut ? 0 : hopra::get_i16(data + at + 4);
      check(cut || count < 0 || count > hopra::MAX_PATH_NODES ||
                at + hopra::PATH_REC_FIXED_SIZE + hopra::NODE_ADDR_SIZE * static_cast<size_t>(count) > size,
            "only a bad count or the end of the file damages a record");
      break;
    }
    check(record.count >= 0 && record.count <= hopra::MAX_PATH_NODES, "the count is in range");
    const std::string bytes = written_bytes(record);
    check(input.offset == at + bytes.size(), "the record is as long as its count says");
    check(std::memcmp(bytes.data(), data + at, bytes.size()) == 0, "the record writes back to its bytes");
    if (records == 0 && at == hopra::HISTORY_HEADER_SIZE) {
      hopra::HistoryInput first;
      check(hopra::read_stop_fingerprint(file, first) == record.fingerprint,
            "the stop fingerprint is the first record's");
      first.stream.reset();
    }
    load.add(record);
    node_occurrences += folded_length(record);
    ++records;
  }
  input.stream.reset();

  check(load.message_count == records, "every record is a message");
  uint64_t counted = 0;
  for (const hopra::_path_stats& entry : load.Paths) counted += uint64_t{entry.originated} + entry.passed;
  check(counted == node_occurrences, "every node of a folded route is counted once");
  check_tree(load.Paths);
  return 0;
}
