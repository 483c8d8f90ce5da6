// The sample echo area: network, routes, texts and dates of the made-up messages.
#include "sample_area.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace hopra::sample_area {

namespace {

using std::string_view;

// Grows a random tree of network nodes once, then draws messages from it one at a time. The
// constructor calls build_network, which fills the node list, the running weight sums and the list
// of direct links; next_message relies on all three to choose an author, walk a route and make up
// the SEEN-BY lines. Building and writing use separate random streams, so the number of messages
// drawn has no effect on the network. Results depend on the order and number of random draws and
// on the tables here, so adding a draw or a table entry changes what a given seed produces.
constexpr std::array<int16_t, 40> NET_POOL = {
    5020, 5030, 450,  463,  4625, 5000, 5010, 5019, 5022, 5023, 5025, 5026, 5028, 5040,
    5050, 5053, 5054, 5055, 5059, 5064, 5080, 6070, 6090, 280,  292,  301,  310,  320,
    335,  341,  343,  345,  361,  371,  240,  244,  246,  249,  251,  253};

constexpr std::array<string_view, 48> FIRST_NAMES = {
    "Alexey", "Andrew", "Anton",  "Boris",   "Dmitry",  "Eugene",  "Igor",    "Ivan",
    "Kirill", "Konstantin", "Maxim", "Michael", "Nick", "Oleg",  "Pavel",   "Roman",
    "Sergey", "Stas",   "Victor", "Vladimir", "Yuri",   "Denis",   "Artem",   "Gennady",
    "Peter",  "Paul",   "John",   "Mark",    "Tom",     "Frank",   "Hans",    "Jan",
    "Kees",   "Lars",   "Martin", "Ronald",  "Wilfred", "Bjorn",   "Carol",   "Anna",
    "Elena",  "Olga",   "Tatyana", "Vadim",  "Leonid",  "Ruslan",  "Timur",   "Fyodor"};

constexpr std::array<string_view, 48> LAST_NAMES = {
    "Ivanov",   "Petrov",    "Sidorov",  "Smirnov",  "Kuznetsov", "Popov",    "Volkov",
    "Sokolov",  "Lebedev",   "Kozlov",   "Novikov",  "Morozov",   "Pavlov",   "Semenov",
    "Golubev",  "Vinogradov", "Bogdanov", "Vorobiev", "Fedorov",  "Mikhailov", "Belyaev",
    "Tarasov",  "Belov",     "Komarov",  "Orlov",    "Kiselev",   "Makarov",  "Andreev",
    "Kovalev",  "Ilyin",     "Gusev",    "Titov",    "Kuzmin",    "Kudryavtsev", "Baranov",
    "Kulikov",  "Alexeev",   "Stepanov", "Yakovlev", "Sorokin",   "Sergeev",  "Romanov",
    "Zakharov", "Borisov",   "de Vries", "Jansen",   "Schmidt",   "Mueller"};

constexpr std::array<string_view, 32> STATION_WORDS = {
    "Cellar",  "Attic",   "Lighthouse", "Harbour", "Bunker",  "Workshop", "Garage",  "Tower",
    "Station", "Outpost", "Kitchen",    "Balcony", "Library", "Observatory", "Hangar", "Depot",
    "Bridge",  "Mill",    "Lantern",    "Compass", "Anchor",  "Beacon",   "Meadow",  "Harvest",
    "Birch",   "Pine",    "River",      "Hill",    "Valley",  "Frost",    "Thunder", "Echo"};

constexpr std::array<string_view, 16> STATION_KINDS = {
    "BBS", "Station", "Point", "Node", "Home", "Net", "Lab", "Systems",
    "Online", "Mail", "Line", "Link", "Club", "Box", "Den", "Corner"};

constexpr std::array<string_view, 12> REMARKS = {
    "Linux forever",   "since 1994",     "24h, V.34",  "still on the phone line",
    "no Windows here", "ex-BBS",         "IPv6 too",   "the cat runs it",
    "binkp only",      "slow but alive", "under repair", "Debian inside"};

constexpr std::array<string_view, 24> TOPICS = {
    "Kernel panic after upgrade",  "Which distribution for an old laptop", "cron does not start my script",
    "Printer over the network",    "Mounting a USB disk",                  "sudo asks for a password twice",
    "Shell scripting question",    "Slow boot",                            "Sound stopped working",
    "Backups with rsync",          "Tossing mail on Linux",                "binkd configuration",
    "Firewall rules",              "Disk full but du disagrees",           "Locale and code pages",
    "X11 or Wayland",              "Compiling from source",                "Swap on an SSD",
    "ssh keys",                    "Time zone is wrong",                   "Vim or Emacs",
    "Old hardware still running",  "systemd timers",                       "Fonts in the console"};

// Entries begin with a lower-case letter, which body turns into a capital by arithmetic at the
// start of a sentence. An entry of several words is placed as one unit, so a line end does not
// split it.
constexpr std::array<string_view, 160> WORDS = {
    "the",     "a",        "is",      "it",       "to",      "and",     "of",      "in",
    "that",    "you",      "not",     "with",     "for",     "on",      "but",     "have",
    "this",    "be",       "are",     "was",      "as",      "can",     "if",      "or",
    "my",      "your",     "so",      "just",     "what",    "when",    "then",    "there",
    "kernel",  "module",   "driver",  "disk",     "file",    "system",  "config",  "boot",
    "script",  "shell",    "package", "upgrade",  "version", "error",   "message", "log",
    "network", "address",  "port",    "server",   "client",  "mail",    "node",    "point",
    "echo",    "tosser",   "mailer",  "modem",    "line",    "link",    "route",   "path",
    "directory", "partition", "mount", "user",    "root",    "password", "service", "daemon",
    "process", "memory",   "swap",    "cpu",      "screen",  "console", "terminal", "editor",
    "works",   "fails",    "starts",  "stops",    "hangs",   "crashes", "compiles", "installs",
    "try",     "tried",    "check",   "checked",  "read",    "wrote",   "found",   "think",
    "know",    "see",      "seems",   "looks",    "maybe",   "probably", "always", "never",
    "again",   "still",    "already", "yesterday", "today",  "now",     "later",   "first",
    "old",     "new",      "same",    "other",    "wrong",   "right",   "simple",  "strange",
    "manual",  "option",   "setting", "default",  "problem", "question", "answer", "idea",
    "because", "without",  "after",   "before",   "about",   "from",    "only",    "also",
    "here",    "some",     "all",     "more",     "less",    "very",    "much",    "little",
    "works fine", "does not", "by hand", "as root", "man page", "in the end", "at all", "once more",
    "nothing", "something", "everything", "anyone", "nobody", "thanks", "please",  "sorry"};

constexpr std::array<string_view, 10> EDITORS = {
    "GoldED+/LNX 1.1.5-b20240306", "GoldED+/W32-MSVC 1.1.5-b20170303", "GoldED+/LNX 1.1.4.7",
    "Msged/LNX 6.3",               "hpt/lnx 1.9.0-cur",                 "Golded/386 3.0.1",
    "FleetStreet 1.27.1",          "SqEd32 1.15",                       "Timed/Linux 1.11.b5",
    "D'Bridge 3.99"};

constexpr std::array<string_view, 4> TIDS = {
    "hpt/lnx 1.9.0-cur 2023-10-10", "hpt/w32-mvcdll 1.4.0-sta 16-02-06", "SmapiNNTP/Linux 1.3",
    "Squish/386 1.11"};

constexpr std::array<string_view, 5> TZUTCS = {"0300", "0200", "0100", "0000", "-0500"};

constexpr std::array<string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Uses up one random draw. The table length scales the result, so a longer table shifts the
// choices made for an existing seed.
template <typename T, size_t N>
const T& pick(Rng& rng, const std::array<T, N>& items) {
  return items[rng.below(static_cast<uint32_t>(N))];
}

// The index works as a two-digit number in base 48: the remainder selects the first name, the
// quotient the last name. Index 49 gives 1 and 1, "Andrew Petrov". Indexes from 48 * 48 = 2304
// upwards wrap round to the same names.
std::string person_name(uint32_t index) {
  std::string name(FIRST_NAMES[index % FIRST_NAMES.size()]);
  name += ' ';
  name += LAST_NAMES[(index / FIRST_NAMES.size()) % LAST_NAMES.size()];
  return name;
}

// With no space in the name, find returns npos and substr yields the whole string, so "All" stays
// "All".
std::string first_name(const std::string& name) { return name.substr(0, name.find(' ')); }

// Takes the character after each space, then keeps two at most: "Kees de Vries" collects "KdV" and
// returns "Kd".
std::string initials(const std::string& name) {
  std::string out;
  bool start = true;
  for (const char c : name) {
    if (start && c != ' ') out += c;
    start = c == ' ';
  }
  return out.substr(0, 2);
}

std::string address_with_zone(const _node_addr& a) {
  char buf[48];
  if (a.point != 0) {
    std::snprintf(buf, sizeof buf, "%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
  } else {
    std::snprintf(buf, sizeof buf, "%d:%d/%d", a.zone, a.net, a.node);
  }
  return buf;
}

// Padded with zeros to eight digits, so 0x1A2B becomes "00001a2b". MSGID and REPLY both go through
// here, which keeps the two spellings of one number identical.
std::string hex8(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08" PRIx32, v);
  return buf;
}

// Adds 2D entries "net/node", a bare "node" for one in the same net as the entry before it on the
// same line, to lines that begin with `prefix` and stay within `width` characters. `break_at` starts
// a new line before that entry (0: none).
void add_entries(std::string& out, string_view prefix, const std::vector<_node_addr>& entries,
                 size_t width, size_t break_at) {
  // The line starts as the bare prefix, and `first` tells that it holds no entry yet. `net` is the
  // net of the entry before, which decides whether the next one may be shortened.
  std::string line(prefix);
  int16_t net = 0;
  bool first = true;
  char token[24];
  for (size_t i = 0; i < entries.size(); ++i) {
    const _node_addr& e = entries[i];
    // Two passes are enough. If the first finds that the entry must move to a new line, it sets
    // `first`, so the second formats the full net/node form and neither reason to wrap can apply
    // again. An entry too long for the width therefore still gets written, alone on its line.
    for (int pass = 0; pass < 2; ++pass) {
      if (first || e.net != net) {
        std::snprintf(token, sizeof token, "%d/%d", e.net, e.node);
      } else {
        std::snprintf(token, sizeof token, "%d", e.node);
      }
      const size_t length = string_view(token).size();
      // The 1 stands for the space before the entry; the closing '\r' is not counted in the width.
      // The forced break applies in the first pass only.
      if (!first && (line.size() + 1 + length > width || (pass == 0 && i == break_at && i != 0))) {
        out += line;
        out += '\r';
        line.assign(prefix);
        first = true;
        continue;  // format the entry again, in full, at the start of the new line
      }
      break;
    }
    line += ' ';
    line += token;
    net = e.net;
    first = false;
  }
  // An empty entry list leaves `out` untouched instead of adding a line with only the prefix.
  if (!first) {
    out += line;
    out += '\r';
  }
}

}  // namespace

// The multiplications and the addition rely on unsigned 64-bit wrap-around. The increment is odd,
// so the state runs through all 2^64 values before it repeats.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// gmtime_r keeps the text independent of the time zone of the host. The moment 315532800 gives "01
// Jan 80  00:00:00".
std::string fts_date_text(int64_t when) {
  const auto t = static_cast<time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // Passing data() to %s works because the month names are views of whole string literals, which
  // end in a null character.
  std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", tm.tm_mday,
                MONTHS[static_cast<size_t>(tm.tm_mon)].data(), tm.tm_year % 100, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

// tm_year counts from 1900 and tm_mon from 0, hence the two additions. Both date functions start
// from the same seconds value, so the text and the stamp of a message agree.
area_writer::PackedStamp packed_stamp(int64_t when) {
  const auto t = static_cast<time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return area_writer::pack_stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                 tm.tm_sec);
}

// The two constants give the streams different starting states for one seed. The span is computed
// in 64 bits, since 32 bits would overflow above 24855 days; the default 42 days make 3628800
// seconds.
SampleArea::SampleArea(const Settings& settings)
    : settings_(settings),
      net_rng_(settings.seed ^ 0x6E6574776F726BULL),
      msg_rng_(settings.seed ^ 0x6D65737361676573ULL) {
  build_network();
  span_ = int64_t{settings_.days} * 86400;
  span_start_ = settings_.now - span_;
}

// Keeps one rule throughout: an uplink's index is lower than that of the node holding it.
// Following uplinks therefore lowers the index at each step and must end at node 0. Code that adds
// links has to keep to this, or route_from could loop for ever.
void SampleArea::build_network() {
  Rng& rng = net_rng_;
  const _node_addr& top = settings_.top;

  // The nets: the reporting node's own and a few others.
  std::vector<int16_t> nets{top.net};
  // Gives 7 to 10 nets in all. Repeated draws are thrown away, and the loop can finish because the
  // pool has 40 different nets, far more than the 9 needed at most.
  const uint32_t other_nets = rng.between(6, 9);
  while (nets.size() < other_nets + 1) {
    const int16_t net = pick(rng, NET_POOL);
    if (std::find(nets.begin(), nets.end(), net) == nets.end()) nets.push_back(net);
  }

  // The reporting node has to come first: index 0 with no uplinks is what ends a route.
  nodes_.push_back(Node{top, {}, 0, 1, 0, 0});
  std::vector<uint32_t> hubs;  // the first node of each net (the reporting node for its own)
  for (size_t n = 0; n < nets.size(); ++n) {
    const int16_t net = nets[n];
    const uint32_t size = n == 0 ? rng.between(25, 45) : rng.between(20, 55);
    // Distinct node numbers, most of them small, a few of the large ones real nets have.
    std::vector<int16_t> numbers;
    // The 80 is per thousand, so about 8% of the draws come from the large range. The small range
    // grows with the net, 1 to 140 for 20 nodes, which leaves enough distinct numbers for the loop
    // to end.
    while (numbers.size() < size) {
      const auto number = static_cast<int16_t>(rng.chance(80) ? rng.between(1000, 12999)
                                                              : rng.between(1, size * 6 + 20));
      // The reporting node already has this address in its own net, so a second node must not get
      // it.
      if (n == 0 && number == top.node) continue;
      if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    }

    const auto first = static_cast<uint32_t>(nodes_.size());
    uint32_t hub = 0;  // the reporting node is its own net's hub
    if (n != 0) {
      // A net hangs off the reporting node, or off a net already linked (its hub or one of its nodes).
      hub = first;
      Node node{{top.zone, net, numbers[0], 0}, {}, 0, 1, 0, 0};
      // The first foreign net has to link to the reporting node, because hubs then holds only that
      // one and the next branch needs another to choose from. For later nets the odds are 35% for
      // the reporting node, 52% for another net's hub and 13% for a node already placed, other
      // than node 0.
      if (hubs.size() < 2 || rng.chance(350)) {
        node.uplinks.push_back(0);
      } else if (rng.chance(800)) {
        node.uplinks.push_back(hubs[1 + rng.below(static_cast<uint32_t>(hubs.size() - 1))]);
      } else {
        node.uplinks.push_back(1 + rng.below(first - 1));
      }
      // This net's own hub is added to hubs only afterwards, so it cannot be drawn as its own
      // uplink.
      if (rng.chance(250)) node.uplinks.push_back(hubs[rng.below(static_cast<uint32_t>(hubs.size()))]);
      nodes_.push_back(node);
    }
    hubs.push_back(hub);

    // In a foreign net numbers[0] has gone to the hub, so the loop starts at 1. In the reporting
    // node's net no number has been used yet.
    for (size_t k = n == 0 ? 0 : 1; k < numbers.size(); ++k) {
      Node node{{top.zone, net, numbers[k], 0}, {}, 0, 1, 0, 0};
      const auto here = static_cast<uint32_t>(nodes_.size());
      const uint32_t linked_in_net = here - first;  // nodes of this net linked so far
      // The test for 0 matters for the first node of the reporting node's net: below(0) returns 0,
      // and first + 0 would be the node itself, a link in a circle.
      if (linked_in_net == 0 || rng.chance(700)) {
        node.uplinks.push_back(hub);
      } else {
        node.uplinks.push_back(first + rng.below(linked_in_net));
      }
      // About 12% of the nodes try for a second uplink: half the time the hub, otherwise an
      // earlier node of whichever net. A repeat of the first uplink is dropped.
      if (rng.chance(120)) {
        const uint32_t other = rng.chance(500) ? hub : rng.below(here);
        if (other != node.uplinks[0]) node.uplinks.push_back(other);
      }
      nodes_.push_back(node);
    }
  }

  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    if (i != 0 && rng.chance(250)) node.points = rng.between(1, 12);
    // About 6% of the nodes get a weight of 40 to 120 and the rest 1 to 12, so a few systems write
    // a large share of the messages.
    node.weight = rng.chance(60) ? rng.between(40, 120) : rng.between(1, 12);
    node.station = rng.below(1u << 20);
    node.sysop = rng.below(static_cast<uint32_t>(FIRST_NAMES.size() * LAST_NAMES.size()));
    // Node 0 has no uplinks and front() on an empty vector is undefined, so the index test must
    // stay in front.
    if (i != 0 && node.uplinks.front() == 0) top_links_.push_back(i);
  }
  uint64_t sum = 0;
  cumulative_.reserve(nodes_.size());
  // Weights 5, 1, 3 are stored as 5, 6, 9. Weights are at least 1, so the sums strictly rise and
  // the total is not 0.
  for (const Node& node : nodes_) cumulative_.push_back(sum += node.weight);
}

