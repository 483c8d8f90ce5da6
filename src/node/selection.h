// The areas of a node-wide run: from the tosser's area lists and the command line, picked by tag,
// each with its reporting node.
//
// Every command of hopra that works on areas starts here, so that they all pick the same areas from
// the same command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "arealist/area_list.h"

namespace hopra::node {

// One area to work on.
struct NodeArea {
  std::string tag;       // the tosser's tag; an area of the command line: the argument as typed
  int type = 0;          // msgapi::AREA_MSG, AREA_SQUISH or AREA_JAM
  std::string argument;  // hoprap's area form: a *.MSG directory, "$BASE" or "!BASE"
  std::string address;   // the reporting node, as a list or -a gives it
  std::string source;    // "FILE:LINE", or "command line"
};

// What the command line asks for.
struct AreaChoice {
  std::vector<std::string> area_files;        // --areas, in order
  std::optional<arealist::Format> format;     // --areas-format; else told from each file's content
  std::vector<std::string> arguments;         // areas in hoprap's forms
  std::vector<std::string> only;              // --only patterns: an area is kept when one matches
  std::vector<std::string> skip;              // --skip patterns: an area is left out when one matches
  std::string address;                        // -a: the reporting node of every area, "" if not given
};

struct SelectedAreas {
  std::vector<NodeArea> areas;                   // the lists' areas in order, then the command line's
  std::vector<arealist::SkippedArea> skipped;    // passed over, with the reason
  std::vector<std::string> errors;               // each a full message; the run must not start
};

// The areas `choice` asks for. An error for every line of a list that can't be read, for an area
// without a reporting node (neither in its list nor -a) and for an address that isn't one; an area
// named a second time (the same area argument) is passed over, with the first named as the reason.
SelectedAreas select_areas(const AreaChoice& choice, const arealist::FileReader& read = arealist::read_host_file);

// Whether `tag` matches the shell wildcard `pattern` (*, ?, [...]) without regard to case.
bool tag_matches(const std::string& pattern, const std::string& tag);

// The area type of an argument in hoprap's forms ("$" Squish, "!" JAM, else a *.MSG directory).
int type_of_argument(const std::string& argument);

}  // namespace hopra::node
