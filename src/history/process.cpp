// PLACEHOLDER until the PROCESS command lands: refuses to run rather than pretend.
#include "history/process.h"

#include "driver/console.h"

namespace hopra {

void run_process(char**) { fail_on_stderr("PROCESS is not built yet.\n"); }

}  // namespace hopra
