/*
 * Appends one event line to a run's events.jsonl with plain POSIX calls. It creates the directory,
 * opens the file for appending with read access, and refuses anything that is not a regular file.
 * It then reads the last byte to decide whether a line feed must come first, and writes the buffer
 * until all of it has gone out.
 */
#include "workflow/event_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/unique_fd.hpp"

namespace ovra::workflow {
namespace {

std::unexpected<std::string> append_failed(std::string_view cause) {
  return std::unexpected(fmt::format("Failed to append workflow event: {}", cause));
}

}  // namespace

std::expected<void, std::string> append_event(const std::filesystem::path& run_dir,
                                              const WorkflowEvent& event) {
  if (auto made = fs::create_dir_all(run_dir); !made) {
    return std::unexpected(fmt::format("Failed to create workflow event directory: {}", made.error()));
  }
  const std::string line = event_line(event);

  const std::filesystem::path path = run_dir / "events.jsonl";
  int raw;
  // The open is retried for as long as a signal interrupts it (EINTR).
  do {
    // Read access lets the append look at the last byte; O_NONBLOCK keeps a FIFO planted
    // under the log's name from blocking the open.
    raw = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (raw < 0 && errno == EINTR);
  fs::UniqueFd fd(raw);
  if (!fd.valid()) {
    return std::unexpected(fmt::format("Failed to open workflow event log: {}", fs::os_error_text(errno)));
  }
  struct stat st;
  // fstat runs on the open descriptor rather than the path, so the regular-file check applies to
  // the very file that will be written.
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(fmt::format("Failed to open workflow event log: {}", fs::os_error_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("Failed to open workflow event log: not a regular file"));
  }

  std::string buffer;
  if (st.st_size > 0) {
    // The line feed default means a read of zero bytes (the file shrank after fstat) adds no
    // separator; pread leaves the file offset alone.
    char last = '\n';
    const ssize_t n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    if (n < 0) return append_failed(fs::os_error_text(errno));
    if (n == 1 && last != '\n') buffer.push_back('\n');
  }
  buffer += line;

  std::string_view rest = buffer;
  // write may take only part of the buffer, so the written prefix is dropped and the rest is sent
  // again. EINTR retries, and a zero-byte write fails instead of looping forever.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return append_failed(fs::os_error_text(errno));
    }
    if (n == 0) return append_failed("failed to write whole buffer");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failing close is reported as an append failure rather than ignored.
  if (fd.close() != 0) return append_failed(fs::os_error_text(errno));
  return {};
}

}  // namespace ovra::workflow
