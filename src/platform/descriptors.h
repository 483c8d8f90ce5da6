// The process's descriptors: the standard ones kept taken, and every descriptor from a number up
// closed, on any Linux host.
#pragma once

namespace hopra::platform {

// Opens /dev/null on each of standard input, output and error that is closed, so that no descriptor
// opened later takes one of those numbers (a program started with one of them closed, from cron or a
// daemon, would otherwise write its console into a file or socket it opens). One that can't be opened
// stays closed.
void open_closed_standard_descriptors();

// Closes every descriptor from `first` up: in one call where the host has close_range, else (an older
// kernel, or a sandbox that refuses the call) each descriptor /proc/self/fd lists or, without /proc,
// each below the soft limit of open files. False, with errno set, when they could not be closed.
bool close_descriptors_from(unsigned first);

}  // namespace hopra::platform
