// Route extraction from a message's origin lines and ^APATH: lines (see route.h).
#include "message/route.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/settings.h"
#include "message/number_rule.h"
#include "message/text_search.h"

namespace hopra {
namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;

// An origin line starts with this mark right after a CR or LF.
constexpr std::string_view ORIGIN_MARK = " * Origin: ";
constexpr unsigned char ORIGIN_STAR = '*';
static_assert(ORIGIN_MARK[1] == ORIGIN_STAR && std::ranges::count(ORIGIN_MARK, ORIGIN_STAR) == 1);
// The most of an origin line that is looked at, and where a line without CR in those bytes is cut.
constexpr size_t ORIGIN_LINE_MAX = 259;
constexpr size_t ORIGIN_LINE_UNCUT = 120;

// A ^APATH: line: CR or LF, then this lead-in, then the entries up to the next CR or LF.
constexpr unsigned char PATH_LEAD_IN[] = {0x01, 'P', 'A', 'T', 'H', ':', ' '};
constexpr size_t PATH_ENTRIES = 1 + sizeof PATH_LEAD_IN;  // offset of the entries from the line's start

// The least window parse_long_path works with: a block must reach past the longest origin line.
constexpr size_t MIN_TEXT_WINDOW = 4 * ORIGIN_LINE_MAX;

bool is_line_end(unsigned char byte) { return byte == CR || byte == LF; }
bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// The digits from `at` on, before `end`, as the number rule reads them (wrapping to 16 bits); `stop`
// becomes the first byte that isn't one. (Arithmetic modulo 2^32 wraps modulo 2^16 too.)
uint16_t read_digits(const unsigned char* at, const unsigned char* end, const unsigned char*& stop) {
  uint32_t value = 0;
  for (uint32_t digit; at != end && (digit = static_cast<uint32_t>(*at) - '0') <= 9; ++at) value = value * 10 + digit;
  stop = at;
  return static_cast<uint16_t>(value);
}

// Reads an address of digits right after an origin line's "(", "zone:net/node" or "net/node" with a
// ".point" perhaps, up to its ")", into `origin`, as read_origin_address reads it: in one walk over
// its digits. False, `origin` untouched, for any other bytes there.
bool read_plain_address(const unsigned char* at, const unsigned char* end, _node_addr& origin) {
  const unsigned char* stop;
  const uint16_t first = read_digits(at, end, stop);
  if (stop == at || stop == end) return false;
  const bool with_zone = *stop == ':';
  const uint16_t net = with_zone ? read_digits(stop + 1, end, stop) : first;
  if (stop == end || *stop != '/') return false;
  const uint16_t node = read_digits(stop + 1, end, stop);
  if (stop == end) return false;
  const bool with_point = *stop == '.';
  const uint16_t point = with_point ? read_digits(stop + 1, end, stop) : 0;
  if (stop == end || *stop != ')') return false;
  if (with_zone) origin.zone = static_cast<int16_t>(first);
  origin.net = static_cast<int16_t>(net);
  origin.node = static_cast<int16_t>(node);
  if (with_point) origin.point = static_cast<int16_t>(point);
  return true;
}

// Reads the address of one origin line, the text between its last "(" and the first ")" after the
// "/" that follows it, into `origin`: net and node always, zone and point where the line holds them.
// A line without such an address leaves `origin` as it was. (The line is short: its searches are
// plain loops, which cost less than starting a library search.)
void read_origin_address(std::string_view line, _node_addr& origin) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(line.data());
  const auto* const end = begin + line.size();
  const unsigned char* open = end;  // the last "("
  do {
    if (open == begin) return;
  } while (*--open != '(');
  if (read_plain_address(open + 1, end, origin)) return;
  const unsigned char* const slash = std::find(open + 1, end, '/');
  if (slash == end) return;
  const unsigned char* const close = std::find(slash + 1, end, ')');
  if (close == end) return;

  // The address is (open, close); without a digit in it, its numbers are read at its end (0).
  const unsigned char* const number_start = std::find_if(open + 1, close, is_digit);
  const unsigned char* const colon = std::find(number_start, close, ':');
  if (colon != close) {
    origin.zone = read_atoi_number(number_start, close);
    origin.net = read_atoi_number(colon + 1, close);
  } else {
    origin.net = read_atoi_number(number_start, close);
  }
  origin.node = read_atoi_number(slash + 1, close);
  const unsigned char* const dot = std::find(slash + 1, close, '.');
  if (dot != close) origin.point = read_atoi_number(dot + 1, close);
}

