// The names of an area (see area.h).
#include "message/area.h"

#include <cstring>

#include "base/edition.h"
#include "base/settings.h"

namespace hopra {

Area area_of(const char* argument) {
  Area area;
  // A null pointer counts as an empty argument, because a std::string can't be assigned from null.
  area.argument = argument ? argument : "";
  const char mark = area.argument.empty() ? '\0' : area.argument[0];
  if (edition_rules().message_base_layer && (mark == '$' || mark == '!')) {
    area.type = mark == '$' ? msgapi::AREA_SQUISH : msgapi::AREA_JAM;
    area.name = area.argument.substr(1);
    area.history = area.name + ".PTH";
  } else {
    area.type = msgapi::AREA_MSG;
    area.name = area.argument;
    // The empty test guards back(), which is undefined on an empty string, and keeps the current
    // directory from becoming the root "\".
    if (!area.name.empty() && area.name.back() != '\\' && area.name.back() != ':') area.name += '\\';
    area.history = area.name + "PathData.Dat";
  }
  if (std::strcmp(ReportFile, DEFAULT_REPORT_FILE) != 0) {
    area.report = ReportFile;
    area.report_named = true;
  } else {
    // Relies on the finished name: "C:\MAIL" is "C:\MAIL\" by now, giving "C:\MAIL\Msg-Path.Pth".
    area.report = area.name + (area.is_base() ? ".RPT" : DEFAULT_REPORT_FILE);
  }
  return area;
}

}  // namespace hopra
