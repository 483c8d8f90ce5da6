// hopra2: the earlier program, *.MSG directories read by the program itself.
#include "program.h"

int main(int argc, char** argv) { return hopra::program_main(argc, argv, hopra::Edition::hopra2); }
