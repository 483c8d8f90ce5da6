// The area of a run: every name the system forms from the area argument, worked out once.
//
// The area argument names one of three kinds of area:
//   "$name"   a Squish base (type 2): the layer opens "name"; history "name.PTH", report "name.RPT";
//   "!name"   a JAM base (type 3): likewise;
//   any other a *.MSG directory (type 1): the argument with "\" appended unless it ends in "\" or ":"
//             (so "C:" names the current directory of that drive; an empty argument, the current
//             directory, stays empty); history "PathData.Dat" and report "Msg-Path.Pth" in it.
// hopra2 knows only the last form (edition_rules().message_base_layer). A ReportFile other than the
// default "Msg-Path.Pth" (compared case-sensitively) is the report's name as typed.
//
// The driver works the area out from the argument once the options are read, sets MsgDir from it and
// hands it to PROCESS and REPORT.
#pragma once

#include <string>

#include "msgapi/msgapi.h"

namespace hopra {

struct Area {
  int type = msgapi::AREA_MSG;  // msgapi::AREA_MSG, AREA_SQUISH or AREA_JAM
  std::string argument;         // as typed
  // The name the message-base layer opens, or the directory hopra2 scans; also the area as the
  // console and the report show it: a base without its "$" or "!", a directory in its "\" form.
  std::string name;
  std::string history;  // the history database
  std::string report;   // the report file
  bool report_named = false;  // the report file is ReportFile as typed (not the default place)

  // Whether the area is a message base named by its path without extension (Squish, JAM), whose
  // history and report stand beside it, rather than a *.MSG directory.
  bool is_base() const { return type != msgapi::AREA_MSG; }
  // The area as MsgDir holds it: a base as typed, "$" or "!" included; a directory in its "\" form.
  const std::string& msg_dir() const { return is_base() ? argument : name; }
};

// The area of an area argument, under the edition and the ReportFile setting of the run.
Area area_of(const char* argument);

}  // namespace hopra
