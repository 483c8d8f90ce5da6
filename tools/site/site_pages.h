// The pages of the node's web site: owns their HTML, their file names and the site's stylesheet.
//
// A site is a directory of static files a web server serves as they are, or a browser opens from the
// disk: index.html, the table of every area; a copy of it sorted by each other column
// (index-<column>.html), so that a column's heading is a plain link to the table sorted by it; one
// page per area (area-<name>.html); feeds.html, the node's direct feeds across the areas; and the
// stylesheet hopra.css. Every link is relative and every page names hopra.css beside it, so the
// directory works from any path.
//
// The pages hold no script and load nothing but the stylesheet: each carries the Content-Security-
// Policy "default-src 'none'; style-src 'self'; img-src 'self'" in a <meta>, and the pictures are SVG
// inline (dot's drawing, whose own texts dot escaped). Every text that comes from a message base or an
// area list (tags, paths, addresses, the report, the audit's lines) is made valid UTF-8 and escaped
// for HTML; the report, which is code page 437, is converted first. The writers take plain values and
// give the bytes of a page: the same values always give the same bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hopra::site {

// The figures of an area's report: its header and its hop statistics.
struct AreaFigures {
  std::string shown;      // the area as the report shows it
  std::string type_word;  // "*.MSG", "SQUISH" or "JAM"
  std::string reporting_node;
  uint64_t nodes = 0;
  uint64_t messages = 0;
  std::time_t earliest = 0;  // the earliest and latest messages; 0 when not known
  std::time_t latest = 0;
  std::optional<double> per_week;  // messages per week; none where the report says "Uncalculable"
  double weeks = 0;                // the span the rate is taken over
  double average_hops = 0;
  uint64_t maximum_hops = 0;
};

// One kind of finding of an area's audit and how many it found.
struct FindingCount {
  std::string kind;  // as the table names it: "circular paths", "rings", ...
  uint64_t count = 0;
};

// A neighbour that delivered an area's messages to the node directly, and how many.
struct DirectFeed {
  std::string neighbour;  // its address as the report writes it
  uint64_t messages = 0;
};

// An area's tree drawn for its page.
struct AreaPicture {
  std::string svg;                   // the <svg> element, pruned to a screen's width; empty: none
  std::vector<std::string> caption;  // what was drawn, plain text
  bool pruned = false;               // the whole tree is in a file of its own (tree_file_name)
};

// Everything an area's page and its row in the table show.
struct AreaSite {
  std::string tag;
  AreaFigures figures;
  bool audited = false;                 // false: the audit was not run (its column shows a dash)
  std::vector<FindingCount> findings;   // per kind
  std::vector<std::string> audit_text;  // the audit's findings in words, one line each, indented as the
                                        // audit's text indents them
  std::vector<DirectFeed> feeds;
  AreaPicture picture;
  std::string report;  // the text report, code page 437
};

// The node as a whole.
struct NodeSite {
  std::vector<std::string> addresses;  // the reporting nodes of the areas, each once
  std::time_t made = 0;
  std::string generator;  // the program and its version
  std::string links_svg;  // the links of every area's routes as one picture; empty: none
};

// A column of the table of areas.
enum class Column { tag, kind, messages, nodes, latest, per_week, findings };
inline constexpr Column COLUMNS[] = {Column::tag,    Column::kind,     Column::messages, Column::nodes,
                                     Column::latest, Column::per_week, Column::findings};

// The file of the table sorted by `column`: "index.html" for the tag, else "index-<column>.html".
std::string index_file_name(Column column);
// The file of an area's page: "area-" and the tag, each byte but letters, digits, '.' and '-' written
// as '_' and two hexadecimal digits (so no tag can name a file elsewhere, and no two tags one file),
// then ".html". tree_file_name is the same name with "-tree.svg" for the whole tree.
std::string area_file_name(std::string_view tag);
std::string tree_file_name(std::string_view tag);

// The indices of `areas` in the order of the table sorted by `column`: the tag (without regard to the
// case of A-Z) and the kind A to Z, the numbers and the latest date highest first, an area without a
// rate or an audit last; ties by tag.
std::vector<size_t> sorted_order(const std::vector<AreaSite>& areas, Column column);

// The pages.
std::string index_page(const NodeSite& node, const std::vector<AreaSite>& areas, Column sorted_by);
std::string area_page(const NodeSite& node, const AreaSite& area);
std::string feeds_page(const NodeSite& node, const std::vector<AreaSite>& areas);

// The <svg> element of an SVG document as dot writes it (graph::svg_element), for a page: its width
// and height in points ("694pt") given in CSS pixels ("925"), four to every three points, since an
// HTML document takes a bare number there; empty when the document holds no picture.
std::string page_svg(std::string_view document);

// The stylesheet, hopra.css.
std::string_view stylesheet();

// `text` for the inside of a <pre>: each line as graph::html_text gives it (valid UTF-8, markup
// characters as character references), the line ends kept.
std::string pre_text(std::string_view text);

}  // namespace hopra::site