// Finds the first running sum greater than `at`. With sums 5, 6, 9, values 0 to 4 give node 0, 5
// gives node 1 and 6 to 8 give node 2, so a node's chance is in proportion to its weight.
uint32_t SampleArea::pick_author_node() {
  const uint64_t total = cumulative_.back();
  const uint64_t at = (msg_rng_.next() >> 11) % total;
  const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), at);
  return static_cast<uint32_t>(it - cumulative_.begin());
}

// Lists the nodes from the origin to the reporting node, both included; for node 0 that is a
// single entry. Zone and point are set to 0 because PATH entries are net/node only.
std::vector<_node_addr> SampleArea::route_from(uint32_t node) {
  std::vector<_node_addr> route;
  for (;;) {
    const Node& n = nodes_[node];
    route.push_back({0, n.addr.net, n.addr.node, 0});
    if (node == 0) break;
    // A node with two uplinks uses the second 40% of the time. The choice is drawn afresh at each
    // step, so messages from one node can take different routes.
    node = n.uplinks.size() > 1 && msg_rng_.chance(400) ? n.uplinks[1] : n.uplinks[0];
  }
  return route;
}

// Joins the route, about 70% of the reporting node's direct links and up to 5 random nodes. The
// whole route is included, so a node on the PATH also stands in SEEN-BY.
std::string SampleArea::seen_by(const std::vector<_node_addr>& route) {
  std::vector<_node_addr> seen(route);
  for (const uint32_t link : top_links_) {
    if (msg_rng_.chance(700)) seen.push_back(nodes_[link].addr);
  }
  const uint32_t extra = msg_rng_.below(6);
  for (uint32_t i = 0; i < extra; ++i) {
    seen.push_back(nodes_[msg_rng_.below(static_cast<uint32_t>(nodes_.size()))].addr);
  }
  // Route entries have zone 0 while those copied from nodes_ carry the real zone. Clearing the
  // fields makes copies of one node identical before they are compared.
  for (_node_addr& a : seen) a.zone = a.point = 0;
  std::sort(seen.begin(), seen.end(),
            [](const _node_addr& a, const _node_addr& b) { return compare_nodes(a, b) < 0; });
  // std::unique removes only neighbouring duplicates, so the sort must come first.
  seen.erase(std::unique(seen.begin(), seen.end(), same_node), seen.end());
  std::string out;
  add_entries(out, "SEEN-BY:", seen, 79, 0);
  return out;
}