// The bytes of the origin line whose mark begins at `at`, before `text_end`: up to its CR, in the
// most of a line looked at and before the text's NUL; a line without one there is cut at
// ORIGIN_LINE_UNCUT bytes (or at the NUL, or where the bytes end).
std::string_view origin_line(TextToNul& body, const unsigned char* at, const unsigned char* text_end) {
  const unsigned char* const looked_at = at + std::min(ORIGIN_LINE_MAX, static_cast<size_t>(text_end - at));
  const unsigned char* line_end = body.find(at, looked_at, CR);
  if (line_end == nullptr) {
    line_end = at + std::min(ORIGIN_LINE_UNCUT, static_cast<size_t>(body.end_before(looked_at) - at));
  }
  return {reinterpret_cast<const char*>(at), static_cast<size_t>(line_end - at)};
}

// Reads the counted origin lines (the mark right after CR or LF) whose mark begins at a position in
// [first, end) of the `size` bytes at `text`, before the text's first NUL, into `origin`; `last`
// becomes the position of the last one. A mark at position 0 has no byte before it and never counts.
// True when the text's NUL lies before position end + 1 (no mark lies beyond it).
//
// The mark's "*" is rare in a text: each one is found, before the NUL, and the mark is checked
// around it. (The mark holds one "*", so no two marks found share it.)
bool scan_origin_marks(const unsigned char* text, size_t size, size_t first, size_t end, _node_addr& origin,
                       size_t& last) {
  TextToNul body(text + first, text + size);
  const unsigned char* const stars_end = text + std::min(end + 1, size);
  for (const unsigned char* star = body.find(text + first, stars_end, ORIGIN_STAR); star != nullptr;
       star = body.find(star + 1, stars_end, ORIGIN_STAR)) {
    if (star == text + first) continue;  // its mark would begin before `first`
    const unsigned char* const at = star - 1;
    const auto mark = static_cast<size_t>(at - text);
    if (size - mark < ORIGIN_MARK.size() || std::memcmp(at, ORIGIN_MARK.data(), ORIGIN_MARK.size()) != 0) continue;
    if (mark == 0 || !is_line_end(text[mark - 1])) continue;
    last = mark;
    read_origin_address(origin_line(body, at, text + size), origin);
  }
  return body.nul() != nullptr && body.nul() <= text + end;
}

// Searches the text up to its first NUL for counted origin lines, reads each one's address into
// `origin`, and returns the position of the last one (0 if none).
size_t read_origin_lines(const unsigned char* text, uint32_t length, _node_addr& origin) {
  size_t last = 0;
  scan_origin_marks(text, length, 0, length, origin, last);
  return last;
}

// Reads an entry of digits from `at`, before `end`: a bare number, a node that keeps the net of the
// entry before it (also across lines), or "net/node" of digits (the node one digit at least), either
// up to the byte where `stops` says an entry ends (`end` always does). True with the entry and that
// byte in `stop`; false, nothing set, for an entry of other bytes.
template <class Stops>
bool read_digit_entry(const unsigned char* at, const unsigned char* end, Stops stops, const _node_addr route[],
                      int16_t count, _node_addr& entry, const unsigned char*& stop) {
  const unsigned char* digits_end;
  const uint16_t digits = read_digits(at, end, digits_end);
  if (digits_end == at) return false;
  if (stops(digits_end)) {
    stop = digits_end;
    entry.net = count > 0 ? route[count - 1].net : 0;
    entry.node = static_cast<int16_t>(digits);
    return true;
  }
  if (*digits_end != '/') return false;  // not `end`, where an entry stops
  const unsigned char* node_end;
  const uint16_t node = read_digits(digits_end + 1, end, node_end);
  if (node_end == digits_end + 1 || !stops(node_end)) return false;
  stop = node_end;
  entry.net = static_cast<int16_t>(digits);
  entry.node = static_cast<int16_t>(node);
  return true;
}

