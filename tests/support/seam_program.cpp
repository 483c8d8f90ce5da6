// The programs as the tests build them, with seams the shipped programs don't have. Each is set by an
// environment variable that only this test build reads:
//
//   HOPRA_SEAM_EDITION=hopra2  runs as hopra2 (otherwise as hoprap); =hopra: as hopra, the node's front-end
//   HOPRA_SEAM_NOW=<seconds>   PROCESS's clock stands at that time (its start and end times, and the
//                              settle rule's now); a wait for messages written a moment ago moves it on
//                              by the wait's whole seconds, rounded up, instead of sleeping
//   HOPRA_SEAM_STOP=<n>        the run is killed (SIGKILL) at the n-th step of its changes to the file
//                              system: the host layer's steps before and after each change count
//   HOPRA_SEAM_TRACE=1         each step is written to standard error as it comes ("before rename
//                              <path>"), so a test learns how many steps a run has
//   HOPRA_SEAM_LOCK_WAIT=<s>   a PROCESS run waits at most <s> seconds for another run's lock
//   HOPRA_SEAM_CHURN=1         a file is created in a directory each time it has been listed, as a
//                              tosser creating files would, so that no listing holds still
//   HOPRA_SEAM_TOSS=<dir>      after its k-th directory listing the run moves the file "<k>-<name>" of
//                              <dir>, where there is one, into the directory listed as <name>, as a
//                              tosser creating messages while the run lists the area
//   HOPRA_SEAM_SETTLE_MS=<ms>  a message file written within <ms> milliseconds may still be being
//                              written (in place of the programs' few seconds)
//   HOPRA_SEAM_PAUSE=<when> <change> <end>
//                              the run stops itself (SIGSTOP) at the first step that is that moment
//                              ("before" or "after") of that change ("create", "lock", ...) of a path
//                              that holds <end> ("after create .TMP"), for the test to resume it;
//                              "after read <end>": once the first bytes of a message file whose name
//                              holds <end> have been read ("after read 8.MSG"), for the test to write
//                              into the file while the run reads it; "settle wait": as it begins to
//                              wait for messages written a moment ago; "after map <end>": once a
//                              window of a file whose name holds <end> has been mapped ("after map
//                              .sqd"), before it is read, for the test to cut the file under it
//   HOPRA_SEAM_CRASH=<end>     the run crashes (abort) at the first step of its changes to the file
//                              system whose path holds <end>
//   HOPRA_SEAM_WORKER_PER_AREA=1  hopra works on every area in a worker of its own (the programs'
//                              workers serve area after area)
// hopra's workers start each area with the seams' state as it was at the program's start (the clock,
// the steps counted, a pause taken), as a worker of its own would.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "history/history_file.h"
#include "history/process.h"
#include "node/hopra_cli.h"
#include "platform/dir_listing.h"
#include "platform/host_fs.h"
#include "platform/read_only_file.h"

namespace {

std::time_t StartNow = 0;
std::time_t SeamNow = 0;
long StopAt = 0;
long Steps = 0;
bool Trace = false;
std::string PauseAt;  // "after create .TMP": when, change and the end of the path
bool Paused = false;

std::time_t seam_clock() { return SeamNow; }

void seam_sleep(int64_t milliseconds) {
  if (PauseAt == "settle wait" && !Paused) {
    Paused = true;
    raise(SIGSTOP);
  }
  SeamNow += static_cast<std::time_t>((milliseconds + 999) / 1000);
}

const char* change_name(hopra::platform::Change change) {
  switch (change) {
    case hopra::platform::Change::create: return "create";
    case hopra::platform::Change::remove: return "remove";
    case hopra::platform::Change::sync: return "sync";
    case hopra::platform::Change::rename: return "rename";
    case hopra::platform::Change::sync_directory: return "sync_directory";
    case hopra::platform::Change::lock: return "lock";
  }
  return "?";
}

std::string CrashAt;

void seam_step(hopra::platform::Change change, bool done, const std::string& path) {
  ++Steps;
  if (Trace) {
    const std::string line = std::to_string(Steps) + " " + (done ? "after " : "before ") + change_name(change) +
                             (path.empty() ? "" : " " + path) + "\n";
    if (write(2, line.data(), line.size()) < 0) {
      // The trace is for the test's eyes only; a run goes on without it.
    }
  }
  if (Steps == StopAt) raise(SIGKILL);
  if (!CrashAt.empty() && path.find(CrashAt) != std::string::npos) std::abort();
  if (!PauseAt.empty() && !Paused) {
    const std::string step = std::string(done ? "after " : "before ") + change_name(change) + " ";
    if (PauseAt.starts_with(step) && path.find(PauseAt.substr(step.size())) != std::string::npos) {
      Paused = true;
      raise(SIGSTOP);
    }
  }
}

void seam_read(const char* name) {
  static const std::string READ = "after read ";
  if (Paused || !PauseAt.starts_with(READ)) return;
  if (std::string(name).find(PauseAt.substr(READ.size())) == std::string::npos) return;
  Paused = true;
  raise(SIGSTOP);
}

void seam_map(int fd, uint64_t /*offset*/) {
  static const std::string MAP = "after map ";
  if (Paused || !PauseAt.starts_with(MAP)) return;
  char name[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), name, sizeof name - 1);
  if (length <= 0) return;
  if (std::string(name, static_cast<size_t>(length)).find(PauseAt.substr(MAP.size())) == std::string::npos) return;
  Paused = true;
  raise(SIGSTOP);
}

