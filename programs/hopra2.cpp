// hopra2: the earlier program, *.MSG directories read by the program itself.
#include "driver/driver.h"

int main(int argc, char** argv) { return hopra::run_driver(argc, argv, hopra::Edition::hopra2); }
