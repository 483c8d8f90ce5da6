// The audit of an area's history: the records read once into nodes, links, loops and feeds.
#include "audit/audit.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <deque>
#include <utility>

#include "platform/host_fs.h"
#include "platform/little_endian.h"

namespace hopra::audit {

namespace {

uint64_t pair_key(int32_t from, int32_t to) {
  return static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32 | static_cast<uint32_t>(to);
}

bool address_less(const _node_addr& a, const _node_addr& b) { return compare_nodes(a, b) < 0; }

bool route_less(const std::vector<_node_addr>& a, const std::vector<_node_addr>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), address_less);
}

}  // namespace

namespace detail {

std::pair<uint32_t, bool> KeyIndex::try_emplace(uint64_t key, uint32_t number) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = place(key);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.number == NONE) {
      slot = Slot{key, number};
      ++used_;
      return {number, true};
    }
    if (slot.key == key) return {slot.number, false};
  }
}

uint32_t KeyIndex::find(uint64_t key) const {
  if (slots_.empty()) return NONE;
  const size_t mask = slots_.size() - 1;
  for (size_t i = place(key);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.number == NONE || slot.key == key) return slot.number;
  }
}

void KeyIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  const size_t size = old.empty() ? 64 : 2 * old.size();
  slots_.assign(size, Slot{});
  shift_ = static_cast<unsigned>(64 - std::countr_zero(size));
  const size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.number == NONE) continue;
    size_t i = place(slot.key);
    while (slots_[i].number != NONE) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace detail

HistoryAudit::HistoryAudit(const AuditSettings& settings) : settings_(settings) {
  route_.reserve(MAX_PATH_NODES);
  folded_.reserve(MAX_PATH_NODES);
}

int32_t HistoryAudit::node_number(int16_t zone, uint64_t key) {
  const auto [number, added] = numbers_.try_emplace(key, static_cast<uint32_t>(nodes_.size()));
  if (added) {
    _node_addr node;
    node.zone = zone;
    node.net = static_cast<int16_t>(key & 0xFFFF);
    node.node = static_cast<int16_t>((key >> 16) & 0xFFFF);
    node.point = static_cast<int16_t>((key >> 32) & 0xFFFF);
    nodes_.push_back(node);
  }
  return static_cast<int32_t>(number);
}

void HistoryAudit::take_route(const unsigned char* nodes, int count) {
  // In two passes, so that over many nodes a route waits for the nodes' entries once: each node's
  // number (its slot was asked of the memory with the record before), a new node added with the zone
  // of its place, its entry asked of the memory; then a zone that an entry lacks taken from the place.
  route_.clear();
  for (int i = 0; i < count; ++i) {
    const unsigned char* bytes = nodes + NODE_ADDR_SIZE * static_cast<size_t>(i);
    const int32_t number = node_number(get_i16(bytes), get_u64(bytes) >> 16);
    __builtin_prefetch(nodes_.data() + number, 1);
    route_.push_back(number);
  }
  for (int i = 0; i < count; ++i) {
    const int16_t zone = get_i16(nodes + NODE_ADDR_SIZE * static_cast<size_t>(i));
    _node_addr& node = nodes_[static_cast<size_t>(route_[static_cast<size_t>(i)])];
    if (zone != 0 && node.zone == 0) node.zone = zone;
  }
}

void HistoryAudit::add(const PathRecBytes& record) {
  take_route(record.nodes, std::clamp<int>(record.count, 0, MAX_PATH_NODES));
  add_route(record.date);
}

void HistoryAudit::add(const _path_rec& record) {
  // One way through the audit: the record in the file's form.
  unsigned char bytes[MAX_PATH_REC_SIZE];
  encode_path_rec(record, bytes);
  add(PathRecBytes{record.fingerprint, std::clamp<int16_t>(record.count, 0, MAX_PATH_NODES), record.date,
                   bytes + PATH_REC_FIXED_SIZE});
}

