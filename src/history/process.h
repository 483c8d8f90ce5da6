// The PROCESS command: merges the messages that arrived since the previous run into the history.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "message/area.h"

namespace hopra {

// The PROCESS command on `area`: hoprap reads it through the message-base layer, hopra2 scans the
// directory and reads the *.MSG files itself.
void PROCESS(const Area& area);

// What a PROCESS run did, for a caller that sums up several areas.
struct ProcessFigures {
  long recorded = 0;          // messages recorded in this run
  unsigned long removed = 0;  // old records purged
  bool waited = false;        // the run waited for another run's lock
  bool held_back = false;     // messages that may still be being written were left for the next run
  int64_t highest = 0;        // the area's highest message number: 0 for an area without messages
};

// hoprap: reads the area through the message-base layer.
ProcessFigures process_message_base(const Area& area);

// hopra2: reads the *.MSG files of the area's directory whose numbers `Msgs` lists in ascending order.
void process_msg_files(const Area& area, std::vector<int16_t> Msgs);

// The clock PROCESS takes its start and end times from (the purge cutoff counts from the start): the
// system's clock. A test may set a clock of its own, to put a record exactly on the cutoff.
extern std::time_t (*ProcessClock)();

// How PROCESS waits out the rest of the settle time for a message written a moment ago (a run right
// after a toss): the system's sleep. A test may set a wait of its own that moves its clock instead.
extern void (*ProcessSleep)(int64_t milliseconds);

}  // namespace hopra
