// A small echo message of known route, for the tests that need a handful of them: message i comes
// from 2:250/i and its ^APATH: line is "250/i 100", so that its route seen from 2:250/100 is
// "2:250/i 250/100" (echo_route). For targets that link the area writers (hopra_area_writer).
#pragma once

#include <string>

#include "area_writer.h"

namespace hopra::test {

// Message i, its text `text_before_origin` followed by the tear line, the origin line, SEEN-BY and
// ^APATH: and a NUL.
inline area_writer::MessageToWrite echo_message(int i, const std::string& text_before_origin = "Hello all\r") {
  area_writer::MessageToWrite m;
  m.from = "Sysop " + std::to_string(i);
  m.to = "All";
  m.subject = "Test " + std::to_string(i);
  m.date_text = "1" + std::to_string(i % 10) + " Apr 24  19:51:02";
  m.date_written = area_writer::pack_stamp(2024, 4, 10 + i % 10, 18, 0, 0);
  m.date_arrived = area_writer::pack_stamp(2024, 4, 10 + i % 10, 19, 51, 2);
  m.text = text_before_origin + "--- test\r * Origin: Node " + std::to_string(i) + " (2:250/" + std::to_string(i) +
           ")\rSEEN-BY: 250/100\r\x01PATH: 250/" + std::to_string(i) + " 100\r" + std::string(1, '\0');
  return m;
}

// The route that echo_message(i) leaves in the history, seen from 2:250/100.
inline std::string echo_route(int i) { return "2:250/" + std::to_string(i) + " 250/100"; }

}  // namespace hopra::test
