// What the classic run of one area leaves in its process, and the one place that puts it back.
//
// PROCESS and REPORT were written for a process a run: they keep the run's state in the process and
// end it on a fatal error. What they keep: the settings and the edition (base/settings.h) and whether
// the banner was held back (base/banner.h); the history's header buffer (history/history_file.h);
// the report's open file and the hop statistics of its tree (report/report_writer.h); the local days
// of the date conversions and the offset mktime starts from (message/local_time_stamp.h) and those
// of the local calendar times (base/local_time.h); the host layer's directory listings, the file and
// child named for a stop signal, and its wait for a coarse directory time (platform/host_fs.h). Everything else of a run lives in its own objects, gone when
// the run returns. A worker of hopra that works on one area after another calls reset_area_state()
// before each: every area then starts as in a process of its own.
#pragma once

namespace hopra::node {

// Puts all of the above back as a new process has it, and gives the memory the areas before freed
// back to the system when it is more than the megabyte the next area would take again, so that a
// process that worked on many areas holds no more than one that worked on one. Between two areas
// only: no area's run may be under way.
void reset_area_state();

}  // namespace hopra::node
