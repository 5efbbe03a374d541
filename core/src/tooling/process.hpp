#pragma once
// Runs one shell command as a child process and captures its output: `sh -c` in a given
// working directory, standard input from /dev/null, standard output and error on
// close-on-exec pipes drained together, no other descriptor inherited, the child leading
// its own process group, and a deadline after which the whole group is killed.
// Thread-safe: each call is independent.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ovra::tooling {

// Limits of one run. Plain value.
struct ProcessLimits {
  std::chrono::milliseconds timeout{600'000};
  // Bytes kept per stream; the rest is read and counted but dropped.
  std::size_t max_output_bytes = 1 << 20;
};

// The limits from OVRA_EXEC_TIMEOUT_SECS and OVRA_EXEC_MAX_OUTPUT_BYTES; a variable that is
// unset or not a positive integer leaves the default (600 s, 1 MiB).
ProcessLimits process_limits_from_env();

// One captured stream: its first bytes and how many bytes past the cap were dropped.
// Plain value.
struct CapturedStream {
  std::string bytes;
  std::size_t dropped = 0;
};

// What a finished run gives. Plain value.
struct ProcessOutput {
  CapturedStream out;
  CapturedStream err;
  int exit_code = 0;       // exit status 0..255, or -1 when a signal ended the child
  bool timed_out = false;  // the deadline passed and the process group was killed
  // The shell exited in time, but other processes still held its output open after a
  // short grace; what they write later is not read.
  bool output_left_open = false;
};

// Runs `sh -c command` in `working_dir` (the child keeps no descriptor of the host but
// standard input, output and error) and waits until the shell has ended and both pipes
// are closed, or about a second after the shell has ended, or until the deadline. Fails with the OS error text when the
// process cannot be started (a missing working directory included) or when waiting fails,
// and with a text of its own for a NUL byte in the command or the directory.
std::expected<ProcessOutput, std::string> run_shell(std::string_view command,
                                                    const std::filesystem::path& working_dir,
                                                    const ProcessLimits& limits);

}  // namespace ovra::tooling
