// The process's descriptors: the standard ones kept taken.
#pragma once

namespace hopra::platform {

// Opens /dev/null on each of standard input, output and error that is closed, so that no descriptor
// opened later takes one of those numbers (a program started with one of them closed, from cron or a
// daemon, would otherwise write its console into a file or socket it opens). One that can't be opened
// stays closed.
void open_closed_standard_descriptors();

}  // namespace hopra::platform
