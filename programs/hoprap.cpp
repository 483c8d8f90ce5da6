// hoprap: route history and report of an echo area, *.MSG directories and Squish bases.
#include "driver/driver.h"

int main(int argc, char** argv) { return hopra::run_driver(argc, argv, hopra::Edition::hoprap); }
