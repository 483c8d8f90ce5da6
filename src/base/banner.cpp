// The banner, the help and the notice of both programs (see banner.h).
#include "base/banner.h"

#include <cstdlib>

#include "base/console.h"
#include "base/settings.h"

namespace hopra {

// Puts the program's texts about itself on the console, the banner on a stream of the caller's
// choice and the rest on standard output. show_banner takes its release facts from this_release
// and, when the settings ask for the help or the notice, shows it and ends the process instead of
// returning. Wording follows the edition, so ProgramEdition must be set before these functions
// run.
int16_t BannerSkipped = 0;

namespace {

// The release of each program as the banner names it.
struct Release {
  const char* release;
  const char* system;
  const char* build_date;
  const char* build_time;
};

// The members point to string literals, so the returned copy stays valid for the whole run and
// nothing is freed.
Release this_release() {
  if (is_hopra2()) return {"2a", "OS/2", "11th August 1991", "15:59"};
  return {"2a", "OS/2", "10th January 1993", "21:20"};
}

}  // namespace

void show_banner(FILE* stream) {
  // With Quiet and MoreHelp both set, the first call writes nothing and returns; the second finds
  // the flag at 1, writes the banner and the help, and exits.
  if (Quiet && !BannerSkipped) {
    BannerSkipped = 1;
    return;
  }
  const Release release = this_release();
  to_stream(stream, "HOPRA: Maintain and report HOPRA a message takes within an echo.\n");
  to_stream(stream, "       Free to use and to pass on; -s shows the notice.\n");
  to_stream(stream, "       Release %s for %s (%s, %s) {-? for help}\n\n", release.release, release.system,
            release.build_date, release.build_time);
  // std::exit flushes the open C streams but doesn't unwind the stack: destructors of the callers'
  // local objects don't run.
  if (MoreHelp) {
    show_help();
    std::exit(0);
  }
  if (ShowNotice) {
    show_notice();
    std::exit(0);
  }
}

// Neither looks at Quiet nor touches BannerSkipped, so it doesn't use up the one banner held back.
void show_release() {
  const Release release = this_release();
  to_stdout("HOPRA: Release %s for %s (%s, %s)\n", release.release, release.system, release.build_date,
            release.build_time);
}

// Each text is itself a printf format, so a literal percent sign added here must be doubled.
void show_help() {
  const bool full = !is_hopra2();  // hopra2 names neither BOTH nor -d
  to_stdout("HOPRA maintains a history of the PATH kludge lines within messages.\n");
  to_stdout("From this history, it creates a text file reporting the path an\n");
  to_stdout("echo message takes from your system, to all others.\n");
  to_stdout("\nIt's usage is ...\n");
  to_stdout("\nHOPRA command MessageDir {options}\n");
  to_stdout("\nWhere the commands are...\n");
  to_stdout("PROCESS      : Process a message directory.\n");
  to_stdout("REPORT       : Create a PATH text file.\n");
  if (full) to_stdout("BOTH         : Process a message directory AND create a PATH text file.\n");
  to_stdout("\nMessageDir is any valid directory containing *.MSG type messages.\n");
  // The rules of hopra2 have message_base_layer false: it reads *.MSG directories only, so these
  // forms are left out.
  if (full) {
    to_stdout("It may also be $path, a Squish base, or !path, a JAM base, each without\n");
    to_stdout("extension and in single quotes: '$/var/spool/squish/LINUX'.\n");
  }
  to_stdout("\nAnd the options are ...\n");
  to_stdout(" -?          : This help.\n");
  to_stdout(" -a<address> : The address of the reporting node.\n");
  to_stdout(" -c<file>    : Configuration file.\n");
  if (full) to_stdout(" -d          : Produce a detailed report.\n");
  to_stdout(" -k<weeks>   : The number of weeks to keep a specific path in the database.\n");
  to_stdout(" -p<file>    : The REPORTed HOPRA text file.\n");
  to_stdout(" -q          : Quiet mode, do not display Copywrite.\n");
  to_stdout(" -s          : Display the shareware notice.\n");
  to_stdout(" -t          : Use the text date as the date the message was written.\n");
  to_stdout(" -v          : Give a verbose display of the program execution.\n");
  to_stdout(" -w          : Use the binary date as the date the message was written.\n\n");
}

// Returns to its caller; ending the run is left to show_banner.
void show_notice() {
  to_stdout("HOPRA is free to use, to copy and to pass on, at no charge.\n");
  to_stdout("Pass it on whole, with this notice. It comes as it is, without\n");
  to_stdout("warranty of any kind: you use it at your own risk.\n\n");
}

}  // namespace hopra
