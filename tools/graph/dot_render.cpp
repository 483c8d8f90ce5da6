// Rendering through Graphviz: dot started by argument vector, fed through a pipe, waited for.
#include "dot_render.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/host_fs.h"
#include "platform/system_call.h"

namespace hopra::graph {

namespace {

// A descriptor closed at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Setting fd_ to -1 makes a second call do nothing, so the destructor can't close a number that
  // has since been given to another file.
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// posix_spawn_file_actions_t with its destruction.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// SIGPIPE ignored for the scope, so that a dot that stops reading gives EPIPE, not the end of us.
class SigpipeIgnored {
 public:
  // The disposition belongs to the whole process, so the old one is kept and put back only if this
  // call succeeded.
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ok_ = sigaction(SIGPIPE, &ignore, &saved_) == 0;
  }
  ~SigpipeIgnored() {
    if (saved_ok_) sigaction(SIGPIPE, &saved_, nullptr);
  }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction saved_ {};
  bool saved_ok_ = false;
};

RenderResult failure(std::string problem) { return {RenderOutcome::failed, std::move(problem)}; }

}  // namespace

RenderResult render_with_dot(std::string_view dot_text, const std::string& type, int output_fd) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return failure(std::string("can't make a pipe: ") + std::strerror(errno));
  Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);

  // Both ends are closed in dot by O_CLOEXEC; the copies made by dup2 are not.
  SpawnActions actions;
  if (!actions.ok() || posix_spawn_file_actions_adddup2(actions.get(), read_end.get(), STDIN_FILENO) != 0 ||
      (output_fd >= 0 && posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDOUT_FILENO) != 0)) {
    return failure("can't prepare the start of dot");
  }
  std::string program = "dot";
  std::string type_option = "-T" + type;
  char* const argv[] = {program.data(), type_option.data(), nullptr};
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
  read_end.reset();
  if (started == ENOENT) return {RenderOutcome::no_dot, {}};
  if (started != 0) return failure(std::string("can't start dot: ") + std::strerror(started));

  // A signal that ends the run ends dot too, whose picture would go to a file the signal removes.
  hopra::platform::end_on_stop_signal(pid);
  int write_error = 0;
  {
    const SigpipeIgnored sigpipe_ignored;
    write_error = hopra::platform::write_all(write_end.get(), dot_text.data(), dot_text.size());
    write_end.reset();
  }
  // Waited for without being reaped until no signal can end it any more, so that its id stays its own.
  siginfo_t ended{};
  hopra::platform::retry_interrupted([&] { return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT); });
  hopra::platform::end_on_stop_signal(0);
  int status = 0;
  if (hopra::platform::retry_interrupted([&] { return waitpid(pid, &status, 0); }) < 0)
    return failure(std::string("can't wait for dot: ") + std::strerror(errno));

  const std::string command = "dot " + type_option;
  if (WIFSIGNALED(status)) {
    return failure(command + " was ended by signal " + std::to_string(WTERMSIG(status)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return failure(command + " failed (exit code " + std::to_string(WEXITSTATUS(status)) + ")");
  }
  if (write_error != 0) {
    return failure(command + " did not read the whole graph: " + std::strerror(write_error));
  }
  return {RenderOutcome::rendered, {}};
}

}  // namespace hopra::graph
