// Test helpers: scratch directories, file contents and program runs.
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <stdexcept>

namespace hopra::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "hopra-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, in place, so it needs a writable buffer.
  // Afterwards tmpl holds the path of the directory it made.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // Passed to the calls below so that they report errors here instead of throwing out of a
  // destructor.
  std::error_code ignored;
  // Give back permissions a test took away, so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // A symbolic link is left alone, since permissions() follows it and would change its target,
    // perhaps outside this directory. The walk opens a directory only at the next increment, after
    // its permissions are back.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  // A file that can't be opened isn't an error here: it reads as an empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::vector<std::string>> history_routes(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  const std::string bytes = read_file(file);
  // The header takes 32 bytes and starts with a byte of 1. A file of the header alone is well
  // formed and gives an empty list, not nullopt.
  if (bytes.size() < 32 || bytes[0] != 1) return std::nullopt;
  std::vector<std::string> routes;
  // Low byte first, signed: FA 00 gives 250, FF FF gives -1. The casts keep a byte of 80 or more
  // from being sign-extended into the high half.
  auto i16 = [&](size_t at) {
    return static_cast<int16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  // A record is 10 bytes, with the node count at offset 4, then 8 bytes per node: two nodes make
  // 26 bytes. The loop must land exactly on the end of the file.
  for (size_t at = 32; at < bytes.size();) {
    if (at + 10 > bytes.size()) return std::nullopt;
    const int count = i16(at + 4);
    // The sign is checked before the cast to size_t, where a negative count would become huge.
    if (count < 0 || count > 50 || at + 10 + 8 * static_cast<size_t>(count) > bytes.size()) return std::nullopt;
    std::string route;
    for (int n = 0; n < count; ++n) {
      const size_t node = at + 10 + 8 * static_cast<size_t>(n);
      if (!route.empty()) route += ' ';
      if (i16(node) != 0) route += std::to_string(i16(node)) + ":";
      route += std::to_string(i16(node + 2)) + "/" + std::to_string(i16(node + 4));
      if (i16(node + 6) != 0) route += "." + std::to_string(i16(node + 6));
    }
    routes.push_back(route);
    at += 10 + 8 * static_cast<size_t>(count);
  }
  return routes;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& directory, const std::vector<std::string>& extra_env) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  std::vector<std::string> env = {"TZ=UTC", "LC_ALL=C", "PATH=/usr/bin:/bin"};
  // A suite run under a moved clock (faketime) hands the same clock to the programs it starts, so
  // that dates the test computes from its own clock and the program's idea of now agree.
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view e(*entry);
    if (e.starts_with("LD_PRELOAD=") || e.starts_with("FAKETIME")) env.emplace_back(e);
  }
  for (const std::string& entry : extra_env) {
    // A variable given replaces one of the same name above (PATH with a directory before it).
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) {
      const std::string_view name = std::string_view(entry).substr(0, equals + 1);
      std::erase_if(env, [name](const std::string& e) { return e.starts_with(name); });
    }
    env.push_back(entry);
  }
  std::vector<char*> argv, envp;
  std::string arg0 = program;
  argv.push_back(arg0.data());
  std::vector<std::string> arg_copies = args;
  for (std::string& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A process group of its own: a program the test has stopped is no stopped member of the suite's
  // group, which is orphaned when the shell that started the suite in the background ends; its
  // stopped members are then hung up (SIGHUP, then SIGCONT) and die. The program's own group stays
  // tied to the test, its parent, while the test lives, and the program stays stopped until resumed.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  if (spawned != 0) {
    pid_ = -1;
    close(out_);
    close(err_);
    throw std::runtime_error("cannot start " + program);
  }
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

bool RunningProgram::wait_until_stopped() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, WUNTRACED) != pid_) return false;
  if (WIFSTOPPED(status)) return true;
  result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

void RunningProgram::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void RunningProgram::send(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

bool RunningProgram::read_until(const std::string& text, int times) {
  char buffer[4096];
  for (;;) {
    int seen = 0;
    for (size_t at = result_.out.find(text); at != std::string::npos; at = result_.out.find(text, at + 1)) ++seen;
    if (seen >= times) return true;
    const ssize_t got = out_ >= 0 ? read(out_, buffer, sizeof buffer) : 0;
    if (got <= 0) return false;
    result_.out.append(buffer, static_cast<size_t>(got));
  }
}

RunResult RunningProgram::finish() {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* sinks[2] = {&result_.out, &result_.err};
  int open_fds = (out_ >= 0 ? 1 : 0) + (err_ >= 0 ? 1 : 0);
  char buffer[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  out_ = err_ = -1;
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
  }
  return result_;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& directory, const std::vector<std::string>& extra_env) {
  return RunningProgram(program, args, directory, extra_env).finish();
}

}  // namespace hopra::test