std::string SampleArea::body(Rng& rng, const std::string& greeting_name, const Post* replied_to) {
  std::string text;
  text += rng.chance(500) ? "Hello " : "Hi ";
  text += greeting_name;
  text += "!\r\r";

  // Adds words until a random target between half the width and the full width is reached, or the
  // next word no longer fits; this gives the lines uneven ends.
  auto sentence_line = [&rng](std::string& out, size_t width) {
    size_t length = 0;
    const size_t target = rng.between(static_cast<uint32_t>(width / 2), static_cast<uint32_t>(width));
    bool start = true;
    while (length < target) {
      std::string word(pick(rng, WORDS));
      if (start) word[0] = static_cast<char>(word[0] - ('a' <= word[0] && word[0] <= 'z' ? 32 : 0));
      if (length + word.size() + 1 > width) break;
      if (length != 0) {
        out += ' ';
        ++length;
      }
      out += word;
      length += word.size();
      start = false;
      // About 9% of the words are followed by a mark: 70% full stops, 15% commas, 15% question
      // marks. After a comma the sentence goes on, so the next word gets no capital.
      if (rng.chance(90)) {
        out += rng.chance(700) ? '.' : (rng.chance(500) ? ',' : '?');
        ++length;
        start = out.back() != ',';
      }
    }
    out += '\r';
  };

  if (replied_to != nullptr) {
    // For "Alexey Ivanov" the prefix is " AI> ", 5 characters, which leaves 65 for the words. The
    // quoted words are newly made up, since a Post keeps no message text.
    const std::string prefix = " " + initials(replied_to->author) + "> ";
    const uint32_t quotes = rng.between(1, 6);
    for (uint32_t i = 0; i < quotes; ++i) {
      text += prefix;
      sentence_line(text, 70 - prefix.size());
    }
    text += '\r';
  }

  const uint32_t r = rng.below(100);
  // 60% of the bodies have 2 to 10 lines, 30% have 10 to 30, 8% have 30 to 70 and 2% have 70 to
  // 140.
  const uint32_t lines = r < 60 ? rng.between(2, 10)
                         : r < 90 ? rng.between(10, 30)
                         : r < 98 ? rng.between(30, 70)
                                  : rng.between(70, 140);
  uint32_t paragraph = rng.between(3, 7);
  for (uint32_t i = 0; i < lines; ++i) {
    sentence_line(text, 72);
    // No paragraph break follows the last line, because the blank line after the loop already
    // closes the body.
    if (--paragraph == 0 && i + 1 < lines) {
      text += '\r';
      paragraph = rng.between(3, 7);
    }
  }
  text += '\r';
  return text;
}

