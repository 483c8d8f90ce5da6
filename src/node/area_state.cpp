// The reset of a classic run's state between two areas (see area_state.h).
#include "node/area_state.h"

#include <malloc.h>

#include "base/banner.h"
#include "base/local_time.h"
#include "base/settings.h"
#include "history/history_file.h"
#include "message/local_time_stamp.h"
#include "platform/host_fs.h"
#include "report/report_writer.h"

namespace hopra::node {
namespace {

// The memory the areas before freed that the process keeps for the next area to take again: a
// little more than an area of a cron run takes (the history's 256 KB read block, a message's 64 KB,
// the report). More is given back to the system, at the price of first touches in the next area.
constexpr size_t KEPT_FREE_BYTES = size_t{1} << 20;

}  // namespace

void reset_area_state() {
  reset_settings();
  ProgramEdition = Edition::hoprap;
  BannerSkipped = 0;
  forget_history_header();
  forget_report_state();
  forget_local_time_stamps();
  forget_local_calendar_days();
  platform::forget_run_state();
  if (::mallinfo2().fordblks > KEPT_FREE_BYTES) ::malloc_trim(0);
}

}  // namespace hopra::node