bool HistoryAudit::add_history(HistoryInput& history) {
  // A record whose route was walked before, byte for byte, and holds no node twice adds nothing but
  // its count and date to the links of that route: it is counted with the other records of the route
  // after the last record. A route with a loop is walked for every record, so that the examples of
  // its loops are those of its newest records, in their order.
  Memo memo(ROUTE_MEMO_LIMIT);
  RouteLookup lookup(memo, history);
  const bool whole = read_records<PathRecBytes>(history, [&](const PathRecBytes& record) {
    const int count = std::clamp<int>(record.count, 0, MAX_PATH_NODES);
    Memo::Known* const known = lookup.find(record, count);
    if (known != nullptr && !known->value.walk) {
      ++messages_;
      dates_.take_date(record.date);
      known->value.add(record.date);
      return;
    }
    // The next record's nodes asked of the memory while this one is walked.
    int16_t next_count = 0;
    if (const unsigned char* next = next_record_nodes(history, next_count); next != nullptr) {
      for (int i = 0; i < next_count; ++i) numbers_.prefetch(get_u64(next + NODE_ADDR_SIZE * static_cast<size_t>(i)) >> 16);
    }
    take_route(record.nodes, count);
    const bool plain = add_route(record.date);
    if (known != nullptr) return;
    if (const uint32_t number = lookup.add(record, count); number != Memo::NONE) memo.at(number).value.walk = !plain;
  });
  count_repeats(memo);
  return whole;
}

void HistoryAudit::count_repeats(const Memo& memo) {
  // Every node and link of a route walked before is there: taking the route again adds none.
  memo.for_each([this](const Memo::Known& known, const unsigned char* nodes) {
    const Repeats& again = known.value;
    if (again.walk || again.messages == 0) return;
    take_route(nodes, known.count);
    const Tally records{again.messages, again.first, again.last};
    count_plain_route([&records](Tally& tally) { tally.merge(records); });
  });
}

template <class Count>
void HistoryAudit::count_plain_route(Count&& count) {
  // Over many nodes the links are megabytes read at random: the slots of a route's links in the
  // index are asked of the memory together, then their entries, so that the route waits for the
  // memory twice, not twice a link.
  const size_t length = route_.size();
  uint32_t numbers[MAX_PATH_NODES];
  for (size_t i = 0; i + 1 < length; ++i) link_index_.prefetch(pair_key(route_[i], route_[i + 1]));
  for (size_t i = 0; i + 1 < length; ++i) {
    numbers[i] = link_number(route_[i], route_[i + 1]);
    __builtin_prefetch(links_.data() + numbers[i], 1);
  }
  for (size_t i = 0; i + 1 < length; ++i) {
    LinkState& state = links_[numbers[i]];
    count(state.given);
    count(state.tally);
  }
  if (length == 1 && route_[0] == reporting_node_) count(own_messages_);
}

void HistoryAudit::take_stretch(std::map<std::vector<int32_t>, Stretch>& stretches, std::vector<int32_t>&& nodes,
                                int32_t date) {
  Stretch& stretch = stretches[std::move(nodes)];
  stretch.tally.add(date);
  if (settings_.examples == 0 || stretch.examples.size() < settings_.examples) {
    stretch.examples.push_back(route_);
    stretch.example_dates.push_back(date);
  }
}

uint32_t HistoryAudit::link_number(int32_t from, int32_t to) {
  const auto [number, added] = link_index_.try_emplace(pair_key(from, to), static_cast<uint32_t>(links_.size()));
  if (added) links_.push_back(LinkState{from, to, Tally{}, Tally{}});
  return number;
}

HistoryAudit::LinkState& HistoryAudit::link_state(int32_t from, int32_t to) { return links_[link_number(from, to)]; }

