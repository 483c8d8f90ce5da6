// PLACEHOLDER until the REPORT command lands: refuses to run rather than pretend.
#include "report/load.h"

#include "driver/console.h"

namespace hopra {

int do_report(char**) { fail_on_stderr("REPORT is not built yet.\n"); }

}  // namespace hopra
