// hopra: the route history and report of every echo area of the node, in one command.
#include "node/hopra_cli.h"

int main(int argc, char** argv) { return hopra::node::run_hopra(argc, argv); }
