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

#include <cstdint>

#include "message/node_addr.h"

namespace hopra {

// What parse_path gives for a text whose ^APATH: lines reach MAX_PATH_NODES entries: more than a
// record of the history holds (with the reporting node). The caller leaves such a message out.
inline constexpr int16_t ROUTE_LIMIT_REACHED = -1;

// Fills `route` with the route of the message text and returns its count (0 to MAX_PATH_NODES), or
// ROUTE_LIMIT_REACHED when the ^APATH: lines reach 50 entries (the route then holds those entries and
// the text is left as it stood at that moment). `text` holds `length` bytes and is NUL-terminated
// within them or at text[length]; the origin-line search stops at that NUL, the ^APATH: scan at
// `length`. The text is scratch: each ^APATH: line's terminator is rewritten as CR. Reads TopNode and
// the edition; prints nothing.
int16_t parse_path(unsigned char* text, uint32_t length, _node_addr route[MAX_PATH_NODES]);

}  // namespace hopra
