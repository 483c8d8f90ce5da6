// The replay program of a fuzz target: runs every file named on the command line, and every file of
// every directory named there, through the target once, in name order. Without libFuzzer this is how
// the test suite runs the committed corpus; an input that breaks an invariant aborts the program.
//
// The inputs run in a child process whose TMPDIR is a directory of the replay's own, which the replay
// removes when the child has ended, however it ended: a target that aborts or crashes leaves no files
// behind.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"

namespace {

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int replay(const std::vector<std::filesystem::path>& inputs) {
  // The system's console texts (an invalid date, say) are no part of the replay's result.
  if (!std::freopen("/dev/null", "w", stdout)) return 2;
  for (const auto& path : inputs) {
    std::fprintf(stderr, "%s\n", path.c_str());  // names the input when one fails
    const std::string bytes = read_whole(path);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(arg)) {
      inputs.push_back(arg);
    } else {
      std::fprintf(stderr, "%s: no such file or directory: %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", argv[0]);
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/hopra-fuzz-replay-XXXXXX";
  if (!mkdtemp(scratch.data())) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], scratch.c_str(), std::strerror(errno));
    return 2;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setenv("TMPDIR", scratch.c_str(), 1);
    std::exit(replay(inputs));
  }
  int status = 0;
  const bool waited = child > 0 && waitpid(child, &status, 0) == child;
  const int error = errno;
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (!waited) {
    std::fprintf(stderr, "%s: cannot run the inputs: %s\n", argv[0], std::strerror(error));
    return 2;
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "%s: the replay was ended by signal %d (%s)\n", argv[0], WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    return 1;
  }
  return WEXITSTATUS(status);
}
