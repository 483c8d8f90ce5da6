// PROCESS runs beside a real tosser: Debian's crashmail tosses packet after packet into a *.MSG
// directory while PROCESS runs on it again and again, test process and children on one processor so
// that they interleave as on a busy node. The runs take a settle time of a quarter of a second (the
// test build of the programs) so that they record while the toss goes on. Once the toss is done and its files
// dated back, one quiet PROCESS of the shipped program finishes the history, which must then hold
// exactly one whole record of every message tossed: none half written, none twice, none missed. A
// soak bounded by its packets and a few seconds; nothing in it is timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/skip.h"
#include "support/test_support.h"
#include "tosser.h"

namespace hopra::test {
namespace {

namespace fs = std::filesystem;

constexpr int PACKETS = 150;
constexpr int MESSAGES_A_PACKET = 8;
// The toss loop ends after this long even where the machine is slow: a soak, not a load test.
constexpr auto SOAK_BOUND = std::chrono::seconds(4);

// Every message comes from the leaf 2:250/10 through the hub 2:250/1; crashmail adds the reporting
// node to its PATH.
const char* const ROUTE = "2:250/10 250/1 250/100";

// 6 KB of text lines.
const std::string LONG_BODY = [] {
  std::string body;
  for (int line = 0; line < 100; ++line) body += "Some sixty bytes of text for the soak, to make a long message.\r";
  return body;
}();

// The fingerprints and routes of a history's records, newest first; empty when it isn't one.
struct Records {
  std::vector<uint32_t> fingerprints;
  std::vector<std::string> routes;
};

Records records_of(const fs::path& history) {
  Records records;
  const std::optional<std::vector<std::string>> routes = history_routes(history);
  if (!routes) return records;
  records.routes = *routes;
  const std::string bytes = read_file(history);
  for (size_t at = 32; at + 10 <= bytes.size();) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    records.fingerprints.push_back(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
    const auto count = static_cast<int16_t>(byte(4) | byte(5) << 8);
    at += 10 + 8 * static_cast<size_t>(count);
  }
  return records;
}

// Keeps the test process, and the programs it starts, on the processor it runs on for its life.
class OneProcessor {
 public:
  OneProcessor() {
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(cpu), &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

// PROCESS run after run (`program` with `args` and `env`, in `dir`) in a child process, until the write
// end of `stop` is closed: the child's exit code is 0 when every run ended with 0, else 1.
pid_t process_again_and_again(const std::string& program, std::vector<std::string> args,
                              std::vector<std::string> env, const fs::path& dir, const int stop[2]) {
  const pid_t child = fork();
  if (child != 0) return child;
  close(stop[1]);
  std::string path = program;
  std::vector<char*> argv = {path.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  env.insert(env.end(), {"TZ=UTC", "LC_ALL=C", "PATH=/usr/bin:/bin"});
  std::vector<char*> envp;
  for (std::string& variable : env) envp.push_back(variable.data());
  envp.push_back(nullptr);
  for (;;) {
    pollfd ended = {stop[0], POLLIN, 0};
    if (poll(&ended, 1, 0) != 0) _exit(0);
    const pid_t run = fork();
    if (run == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    if (run < 0 || waitpid(run, &status, 0) != run || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(1);
  }
}

class TossBeside : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    crashmail_ = find_crashmail();
    if (crashmail_.empty()) HOPRA_SKIP() << "crashmail is not installed (Debian package crashmail)";
    for (const char* sub : {"in", "out", "tmp", "packets"}) fs::create_directories(tosser() / sub);
    fs::create_directories(area());
    const std::string d = tosser().string();
    write_file(tosser() / "crashmail.prefs",
               crashmail_system_lines(d, 1, 2000) +
               "AKA 2:250/100\n"
               "NODE 2:250/1 \"\" \"\"\n"
               "AREA \"BAD\" 2:250/100 MSG \"" + d + "/bad\"\n"
               "AREA \"HOPRA.TEST\" 2:250/100 MSG \"" + area().string() + "\"\n"
               "EXPORT %2:250/1\n");
  }

  bool old_program() const { return GetParam(); }
  fs::path tosser() const { return scratch_.path() / "tosser"; }
  fs::path area() const { return scratch_.path() / "echo"; }
  fs::path history() const { return area() / "PathData.Dat"; }
  std::vector<std::string> args() const {
    return {"PROCESS", area().string() + (old_program() ? "/" : ""), "-q", "-a2:250/100", "-k2000"};
  }

  // Packet p of the toss: MESSAGES_A_PACKET messages, each its own. Their texts are longer than the
  // buffer crashmail writes a message file through, so that it writes each file in two or more
  // pieces: the header and the start of the text first, the SEEN-BY and PATH lines last.
  std::string packet_of(int p) const {
    std::vector<PacketMessage> messages;
    for (int m = 0; m < MESSAGES_A_PACKET; ++m) {
      const std::string id = std::to_string(p * MESSAGES_A_PACKET + m);
      messages.push_back({"Leaf " + id, "Message " + id,
                          echo_text("2:250/10 " + id, "Message " + id + " of the soak.\r" + LONG_BODY, "A leaf (2:250/10)",
                                    "250/1 10", "250/10 1")});
    }
    return packet({2, 250, 1}, {2, 250, 100}, packet_date_now(), messages);
  }

  std::string crashmail_;
  ScratchDir scratch_;
};

TEST_P(TossBeside, RunsBesideATossLeaveOneWholeRecordOfEveryMessage) {
  std::vector<std::string> env = {"HOPRA_SEAM_SETTLE_MS=250"};
  if (old_program()) env.push_back("HOPRA_SEAM_EDITION=hopra2");
  int tossed = 0;
  {
    const OneProcessor pinned;
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const pid_t runs = process_again_and_again(seams_path(), args(), env, scratch_.path(), stop);
    close(stop[0]);
    const auto start = std::chrono::steady_clock::now();
    // The packets are tossed one after another while PROCESS runs on the area.
    bool tossed_all = true;
    for (int p = 0; p < PACKETS && std::chrono::steady_clock::now() - start < SOAK_BOUND; ++p) {
      char name[16];
      std::snprintf(name, sizeof name, "%08x.pkt", p);
      write_file(tosser() / "in" / name, packet_of(p));
      const RunResult toss = run_program(
          crashmail_, {"SETTINGS", (tosser() / "crashmail.prefs").string(), "TOSSDIR", (tosser() / "in").string()},
          tosser());
      EXPECT_EQ(toss.exit_code, 0) << toss.out << toss.err;
      if (toss.exit_code != 0) {
        tossed_all = false;
        break;
      }
      tossed += MESSAGES_A_PACKET;
    }
    close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(runs, &status, 0), runs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a PROCESS run beside the toss failed";
    ASSERT_TRUE(tossed_all);
  }
  ASSERT_FALSE(fs::exists(tosser() / "bad")) << read_file(tosser() / "crashmail.log");

  // The toss done, its files whole: one quiet run of the shipped program.
  date_back_messages(area());
  const RunResult last = run_program(old_program() ? hopra2_path() : hoprap_path(), args(), scratch_.path());
  ASSERT_EQ(last.exit_code, 0) << last.err;
  EXPECT_EQ(last.out, "");
  const Records records = records_of(history());
  EXPECT_EQ(records.routes.size(), static_cast<size_t>(tossed)) << "records of " << tossed << " messages";
  const auto other = std::find_if(records.routes.begin(), records.routes.end(),
                                  [](const std::string& route) { return route != ROUTE; });
  EXPECT_TRUE(other == records.routes.end())
      << std::count_if(records.routes.begin(), records.routes.end(),
                       [](const std::string& route) { return route != ROUTE; })
      << " records of messages read half written, such as the route '" << *other << "'";
  EXPECT_EQ(std::set<uint32_t>(records.fingerprints.begin(), records.fingerprints.end()).size(),
            static_cast<size_t>(tossed))
      << "a message recorded twice";
}

INSTANTIATE_TEST_SUITE_P(Programs, TossBeside, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "hopra2" : "hoprap"; });

}  // namespace
}  // namespace hopra::test
