// The message-base layer's entry points: start, close, and opening an area of any type.
#include "msgapi/msgapi.h"

#include <string>

#include "msgapi/jam_area.h"
#include "msgapi/msg_area.h"
#include "msgapi/squish_area.h"

namespace hopra::msgapi {

int msg_open_api(StartRecord* /*start*/) { return 0; }

int msg_close_api() { return 0; }

std::unique_ptr<MessageArea> open_area(const char* name, int /*mode*/, int type) {
  if (name == nullptr) return nullptr;
  switch (type) {
    case AREA_MSG:
      return MsgArea::open(name);
    case AREA_SQUISH:
      return SquishArea::open(name);
    case AREA_JAM:
      return JamArea::open(name);
    default:
      return nullptr;
  }
}

}  // namespace hopra::msgapi