bool HistoryAudit::add_route(int32_t date) {
  ++messages_;
  dates_.take_date(date);
  const size_t count = route_.size();
  if (count == 0) return true;
  const int32_t us = route_[count - 1];
  if (reporting_node_ < 0) reporting_node_ = us;

  // Whether a node stands twice in the route: a bit for each node met, chosen by its number, tells a
  // node not met before without a search, as nearly every node is.
  bool repeated = false;
  uint64_t met = 0;
  for (size_t i = 0; i < count && !repeated; ++i) {
    const uint64_t bit = uint64_t{1} << ((static_cast<uint32_t>(route_[i]) * 0x9E3779B9u) >> 26);
    const auto place = route_.begin() + static_cast<std::ptrdiff_t>(i);
    repeated = (met & bit) != 0 && std::find(route_.begin(), place, route_[i]) != place;
    met |= bit;
  }

  if (!repeated) {
    // Without a loop the route is its own folded route, and each link stands in it once.
    count_plain_route([date](Tally& tally) { tally.add(date); });
    return true;
  }

  // The links, each once a message.
  route_links_.clear();
  for (size_t i = 0; i + 1 < count; ++i) {
    if (route_[i] == route_[i + 1]) continue;
    const uint64_t key = pair_key(route_[i], route_[i + 1]);
    if (std::find(route_links_.begin(), route_links_.end(), key) != route_links_.end()) continue;
    route_links_.push_back(key);
    link_state(route_[i], route_[i + 1]).given.add(date);
  }

  {
    // A circular path: from the reporting node's first place to the end.
    const auto first_us = std::find(route_.begin(), route_.end() - 1, us);
    if (first_us != route_.end() - 1) {
      circular_total_.add(date);
      take_stretch(circular_, std::vector<int32_t>(first_us, route_.end()), date);
    }
    // Loops elsewhere: each node to its next place, named from its least node, once a message.
    std::vector<std::vector<int32_t>> seen;
    for (size_t i = 0; i + 1 < count; ++i) {
      if (route_[i] == us) continue;
      const auto next = std::find(route_.begin() + static_cast<std::ptrdiff_t>(i) + 1, route_.end(), route_[i]);
      if (next == route_.end()) continue;
      std::vector<int32_t> loop(route_.begin() + static_cast<std::ptrdiff_t>(i), next);
      const auto least = std::min_element(loop.begin(), loop.end(), [this](int32_t a, int32_t b) {
        return address_less(nodes_[static_cast<size_t>(a)], nodes_[static_cast<size_t>(b)]);
      });
      std::rotate(loop.begin(), least, loop.end());
      if (std::find(seen.begin(), seen.end(), loop) != seen.end()) continue;
      seen.push_back(loop);
    }
    if (!seen.empty()) loop_total_.add(date);
    for (std::vector<int32_t>& loop : seen) {
      loop.push_back(loop.front());
      take_stretch(loops_, std::move(loop), date);
    }
  }

  // The route without its loops, from the reporting node towards the origin: each node once, with the
  // neighbour it passed the message to.
  folded_.clear();
  for (size_t i = count; i-- > 0;) {
    const auto taken = std::find(folded_.begin(), folded_.end(), route_[i]);
    if (taken != folded_.end()) {
      folded_.erase(taken + 1, folded_.end());
    } else {
      folded_.push_back(route_[i]);
    }
  }
  for (size_t i = 1; i < folded_.size(); ++i) link_state(folded_[i], folded_[i - 1]).tally.add(date);
  if (folded_.size() == 1 && us == reporting_node_) own_messages_.add(date);
  return false;
}

std::vector<_node_addr> HistoryAudit::addresses(const std::vector<int32_t>& numbers) const {
  std::vector<_node_addr> out;
  out.reserve(numbers.size());
  for (int32_t number : numbers) out.push_back(nodes_[static_cast<size_t>(number)]);
  return out;
}

std::vector<Example> HistoryAudit::examples(const Stretch& stretch) const {
  std::vector<Example> out;
  for (size_t i = 0; i < stretch.examples.size(); ++i) {
    out.push_back(Example{stretch.example_dates[i], addresses(stretch.examples[i])});
  }
  return out;
}

Link HistoryAudit::link(const LinkState& state, const Tally& tally) const {
  return Link{nodes_[static_cast<size_t>(state.from)], nodes_[static_cast<size_t>(state.to)], tally};
}