// Makes one message and records it for later replies. The record is stored last, since `replied`
// points into recent_ and storing a post may move or overwrite what it points to.
area_writer::MessageToWrite SampleArea::next_message() {
  Rng& rng = msg_rng_;
  const uint32_t index = produced_++;
  area_writer::MessageToWrite msg;

  // Arrival: the messages share the span evenly, each at a random moment of its own slot, in even
  // seconds (what a packed stamp holds). Written: a little earlier, now and then days earlier.
  const int64_t slot_start = span_start_ + span_ * index / settings_.messages;
  // The end of a slot is the start of the next, so arrival times do not go backwards as the index
  // rises. Multiplying before dividing spreads the remainder: 1000 messages over 3628800 seconds
  // give slots from 0, 3628 and 7257. settings_.messages is a divisor and must not be 0.
  const int64_t slot_end = span_start_ + span_ * (index + 1) / settings_.messages;
  // With more messages than seconds a slot can be empty, and the remainder below would then divide
  // by 0.
  const int64_t slot = std::max<int64_t>(slot_end - slot_start, 1);
  int64_t arrived = slot_start + static_cast<int64_t>(rng.next() % static_cast<uint64_t>(slot));
  arrived -= arrived % 2;
  const uint32_t delay = rng.chance(850) ? rng.between(20, 3 * 3600)
                         : rng.chance(900) ? rng.between(3 * 3600, 86400)
                                           : rng.between(86400, 4 * 86400);
  // The limit keeps the date within what a packed stamp holds. It is an even number, so rounding
  // down does not go below it.
  int64_t written = std::max<int64_t>(arrived - delay, EARLIEST_STAMP);
  written -= written % 2;

  // The author and the system the message entered the network at.
  const bool local = rng.chance(4);
  const uint32_t node_index = local ? 0 : pick_author_node();
  const Node& node = nodes_[node_index];
  _node_addr origin = node.addr;
  std::string author = person_name(node.sysop);
  if (node.points != 0 && rng.chance(300)) {
    origin.point = static_cast<int16_t>(rng.between(1, node.points));
    // The name follows from the operator and the point number alone, so a point keeps its name in
    // later messages. Operator 10 with point 2 gives 70 + 26 = 96, "Alexey Sidorov".
    author = person_name(node.sysop * 7u + static_cast<uint32_t>(origin.point) * 13u);
  }

  // A new thread or a reply to one of the last posts.
  const Post* replied = nullptr;
  // The first message finds recent_ empty and has to open a thread; after that about 60% are
  // replies.
  if (!recent_.empty() && rng.chance(600)) {
    replied = &recent_[rng.below(static_cast<uint32_t>(recent_.size()))];
  }
  std::string subject;
  if (replied != nullptr) {
    // Removes one leading "Re: " before a new one is added, so a chain of replies does not pile
    // them up. rfind with position 0 tests only the start of the subject.
    const string_view base = string_view(replied->subject).substr(
        replied->subject.rfind("Re: ", 0) == 0 ? 4 : 0);
    subject = "Re: " + std::string(base);
  } else {
    subject = std::string(pick(rng, TOPICS));
  }
  // New threads go to "All", as do about 15% of replies. When this is false, `replied` is not
  // null, which the next line depends on.
  const bool to_all = replied == nullptr || rng.chance(150);
  msg.to = to_all ? "All" : replied->author;
  msg.from = author;
  msg.subject = subject;
  msg.date_text = fts_date_text(written);
  msg.date_written = packed_stamp(written);
  msg.date_arrived = packed_stamp(arrived);
  msg.orig = origin;
  msg.dest = settings_.top;

  const uint32_t msgid = static_cast<uint32_t>(rng.next());
  msg.control.push_back("MSGID: " + address_with_zone(origin) + " " + hex8(msgid));
  // Repeats the address and number from the MSGID of the post replied to, which ties the two
  // messages together.
  if (replied != nullptr) {
    msg.control.push_back("REPLY: " + address_with_zone(replied->addr) + " " + hex8(replied->msgid));
  }
  if (rng.chance(500)) msg.control.push_back("TZUTC: " + std::string(pick(rng, TZUTCS)));
  if (rng.chance(700)) msg.control.push_back("TID: " + std::string(pick(rng, TIDS)));

  msg.text = body(rng, to_all ? std::string("All") : first_name(msg.to), replied);
  msg.text += first_name(author);
  msg.text += "\r\r--- ";
  msg.text += pick(rng, EDITORS);
  msg.text += "\r * Origin: ";
  // Adding the point number gives a point its own origin text. Station 33 reads "Attic Station";
  // its point 2 uses 35, "Harbour Station".
  const uint32_t station = node.station + (origin.point != 0 ? static_cast<uint32_t>(origin.point) : 0);
  msg.text += STATION_WORDS[station % STATION_WORDS.size()];
  msg.text += ' ';
  msg.text += STATION_KINDS[(station / STATION_WORDS.size()) % STATION_KINDS.size()];
  if (rng.chance(30)) {
    msg.text += " (";
    msg.text += pick(rng, REMARKS);
    msg.text += ')';
  }
  msg.text += " (";
  msg.text += address_with_zone(origin);
  msg.text += ")\r";

  if (!local) {
    const std::vector<_node_addr> route = route_from(node_index);
    msg.text += seen_by(route);
    // About 8% of the routes with three or more nodes get a forced second PATH line. The break
    // falls at index 1 or later, as 0 means no break.
    const size_t break_at = route.size() >= 3 && rng.chance(80)
                                ? rng.between(1, static_cast<uint32_t>(route.size() - 1))
                                : 0;
    add_entries(msg.text, "\x01PATH:", route, 73, break_at);
  }

  Post post{author, subject, origin, msgid};
  // Holds the last 40 posts. The first 40 go to positions 0 to 39 in order, so once it is full
  // index % 40 is the position of the oldest: message index 40 replaces position 0.
  if (recent_.size() < 40) {
    recent_.push_back(std::move(post));
  } else {
    recent_[index % recent_.size()] = std::move(post);
  }
  return msg;
}

}  // namespace hopra::sample_area
