// hopra-bench-measure: runs one command and prints its wall time and the peak memory of the child.
//
//   hopra-bench-measure [--out FILE] -- COMMAND [ARG...]
//
// The command's standard output and standard error go to FILE (default /dev/null). One line is
// printed: "<seconds> <peak resident KB> <exit code>", the seconds from just before the fork to the
// end of the child, the peak from the child's own resource usage (ru_maxrss of wait4), the exit code
// 128 + n when a signal n ended it. Exit code 0 when the command could be run, 2 otherwise.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out_name = "/dev/null";
  int first = 1;
  if (first + 1 < argc && std::strcmp(argv[first], "--out") == 0) {
    out_name = argv[first + 1];
    first += 2;
  }
  if (first >= argc || std::strcmp(argv[first], "--") != 0 || first + 1 >= argc) {
    std::fprintf(stderr, "Usage: hopra-bench-measure [--out FILE] -- COMMAND [ARG...]\n");
    return 2;
  }
  char** command = argv + first + 1;

  const int out = open(out_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "hopra-bench-measure: can't open '%s': %s\n", out_name, std::strerror(errno));
    return 2;
  }
  int exec_report[2];  // the child tells an exec failure through this pipe
  if (pipe2(exec_report, O_CLOEXEC) != 0) {
    std::perror("hopra-bench-measure: pipe");
    return 2;
  }

  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("hopra-bench-measure: fork");
    return 2;
  }
  if (child == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execvp(command[0], command);
    const int error = errno;
    (void)!write(exec_report[1], &error, sizeof error);
    _exit(127);
  }
  close(exec_report[1]);
  close(out);

  int status = 0;
  rusage usage{};
  pid_t done;
  while ((done = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  const double elapsed = seconds_since(start);
  if (done < 0) {
    std::perror("hopra-bench-measure: wait4");
    return 2;
  }
  int exec_error = 0;
  if (read(exec_report[0], &exec_error, sizeof exec_error) == static_cast<ssize_t>(sizeof exec_error)) {
    std::fprintf(stderr, "hopra-bench-measure: can't run '%s': %s\n", command[0], std::strerror(exec_error));
    return 2;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %d %.6f %.6f\n", elapsed, usage.ru_maxrss, code, seconds(usage.ru_utime),
              seconds(usage.ru_stime));
  return 0;
}
