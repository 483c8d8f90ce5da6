// Route extraction: the route of one echo message, read from its origin line and ^APATH: lines.
//
// A route is the list of the nodes a message passed through, entry 0 nearest the origin, the reporting
// node (TopNode) last. It is read from the end of the message text:
//   - origin lines, " * Origin: free text (zone:net/node.point)" at the start of a line (after CR or
//     LF), give the origin address; zone and point are kept from an earlier origin line when a later
//     one lacks them, and the last such line is where the ^APATH: scan starts;
//   - ^APATH: lines after it ("\r\x01PATH: 250/100 200 300/5"), 2D entries in travel order, a bare
//     number keeping the previous entry's net (net 0 when it stands first in the route); a run of
//     blanks is one separator;
//   - TopNode is appended unless the last entry already is it (net, node and point compared);
//   - the origin address then completes the first entry with its zone and, in hoprap, puts the origin
//     point in front of its boss node, or replaces a first entry that holds the point's number.
// hopra2 reads every text (hoprap returns 0 for a text shorter than 7 bytes) and never inserts the
// origin point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/node_addr.h"

namespace hopra {

// What parse_path gives for a text whose ^APATH: lines reach MAX_PATH_NODES entries: more than a
// record of the history holds (with the reporting node). The caller leaves such a message out.
inline constexpr int16_t ROUTE_LIMIT_REACHED = -1;

// Fills `route` with the route of the message text and returns its count (0 to MAX_PATH_NODES), or
// ROUTE_LIMIT_REACHED when the ^APATH: lines reach 50 entries (the route then holds those entries and
// the text is left as it stood at that moment). `text` holds `length` bytes and is NUL-terminated
// within them or at text[length]; the origin-line search stops at that NUL, the ^APATH: scan at
// `length`. The text is scratch: each ^APATH: line's terminator is rewritten as CR. Reads TopNode and
// the edition; prints nothing. `path_end`, unless null, is set to the node the ^APATH: lines end at
// where TopNode was appended after it (another node than the reporting one), and to TopNode otherwise
// (no ^APATH: line, or lines that end at TopNode).
int16_t parse_path(unsigned char* text, uint32_t length, _node_addr route[MAX_PATH_NODES],
                   _node_addr* path_end = nullptr);

// parse_path of a text it must not change, such as one read where a message base holds it: the same
// route and count, the text left as it is. `text` need not be NUL-terminated after its `length`
// bytes, which are all that is looked at.
int16_t parse_path_read_only(const unsigned char* text, uint32_t length, _node_addr route[MAX_PATH_NODES],
                             _node_addr* path_end = nullptr);

// The most of a message text held in memory at once. A longer text is read in pieces by
// parse_long_path, so that a message of any size costs no more memory than this.
inline constexpr size_t TEXT_WINDOW = size_t{4} << 20;

// Reads `length` bytes of a message text, from text offset `offset` on, into `buffer`; false when they
// can't all be read (a read error, a file cut short since it was opened).
using TextReader = std::function<bool(uint64_t offset, unsigned char* buffer, size_t length)>;

// What parse_long_path gives, besides a count and ROUTE_LIMIT_REACHED, for a message whose text can't
// be read, and for one whose ^APATH: lines would have to be looked for in more than the window: more
// than that many bytes after its last origin line or, without one, in a text longer than the window.
inline constexpr int16_t TEXT_UNREADABLE = -2;
inline constexpr int16_t PATH_BEYOND_WINDOW = -3;

// parse_path for a text of `length` bytes that `read` delivers, at most `window` bytes at a time into
// `buffer` (window + 1 bytes): the same route and count as parse_path of the whole text, in no more
// memory than the buffer. A text that fits the window is read whole. A longer one is searched for
// origin lines block by block up to its first NUL; its ^APATH: lines are then read from the last
// origin line on (the route lies in the last lines of a text), and where that is more than the window
// (or the window is under about a kilobyte), the result is PATH_BEYOND_WINDOW.
int16_t parse_long_path(const TextReader& read, uint64_t length, _node_addr route[MAX_PATH_NODES],
                        unsigned char* buffer, size_t window, _node_addr* path_end = nullptr);

}  // namespace hopra
