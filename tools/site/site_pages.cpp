// The pages of the node's web site: the table of areas and its sorted copies, the area pages, the
// feeds page and the stylesheet.
#include "site_pages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <numeric>

#include "cp437.h"
#include "html_page.h"
#include "route_graph.h"

namespace hopra::site {

namespace {

using graph::html_text;
using graph::page_time;

// Scripts, frames and fonts fall under default-src and are blocked; styles and pictures load from
// the site itself. Inline style blocks are blocked too, so new rules belong in STYLE. The text
// goes into a double-quoted attribute and must hold no double quote.
constexpr const char* CONTENT_POLICY = "default-src 'none'; style-src 'self'; img-src 'self'";

// Narrow screens first: the text wraps, the report and the pictures scroll in their own boxes, and
// below 40em the table of areas becomes one block an area, each cell under its column's name.
constexpr std::string_view STYLE =
    "html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }\n"
    "body { font-family: Helvetica, Arial, sans-serif; color: #1f2933; background: #fff; line-height: 1.4;\n"
    "       margin: 0 auto; padding: 0 1em 1em; max-width: 75em; overflow-wrap: break-word; }\n"
    "nav { padding: 0.6em 0; border-bottom: 1px solid #cbd2d9; }\n"
    "nav a { margin-right: 1.2em; }\n"
    "a { color: #1d4f91; }\n"
    "h1 { font-size: 1.5em; margin: 0.6em 0 0.2em; }\n"
    "h2 { font-size: 1.15em; margin: 1.4em 0 0.4em; }\n"
    "p { margin: 0.3em 0; }\n"
    ".made { color: #52606d; }\n"
    "table { border-collapse: collapse; }\n"
    "th, td { text-align: left; vertical-align: top; padding: 0.25em 0.8em 0.25em 0; }\n"
    "thead th { border-bottom: 2px solid #9aa5b1; white-space: nowrap; }\n"
    "tbody td { border-bottom: 1px solid #e4e7eb; }\n"
    "th[aria-sort] a { color: #1f2933; text-decoration: none; }\n"
    "th[aria-sort] a::after { content: \" \\25BE\"; }\n"
    "td.n, th.n { text-align: right; }\n"
    "td.n, td.k { white-space: nowrap; }\n"
    "td.t, .figures td { overflow-wrap: anywhere; }\n"
    ".figures th { font-weight: normal; color: #52606d; white-space: nowrap; }\n"
    "pre.audit { white-space: pre-wrap; overflow-wrap: anywhere; border: none; padding: 0; }\n"
    ".picture, pre { overflow-x: auto; max-width: 100%; border: 1px solid #e4e7eb; }\n"
    ".picture { margin: 0.5em 0; }\n"
    ".picture svg { display: block; }\n"
    "pre { font-family: \"DejaVu Sans Mono\", Consolas, \"Courier New\", monospace; font-size: 0.85em;\n"
    "      line-height: 1.2; padding: 0.5em; margin: 0.5em 0; overflow-wrap: normal; }\n"
    "footer { margin-top: 2em; color: #52606d; font-size: 0.9em; }\n"
    "@media (max-width: 40em) {\n"
    "  table.list, table.list tbody, table.list tr, table.list td { display: block; }\n"
    "  table.list thead tr { display: flex; flex-wrap: wrap; }\n"
    "  table.list thead th { border: none; padding-right: 1em; }\n"
    "  table.list tr { border-bottom: 1px solid #cbd2d9; padding: 0.4em 0; }\n"
    "  table.list td { border: none; padding: 0.1em 0; text-align: left; }\n"
    "  table.list td.n { text-align: left; }\n"
    "  table.list td[data-label]::before { content: attr(data-label) \": \"; color: #52606d; }\n"
    "}\n";

std::string number(uint64_t value) {
  return std::to_string(value);
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// An empty whole gives "0.0%" and no division by zero. 3 of 7 is 42.857 and gives "42.9%"; each
// share is rounded by itself, so a column need not add up to exactly 100.
std::string percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "0.0%";
  return one_decimal(100.0 * static_cast<double>(part) / static_cast<double>(whole)) + "%";
}

// The day is in the host's local time zone. A time of 0 stands for no date and gives the dash.
std::string day(std::time_t time) {
  std::tm local{};
  if (time == 0 || !localtime_r(&time, &local)) return "\xE2\x80\x93";  // an en dash
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// It treats 0 as day does, so an area with no messages shows a dash and not a date in 1970.
std::string when(std::time_t time) {
  return time == 0 ? "\xE2\x80\x93" : page_time(time);
}

// The href is escaped here but `inner` goes in as markup, so a caller with plain text, such as a
// tag, must pass it through html_text first.
std::string link(std::string_view href, std::string_view inner) {
  return "<a href=\"" + html_text(href) + "\">" + std::string(inner) + "</a>";
}

// A missing rate is a dash, which keeps it apart from a real rate of 0.0.
std::string rate_text(const AreaFigures& figures) {
  if (!figures.per_week) return "\xE2\x80\x93";
  return one_decimal(*figures.per_week);
}

uint64_t finding_total(const AreaSite& area) {
  // The type of the starting value is the type of the sum; a plain 0 would add up in an int.
  return std::accumulate(area.findings.begin(), area.findings.end(), uint64_t{0},
                         [](uint64_t sum, const FindingCount& f) { return sum + f.count; });
}

// A dash means the audit didn't run, "none" that it ran and counted nothing. Kinds with a count of
// 0 are skipped, so counts of 2, 0 and 1 give two entries. The result is markup, already escaped.
std::string findings_text(const AreaSite& area) {
  if (!area.audited) return "\xE2\x80\x93";
  std::string text;
  for (const FindingCount& finding : area.findings) {
    if (finding.count == 0) continue;
    if (!text.empty()) text += ", ";
    text += html_text(finding.kind) + " " + number(finding.count);
  }
  return text.empty() ? "none" : text;
}

// The head of every page and its navigation; `title` is plain text.
std::string page_start(const NodeSite& node, const std::string& title) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // A policy in a meta element governs what comes after it, so it stands ahead of the stylesheet's
  // link.
  out += std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + CONTENT_POLICY + "\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"generator\" content=\"" + html_text(node.generator) + "\">\n";
  out += "<title>" + html_text(title) + "</title>\n";
  out += "<link rel=\"stylesheet\" href=\"hopra.css\">\n";
  out += "</head>\n<body>\n";
  // The main element opened here, like body and html, stays open until page_end, which every page
  // must call last.
  out += "<nav><a href=\"index.html\">Areas</a><a href=\"feeds.html\">Feeds</a></nav>\n<main>\n";
  out += "<h1>" + html_text(title) + "</h1>\n";
  out += "<p class=\"made\">Made " + page_time(node.made) + "</p>\n";
  return out;
}

void page_end(std::string& out, const NodeSite& node) {
  out += "</main>\n<footer><p>Made by " + html_text(node.generator) + ". The routes are read from the ";
  out += "PATH lines of the messages; a node whose tosser doesn't add itself to them is not seen.</p>";
  out += "</footer>\n</body>\n</html>\n";
}

// With the addresses 2:5020/1 and 2:5020/2 the title is "Echomail routes of 2:5020/1, 2:5020/2";
// with none it ends after "routes". It is plain text, which page_start escapes.
std::string node_title(const NodeSite& node) {
  std::string title = "Echomail routes";
  for (size_t i = 0; i < node.addresses.size(); ++i) {
    title += (i == 0 ? " of " : ", ") + node.addresses[i];
  }
  return title;
}

// Each column's heading and the word in the name of the table sorted by it, in the order of Column.
struct ColumnNames {
  const char* heading;
  // The word becomes part of a file name and a link as it stands, so it must be plain letters and
  // hyphens. Changing it changes the page's address.
  const char* word;
};
constexpr ColumnNames COLUMN_NAMES[] = {
    {"Area", "tag"},      {"Kind", "kind"},         {"Messages", "messages"}, {"Nodes", "nodes"},
    {"Latest", "latest"}, {"Per week", "per-week"}, {"Findings", "findings"}};
// This catches a column added in one place and not the other, but not two entries in the wrong
// order: the lookups below index by the value of Column.
static_assert(std::size(COLUMN_NAMES) == std::size(COLUMNS));

const char* column_name(Column column) {
  return COLUMN_NAMES[static_cast<size_t>(column)].heading;
}
const char* column_word(Column column) {
  return COLUMN_NAMES[static_cast<size_t>(column)].word;
}

// These columns are aligned right and marked as descending. Latest counts as a number because it
// sorts by its time; Findings sorts by its total too, but its cell is text and stays on the left.
bool numeric(Column column) {
  return column != Column::tag && column != Column::kind && column != Column::findings;
}

// Tags as FidoNet reads them, without regard to the case of A-Z.
int compare_ignoring_case(std::string_view a, std::string_view b) {
  // Bytes outside a-z pass unchanged and no locale is asked, so the order is the same on every
  // host.
  const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Where char is signed, bytes above 127 would be negative and sort before the letters; as
    // unsigned they come after ASCII.
    const auto x = static_cast<unsigned char>(fold(a[i]));
    const auto y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one tag is the start of the other the shorter comes first: "NEWS" before "NEWS.LOCAL".
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Both `name` and `value` go in as markup, so callers escape text that comes from an area.
void figure_row(std::string& out, const char* name, const std::string& value) {
  out += "<tr><th scope=\"row\">";
  out += name;
  out += "</th><td>" + value + "</td></tr>\n";
}

// Tags that differ always get different names, because the underscore that starts an escape is
// itself escaped: "A&B" gives "area-A_26B" and "A_26B" gives "area-A_5f26B". A slash becomes
// "_2f", so the result is a plain name that SiteDirectory::write takes. The "area-" start keeps a
// tag such as "index" off the names of the other pages.
std::string area_file_stem(std::string_view tag) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string name = "area-";
  for (const char c : tag) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '.' || byte == '-') {
      name += c;
    } else {
      // The byte is written as two hex digits, high half first: '&' is 0x26 and gives "_26".
      name += '_';
      name += HEX[byte >> 4];
      name += HEX[byte & 15];
    }
  }
  return name;
}

}  // namespace

