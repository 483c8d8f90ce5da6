// The work on the areas of a node-wide run (see area_run.h).
#include "node/area_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/banner.h"
#include "base/errors.h"
#include "base/settings.h"
#include "driver/driver.h"
#include "history/process.h"
#include "message/area.h"
#include "msgapi/msgapi.h"
#include "platform/host_fs.h"
#include "platform/system_call.h"
#include "report/load.h"

namespace hopra::node {
namespace {

// The figures a worker hands back, written whole into its pipe before it ends.
struct Figures {
  uint32_t magic = 0;
  bool waited = false;
  bool held_back = false;
  long recorded = -1;
  uint32_t records = 0;
  uint64_t nodes = 0;
  int32_t latest = 0;
};
constexpr uint32_t FIGURES_MAGIC = 0x41524F48;  // "HORA"
static_assert(sizeof(Figures) <= PIPE_BUF, "the figures go through the pipe in one write");

// A running worker: its process, the read end of its figures' pipe, its console (a memory file).
struct Worker {
  pid_t pid = -1;
  size_t area = 0;
  int figures = -1;
  int console = -1;
};

[[noreturn]] void fail_to_start(const char* what) {
  std::fprintf(stderr, "hopra: can't start a worker (%s: %s)\n", what, std::strerror(errno));
  std::exit(1);
}

// Reads everything the memory file `fd` holds.
std::string read_console(int fd) {
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

std::string end_of(int status) {
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    const char* name = sigabbrev_np(number);
    return "the worker was killed by signal " + std::to_string(number) +
           (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "the worker ended with exit code " + std::to_string(WEXITSTATUS(status));
}

// In the worker: the area worked on, the figures written, the process ended. Never returns.
[[noreturn]] void be_worker(const NodeArea& area, const WorkSettings& settings, int figures_fd, int console_fd) {
  ::dup2(console_fd, STDOUT_FILENO);
  ::dup2(console_fd, STDERR_FILENO);
  ::close(console_fd);
  AreaOutcome outcome;
  try {
    outcome = work_area(area, settings);
  } catch (const std::bad_alloc&) {
    raise_error(ERR_MSG_MEMORY);
  }
  const Figures figures{FIGURES_MAGIC,   outcome.waited, outcome.held_back, outcome.recorded,
                        outcome.records, outcome.nodes,  outcome.latest};
  std::fflush(nullptr);
  const ssize_t written = platform::retry_interrupted([&] { return ::write(figures_fd, &figures, sizeof figures); });
  ::_exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
}

Worker start_worker(std::span<const NodeArea> areas, size_t index, const WorkSettings& settings,
                    const std::vector<Worker>& running) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail_to_start("pipe");
  const int console = ::memfd_create("hopra-worker", MFD_CLOEXEC);
  if (console < 0) fail_to_start("memfd_create");
  std::fflush(nullptr);  // nothing buffered here is written twice
  const pid_t pid = ::fork();
  if (pid < 0) fail_to_start("fork");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    for (const Worker& other : running) {
      ::close(other.figures);
      ::close(other.console);
    }
    be_worker(areas[index], settings, pipe_fds[1], console);
  }
  ::close(pipe_fds[1]);
  return Worker{pid, index, pipe_fds[0], console};
}

AreaOutcome outcome_of(const Worker& worker, int status) {
  AreaOutcome outcome;
  outcome.console = read_console(worker.console);
  Figures figures;
  const ssize_t got = platform::retry_interrupted([&] { return ::read(worker.figures, &figures, sizeof figures); });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == static_cast<ssize_t>(sizeof figures) &&
      figures.magic == FIGURES_MAGIC) {
    outcome.ok = true;
    outcome.waited = figures.waited;
    outcome.held_back = figures.held_back;
    outcome.recorded = figures.recorded;
    outcome.records = figures.records;
    outcome.nodes = figures.nodes;
    outcome.latest = figures.latest;
    return outcome;
  }
  outcome.reason = failure_reason(outcome.console);
  if (outcome.reason.empty() || !WIFEXITED(status)) outcome.reason = end_of(status);
  return outcome;
}

}  // namespace

std::string failure_reason(const std::string& console) {
  size_t end = console.size();
  while (end > 0) {
    const size_t start = console.find_last_of("\r\n", end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    std::string line = console.substr(from, end - from);
    std::erase(line, '\a');
    if (line.find_first_not_of(" \t") != std::string::npos) return line;
    end = start == std::string::npos ? 0 : start;
  }
  return {};
}

AreaOutcome work_area(const NodeArea& area, const WorkSettings& settings) {
  reset_settings();
  ProgramEdition = Edition::hoprap;
  Quiet = 1;
  KeepWeeks = settings.keep_weeks;
  TextDate = settings.text_date ? 1 : 0;
  BinaryDate = settings.written_date ? 1 : 0;
  Detailed = settings.detailed ? 1 : 0;
  Address = area.address.c_str();
  show_banner(stderr);  // held back under Quiet, as hoprap's first banner is: the report's is written
  TopNode = read_top_node(Address);
  msgapi::StartRecord start{};
  msgapi::msg_open_api(&start);
  const Area run_area = area_of(area.argument.c_str());
  MsgDir = run_area.msg_dir();

  // A *.MSG area is listed once for both commands: PROCESS takes its messages and the history's
  // names from the listing, the report the names of the leftovers of killed runs beside it.
  const platform::KeptListing listing = run_area.type == msgapi::AREA_MSG && settings.work == Work::both
                                            ? platform::keep_listing(run_area.name)
                                            : platform::KeptListing();
  AreaOutcome outcome;
  if (settings.work != Work::report) {
    const ProcessFigures processed = process_message_base(run_area);
    outcome.recorded = processed.recorded;
    outcome.waited = processed.waited;
    outcome.held_back = processed.held_back;
  }
  const ReportFigures figures = settings.work == Work::process ? history_figures(run_area) : report_area(run_area);
  msgapi::msg_close_api();
  outcome.ok = true;
  outcome.records = figures.records;
  outcome.nodes = figures.nodes;
  outcome.latest = figures.latest;
  return outcome;
}

std::vector<AreaOutcome> run_areas(std::span<const NodeArea> areas, const WorkSettings& settings, int jobs,
                                   const std::function<void(size_t)>& done) {
  std::vector<AreaOutcome> outcomes(areas.size());
  // The time zone read here once, which every worker takes with it, not read again by each.
  ::tzset();
  std::vector<Worker> running;
  size_t next = 0;
  size_t ended = 0;
  while (ended < areas.size()) {
    for (; next < areas.size() && running.size() < static_cast<size_t>(jobs); ++next)
      running.push_back(start_worker(areas, next, settings, running));
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      fail_to_start("waitpid");
    }
    const auto it = std::find_if(running.begin(), running.end(), [pid](const Worker& w) { return w.pid == pid; });
    if (it == running.end()) continue;  // not a worker of this run
    outcomes[it->area] = outcome_of(*it, status);
    ::close(it->figures);
    ::close(it->console);
    running.erase(it);
    ++ended;
    if (done) done(ended);
  }
  return outcomes;
}

}  // namespace hopra::node
