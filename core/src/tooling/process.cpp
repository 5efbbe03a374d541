#include "tooling/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>

#include "support/fs.hpp"
#include "support/unique_fd.hpp"
#include "tooling/settings.hpp"

extern char** environ;

namespace ovra::tooling {
namespace {

using Clock = std::chrono::steady_clock;

// After the group has been killed, output still buffered in the pipes is read for at most
// this long; a process that left the group may hold the pipes open forever.
constexpr std::chrono::milliseconds kDrainGrace{2000};
// Once the shell has exited, its output is read for at most this long: background
// processes it started may keep the pipes open for as long as they run.
constexpr std::chrono::milliseconds kExitGrace{1000};
// How often a running shell is checked for having exited.
constexpr std::chrono::milliseconds kExitCheckInterval{50};

using fs::UniqueFd;

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  // Close-on-exec, so that children started at the same time by other threads do not
  // inherit our ends and keep them open after our child is gone.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fs::os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Spawn settings that are released however spawning ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void capture(CapturedStream& stream, const char* data, std::size_t n, std::size_t cap) {
  const std::size_t room = stream.bytes.size() < cap ? cap - stream.bytes.size() : 0;
  const std::size_t kept = std::min(room, n);
  stream.bytes.append(data, kept);
  stream.dropped += n - kept;
}

void kill_group(pid_t pid) { ::kill(-pid, SIGKILL); }

}  // namespace

ProcessLimits process_limits_from_env() {
  ProcessLimits limits;
  if (auto secs = positive_env("OVRA_EXEC_TIMEOUT_SECS")) {
    // Capped at a year so the deadline arithmetic cannot overflow.
    constexpr unsigned long long kMaxSecs = 365ULL * 24 * 3600;
    limits.timeout = std::chrono::seconds(std::min(*secs, kMaxSecs));
  }
  if (auto bytes = positive_env("OVRA_EXEC_MAX_OUTPUT_BYTES")) {
    limits.max_output_bytes = static_cast<std::size_t>(*bytes);
  }
  return limits;
}

std::expected<ProcessOutput, std::string> run_shell(std::string_view command,
                                                    const std::filesystem::path& working_dir,
                                                    const ProcessLimits& limits) {
  // The OS would silently cut these strings at the NUL and run something else.
  if (command.find('\0') != std::string_view::npos) {
    return std::unexpected("the command contains a NUL byte");
  }
  const std::string& dir = working_dir.native();
  if (dir.find('\0') != std::string::npos) {
    return std::unexpected("the working directory contains a NUL byte");
  }

  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  pid_t pid = -1;
  {
    SpawnSetup setup;
    int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write_end.get(), 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write_end.get(), 2);
    // Nothing else of the host reaches the command, close-on-exec or not.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // Own process group, so the deadline can kill everything the command started; a
    // clean signal state, since the host may ignore SIGPIPE or block signals.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(
          &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);

    std::string sh = "sh";
    std::string dash_c = "-c";
    std::string cmd(command);
    std::array<char*, 4> argv{sh.data(), dash_c.data(), cmd.data(), nullptr};
    if (rc == 0) rc = posix_spawnp(&pid, "sh", &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return std::unexpected(fs::os_error_text(rc));
  }
  // Only the child may hold the write ends, or the reads below would never see the end.
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  ProcessOutput result;
  std::optional<std::string> failure;
  std::array<pollfd, 2> fds{pollfd{out_pipe->read_end.get(), POLLIN, 0},
                            pollfd{err_pipe->read_end.get(), POLLIN, 0}};
  std::array<CapturedStream*, 2> streams{&result.out, &result.err};
  std::array<char, 65536> buf;

  const auto deadline = Clock::now() + limits.timeout;
  auto give_up_at = Clock::time_point::max();
  std::optional<int> status;  // the shell's wait status, once it has been reaped
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !failure) {
    const auto now = Clock::now();
    if (!status && !result.timed_out && now >= deadline) {
      kill_group(pid);
      result.timed_out = true;
      give_up_at = now + kDrainGrace;
    }
    if (now >= give_up_at) {
      result.output_left_open = status.has_value();
      break;
    }
    auto until = give_up_at != Clock::time_point::max() ? give_up_at : deadline;
    // Until the shell has exited, look at it now and then: output that others hold open
    // after it has gone gets only a short grace.
    const bool watching_shell = !status && !result.timed_out;
    if (watching_shell) until = std::min(until, now + kExitCheckInterval);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    const int timeout_ms = static_cast<int>(std::clamp<long long>(wait_ms + 1, 0, 60'000));

    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = fs::os_error_text(errno);
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        capture(*streams[i], buf.data(), static_cast<std::size_t>(n), limits.max_output_bytes);
      } else if (n == 0) {
        fds[i].fd = -1;  // the pipe below still owns and closes it
      } else if (errno != EINTR && errno != EAGAIN) {
        failure = fs::os_error_text(errno);
        break;
      }
    }
    if (watching_shell && !failure) {
      int wait_status = 0;
      const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
      if (done == pid) {
        status = wait_status;
        give_up_at = Clock::now() + kExitGrace;
      } else if (done < 0 && errno != EINTR) {
        failure = fs::os_error_text(errno);
      }
    }
  }
  out_pipe->read_end.reset();
  err_pipe->read_end.reset();
  // Never leave a child behind: on a read failure the group goes too.
  if (failure) kill_group(pid);

  // The shell may close its output and still run on, so the deadline holds here too.
  auto pause = std::chrono::milliseconds(1);
  while (!status) {
    int wait_status = 0;
    const pid_t done = ::waitpid(pid, &wait_status, result.timed_out || failure ? 0 : WNOHANG);
    if (done == pid) {
      status = wait_status;
      break;
    }
    if (done < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fs::os_error_text(errno));
    }
    if (Clock::now() >= deadline) {
      kill_group(pid);
      result.timed_out = true;
      continue;
    }
    std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    deadline - Clock::now()) + std::chrono::milliseconds(1)));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  if (failure) return std::unexpected(*failure);
  result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return result;
}

}  // namespace ovra::tooling
