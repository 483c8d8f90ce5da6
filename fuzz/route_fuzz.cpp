// Fuzz target of route extraction: a message text read for its origin lines and ^APATH: lines.
//
// Input: one byte of settings, then the text. Settings bit 0: hopra2 (else hoprap); bit 1: a reporting
// node is set (2:250/100, else none); bit 2: it has the point 7; bit 3: it has zone 0. The text goes
// to the route code as PROCESS gives it, with a NUL right after its last byte.
//
// The route must equal that of a plain model below, which reads the text byte by byte exactly as the
// rules of route extraction are written (origin lines, then ^APATH: lines, then the reporting node and
// the origin address), with none of the route code's shortcuts; under each form of the text searches
// (message/text_search.h) the processor can run.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "fuzz_support.h"
#include "message/route.h"
#include "message/text_search.h"

namespace {

using hopra::_node_addr;
using hopra::fuzz::check;
using hopra::MAX_PATH_NODES;
using hopra::same_node;

bool is_line_end(unsigned char byte) { return byte == '\r' || byte == '\n'; }

// The number rule: blanks and tabs, a sign, digits; 16-bit wrap. Reads no further than `end`.
int16_t model_number(const unsigned char* text, size_t at, size_t end) {
  while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
  int sign = 1;
  if (at < end && (text[at] == '-' || text[at] == '+')) sign = text[at++] == '-' ? -1 : 1;
  unsigned value = 0;
  while (at < end && text[at] >= '0' && text[at] <= '9') value = (value * 10 + (text[at++] - '0')) & 0xFFFF;
  return static_cast<int16_t>(static_cast<uint16_t>(sign < 0 ? 0x10000 - value : value));
}

// The first position of `byte` in [from, end), or end.
size_t find_byte(const unsigned char* text, size_t from, size_t end, unsigned char byte) {
  while (from < end && text[from] != byte) ++from;
  return from;
}

struct ModelRoute {
  bool limit = false;
  std::vector<_node_addr> nodes;
};

ModelRoute model_route(std::vector<unsigned char> text, size_t length) {
  ModelRoute result;
  if (!hopra::is_hopra2() && length < 7) return result;
  size_t text_end = 0;
  while (text_end < length && text[text_end] != 0) ++text_end;

  // Origin lines.
  const std::string_view mark = " * Origin: ";
  _node_addr origin;
  size_t scan_start = 0;
  size_t at = 0;
  while (at + mark.size() <= text_end) {
    if (std::memcmp(text.data() + at, mark.data(), mark.size()) != 0) {
      ++at;
      continue;
    }
    const size_t occurrence = at;
    at += mark.size();
    if (occurrence == 0 || !is_line_end(text[occurrence - 1])) continue;
    scan_start = occurrence;
    size_t line_end = std::min(occurrence + 259, text_end);
    const size_t cr = find_byte(text.data(), occurrence, line_end, '\r');
    line_end = cr < line_end ? cr : std::min(line_end, occurrence + 120);
    size_t open = line_end;
    for (size_t i = occurrence; i < line_end; ++i)
      if (text[i] == '(') open = i;
    if (open == line_end) continue;
    const size_t slash = find_byte(text.data(), open + 1, line_end, '/');
    if (slash == line_end) continue;
    const size_t close = find_byte(text.data(), slash + 1, line_end, ')');
    if (close == line_end) continue;
    size_t number_start = open + 1;
    while (number_start < close && !(text[number_start] >= '0' && text[number_start] <= '9')) ++number_start;
    const size_t colon = find_byte(text.data(), number_start, close, ':');
    if (colon < close) {
      origin.zone = model_number(text.data(), number_start, close);
      origin.net = model_number(text.data(), colon + 1, close);
    } else {
      origin.net = model_number(text.data(), number_start, close);
    }
    origin.node = model_number(text.data(), slash + 1, close);
    const size_t dot = find_byte(text.data(), slash + 1, close, '.');
    if (dot < close) origin.point = model_number(text.data(), dot + 1, close);
  }

  // ^APATH: lines.
  const unsigned char lead_in[] = {0x01, 'P', 'A', 'T', 'H', ':', ' '};
  std::vector<_node_addr>& route = result.nodes;
  for (size_t p = scan_start; p + 5 < length; ++p) {
    if (p + 7 >= length || !is_line_end(text[p]) || std::memcmp(text.data() + p + 1, lead_in, 7) != 0) continue;
    size_t end = p + 8;
    while (end < length && !is_line_end(text[end])) ++end;
    if (end == length) continue;  // no entries
    size_t pos = p + 8;
    while (pos < end) {
      while (pos < end && text[pos] == ' ') ++pos;  // a run of blanks is one separator
      if (pos == end) break;
      const int16_t number = model_number(text.data(), pos, end);
      const size_t slash = find_byte(text.data(), pos, end, '/');
      const size_t blank = find_byte(text.data(), pos, end, ' ');
      _node_addr entry;
      if (slash < blank) {
        entry.net = number;
        entry.node = model_number(text.data(), slash + 1, end);
      } else {
        entry.net = route.empty() ? 0 : route.back().net;
        entry.node = number;
      }
      route.push_back(entry);
      if (route.size() == MAX_PATH_NODES) {
        result.limit = true;
        return result;
      }
      pos = blank + 1;
    }
    text[end] = '\r';
    p = end - 1;
  }

  // The reporting node, then the origin address.
  const _node_addr top = hopra::TopNode;
  if (top.net != 0 && (route.empty() || !same_node(route.back(), top))) route.push_back(top);
  if (route.empty() || origin.zone == 0) return result;
  if (route[0].net == origin.net && route[0].node == origin.node) {
    route[0].zone = origin.zone;
    if (!hopra::is_hopra2() && origin.point > 0 && route.size() < MAX_PATH_NODES) route.insert(route.begin(), origin);
  } else if (origin.point != 0 && route.size() > 1 && route[0].node == origin.point && route[1].net == origin.net &&
             route[1].node == origin.node) {
    route[0] = origin;
  }
  return result;
}

// parse_path of the text against the model's route.
void check_route(const unsigned char* original, size_t length, const ModelRoute& model) {
  // An exact allocation, so that a read past the text's NUL is caught.
  auto text = std::make_unique<unsigned char[]>(length + 1);
  std::memcpy(text.get(), original, length);
  text[length] = 0;
  _node_addr route[MAX_PATH_NODES];
  const int16_t count = hopra::parse_path(text.get(), static_cast<uint32_t>(length), route);

  check(count == hopra::ROUTE_LIMIT_REACHED || (count >= 0 && count <= MAX_PATH_NODES),
        "the count is a route's or the limit's");
  check(text[length] == 0, "the NUL after the text stays");
  // The only change to the text: a ^APATH: line's terminator becomes CR.
  for (size_t i = 0; i < length; ++i)
    check(text[i] == original[i] || (original[i] == '\n' && text[i] == '\r'), "only LF becomes CR");

  check(model.limit == (count == hopra::ROUTE_LIMIT_REACHED), "the limit as the model reaches it");
  if (model.limit) return;
  check(model.nodes.size() == static_cast<size_t>(count), "the model's count");
  for (int i = 0; i < count; ++i) {
    const _node_addr& want = model.nodes[static_cast<size_t>(i)];
    check(want.zone == route[i].zone && same_node(want, route[i]), "the model's route");
  }
  if (count > 0 && hopra::TopNode.net != 0)
    check(same_node(route[count - 1], hopra::TopNode), "the reporting node ends the route");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t settings = data[0];
  hopra::ProgramEdition = settings & 1 ? hopra::Edition::hopra2 : hopra::Edition::hoprap;
  hopra::TopNode = settings & 2 ? _node_addr{static_cast<int16_t>(settings & 8 ? 0 : 2), 250, 100,
                                             static_cast<int16_t>(settings & 4 ? 7 : 0)}
                                : _node_addr{};
  const size_t length = size - 1;
  const unsigned char* original = data + 1;
  std::vector<unsigned char> copy(original, original + length);
  copy.push_back(0);
  const ModelRoute model = model_route(std::move(copy), length);

  // The route of each form of the text searches this processor can run.
  for (const hopra::text_search::Searches* form : hopra::text_search::usable_forms()) {
    const hopra::text_search::UsingForm using_form(*form);
    check_route(original, length, model);
  }
  return 0;
}