void HistoryAudit::find_rings(Findings& findings) const {
  const auto less_number = [this](int32_t a, int32_t b) {
    return address_less(nodes_[static_cast<size_t>(a)], nodes_[static_cast<size_t>(b)]);
  };
  // Two nodes linked both ways.
  std::vector<std::vector<int32_t>> one_way(nodes_.size());
  for (const LinkState& state : links_) {
    if (state.tally.messages == 0) continue;
    const uint32_t reverse = link_index_.find(pair_key(state.to, state.from));
    if (reverse == detail::KeyIndex::NONE || links_[reverse].tally.messages == 0) {
      one_way[static_cast<size_t>(state.from)].push_back(state.to);
      continue;
    }
    if (!less_number(state.from, state.to)) continue;
    Ring ring;
    ring.cycle = addresses({state.from, state.to, state.from});
    ring.links = {link(state, state.tally), link(links_[reverse], links_[reverse].tally)};
    ring.nodes = 2;
    for (const Link& l : ring.links) ring.tally.merge(l.tally);
    findings.rings.push_back(std::move(ring));
  }
  for (std::vector<int32_t>& targets : one_way) std::sort(targets.begin(), targets.end(), less_number);

  // The strongly connected sets of the one-way links (Tarjan's algorithm, without recursion).
  const size_t n = nodes_.size();
  constexpr int32_t UNSEEN = -1;
  std::vector<int32_t> order(n, UNSEEN), low(n, 0), component(n, UNSEEN);
  std::vector<int32_t> stack;
  std::vector<bool> on_stack(n, false);
  std::vector<std::pair<int32_t, size_t>> calls;  // a node and the next of its targets to visit
  std::vector<std::vector<int32_t>> components;
  int32_t counter = 0;
  for (size_t start = 0; start < n; ++start) {
    if (order[start] != UNSEEN || one_way[start].empty()) continue;
    calls.emplace_back(static_cast<int32_t>(start), 0);
    order[start] = low[start] = counter++;
    stack.push_back(static_cast<int32_t>(start));
    on_stack[start] = true;
    while (!calls.empty()) {
      auto& [v, next] = calls.back();
      const auto vi = static_cast<size_t>(v);
      if (next < one_way[vi].size()) {
        const int32_t w = one_way[vi][next++];
        const auto wi = static_cast<size_t>(w);
        if (order[wi] == UNSEEN) {
          order[wi] = low[wi] = counter++;
          stack.push_back(w);
          on_stack[wi] = true;
          calls.emplace_back(w, 0);
        } else if (on_stack[wi]) {
          low[vi] = std::min(low[vi], order[wi]);
        }
        continue;
      }
      if (low[vi] == order[vi]) {
        std::vector<int32_t> members;
        int32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[static_cast<size_t>(w)] = false;
          component[static_cast<size_t>(w)] = static_cast<int32_t>(components.size());
          members.push_back(w);
        } while (w != v);
        components.push_back(std::move(members));
      }
      const int32_t done = v;
      calls.pop_back();
      if (!calls.empty()) {
        const auto parent = static_cast<size_t>(calls.back().first);
        low[parent] = std::min(low[parent], low[static_cast<size_t>(done)]);
      }
    }
  }

  // Each set of more than one node: its shortest cycle through its least node (breadth first).
  std::vector<int32_t> came_from(n, UNSEEN);
  for (size_t c = 0; c < components.size(); ++c) {
    const std::vector<int32_t>& members = components[c];
    if (members.size() < 2) continue;
    const int32_t least = *std::min_element(members.begin(), members.end(), less_number);
    std::deque<int32_t> queue{least};
    came_from[static_cast<size_t>(least)] = least;
    int32_t closing = UNSEEN;
    while (!queue.empty() && closing == UNSEEN) {
      const int32_t v = queue.front();
      queue.pop_front();
      for (int32_t w : one_way[static_cast<size_t>(v)]) {
        if (component[static_cast<size_t>(w)] != static_cast<int32_t>(c)) continue;
        if (w == least) {
          closing = v;
          break;
        }
        if (came_from[static_cast<size_t>(w)] != UNSEEN) continue;
        came_from[static_cast<size_t>(w)] = v;
        queue.push_back(w);
      }
    }
    std::vector<int32_t> cycle{least};
    for (int32_t v = closing; v != least; v = came_from[static_cast<size_t>(v)]) cycle.push_back(v);
    std::reverse(cycle.begin() + 1, cycle.end());
    cycle.push_back(least);
    for (int32_t member : members) came_from[static_cast<size_t>(member)] = UNSEEN;

    Ring ring;
    ring.cycle = addresses(cycle);
    for (size_t i = 0; i + 1 < cycle.size(); ++i) {
      const LinkState& state = links_[link_index_.find(pair_key(cycle[i], cycle[i + 1]))];
      ring.links.push_back(link(state, state.tally));
      ring.tally.merge(ring.links.back().tally);
    }
    ring.nodes = members.size();
    findings.rings.push_back(std::move(ring));
  }
  std::sort(findings.rings.begin(), findings.rings.end(),
            [](const Ring& a, const Ring& b) { return route_less(a.cycle, b.cycle); });
}

