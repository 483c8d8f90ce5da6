// hopra: the route history and report of every echo area of the node, in one command, and the node's
// web site.
#include "node/hopra_cli.h"
#include "site_command.h"

int main(int argc, char** argv) {
  static constexpr hopra::node::Command MORE[] = {hopra::site::SITE_COMMAND};
  return hopra::node::run_hopra(argc, argv, MORE);
}