// Appends the entries of one ^APATH: line, the bytes from `at` to `end` (its terminator), to the route.
// False when the route reaches MAX_PATH_NODES entries.
//
// An entry is the number at its position, then: when the first "/" from there on comes before the
// first blank, a net and the node read right after that "/"; otherwise a bare number, a node that
// keeps the net of the entry before it (also across lines). The next entry begins after that blank.
// Nearly every entry is "net/node" or a bare node, digits up to the next blank or the line's end:
// there, where its digits stop tells where its "/" and its blank are, and only other bytes need the
// two searches.
bool read_path_entries(const unsigned char* at, const unsigned char* end, _node_addr route[],
                       int16_t& count) {
  const unsigned char* slash = nullptr;  // once searched for: the first "/" from there on, or `end`
  while (true) {
    while (at < end && *at == ' ') ++at;  // a run of blanks is one separator
    if (at == end) return true;
    const auto reaches_blank = [end](const unsigned char* p) { return p == end || *p == ' '; };
    _node_addr entry;
    const unsigned char* blank;
    if (!read_digit_entry(at, end, reaches_blank, route, count, entry, blank)) {
      const int16_t number = read_atoi_number(at, end);
      if (slash == nullptr || slash < at) slash = std::find(at, end, '/');
      blank = std::find(at, end, ' ');
      if (slash < blank) {
        entry.net = number;
        entry.node = read_atoi_number(slash + 1, end);
      } else {
        entry.net = count > 0 ? route[count - 1].net : 0;
        entry.node = number;
      }
    }
    route[count++] = entry;
    if (count == MAX_PATH_NODES) return false;
    if (blank == end) return true;
    at = blank + 1;
  }
}

// Reads the ^APATH: line whose entries begin at `at`, up to its terminator (the first CR or LF before
// `text_end`), and returns the terminator's position; text_end when it has none, the route then left
// as it was. `limit` is set when the line's entries bring the route to MAX_PATH_NODES.
//
// Nearly every entry is digits or "net/node" of digits, each up to a blank or the line's end: those
// are read in the walk that finds the line's end, as the byte where their digits stop. At the first
// entry of other bytes the line's end is searched for, and the rest read as read_path_entries reads
// a line.
const unsigned char* read_path_line(const unsigned char* at, const unsigned char* text_end, _node_addr route[],
                                    int16_t& count, bool& limit) {
  const int16_t before = count;
  const auto unterminated = [&] {
    count = before;
    return text_end;
  };
  const auto line_end_from = [text_end](const unsigned char* p) {
    while (p != text_end && !is_line_end(*p)) ++p;
    return p;
  };
  while (true) {
    while (at != text_end && *at == ' ') ++at;  // a run of blanks is one separator
    if (at == text_end) return unterminated();
    if (is_line_end(*at)) return at;
    const auto stops_entry = [text_end](const unsigned char* p) { return p == text_end || *p == ' ' || is_line_end(*p); };
    _node_addr entry;
    const unsigned char* stop;
    if (!read_digit_entry(at, text_end, stops_entry, route, count, entry, stop)) {
      const unsigned char* const end = line_end_from(at);
      if (end == text_end) return unterminated();
      limit = !read_path_entries(at, end, route, count);
      return end;
    }
    route[count++] = entry;
    if (count == MAX_PATH_NODES) {
      const unsigned char* const end = line_end_from(stop);
      if (end == text_end) return unterminated();
      limit = true;
      return end;
    }
    if (stop == text_end) return unterminated();
    if (is_line_end(*stop)) return stop;
    at = stop + 1;
  }
}

// Reads the ^APATH: lines from `scan_start` on, never looking at bytes from `length` on, and rewrites
// each one's terminator as CR in `scratch` (the text itself, or null). ROUTE_LIMIT_REACHED when they
// hold MAX_PATH_NODES entries.
int16_t read_path_lines(const unsigned char* text, uint32_t length, size_t scan_start, _node_addr route[],
                        unsigned char* scratch) {
  int16_t count = 0;
  for (size_t p = scan_start; p + PATH_ENTRIES <= length; ++p) {
    // The lead-in begins with 0x01, which is rare in a text: go to the next one.
    const unsigned char* const leads_end = text + length - (PATH_ENTRIES - 2);
    const unsigned char* const kludge = find_byte(text + p + 1, leads_end, PATH_LEAD_IN[0]);
    if (kludge == leads_end) break;
    p = static_cast<size_t>(kludge - text) - 1;
    if (!is_line_end(text[p]) || std::memcmp(text + p + 1, PATH_LEAD_IN, sizeof PATH_LEAD_IN) != 0) continue;
    bool limit = false;
    const auto end = static_cast<size_t>(read_path_line(text + p + PATH_ENTRIES, text + length, route, count, limit) - text);
    if (end == length) break;  // a line without terminator yields nothing, and no line follows it
    if (limit) return ROUTE_LIMIT_REACHED;
    if (scratch) scratch[end] = CR;
    p = end - 1;  // the terminator begins the next line
  }
  return count;
}