std::string index_file_name(Column column) {
  // The table sorted by tag is the site's front page, the one the navigation links to. The others
  // carry their word, as in "index-per-week.html".
  if (column == Column::tag) return "index.html";
  return std::string("index-") + column_word(column) + ".html";
}

std::string area_file_name(std::string_view tag) {
  return area_file_stem(tag) + ".html";
}
// The stem is the area page's own, and the ending keeps the two files apart.
std::string tree_file_name(std::string_view tag) {
  return area_file_stem(tag) + "-tree.svg";
}

// The result holds positions in `areas`, which itself isn't moved, so the same areas can be put in
// order for one column after another.
std::vector<size_t> sorted_order(const std::vector<AreaSite>& areas, Column column) {
  std::vector<size_t> order(areas.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Highest first for a number; an area without a rate, or not audited, after every area with one.
  auto key = [&](const AreaSite& area) -> std::pair<int, double> {
    const AreaFigures& f = area.figures;
    switch (column) {
      case Column::messages:
        // The value is negated because the sort puts the smaller key first: areas of 120 and 45
        // messages get -120 and -45, so the 120 comes first.
        return {0, -static_cast<double>(f.messages)};
      case Column::nodes:
        return {0, -static_cast<double>(f.nodes)};
      case Column::latest:
        // The first half of the pair is compared first: 0 for an area with a date and 1 for one
        // without, which puts the latter last whatever the second half is.
        return {f.latest == 0, -static_cast<double>(f.latest)};
      case Column::per_week:
        // The rate is read only when there is one; the 0.0 makes all areas without a rate equal,
        // so they fall to the order of their tags.
        return {!f.per_week, f.per_week ? -*f.per_week : 0.0};
      case Column::findings:
        return {!area.audited, -static_cast<double>(finding_total(area))};
      default:
        // Tag and kind have no number to sort by, so all keys are equal here and the comparison
        // below decides.
        return {0, 0.0};
    }
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const AreaSite& x = areas[a];
    const AreaSite& y = areas[b];
    // Kinds go by their word in ascending order; areas of the same kind go on to equal keys and
    // then to their tags.
    if (column == Column::kind && x.figures.type_word != y.figures.type_word) {
      return x.figures.type_word < y.figures.type_word;
    }
    const auto kx = key(x);
    const auto ky = key(y);
    if (kx != ky) return kx < ky;
    // Ties are settled by tag in ascending order, also under a column sorted highest first. Tags
    // that differ in case alone are then compared byte by byte, so "NEWS" comes before "news" and
    // the order doesn't depend on that of `areas`.
    const int blind = compare_ignoring_case(x.tag, y.tag);
    return blind != 0 ? blind < 0 : x.tag < y.tag;
  });
  return order;
}

