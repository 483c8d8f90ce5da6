// The route tree as a stand-alone web page: escaping, the picture's element, the page's text.
#include "html_page.h"

#include <algorithm>
#include <ctime>

#include "route_graph.h"

namespace hopra::graph {

namespace {

// Nothing may be loaded from anywhere: only the page's own style applies.
constexpr const char* CONTENT_POLICY = "default-src 'none'; style-src 'unsafe-inline'";

// The page's style: the picture shrinks to the window's width and keeps its proportions.
constexpr const char* STYLE =
    "body { font-family: Helvetica, Arial, sans-serif; color: #1f2933; margin: 1.5em; }\n"
    "h1 { font-size: 1.5em; margin: 0 0 0.5em; }\n"
    "table { border-collapse: collapse; margin: 0 0 0.8em; }\n"
    "th { text-align: left; font-weight: normal; color: #52606d; padding: 0.1em 1em 0.1em 0; }\n"
    "td { padding: 0.1em 0; }\n"
    "p { margin: 0.2em 0; }\n"
    "figure { margin: 1em 0 0; }\n"
    "figure svg { max-width: 100%; height: auto; }\n";

// `name` and `value` go in as markup, so the caller escapes any text from outside first; html_page
// passes literal names and values from html_text or page_time.
void row(std::string& out, const char* name, const std::string& value) {
  out += "<tr><th>";
  out += name;
  out += "</th><td>";
  out += value;
  out += "</td></tr>\n";
}

}  // namespace

// One pass over the output of display_text, so the '&' of a reference written here is never
// escaped again: "a<b&c" gives "a&lt;b&amp;c". display_text has already folded a CR LF pair into
// one line end, which therefore gives one blank, not two.
std::string html_text(std::string_view text) {
  const std::string shown = display_text(text);
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\n':
        out += ' ';
        break;
      default:
        // The bytes of a multi-byte UTF-8 character all lie above ASCII, so they match no case and
        // pass through unchanged.
        out += c;
    }
  }
  return out;
}

std::string page_time(std::time_t time) {
  std::tm local{};
  if (!localtime_r(&time, &local)) return "?";
  char text[64];
  // A result of 0 means the text did not fit, and the buffer's contents are then unspecified, so
  // it must not be returned.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local) == 0) return "?";
  return text;
}

std::string_view svg_element(std::string_view document) {
  const size_t start = document.find("<svg");
  const std::string_view end_tag = "</svg>";
  // Searching from the back keeps a nested <svg> element whole. In "<?xml?><svg></svg>" start is 7
  // and end is 12, so 12 + 6 - 7 = 11 characters are taken. The result is a view into `document`
  // and is valid only as long as that text is.
  const size_t end = document.rfind(end_tag);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return {};
  return document.substr(start, end + end_tag.size() - start);
}

std::string html_page(const PageFacts& facts, std::string_view svg) {
  std::string out;
  out.reserve(2048 + svg.size());
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + CONTENT_POLICY + "\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"generator\" content=\"" + html_text(facts.generator) + "\">\n";
  // The title element is always filled, from the area when there is no title; the heading below is
  // left out in that case.
  out += "<title>" + html_text(facts.title.empty() ? "Routes of " + facts.area : facts.title) + "</title>\n";
  out += "<style>\n";
  out += STYLE;
  out += "</style>\n</head>\n<body>\n";
  if (!facts.title.empty()) out += "<h1>" + html_text(facts.title) + "</h1>\n";
  out += "<table>\n";
  row(out, "Area", html_text(facts.area));
  row(out, "Drawn on", page_time(facts.made));
  if (facts.earliest != 0) row(out, "Earliest message", page_time(facts.earliest));
  if (facts.latest != 0) row(out, "Latest message", page_time(facts.latest));
  out += "</table>\n";
  for (const std::string& line : facts.caption) out += "<p>" + html_text(line) + "</p>\n";
  if (!facts.findings.empty()) {
    out += "<div style=\"display: flex; flex-wrap: wrap; gap: 2em; align-items: flex-start\">\n";
    out += "<section style=\"flex: 0 1 auto\">\n<h2 style=\"font-size: 1.1em\">Findings</h2>\n<pre>";
    // Findings are escaped line by line because html_text turns a line end into a blank, which
    // would join all lines of the <pre> block into one.
    size_t start = 0;
    while (start < facts.findings.size()) {
      // Without a further line end find gives npos, and min brings it back to the text's size. For
      // "a\nb" the lines are [0,1) and [2,3); start then becomes 4 and the loop ends.
      const size_t end = std::min(facts.findings.find('\n', start), facts.findings.size());
      out += html_text(std::string_view(facts.findings).substr(start, end - start));
      out += '\n';
      start = end + 1;
    }
    out += "</pre>\n</section>\n";
  }
  out += facts.findings.empty() ? "<figure>\n" : "<figure style=\"flex: 1 1 30em\">\n";
  // The picture goes in unescaped, so `svg` must already be well-formed markup such as svg_element
  // returns.
  out += svg;
  out += "\n</figure>\n";
  // Closes the flex container, under the same condition that opened it before the findings.
  if (!facts.findings.empty()) out += "</div>\n";
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace hopra::graph
