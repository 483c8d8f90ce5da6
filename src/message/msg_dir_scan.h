// The *.MSG directory scan of hopra2: the sorted numbers of an area's message files, and MsgDir.
//
// MsgDir is the directory argument as typed, with "\" appended unless it ends in "\" or ":" (so "C:"
// names the current directory of that drive); an empty argument names the current directory and gets
// nothing appended. The files matching MsgDir + "*.msg" (case-blind) are listed, and the number at the
// start of each name is read by the number rule (number_rule.h; 40000.MSG reads as -25536). Numbers of
// 1 and below are left out: names that don't start with a digit, 0.MSG, negative and wrapped numbers,
// and 1.MSG, which some tossers keep as their high-water mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hopra {

// Scans the directory argv[2] (the argument after the command) and returns the kept numbers in
// ascending order, each as often as a file gives it (12.MSG and 012.MSG are 12 twice). Sets MsgDir.
// Prints "Searching for messages in <MsgDir> .." unless Quiet and, under Verbose, each growth of the
// list ("Increasing Msgs from 50 to 100"). A directory that doesn't exist, or a name that isn't a
// directory, is error 4 naming MsgDir. No memory for the list: a message on standard output and exit
// code 1.
std::vector<int16_t> scan_msg_dir(char** argv);

// The directory form of a *.MSG area argument: "\" appended unless it ends in "\" or ":" (an empty
// argument stays empty: the current directory).
std::string msg_directory_name(const char* area_argument);

}  // namespace hopra