// Appends TopNode to the route read from the ^APATH: lines, then lets the origin address complete its
// first entry; returns the count. `path_end` (unless null) is set as parse_path says.
int16_t finish_route(_node_addr route[], int16_t count, const _node_addr& origin, _node_addr* path_end) {
  if (path_end) *path_end = TopNode;
  if (TopNode.net != 0 && (count == 0 || !same_node(route[count - 1], TopNode))) {
    if (path_end && count > 0) *path_end = route[count - 1];
    route[count++] = TopNode;
  }

  if (count == 0 || origin.zone == 0) return count;
  _node_addr& first = route[0];
  if (first.net == origin.net && first.node == origin.node) {
    first.zone = origin.zone;
    // The point goes in front of its boss node; a route that is already full keeps its 50 entries.
    if (edition_rules().origin_point_inserted && origin.point > 0 && count < MAX_PATH_NODES) {
      std::copy_backward(route, route + count, route + count + 1);
      route[0] = origin;
      ++count;
    }
  } else if (origin.point != 0 && count > 1 && first.node == origin.point && route[1].net == origin.net &&
             route[1].node == origin.node) {
    first = origin;  // the first entry held the point's number as its node
  }
  return count;
}

// parse_path, with the terminators rewritten in `scratch` (the text, or null).
int16_t read_route(const unsigned char* text, uint32_t length, _node_addr route[], unsigned char* scratch,
                   _node_addr* path_end) {
  if (path_end) *path_end = TopNode;
  if (length < edition_rules().least_route_text) return 0;

  _node_addr origin;
  const size_t scan_start = read_origin_lines(text, length, origin);
  const int16_t count = read_path_lines(text, length, scan_start, route, scratch);
  if (count == ROUTE_LIMIT_REACHED) return count;
  return finish_route(route, count, origin, path_end);
}

}  // namespace

int16_t parse_path(unsigned char* text, uint32_t length, _node_addr route[MAX_PATH_NODES], _node_addr* path_end) {
  return read_route(text, length, route, text, path_end);
}

int16_t parse_path_read_only(const unsigned char* text, uint32_t length, _node_addr route[MAX_PATH_NODES],
                             _node_addr* path_end) {
  return read_route(text, length, route, nullptr, path_end);
}

int16_t parse_long_path(const TextReader& read, uint64_t length, _node_addr route[MAX_PATH_NODES],
                        unsigned char* buffer, size_t window, _node_addr* path_end) {
  if (path_end) *path_end = TopNode;
  if (length <= window) {
    if (!read(0, buffer, static_cast<size_t>(length))) return TEXT_UNREADABLE;
    buffer[static_cast<size_t>(length)] = 0;
    return parse_path(buffer, static_cast<uint32_t>(length), route, path_end);
  }
  if (window < MIN_TEXT_WINDOW) return PATH_BEYOND_WINDOW;  // too small for a block and its lines

  // The origin lines, block by block up to the text's first NUL. Each block is read with the byte
  // before it (is a mark at its start after a line end?) and the most of a line after its last
  // position (a mark there is read whole).
  const size_t step = window - ORIGIN_LINE_MAX;
  _node_addr origin;
  uint64_t scan_start = 0;
  for (uint64_t block = 0; block < length; block += step) {
    const uint64_t from = block == 0 ? 0 : block - 1;
    const auto size = static_cast<size_t>(std::min<uint64_t>(length - from, step + ORIGIN_LINE_MAX));
    if (!read(from, buffer, size)) return TEXT_UNREADABLE;
    const auto first = static_cast<size_t>(block - from);
    size_t last = 0;
    const bool ended = scan_origin_marks(buffer, size, first, first + step, origin, last);
    if (last != 0) scan_start = from + last;
    if (ended) break;  // the search ends at the NUL: no mark lies beyond it
  }

  // The ^APATH: lines lie after the last origin line; a text with more than the window after it (or,
  // without one, a text longer than the window) can't be read within that memory.
  const uint64_t rest = length - scan_start;
  if (rest > window) return PATH_BEYOND_WINDOW;
  const auto rest_length = static_cast<size_t>(rest);
  if (!read(scan_start, buffer, rest_length)) return TEXT_UNREADABLE;
  buffer[rest_length] = 0;
  const int16_t count = read_path_lines(buffer, static_cast<uint32_t>(rest_length), 0, route, buffer);
  if (count == ROUTE_LIMIT_REACHED) return count;
  return finish_route(route, count, origin, path_end);
}

}  // namespace hopra
