// The areas of a node-wide run (see selection.h).
#include "node/selection.h"

#include <fnmatch.h>

#include <unordered_map>

#include "driver/driver.h"
#include "msgapi/msgapi.h"

namespace hopra::node {
namespace {

// Turns the tosser's lists and the command-line arguments into the areas of a run in two passes:
// the first gathers the named areas in order, the second sorts each into the areas kept, those
// passed over with a reason, or the errors. argument_of and type_of_argument give both sources the
// same form, so that one area named twice can be recognised.
std::string argument_of(const arealist::ListedArea& area) {
  switch (area.kind) {
    case arealist::BaseKind::squish:
      return "$" + area.path;
    case arealist::BaseKind::jam:
      return "!" + area.path;
    case arealist::BaseKind::msg:
      break;
  }
  return area.path;
}

// No patterns means no match, which suits --skip; for --only the caller must test for an empty
// list first, or it would drop every area.
bool any_matches(const std::vector<std::string>& patterns, const std::string& tag) {
  for (const std::string& pattern : patterns)
    if (tag_matches(pattern, tag)) return true;
  return false;
}

}  // namespace

bool tag_matches(const std::string& pattern, const std::string& tag) {
  return ::fnmatch(pattern.c_str(), tag.c_str(), FNM_CASEFOLD) == 0;
}

int type_of_argument(const std::string& argument) {
  if (argument.starts_with('$')) return msgapi::AREA_SQUISH;
  if (argument.starts_with('!')) return msgapi::AREA_JAM;
  return msgapi::AREA_MSG;
}

SelectedAreas select_areas(const AreaChoice& choice, const arealist::FileReader& read) {
  SelectedAreas selected;
  std::vector<NodeArea> named;
  for (const std::string& file : choice.area_files) {
    arealist::AreaList list = arealist::read_area_list(file, choice.format, read);
    for (const arealist::ListError& error : list.errors) selected.errors.push_back(arealist::error_text(error));
    for (arealist::SkippedArea& skipped : list.skipped) selected.skipped.push_back(std::move(skipped));
    for (const arealist::ListedArea& area : list.areas) {
      const std::string argument = argument_of(area);
      named.push_back({area.tag, type_of_argument(argument), argument, area.aka,
                       area.file + ":" + std::to_string(area.line)});
    }
  }
  for (const std::string& argument : choice.arguments)
    named.push_back({argument, type_of_argument(argument), argument, "", "command line"});

  // Points into `named`, which is complete by now; adding to it later could move its elements.
  std::unordered_map<std::string, const NodeArea*> first_of;
  for (NodeArea& area : named) {
    if (!choice.only.empty() && !any_matches(choice.only, area.tag)) {
      selected.skipped.push_back({area.tag, "not picked by --only", area.source, 0});
      continue;
    }
    if (any_matches(choice.skip, area.tag)) {
      selected.skipped.push_back({area.tag, "left out by --skip", area.source, 0});
      continue;
    }
    // Entered after the tag filters: if A and B name "$/x" and --skip drops A, B is kept. Entered
    // before the address test, so a repeated area without an address gives one error.
    const auto [first, added] = first_of.emplace(area.argument, &area);
    if (!added) {
      selected.skipped.push_back(
          {area.tag, "the same area as " + first->second->tag + " (" + first->second->source + ")", area.source, 0});
      continue;
    }
    if (!choice.address.empty()) area.address = choice.address;
    if (area.address.empty()) {
      selected.errors.push_back(area.tag + " (" + area.source + "): no reporting node; give it with -a ADDRESS");
      continue;
    }
    if (read_top_node(area.address.c_str()).net == 0) {
      selected.errors.push_back(area.tag + " (" + area.source + "): '" + area.address + "' is not a node address");
      continue;
    }
    // Copied, not moved: a later duplicate still reads this area's tag and source through
    // first_of.
    selected.areas.push_back(area);
  }
  return selected;
}

}  // namespace hopra::node
