// The settings of a run: the globals the option table writes, the reporting node and the area.
//
// The option parser (driver/options.h) sets the settings once at start; the driver then clears Verbose
// under Quiet, fills TopNode from Address and MsgDir from the area. Every other component only reads
// them.
#pragma once

#include <cstdint>
#include <string>

#include "base/edition.h"
#include "base/node_addr.h"

namespace hopra {

// Option settings (letter in parentheses). Text settings point into the argument vector or at their
// default text; they are never copied. Flags hold 0 or 1.
extern const char* Address;     // (a) address of the reporting node, "" by default
extern int16_t Detailed;        // (d) node table in the report
extern const char* ConfigFile;  // (c) accepted and listed, never read; null by default
extern int16_t KeepWeeks;       // (k) weeks a record is kept, 5 by default
extern const char* ReportFile;  // (p) report file, "Msg-Path.Pth" by default
extern int16_t Quiet;           // (q)
extern int16_t ShowNotice;      // (s)
extern int16_t TextDate;        // (t) date from the text date field
extern int16_t Verbose;         // (v)
extern int16_t BinaryDate;      // (w) date from the binary date written
extern int16_t MoreHelp;        // (?)

// The default report file name; a ReportFile equal to it (case-sensitive) puts the report beside the area.
inline constexpr const char* DEFAULT_REPORT_FILE = "Msg-Path.Pth";

// The reporting node, read from Address at start. A net of 0 means no reporting node was given.
extern _node_addr TopNode;

// The area of the run as typed, "$" of a Squish area or "!" of a JAM area included; a *.MSG directory
// with "\" appended unless it ends in "\" or ":". The driver sets it from the run's area value
// (message/area.h), which PROCESS and REPORT are handed and read their names from.
extern std::string MsgDir;

// Puts every setting back to its default (for tests that run several command lines in one process).
void reset_settings();

}  // namespace hopra