// This makes one of the sorted copies. Every heading links to the copy for its column, so a copy
// must be written for each entry of COLUMNS or a heading leads nowhere.
std::string index_page(const NodeSite& node, const std::vector<AreaSite>& areas, Column sorted_by) {
  std::string out = page_start(node, node_title(node));
  uint64_t messages = 0;
  for (const AreaSite& area : areas) messages += area.figures.messages;
  out += "<p>" + number(areas.size()) + (areas.size() == 1 ? " area, " : " areas, ") + number(messages) +
         (messages == 1 ? " message" : " messages") +
         " in the histories. A column's heading sorts the table by it.</p>\n";
  out += "<table class=\"list\">\n<thead><tr>";
  for (const Column column : COLUMNS) {
    out += "<th scope=\"col\"";
    if (numeric(column)) out += " class=\"n\"";
    // The mark tells screen readers which column is sorted, and the stylesheet hangs its arrow on
    // it. Findings is named apart because it sorts highest first without being a numeric column.
    if (column == sorted_by)
      out += numeric(column) || column == Column::findings ? " aria-sort=\"descending\""
                                                           : " aria-sort=\"ascending\"";
    out += ">" + link(index_file_name(column), column_name(column)) + "</th>";
  }
  out += "</tr></thead>\n<tbody>\n";
  for (const size_t i : sorted_order(areas, sorted_by)) {
    const AreaSite& area = areas[i];
    const AreaFigures& f = area.figures;
    // `inner` is markup that the caller has escaped. The data-label repeats the heading, which the
    // stylesheet puts before the cell's text on narrow screens.
    auto cell = [&out](Column column, const std::string& inner) {
      out += numeric(column)          ? "<td class=\"n\" data-label=\""
             : column == Column::tag  ? "<td class=\"t\" data-label=\""
             : column == Column::kind ? "<td class=\"k\" data-label=\""
                                      : "<td data-label=\"";
      out += column_name(column);
      out += "\">" + inner + "</td>";
    };
    out += "<tr>";
    // The cells must stand in the order of COLUMNS, which the heading row follows; a column added
    // there needs its cell here.
    cell(Column::tag, link(area_file_name(area.tag), html_text(area.tag)));
    cell(Column::kind, html_text(f.type_word));
    cell(Column::messages, number(f.messages));
    cell(Column::nodes, number(f.nodes));
    cell(Column::latest, day(f.latest));
    cell(Column::per_week, rate_text(f));
    cell(Column::findings, findings_text(area));
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
  page_end(out, node);
  return out;
}

// The tag goes to page_start as plain text and is escaped there. The sections that follow depend
// on what the area holds: without feeds or an audit their headings are left out as well.
std::string area_page(const NodeSite& node, const AreaSite& area) {
  const AreaFigures& f = area.figures;
  std::string out = page_start(node, area.tag);

  out += "<h2>Figures</h2>\n<table class=\"figures\">\n";
  figure_row(out, "Area", html_text(f.shown) + " (" + html_text(f.type_word) + ")");
  figure_row(out, "Reporting node", html_text(f.reporting_node));
  figure_row(out, "Number of nodes", number(f.nodes));
  figure_row(out, "Number of messages", number(f.messages));
  figure_row(out, "Earliest message", when(f.earliest));
  figure_row(out, "Latest message", when(f.latest));
  // The rate is shown with the span it was worked out over, as in "3.5 over 12.0 weeks"; without a
  // rate a sentence takes the place of both numbers.
  figure_row(out, "Messages per week",
             f.per_week ? one_decimal(*f.per_week) + " over " + one_decimal(f.weeks) +
                              (f.weeks == 1.0 ? " week" : " weeks")
                        : std::string("not to be worked out from these dates"));
  figure_row(out, "Average msg hops", one_decimal(f.average_hops));
  figure_row(out, "Maximum msg hops", number(f.maximum_hops));
  out += "</table>\n";

  out += "<h2>The tree of routes</h2>\n";
  // The caption is written before the picture is looked at, so it also stands where nothing was
  // drawn.
  for (const std::string& line : area.picture.caption) out += "<p>" + html_text(line) + "</p>\n";
  if (area.picture.svg.empty()) {
    out += "<p>No picture was drawn.</p>\n";
  } else {
    // The SVG goes in as markup without escaping, so it must be a bare element, such as page_svg
    // cuts out, and not a whole document.
    out += "<div class=\"picture\">\n" + area.picture.svg + "\n</div>\n";
    // The link expects the whole tree to be written under tree_file_name for the same tag whenever
    // `pruned` is set.
    if (area.picture.pruned) {
      out += "<p>" + link(tree_file_name(area.tag), "The whole tree") +
             ", every node, in a picture of its own.</p>\n";
    }
  }

  if (!area.feeds.empty()) {
    out += "<h2>Direct feeds</h2>\n<table class=\"list\">\n<thead><tr><th scope=\"col\">Feed</th>";
    out +=
        "<th scope=\"col\" class=\"n\">Messages</th><th scope=\"col\" "
        "class=\"n\">Share</th></tr></thead>\n<tbody>\n";
    for (const DirectFeed& feed : area.feeds) {
      out += "<tr><td data-label=\"Feed\">" + html_text(feed.neighbour) +
             "</td><td class=\"n\" data-label=\"Messages\">" + number(feed.messages) +
             "</td><td class=\"n\" data-label=\"Share\">" + percent(feed.messages, f.messages) +
             "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }

  // An area that wasn't audited gets no section at all, so "No findings." is said only of an audit
  // that ran.
  if (area.audited) {
    out += "<h2>The audit</h2>\n";
    if (area.audit_text.empty()) {
      out += "<p>No findings.</p>\n";
    } else {
      out += "<pre class=\"audit\">";
      for (const std::string& line : area.audit_text) out += pre_text(line) + "\n";
      out += "</pre>\n";
    }
  }

  // The report is in code page 437 and the page declares UTF-8, so the bytes are converted before
  // the text is escaped.
  out += "<h2>The report</h2>\n<pre>" + pre_text(cp437_to_utf8(area.report)) + "</pre>\n";
  page_end(out, node);
  return out;
}

std::string feeds_page(const NodeSite& node, const std::vector<AreaSite>& areas) {
  // A neighbour is one node whether a route gave its zone or not (the report writes an address the way
  // the route gave it): it is shown with its zone where any area knew it.
  struct Neighbour {
    std::string shown;
    uint64_t messages = 0;
    size_t first = 0;                                 // order of first appearance, for ties
    // The areas are kept by their position in `areas`, which serves for both the tag and the
    // message total when the row is written.
    std::vector<std::pair<size_t, uint64_t>> areas;  // area index, its messages from the neighbour
  };
  std::map<std::string, Neighbour> neighbours;
  uint64_t all_messages = 0;
  for (size_t a = 0; a < areas.size(); ++a) {
    // Areas without a feed count here too, so a neighbour's share is of every message in the site.
    all_messages += areas[a].figures.messages;
    for (const DirectFeed& feed : areas[a].feeds) {
      const size_t colon = feed.neighbour.find(':');
      // The key is the address without its zone: "2:5020/1042" and "5020/1042" both give
      // "5020/1042" and add to one entry.
      const std::string key = colon == std::string::npos ? feed.neighbour : feed.neighbour.substr(colon + 1);
      auto [it, added] = neighbours.try_emplace(key);
      // The new entry is already counted in the size, so the numbers run 1, 2, 3 and no two
      // neighbours share one.
      if (added) it->second.first = neighbours.size();
      // The first form with a zone stays: "5020/1042" gives way to a later "2:5020/1042", and
      // after that no other form replaces it.
      if (added || (colon != std::string::npos && it->second.shown.find(':') == std::string::npos)) {
        it->second.shown = feed.neighbour;
      }
      it->second.messages += feed.messages;
      it->second.areas.emplace_back(a, feed.messages);
    }
  }
  std::vector<const Neighbour*> order;
  // The pointers lead into the map's own entries and hold because nothing is added to the map
  // after this.
  for (const auto& entry : neighbours) order.push_back(&entry.second);
  // `first` differs for every neighbour, so equal totals still have one fixed order and a stable
  // sort isn't needed.
  std::sort(order.begin(), order.end(), [](const Neighbour* x, const Neighbour* y) {
    if (x->messages != y->messages) return x->messages > y->messages;
    return x->first < y->first;
  });

  std::string out = page_start(node, "Direct feeds");
  out += "<p>The neighbours that delivered messages to the node directly, in every area: the messages ";
  out += "each delivered, their share of all " + number(all_messages) + " messages, and the areas it feeds ";
  out += "with its share of each.</p>\n";
  if (order.empty()) {
    out += "<p>No messages reached the node through a neighbour.</p>\n";
  } else {
    out +=
        "<table class=\"list\">\n<thead><tr><th scope=\"col\">Feed</th><th scope=\"col\" "
        "class=\"n\">Messages</th>";
    out += "<th scope=\"col\" class=\"n\">Share</th><th scope=\"col\">Areas</th></tr></thead>\n<tbody>\n";
    for (const Neighbour* entry : order) {
      const Neighbour& n = *entry;
      out += "<tr><td data-label=\"Feed\">" + html_text(n.shown) +
             "</td><td class=\"n\" data-label=\"Messages\">" + number(n.messages) +
             "</td><td class=\"n\" data-label=\"Share\">" + percent(n.messages, all_messages) +
             "</td><td data-label=\"Areas\">";
      for (size_t i = 0; i < n.areas.size(); ++i) {
        const AreaSite& area = areas[n.areas[i].first];
        if (i > 0) out += ", ";
        // This share is of the one area's messages, unlike the Share column: 30 messages in an
        // area of 120 show as 25.0%, however many the neighbour delivered elsewhere.
        out += link(area_file_name(area.tag), html_text(area.tag)) + " " +
               percent(n.areas[i].second, area.figures.messages);
      }
      out += "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  // The links picture doesn't depend on the table, so it also appears where no neighbour delivered
  // anything; an empty one leaves out its heading too.
  if (!node.links_svg.empty()) {
    out += "<h2>The links of every route</h2>\n<div class=\"picture\">\n" + node.links_svg + "\n</div>\n";
  }
  page_end(out, node);
  return out;
}

// It cuts the svg element out of the document and rewrites the sizes in a copy of its opening tag,
// leaving the rest untouched. A document without such a tag gives an empty string, which the pages
// take as no picture.
std::string page_svg(std::string_view document) {
  const std::string_view element = graph::svg_element(document);
  const size_t tag_end = element.find('>');
  if (tag_end == std::string_view::npos) return {};
  std::string tag(element.substr(0, tag_end));
  // The leading space makes the match start at a whole attribute name, so " stroke-width" isn't
  // taken for a width.
  for (const std::string_view attribute : {" width=\"", " height=\""}) {
    const size_t start = tag.find(attribute);
    if (start == std::string::npos) continue;
    const size_t value = start + attribute.size();
    const size_t end = tag.find('"', value);
    // Sizes in another unit, or in none, stay as they are; the check of `end` keeps the
    // two-character comparison inside the value.
    if (end == std::string::npos || end < value + 2 || tag.compare(end - 2, 2, "pt") != 0) continue;
    char* stop = nullptr;
    const std::string points = tag.substr(value, end - 2 - value);
    const double number = std::strtod(points.c_str(), &stop);
    // The number must fill the whole text before "pt". The negated comparison turns away NaN as
    // well as negative sizes, and the upper bound keeps the result within a long.
    if (stop != points.c_str() + points.size() || !(number >= 0) || number > 1e7) continue;
    // A point is 4/3 of a CSS pixel, and a size without a unit is in pixels. Adding 0.5 before the
    // cut rounds to the nearest: "200pt" is 266.67, becomes 267.17 and is written as "267".
    tag.replace(value, end - value, std::to_string(static_cast<long>(number * 4 / 3 + 0.5)));
  }
  // The rest starts at the closing '>' of the opening tag, which the copy left out.
  return tag + std::string(element.substr(tag_end));
}

// The pages link to it as hopra.css, so it must be written under that name. The view is of a
// constant and stays valid for the whole run.
std::string_view stylesheet() {
  return STYLE;
}

// It escapes the text line by line and puts the newlines back itself, so html_text never gets one
// and a pre element keeps its lines.
std::string pre_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // The bound takes in start == size, which adds an empty last piece after a final newline, so
  // "a\n" comes out with its one newline. With no newline left `end` is the size, and the next
  // start lies past it and ends the loop.
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    out += html_text(text.substr(start, end - start));
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace hopra::site
