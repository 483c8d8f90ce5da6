// The work on the areas of a node-wide run (see area_run.h).
#include "node/area_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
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
#include "node/area_state.h"
#include "platform/descriptors.h"
#include "platform/host_fs.h"
#include "platform/system_call.h"
#include "report/load.h"

namespace hopra::node {
namespace {

// The figures a worker hands back for an area, sent whole as one packet.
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

// A worker process and the parent's ends of it: the socket over which the parent hands it an area
// (the area's index) and it hands back the area's figures, and its console, a memory file that its
// standard output and error write to and that holds what the area it works on wrote.
struct Worker {
  pid_t pid = -1;
  int channel = -1;
  int console = -1;
  bool busy = false;  // working on `area`
  size_t area = 0;
  size_t served = 0;  // areas handed to it
};

// In the worker, its own descriptors: standard input, the console as standard output and error, the
// socket as 3. Every other one is an area's (or was the parent's) and is closed before each area.
constexpr int WORKER_CHANNEL = 3;
constexpr unsigned FIRST_AREA_DESCRIPTOR = 4;

bool EveryAreaItsOwnWorker = false;
void (*AreaStartHook)() = nullptr;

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

// In the worker, the reset point before each area: every descriptor an area may have left open
// closed (a stream, a lock it held), the console emptied of the last area's text, and the classic
// run's state put back as a new process has it (area_state.h). False when the worker can't start the
// area clean.
bool begin_area() {
  if (!platform::close_descriptors_from(FIRST_AREA_DESCRIPTOR)) return false;
  std::clearerr(stdout);
  std::clearerr(stderr);
  if (::ftruncate(STDOUT_FILENO, 0) != 0) return false;
  reset_area_state();
  errno = 0;
  if (AreaStartHook) AreaStartHook();
  return true;
}

// The worker: serves the areas it is handed until its socket closes, then ends. A fatal error of an
// area ends the worker there, as it ends hoprap: the parent sees the socket close while it held that
// area. Never returns.
// `others` are the parent's descriptors of the workers: each is closed by name, whatever its number
// (one the worker kept open would keep a worker from seeing its socket close).
[[noreturn]] void be_worker(std::span<const NodeArea> areas, const WorkSettings& settings, int channel,
                            int console, std::span<const int> others) {
  // The descriptors moved to their places through copies above them, whatever they were.
  const int console_copy = ::fcntl(console, F_DUPFD, FIRST_AREA_DESCRIPTOR);
  const int channel_copy = ::fcntl(channel, F_DUPFD, FIRST_AREA_DESCRIPTOR);
  if (console_copy < 0 || channel_copy < 0) ::_exit(1);
  ::close(console);
  ::close(channel);
  for (const int other : others) ::close(other);
  platform::open_closed_standard_descriptors();
  if (::dup2(console_copy, STDOUT_FILENO) < 0 ||
      ::dup2(console_copy, STDERR_FILENO) < 0 || ::dup2(channel_copy, WORKER_CHANNEL) < 0 ||
      ::fcntl(STDOUT_FILENO, F_SETFL, O_APPEND) != 0 ||
      !platform::close_descriptors_from(FIRST_AREA_DESCRIPTOR))
    ::_exit(1);
  for (;;) {
    uint64_t index = 0;
    const ssize_t got = platform::retry_interrupted([&] { return ::recv(WORKER_CHANNEL, &index, sizeof index, 0); });
    if (got != static_cast<ssize_t>(sizeof index) || index >= areas.size()) ::_exit(0);
    if (!begin_area()) ::_exit(1);
    AreaOutcome outcome;
    try {
      outcome = work_area(areas[index], settings);
    } catch (const std::bad_alloc&) {
      raise_error(ERR_MSG_MEMORY);
    }
    const Figures figures{FIGURES_MAGIC,   outcome.waited, outcome.held_back, outcome.recorded,
                          outcome.records, outcome.nodes,  outcome.latest};
    std::fflush(nullptr);
    const ssize_t sent = platform::retry_interrupted(
        [&] { return ::send(WORKER_CHANNEL, &figures, sizeof figures, MSG_NOSIGNAL); });
    if (sent != static_cast<ssize_t>(sizeof figures)) ::_exit(1);
  }
}

// Starts a worker beside those of `slots`.
Worker start_worker(std::span<const NodeArea> areas, const WorkSettings& settings, std::span<const Worker> slots) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) fail_to_start("socketpair");
  const int console = ::memfd_create("hopra-worker", MFD_CLOEXEC);
  if (console < 0) fail_to_start("memfd_create");
  // The parent's descriptors that the new worker must not keep: its own socket's other end, and the
  // sockets and consoles of the other workers.
  std::vector<int> others = {ends[0]};
  for (const Worker& worker : slots) {
    if (worker.pid < 0) continue;
    others.push_back(worker.channel);
    others.push_back(worker.console);
  }
  std::fflush(nullptr);  // nothing buffered here is written twice
  const pid_t pid = ::fork();
  if (pid < 0) fail_to_start("fork");
  if (pid == 0) be_worker(areas, settings, ends[1], console, others);
  ::close(ends[1]);
  return Worker{pid, ends[0], console};
}

