// The two programs built from this tree, and the rules in which the editions' behaviour differs.
//
// hopra2 is the earlier program: *.MSG directories only, read by the program itself, and a number of
// texts and details of its own. Each main sets ProgramEdition before anything else runs. Code whose
// behaviour differs between the two reads the edition's rule by name (edition_rules()); the texts
// that differ (the banner, the help, the error texts, the report's lines) stand with the other texts
// and ask is_hopra2().
#pragma once

#include <cstdint>

namespace hopra {

enum class Edition : uint8_t { hoprap, hopra2 };
extern Edition ProgramEdition;
inline bool is_hopra2() { return ProgramEdition == Edition::hopra2; }

// What an edition does in its own way.
struct EditionRules {
  // Areas are read through the message-base layer, which the driver starts and closes, and the
  // message bases are known ("$" a Squish base, "!" a JAM base); otherwise every area is a *.MSG
  // directory that the program scans and reads itself.
  bool message_base_layer;
  // A route whose originating node is a point's boss gets the point's address in front of it.
  bool origin_point_inserted;
  // The report holds the node table in every run, -d or not.
  bool node_table_always;
  // A message text shorter than this gives no route.
  uint32_t least_route_text;
};

inline constexpr EditionRules HOPRAP_RULES{
    .message_base_layer = true, .origin_point_inserted = true, .node_table_always = false, .least_route_text = 7};
inline constexpr EditionRules HOPRA2_RULES{
    .message_base_layer = false, .origin_point_inserted = false, .node_table_always = true, .least_route_text = 0};

// The rules of the edition that runs.
inline const EditionRules& edition_rules() { return is_hopra2() ? HOPRA2_RULES : HOPRAP_RULES; }

}  // namespace hopra
