// Numbered error reports (see errors.h).
#include "base/errors.h"

#include <cstdio>
#include <cstdlib>

#include "base/console.h"
#include "base/settings.h"

namespace hopra {
namespace {

// The two message bases besides a *.MSG directory, as the usage texts of hoprap name them.
void write_base_forms() {
  to_stderr("\t$path names a Squish base, !path a JAM base, without extension, in single\n");
  to_stderr("\tquotes: '$/var/spool/squish/LINUX', '!/var/spool/fido/LINUX'.\n");
}

void write_message(int16_t number, const char* text) {
  const bool old = is_hopra2();
  switch (number) {
    case ERR_COMMAND:
      to_stderr("Command line COMMANDs are ..\n");
      if (old) {
        to_stderr("\tPROCESS     : Process a message directory\n");
        to_stderr("\tREPORT      : Create a PATH text file\n");
      } else {
        to_stderr("\tPROCESS  : Process a message directory\n");
        to_stderr("\tREPORT   : Create a PATH text file\n");
        to_stderr("\tBOTH     : Process a message directory AND create a PATH text file.\n");
      }
      return;
    case ERR_PROCESS_USAGE:
      to_stderr("The format of the PROCESS command is ...\n");
      to_stderr(old ? "\tHOPRA PROCESS message_directory\n"
                    : "\tHOPRA PROCESS [$|!]message_directory {options}\n");
      if (!old) write_base_forms();
      return;
    case ERR_REPORT_USAGE:
      to_stderr("The format of the REPORT command is ...\n");
      to_stderr(old ? "\tHOPRA REPORT message_directory {options}\n"
                    : "\tHOPRA REPORT [$|!]message_directory {options}\n");
      if (!old) write_base_forms();
      return;
    case ERR_OPEN:
      to_stderr("Unable to open the file '%s'\n", text ? text : "");
      return;
    case ERR_RENAME:
      to_stderr("Unable to rename temporary data file to '%s'\n", text ? text : "");
      return;
    case ERR_DELETE:
      to_stderr("Can't delete the file '%s'\n", text ? text : "");
      return;
    case ERR_VERSION:
      to_stderr("History file '%s' is the wrong version\n", text ? text : "");
      return;
    case ERR_MSG_MEMORY:
      if (!old) {
        // Without a message in hand (memory for anything else), the words that name one are left out.
        if (text)
          to_stderr("Error trying to get memory to read in message %s\n", text);
        else
          to_stderr("Error trying to get memory\n");
        return;
      }
      break;
    default:
      break;
  }
  to_stderr("Unrecognised Problem #%d, Tell Author.\n", number);
}

}  // namespace

void report_error(int16_t number, uint16_t line, const char* module, const char* text, const char* reason) {
  to_stderr(is_hopra2() ? "HOPRA: *** Error %03d\a ***" : "\nHOPRA: *** Error %03d\a ***", number);
  if (Verbose)
    to_stderr(" at line %u in file %s.\n", line, module);
  else
    to_stderr("\n");
  write_message(number, text);
  if (reason) to_stderr("%s\n", reason);
  // exit() flushes and closes every open stream: the report, the temporary history and the database.
  std::exit(1);
}

}  // namespace hopra