void HistoryAudit::find_feeds(Findings& findings) const {
  // Each node's neighbours, in the order of the nodes and then of their first dates.
  std::vector<std::vector<const LinkState*>> by_node(nodes_.size());
  for (const LinkState& state : links_) {
    if (state.tally.messages > 0) by_node[static_cast<size_t>(state.from)].push_back(&state);
  }
  std::vector<int32_t> senders;
  for (size_t i = 0; i < by_node.size(); ++i) {
    if (by_node[i].size() > 1) senders.push_back(static_cast<int32_t>(i));
  }
  std::sort(senders.begin(), senders.end(), [this](int32_t a, int32_t b) {
    return address_less(nodes_[static_cast<size_t>(a)], nodes_[static_cast<size_t>(b)]);
  });
  for (int32_t sender : senders) {
    std::vector<const LinkState*>& neighbours = by_node[static_cast<size_t>(sender)];
    std::sort(neighbours.begin(), neighbours.end(), [this](const LinkState* a, const LinkState* b) {
      if (a->tally.first != b->tally.first) return a->tally.first < b->tally.first;
      return address_less(nodes_[static_cast<size_t>(a->to)], nodes_[static_cast<size_t>(b->to)]);
    });
    // Neighbours whose dates overlap stand in one group; a group begins where a neighbour's first
    // message is later than every message of the neighbours before it. A neighbour without a date
    // can't be placed in time and stays in the group it meets.
    std::vector<std::vector<const LinkState*>> groups;
    int32_t group_last = NO_DATE;
    for (const LinkState* neighbour : neighbours) {
      const bool later = !groups.empty() && neighbour->tally.first != NO_DATE && group_last != NO_DATE &&
                         neighbour->tally.first > group_last;
      if (groups.empty() || later) {
        groups.emplace_back();
        group_last = NO_DATE;
      }
      groups.back().push_back(neighbour);
      group_last = std::max(group_last, neighbour->tally.last);
    }
    const _node_addr& node = nodes_[static_cast<size_t>(sender)];
    const auto feed = [this](const LinkState* state) {
      return Feed{nodes_[static_cast<size_t>(state->to)], state->tally};
    };
    for (size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].size() > 1) {
        SecondFeed second{node, {}, {}};
        for (const LinkState* state : groups[g]) {
          second.feeds.push_back(feed(state));
          second.tally.merge(state->tally);
        }
        findings.second_feeds.push_back(std::move(second));
      }
      if (g == 0) continue;
      const LinkState* old_way = *std::max_element(groups[g - 1].begin(), groups[g - 1].end(),
                                                   [](const LinkState* a, const LinkState* b) {
                                                     return a->tally.last < b->tally.last;
                                                   });
      findings.changed_feeds.push_back(ChangedFeed{node, feed(old_way), feed(groups[g].front())});
    }
  }
  std::stable_sort(findings.changed_feeds.begin(), findings.changed_feeds.end(),
                   [](const ChangedFeed& a, const ChangedFeed& b) { return a.to.tally.first < b.to.tally.first; });

  for (const LinkState& state : links_) {
    if (state.tally.messages > 0 && state.to == reporting_node_) findings.feeds.push_back(Feed{nodes_[static_cast<size_t>(state.from)], state.tally});
  }
  std::sort(findings.feeds.begin(), findings.feeds.end(), [](const Feed& a, const Feed& b) {
    if (a.tally.messages != b.tally.messages) return a.tally.messages > b.tally.messages;
    return address_less(a.neighbour, b.neighbour);
  });
}

