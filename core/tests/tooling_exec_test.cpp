#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tooling/builtin_tools.hpp"
#include "tooling/process.hpp"
#include "tooling_test_support.hpp"

namespace ovra::tooling {
namespace {

using testing::EnvGuard;
using testing::Scratch;

class ExecToolTest : public ::testing::Test {
 protected:
  std::string exec(const std::string& cmd) {
    return ExecTool().execute(nlohmann::json{{"cmd", cmd}}, scratch.context());
  }
  Scratch scratch;
};

TEST_F(ExecToolTest, ResultTexts) {
  struct Case {
    std::string cmd;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"echo hi; echo err >&2; exit 3", "stdout: hi\n\nstderr: err\n\nrc: 3"},
      {"", "stdout: \nstderr: \nrc: 0"},
      {"kill -9 $$", "stdout: \nstderr: \nrc: -1"},
      {"printf 'a\\377b'", "stdout: a\xEF\xBF\xBD" "b\nstderr: \nrc: 0"},
      {"pwd", "stdout: " + scratch.workspace().string() + "\n\nstderr: \nrc: 0"},
      // Standard input is /dev/null, so a reading command ends at once.
      {"cat; echo done", "stdout: done\n\nstderr: \nrc: 0"},
      // The shell leads its own process group.
      {"set -- $(cut -d' ' -f5 /proc/$$/stat); [ \"$1\" = \"$$\" ] && echo own", "stdout: own\n\nstderr: \nrc: 0"},
      // Output a background child writes once the shell has exited (and been reaped, which
      // `kill -0` sees) is still read.
      {"(while kill -0 $$ 2>/dev/null; do :; done; echo late) & echo early",
       "stdout: early\nlate\n\nstderr: \nrc: 0"},
      {std::string("echo a\0b", 8), "Exec error: the command contains a NUL byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec(c.cmd), c.output) << c.cmd;

  EXPECT_EQ(ExecTool().execute(testing::J("{}"), scratch.context()),
            "Error: failed to parse tool arguments: missing field `cmd`");
}

TEST_F(ExecToolTest, MissingWorkingDirectoryIsAnExecError) {
  ToolContext ctx = scratch.context();
  ctx.workspace_dir = scratch.root() / "gone";
  EXPECT_EQ(ExecTool().execute(nlohmann::json{{"cmd", "echo hi"}}, ctx),
            "Exec error: No such file or directory (os error 2)");
}

TEST_F(ExecToolTest, DrainsBothStreamsOfOneMegabyte) {
  // Writes alternate between the streams, so a reader that drains one pipe at a time
  // would leave the child blocked on the other.
  const std::string out = exec(
      "i=0; while [ $i -lt 16 ]; do head -c 62500 /dev/zero | tr '\\0' a; "
      "head -c 62500 /dev/zero | tr '\\0' b >&2; i=$((i+1)); done");
  const std::string expected = "stdout: " + std::string(1'000'000, 'a') + "\nstderr: " +
                               std::string(1'000'000, 'b') + "\nrc: 0";
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

TEST_F(ExecToolTest, OutputBeyondTheCapIsDrainedAndMarked) {
  EnvGuard cap("OVRA_EXEC_MAX_OUTPUT_BYTES", "10");
  EXPECT_EQ(exec("printf 0123456789ABCDEF; head -c 300000 /dev/zero | tr '\\0' z >&2; echo tail"),
            "stdout: 0123456789\n[output truncated: 11 more bytes not shown]\n"
            "stderr: zzzzzzzzzz\n[output truncated: 299990 more bytes not shown]\nrc: 0");
  // A character cut by the cap is not shown in half.
  EXPECT_EQ(exec("printf '123456789\\303\\251xyz'"),
            "stdout: 123456789\n[output truncated: 5 more bytes not shown]\nstderr: \nrc: 0");
}

// The deadlines below leave the shell a few seconds to say what it must before it is killed:
// on a busy machine a command may wait a while before it first runs.

TEST_F(ExecToolTest, DeadlineKillsTheWholeGroup) {
  EnvGuard timeout("OVRA_EXEC_TIMEOUT_SECS", "3");
  const auto pid_file = scratch.workspace() / "bg.pid";
  const auto start = std::chrono::steady_clock::now();
  const std::string out = exec("echo started; sleep 30 & echo $! > bg.pid; wait");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  EXPECT_EQ(out,
            "stdout: started\n\nstderr: \nrc: -1\n"
            "timed out: the command ran longer than 3 s and its process group was killed");

  std::string pid;
  std::ifstream(pid_file) >> pid;
  ASSERT_FALSE(pid.empty());
  // The background sleep goes too (gone, or a zombie waiting for its new parent to reap
  // it); the signal is delivered asynchronously, so give it a moment.
  std::string stat;
  for (int i = 0; i < 1000; ++i) {
    stat.clear();
    std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
    if (stat.empty() || stat.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST_F(ExecToolTest, DeadlineHoldsAfterTheOutputIsClosed) {
  EnvGuard timeout("OVRA_EXEC_TIMEOUT_SECS", "3");
  const auto start = std::chrono::steady_clock::now();
  const std::string out = exec("echo bye; exec >&- 2>&-; sleep 30");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(out,
            "stdout: bye\n\nstderr: \nrc: -1\n"
            "timed out: the command ran longer than 3 s and its process group was killed");
}

// A background child that keeps the output open does not hold exec up once the shell has
// exited: what was read comes back after a short grace, with the shell's rc and a note.
TEST_F(ExecToolTest, BackgroundChildHoldingTheOutputDoesNotHoldExecUp) {
  EnvGuard timeout("OVRA_EXEC_TIMEOUT_SECS", "60");
  const auto start = std::chrono::steady_clock::now();
  const std::string out = exec("sleep 30 & echo $! > bg.pid; echo started; echo warn >&2; exit 3");
  // Well before the background child would end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(out,
            "stdout: started\n\nstderr: warn\n\nrc: 3\n"
            "note: the shell exited but background processes kept its output open; "
            "their later output is not shown");
  pid_t pid = 0;
  std::ifstream(scratch.workspace() / "bg.pid") >> pid;
  if (pid > 0) ::kill(pid, SIGKILL);
}

// The command inherits standard input, output and error only, not the descriptors the host
// left open without close-on-exec: neither a low one nor one far above it.
TEST_F(ExecToolTest, ChildGetsNoOtherDescriptors) {
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(leaked, 2);
  const int leaked_high = ::fcntl(leaked, F_DUPFD, 200);  // F_DUPFD leaves close-on-exec off
  ASSERT_GE(leaked_high, 200);
  // The shell looks at its own descriptors with builtins only: a pipeline or a command
  // substitution would open pipes of its own and show them among the shell's descriptors.
  const std::string out = exec("fd=0; while [ $fd -le " + std::to_string(leaked_high) +
                               " ]; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; "
                               "fd=$((fd+1)); done; true");
  ::close(leaked_high);
  ::close(leaked);
  EXPECT_EQ(out, "stdout: 0 1 2 \nstderr: \nrc: 0");
}

TEST(ProcessLimits, FromEnvironment) {
  {
    auto defaults = process_limits_from_env();
    EXPECT_EQ(defaults.timeout, std::chrono::seconds(600));
    EXPECT_EQ(defaults.max_output_bytes, 1u << 20);
  }
  for (const char* bad : {"0", "-5", "ten", "12x", ""}) {
    EnvGuard t("OVRA_EXEC_TIMEOUT_SECS", bad);
    EnvGuard b("OVRA_EXEC_MAX_OUTPUT_BYTES", bad);
    auto limits = process_limits_from_env();
    EXPECT_EQ(limits.timeout, std::chrono::seconds(600)) << bad;
    EXPECT_EQ(limits.max_output_bytes, 1u << 20) << bad;
  }
  EnvGuard t("OVRA_EXEC_TIMEOUT_SECS", "5");
  EnvGuard b("OVRA_EXEC_MAX_OUTPUT_BYTES", "4096");
  auto limits = process_limits_from_env();
  EXPECT_EQ(limits.timeout, std::chrono::seconds(5));
  EXPECT_EQ(limits.max_output_bytes, 4096u);
}

}  // namespace
}  // namespace ovra::tooling
