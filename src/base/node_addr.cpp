// The text form of a node address.
#include "base/node_addr.h"

#include <cstdio>

namespace hopra {

std::string address_text(const _node_addr& addr) {
  char text[32];  // the longest is "-32768:-32768/-32768.-32768"
  int used = 0;
  if (addr.zone != 0) {
    used = std::snprintf(text, sizeof text, "%d:%d/%d", addr.zone, addr.net, addr.node);
  } else {
    used = std::snprintf(text, sizeof text, "%d/%d", addr.net, addr.node);
  }
  if (addr.point != 0) std::snprintf(text + used, sizeof text - static_cast<size_t>(used), ".%d", addr.point);
  return text;
}

}  // namespace hopra
