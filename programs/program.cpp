// The whole program of either edition: the driver wired to the PROCESS and REPORT commands.
#include "program.h"

#include "driver/driver.h"
#include "history/process.h"
#include "report/load.h"

namespace hopra {

int program_main(int argc, char** argv, Edition edition) {
  return run_driver(argc, argv, edition, Commands{&run_process, &run_report});
}

}  // namespace hopra