// Sends the worker the area `index`; false when it has ended.
bool send_area(const Worker& worker, size_t index) {
  const uint64_t packet = index;
  const ssize_t sent =
      platform::retry_interrupted([&] { return ::send(worker.channel, &packet, sizeof packet, MSG_NOSIGNAL); });
  return sent == static_cast<ssize_t>(sizeof packet);
}

// Lets a worker go: its socket closed (an idle worker then ends by itself), its process waited for,
// then what its console holds taken into `console` where one is given. Gives its status.
int retire(Worker& worker, std::string* console = nullptr) {
  ::close(worker.channel);
  int status = 0;
  while (::waitpid(worker.pid, &status, 0) < 0) {
    if (errno != EINTR) fail_to_start("waitpid");
  }
  if (console) *console = read_console(worker.console);
  ::close(worker.console);
  worker = Worker{};
  return status;
}

// The outcome of the area a busy worker answered for (its socket is readable): its figures, or, when
// the worker ended instead, how it ended. The worker is retired when it ended.
AreaOutcome take_outcome(Worker& worker) {
  AreaOutcome outcome;
  Figures figures;
  const ssize_t got =
      platform::retry_interrupted([&] { return ::recv(worker.channel, &figures, sizeof figures, 0); });
  worker.busy = false;
  if (got == static_cast<ssize_t>(sizeof figures) && figures.magic == FIGURES_MAGIC) {
    outcome.console = read_console(worker.console);
    outcome.ok = true;
    outcome.waited = figures.waited;
    outcome.held_back = figures.held_back;
    outcome.recorded = figures.recorded;
    outcome.records = figures.records;
    outcome.nodes = figures.nodes;
    outcome.latest = figures.latest;
    return outcome;
  }
  const int status = retire(worker, &outcome.console);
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

void set_worker_per_area(bool every_area_its_own) { EveryAreaItsOwnWorker = every_area_its_own; }

void set_area_start_hook(void (*hook)()) { AreaStartHook = hook; }

std::vector<AreaOutcome> run_areas(std::span<const NodeArea> areas, const WorkSettings& settings, int jobs,
                                   const std::function<void(size_t)>& done) {
  std::vector<AreaOutcome> outcomes(areas.size());
  // The time zone read here once, which every worker takes with it, not read again by each.
  ::tzset();
  const size_t areas_a_worker = EveryAreaItsOwnWorker ? 1 : areas.size();
  std::vector<Worker> slots(std::min(areas.size(), static_cast<size_t>(std::max(jobs, 1))));
  std::vector<pollfd> answers;
  size_t next = 0;
  size_t ended = 0;
  while (ended < areas.size()) {
    // Every slot given an area while areas are left: its worker's next, or a new worker's first.
    for (Worker& worker : slots) {
      while (!worker.busy && next < areas.size()) {
        if (worker.pid < 0) worker = start_worker(areas, settings, slots);
        if (!send_area(worker, next) && worker.served > 0) {
          retire(worker);  // it ended after its last area, not in this one: a new worker takes it
          continue;
        }
        // A new worker that has ended already is found so when its answer is awaited.
        worker.busy = true;
        worker.area = next++;
        ++worker.served;
      }
      if (!worker.busy && worker.pid >= 0) retire(worker);
    }
    answers.clear();
    for (const Worker& worker : slots)
      if (worker.busy) answers.push_back({worker.channel, POLLIN, 0});
    if (::poll(answers.data(), answers.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail_to_start("poll");
    }
    for (Worker& worker : slots) {
      const auto answer = std::find_if(answers.begin(), answers.end(),
                                       [&worker](const pollfd& p) { return worker.busy && p.fd == worker.channel; });
      if (answer == answers.end() || answer->revents == 0) continue;
      const size_t area = worker.area;
      outcomes[area] = take_outcome(worker);
      if (worker.pid >= 0 && worker.served >= areas_a_worker) retire(worker);
      ++ended;
      if (done) done(ended);
    }
  }
  return outcomes;
}

}  // namespace hopra::node
