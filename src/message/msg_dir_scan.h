// The *.MSG directory scan of hopra2: the sorted numbers of an area's message files.
//
// The directory is the area's name (area.h: "\" appended to the argument unless it ends in "\" or
// ":"; empty for the current directory). The files matching it + "*.msg" (case-blind) are listed, and
// the number at the
// start of each name is read by the number rule (number_rule.h; 40000.MSG reads as -25536). Numbers of
// 1 and below are left out: names that don't start with a digit, 0.MSG, negative and wrapped numbers,
// and 1.MSG, which some tossers keep as their high-water mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hopra {

// Scans `directory` and returns the kept numbers in ascending order, each as often as a file gives it
// (12.MSG and 012.MSG are 12 twice). Prints "Searching for messages in <directory> .." unless Quiet,
// then, unless Quiet, how many message files are numbered past 32767 where there are any,
// and, under Verbose, each growth of the list ("Increasing Msgs from 50 to 100"). A directory that
// doesn't exist, or a name that isn't a directory, is error 4 naming it. No memory for the list: a
// message on standard output and exit code 1.
std::vector<int16_t> scan_msg_dir(const std::string& directory);

// The numbers scan_msg_dir gives as the directory's listing stands now, without a line on the console:
// for a run that scanned it already and has since waited for another run, which read the listing again.
std::vector<int16_t> rescan_msg_dir(const std::string& directory);

}  // namespace hopra
