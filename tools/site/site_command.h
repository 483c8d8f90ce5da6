// `hopra site DIR`: the node's web site made from every area's history, the command of hopra that
// stands over the site's pages and the pictures of hopra-graph.
//
// For each area, as hopra's other commands pick them: its history is loaded as REPORT loads it, its
// report written in memory as REPORT writes it (the area's own report file is left alone), its audit
// run, and its tree drawn by Graphviz's dot, pruned to a screen's width as hopra-graph prunes it, the
// whole tree beside it when pruned. The area's page is written into the new site at once, so memory
// holds one area's history at a time; the table of areas, the feeds page and the node's links picture
// (the links of every area together) follow the last area, and the new site takes DIR's place
// (site_dir.h).
//
// An area without a history yet (never processed) stands in the site with no messages. An area whose
// history can't be read (damaged, not a history, no access) is left out of the site and told on
// standard error with its tag; the site is made of the others and the exit code is 1. Without dot the
// pages have no pictures (said once on standard error). A site that can't be written or put in place
// leaves the previous site as it was: the error on standard error, exit code 1.
#pragma once

#include <optional>
#include <string>

#include "node/hopra_cli.h"

namespace hopra::site {

// Runs `hopra site DIR [AREA...]` for hopra's command line; returns the exit code.
int site_command(node::Invocation& invocation);

inline constexpr node::Command SITE_COMMAND = {
    "site", "make the node's web site in DIR: the table of areas, a page an area, the feeds", &site_command};

// The SVG document dot draws of `dot_text`; nullopt when it could not be drawn, with `problem` saying
// why ("" when there is no dot on PATH).
std::optional<std::string> draw_svg(const std::string& dot_text, std::string& problem);

}  // namespace hopra::site
