// The whole program of either edition: the driver wired to the PROCESS and REPORT commands.
#pragma once

#include "driver/settings.h"

namespace hopra {

int program_main(int argc, char** argv, Edition edition);

}  // namespace hopra