int Churned = 0;

void seam_churn(int dir_fd) {
  const std::string name = "churn." + std::to_string(++Churned);
  const int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

std::string TossFrom;
int Listings = 0;

void seam_toss(int dir_fd) {
  const std::string prefix = std::to_string(++Listings) + "-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(TossFrom, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    if (renameat(AT_FDCWD, entry.path().c_str(), dir_fd, name.substr(prefix.size()).c_str()) != 0) std::abort();
    return;
  }
}

// At each area's start in a worker of hopra: the state of the program's start.
void start_area() {
  SeamNow = StartNow;
  Steps = 0;
  Paused = false;
  Churned = 0;
  Listings = 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* edition = std::getenv("HOPRA_SEAM_EDITION");
  const bool old = edition && std::strcmp(edition, "hopra2") == 0;
  if (const char* now = std::getenv("HOPRA_SEAM_NOW")) {
    SeamNow = StartNow = static_cast<std::time_t>(std::strtoll(now, nullptr, 10));
    hopra::ProcessClock = &seam_clock;
    hopra::ProcessSleep = &seam_sleep;
  }
  if (const char* stop = std::getenv("HOPRA_SEAM_STOP")) StopAt = std::strtol(stop, nullptr, 10);
  Trace = std::getenv("HOPRA_SEAM_TRACE") != nullptr;
  if (const char* wait = std::getenv("HOPRA_SEAM_LOCK_WAIT")) hopra::LockWaitSeconds = std::strtol(wait, nullptr, 10);
  if (const char* pause = std::getenv("HOPRA_SEAM_PAUSE")) PauseAt = pause;
  if (std::getenv("HOPRA_SEAM_CHURN") != nullptr) hopra::platform::set_listing_hook(&seam_churn);
  if (const char* toss = std::getenv("HOPRA_SEAM_TOSS")) {
    TossFrom = toss;
    hopra::platform::set_listing_hook(&seam_toss);
  }
  if (const char* settle = std::getenv("HOPRA_SEAM_SETTLE_MS"))
    hopra::platform::set_settle_milliseconds(static_cast<int>(std::strtol(settle, nullptr, 10)));
  if (const char* crash = std::getenv("HOPRA_SEAM_CRASH")) {
    CrashAt = crash;
    const rlimit no_core{0, 0};  // the crash is the test's: no core file of it
    setrlimit(RLIMIT_CORE, &no_core);
  }
  if (StopAt > 0 || Trace || !PauseAt.empty() || !CrashAt.empty()) hopra::platform::set_change_hook(&seam_step);
  if (!PauseAt.empty()) {
    hopra::platform::set_read_hook(&seam_read);
    hopra::platform::set_map_hook(&seam_map);
  }
  if (edition && std::strcmp(edition, "hopra") == 0) {
    hopra::node::set_worker_per_area(std::getenv("HOPRA_SEAM_WORKER_PER_AREA") != nullptr);
    hopra::node::set_area_start_hook(&start_area);
    return hopra::node::run_hopra(argc, argv);
  }
  return hopra::run_driver(argc, argv, old ? hopra::Edition::hopra2 : hopra::Edition::hoprap);
}
