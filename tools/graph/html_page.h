// The route tree as a stand-alone web page: owns the page's text around the SVG picture.
//
// The page is one file that needs nothing else: the SVG picture dot drew is inline, the style is in
// the page, and it holds no script and refers to nothing outside itself (its Content-Security-Policy
// forbids loading anything, should a copy be edited). Above the picture: the title as the heading, the
// area, when the page was made, the dates of the earliest and latest messages and the caption's lines
// (the counts, what was drawn, what the shading means). Every text from outside (title, area) is
// made valid UTF-8 and escaped for HTML. Findings given in words stand beside the picture, each
// line as it is (escaped), in a block of their own.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace hopra::graph {

struct PageFacts {
  std::string title;         // the heading; none when empty
  std::string area;          // the area as given
  std::time_t made = 0;      // when the page was made
  std::time_t earliest = 0;  // the earliest and latest messages; 0 when not known
  std::time_t latest = 0;
  std::vector<std::string> caption;  // the caption's lines after the title, plain text
  std::string generator;             // the program and its version
  std::string findings;              // plain text shown beside the picture; none when empty
};

// `text` for an HTML text or attribute value: display_text, then '&', '<', '>', '"' and '\'' as
// character references, and a line end as a blank.
std::string html_text(std::string_view text);

// A time as the page shows it: "2026-12-24 02:25 UTC", local time with the zone's abbreviation.
std::string page_time(std::time_t time);

// The <svg> element of an SVG document as dot writes it (the XML declaration, the document type and
// the comments before it left out): from "<svg" to the end of the last "</svg>"; empty when there is
// none.
std::string_view svg_element(std::string_view document);

// The page, with `svg` (an <svg> element) as its picture.
std::string html_page(const PageFacts& facts, std::string_view svg);

}  // namespace hopra::graph
