// hopra-bench-history: writes a large history file of made-up routes for the REPORT benchmark.
//
// The network is a tree of levels below the reporting node: level 0 is the reporting node, levels 1
// to 14 hold the other nodes, and every node has one or two uplinks one level up (points have their
// boss node). A record's route is the walk from an origin on levels 4 to 14 up to the reporting node,
// taking either uplink at random, so routes hold 5 to 15 nodes. Records are newest first, their dates
// spread evenly over the chosen days before `now`. The same seed writes the same file.
//
// With --count FILE it reads a history file instead and prints "<records> <route nodes>".
#include <getopt.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "history/history_file.h"
#include "sample_area.h"
#include "tool_cli.h"

namespace {

using hopra::_node_addr;
using hopra::_path_rec;
using hopra::sample_area::Rng;

constexpr const char* PROGRAM = "hopra-bench-history";

using hopra::tool_cli::bad_usage;
using hopra::tool_cli::number_argument;
constexpr int LEVELS = 15;       // level 0 (the reporting node) to level 14
constexpr int FIRST_ORIGIN = 4;  // origins stand on levels 4 to 14: routes of 5 to 15 nodes

struct Node {
  _node_addr addr;
  uint32_t uplinks[2] = {0, 0};
  uint32_t uplink_count = 0;
};

struct Network {
  std::vector<Node> nodes;                       // nodes[0] is the reporting node
  std::vector<std::vector<uint32_t>> by_level;  // indexes of the nodes on each level
};

// `count` distinct addresses in zone 2 (a few in zones 1 and 3), about one in eight a point.
Network build_network(uint32_t count, Rng& rng) {
  Network net;
  net.by_level.resize(LEVELS);
  net.nodes.push_back(Node{{2, 250, 100, 0}, {}, 0});
  // The addresses taken, as same_node tells them apart: net, node and point.
  const auto key_of = [](const _node_addr& a) {
    return static_cast<uint64_t>(static_cast<uint16_t>(a.net)) | static_cast<uint64_t>(static_cast<uint16_t>(a.node)) << 16 |
           static_cast<uint64_t>(static_cast<uint16_t>(a.point)) << 32;
  };
  std::unordered_set<uint64_t> taken = {key_of(net.nodes[0].addr)};
  net.by_level[0].push_back(0);
  uint32_t next_number = 0;  // numbers the nodes that are not points: net 200 + n / 80, node n % 80 + 1
  for (uint32_t i = 1; i < count; ++i) {
    // Levels 1 to 14 in turn, so every level holds about the same number of nodes.
    const int level = 1 + static_cast<int>((i - 1) % (LEVELS - 1));
    const std::vector<uint32_t>& above = net.by_level[static_cast<size_t>(level - 1)];
    Node node;
    const uint32_t boss = above[rng.below(static_cast<uint32_t>(above.size()))];
    if (level > 1 && net.nodes[boss].addr.point == 0 && rng.chance(125)) {
      // A point of its uplink: the same net and node, point 1 to 9 not taken yet by another.
      node.addr = net.nodes[boss].addr;
      node.addr.point = static_cast<int16_t>(1 + i % 9);
      if (!taken.contains(key_of(node.addr))) {
        taken.insert(key_of(node.addr));
        node.uplinks[0] = boss;
        node.uplink_count = 1;
        net.by_level[static_cast<size_t>(level)].push_back(static_cast<uint32_t>(net.nodes.size()));
        net.nodes.push_back(node);
        continue;
      }
    }
    const uint32_t n = next_number++;
    const int16_t zone = rng.chance(30) ? static_cast<int16_t>(rng.chance(500) ? 1 : 3) : 2;
    node.addr = {zone, static_cast<int16_t>(200 + n / 80), static_cast<int16_t>(n % 80 + 1), 0};
    taken.insert(key_of(node.addr));
    node.uplinks[0] = boss;
    node.uplink_count = 1;
    if (above.size() > 1 && rng.chance(300)) {
      uint32_t second = above[rng.below(static_cast<uint32_t>(above.size()))];
      if (second != boss) node.uplinks[node.uplink_count++] = second;
    }
    net.by_level[static_cast<size_t>(level)].push_back(static_cast<uint32_t>(net.nodes.size()));
    net.nodes.push_back(node);
  }
  return net;
}

void usage() {
  std::printf(
      "Usage: %s [options] FILE\n"
      "Writes a history file of made-up routes of 5 to 15 nodes, newest first.\n"
      "\n"
      "  --records N  number of records (default 1000000)\n"
      "  --nodes K    distinct nodes of the network, at least 15 (default 3000)\n"
      "  --seed S     the same seed writes the same file (default 1)\n"
      "  --now EPOCH  the newest record's date, in seconds since 1970 (default: the current time)\n"
      "  --days D     the records are spread over D days before then (default 35)\n"
      "  --help       this text\n"
      "\n"
      "%s --count FILE prints the records and route nodes of a history file.\n",
      PROGRAM, PROGRAM);
}

int count_history(const char* path) {
  hopra::HistoryInput input;
  if (!hopra::open_history(path, input)) {
    std::fprintf(stderr, "%s: '%s' is no history file\n", PROGRAM, path);
    return 1;
  }
  _path_rec record;
  uint64_t records = 0;
  uint64_t nodes = 0;
  hopra::RecordRead read;
  while ((read = hopra::read_path_rec(input, record)) == hopra::RecordRead::record) {
    ++records;
    nodes += static_cast<uint64_t>(record.count);
  }
  input.stream.reset();
  if (read == hopra::RecordRead::damaged) hopra::report_damaged_history(input);
  std::printf("%" PRIu64 " %" PRIu64 "\n", records, nodes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  hopra::tool_cli::set_program(PROGRAM);
  if (argc == 3 && std::strcmp(argv[1], "--count") == 0) return count_history(argv[2]);
  enum { OPT_RECORDS = 1, OPT_NODES, OPT_SEED, OPT_NOW, OPT_DAYS, OPT_HELP };
  static const option options[] = {
      {"records", required_argument, nullptr, OPT_RECORDS}, {"nodes", required_argument, nullptr, OPT_NODES},
      {"seed", required_argument, nullptr, OPT_SEED},       {"now", required_argument, nullptr, OPT_NOW},
      {"days", required_argument, nullptr, OPT_DAYS},       {"help", no_argument, nullptr, OPT_HELP},
      {nullptr, 0, nullptr, 0}};
  int64_t records = 1000000;
  int64_t node_count = 3000;
  int64_t seed = 1;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t days = 35;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":", options, nullptr);
    if (c == -1) break;
    switch (c) {
      case OPT_RECORDS: records = number_argument("records", optarg, 0, INT32_MAX); break;
      case OPT_NODES: node_count = number_argument("nodes", optarg, LEVELS, 1000000); break;
      case OPT_SEED: seed = number_argument("seed", optarg, 0, INT64_MAX); break;
      case OPT_NOW: now = number_argument("now", optarg, 86400 * 3650, INT32_MAX); break;
      case OPT_DAYS: days = number_argument("days", optarg, 1, 3650); break;
      case OPT_HELP: usage(); return 0;
      case ':': bad_usage(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: bad_usage(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind + 1 != argc) bad_usage("give one FILE");
  const char* path = argv[optind];

  Rng rng(static_cast<uint64_t>(seed));
  const Network net = build_network(static_cast<uint32_t>(node_count), rng);
  std::vector<uint32_t> origins;
  for (int level = FIRST_ORIGIN; level < LEVELS; ++level)
    for (uint32_t n : net.by_level[static_cast<size_t>(level)]) origins.push_back(n);

  FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::fprintf(stderr, "%s: can't create '%s': %s\n", PROGRAM, path, std::strerror(errno));
    return 1;
  }
  std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
  hopra::write_header(out);
  const int64_t span = days * 86400;
  _path_rec record;
  uint64_t nodes_written = 0;
  for (int64_t r = 0; r < records; ++r) {
    record.fingerprint = static_cast<uint32_t>(rng.next());
    record.date = static_cast<int32_t>(now - (records > 1 ? span * r / (records - 1) : 0));
    // The walk from the origin up to the reporting node is the travel order: origin first.
    _node_addr walk[LEVELS];
    int count = 0;
    uint32_t at = origins[rng.below(static_cast<uint32_t>(origins.size()))];
    for (;;) {
      walk[count++] = net.nodes[at].addr;
      if (at == 0) break;
      const Node& node = net.nodes[at];
      at = node.uplinks[node.uplink_count > 1 ? rng.below(node.uplink_count) : 0];
    }
    record.count = static_cast<int16_t>(count);
    for (int i = 0; i < count; ++i) record.nodes[i] = walk[i];
    hopra::write_path_rec(out, record);
    nodes_written += static_cast<uint64_t>(count);
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: can't write '%s': %s\n", PROGRAM, path, std::strerror(errno));
    return 1;
  }
  std::printf("%" PRId64 " records of %" PRIu64 " nodes over %zu distinct nodes written to %s\n", records,
              nodes_written, net.nodes.size(), path);
  return 0;
}
