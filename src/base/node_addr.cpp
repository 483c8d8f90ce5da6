// The text form of a node address.
#include "base/node_addr.h"

#include <charconv>

namespace hopra {

size_t write_address(const _node_addr& addr, char* text) {
  char* end = text;
  // Six characters fit the longest value, "-32768", so to_chars can't fail here and its ptr is
  // where the next part starts.
  const auto part = [&end](int16_t value) { end = std::to_chars(end, end + 6, value).ptr; };
  if (addr.zone != 0) {
    part(addr.zone);
    *end++ = ':';
  }
  // Net and node are written even when 0: an all-zero address gives "0/0".
  part(addr.net);
  *end++ = '/';
  part(addr.node);
  if (addr.point != 0) {
    *end++ = '.';
    part(addr.point);
  }
  return static_cast<size_t>(end - text);
}

// The returned length ends the string, as the buffer holds no NUL.
std::string address_text(const _node_addr& addr) {
  char text[ADDRESS_TEXT_MAX];
  return std::string(text, write_address(addr, text));
}

}  // namespace hopra
