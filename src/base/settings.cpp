// Storage and defaults of the run's settings.
#include "base/settings.h"

namespace hopra {

// Holds the run's settings as globals; the option defaults stand both in the initialisers and in
// reset_settings, so a changed default must be changed in both.
Edition ProgramEdition = Edition::hoprap;

const char* Address = "";
int16_t Detailed = 0;
const char* ConfigFile = nullptr;
int16_t KeepWeeks = 5;
const char* ReportFile = DEFAULT_REPORT_FILE;
int16_t Quiet = 0;
int16_t ShowNotice = 0;
int16_t TextDate = 0;
int16_t Verbose = 0;
int16_t BinaryDate = 0;
int16_t MoreHelp = 0;

_node_addr TopNode;
std::string MsgDir;

// ProgramEdition is not reset and keeps its value from one run to the next.
void reset_settings() {
  Address = "";
  Detailed = 0;
  ConfigFile = nullptr;
  KeepWeeks = 5;
  ReportFile = DEFAULT_REPORT_FILE;
  Quiet = 0;
  ShowNotice = 0;
  TextDate = 0;
  Verbose = 0;
  BinaryDate = 0;
  MoreHelp = 0;
  TopNode = _node_addr{};
  MsgDir.clear();
}

}  // namespace hopra
