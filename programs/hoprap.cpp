// hoprap: route history and report of an echo area, *.MSG directories and Squish bases.
#include "program.h"

int main(int argc, char** argv) { return hopra::program_main(argc, argv, hopra::Edition::hoprap); }