Findings HistoryAudit::findings() const {
  Findings findings;
  findings.messages = messages_;
  findings.dates = dates_;
  findings.dates.messages = messages_;
  findings.has_reporting_node = reporting_node_ >= 0;
  if (findings.has_reporting_node) findings.reporting_node = nodes_[static_cast<size_t>(reporting_node_)];
  findings.node_count = nodes_.size();

  findings.circular_total = circular_total_;
  for (const auto& [nodes, stretch] : circular_) {
    findings.circular_paths.push_back(
        CircularPath{addresses(nodes), nodes_[static_cast<size_t>(nodes[nodes.size() - 2])], stretch.tally, examples(stretch)});
  }
  findings.loop_total = loop_total_;
  for (const auto& [nodes, stretch] : loops_) findings.loops.push_back(Loop{addresses(nodes), stretch.tally, examples(stretch)});
  const auto most_first = [](const auto& a, const auto& b) {
    if (a.tally.messages != b.tally.messages) return a.tally.messages > b.tally.messages;
    return route_less(a.loop, b.loop);
  };
  std::sort(findings.circular_paths.begin(), findings.circular_paths.end(), most_first);
  std::sort(findings.loops.begin(), findings.loops.end(), most_first);

  find_rings(findings);
  find_feeds(findings);
  findings.own_messages = own_messages_;

  for (const LinkState& state : links_) {
    if (state.given.messages > 0) findings.links.push_back(link(state, state.given));
  }
  std::sort(findings.links.begin(), findings.links.end(), [](const Link& a, const Link& b) {
    if (const int by_from = compare_nodes(a.from, b.from); by_from != 0) return by_from < 0;
    return address_less(a.to, b.to);
  });
  return findings;
}

AuditOutcome audit_history(const std::string& database, const AuditSettings& settings, Findings& findings) {
  AuditOutcome outcome;
  HistoryInput input;
  const bool version_ok = open_history(database, input);
  if (!input.stream) {
    outcome.status = input.open_error == ENOENT ? AuditStatus::missing : AuditStatus::unreadable;
    outcome.error = input.open_error;
    findings = Findings{};
    return outcome;
  }
  if (!version_ok) {
    outcome.status = std::ferror(input.stream.get()) ? AuditStatus::unreadable : AuditStatus::not_history;
    outcome.error = EIO;
    return outcome;
  }
  HistoryAudit audit(settings);
  if (!audit.add_history(input)) {
    outcome.status = AuditStatus::damaged;
    outcome.offset = input.offset;
    outcome.damage = input.damage;
    return outcome;
  }
  findings = audit.findings();
  return outcome;
}

std::string outcome_text(const AuditOutcome& outcome) {
  switch (outcome.status) {
    case AuditStatus::read:
      return "read";
    case AuditStatus::missing:
      return "no such file";
    case AuditStatus::unreadable:
      return platform::failure_reason(outcome.error);
    case AuditStatus::not_history:
      return "not a history file";
    case AuditStatus::damaged:
      return "the record at byte " + std::to_string(outcome.offset) + " " +
             (outcome.damage != nullptr ? outcome.damage : "is damaged");
  }
  return {};
}

}  // namespace hopra::audit
