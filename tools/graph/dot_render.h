// Rendering through Graphviz: owns the run of the `dot` program on a DOT text.
//
// `dot` is found on PATH and started by argument vector (posix_spawnp, no shell), with no argument but
// the output type: the DOT text goes to its standard input and it writes the picture to the descriptor
// given. Its own messages reach standard error unchanged. A signal that ends the run while dot draws
// (SIGTERM, SIGINT, SIGHUP) ends dot too, with SIGTERM: the picture would go nowhere.
#pragma once

#include <string>
#include <string_view>

namespace hopra::graph {

enum class RenderOutcome {
  rendered,  // dot took the whole text and ended with exit code 0
  no_dot,    // there is no dot on PATH
  failed,    // dot could not be started, stopped reading, or ended otherwise
};

struct RenderResult {
  RenderOutcome outcome = RenderOutcome::failed;
  std::string problem;  // for `failed`: what went wrong, for a message
};

// Runs "dot -T<type>" with `dot_text` on its standard input and its standard output on `output_fd`
// (our own standard output when it is -1), and waits for it.
RenderResult render_with_dot(std::string_view dot_text, const std::string& type, int output_fd);

}  // namespace hopra::graph
