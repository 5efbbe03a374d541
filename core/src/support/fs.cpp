#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace ovra::fs {
namespace {

constexpr std::string_view kNotRegular = "not a regular file";

std::unexpected<std::string> os_error(int code) { return std::unexpected(os_error_text(code)); }

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error a deferred write may only show at close.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes every byte; 0 on success, the errno of the failing write otherwise.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool is_dir(const Path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names of temporary files: hidden, beside the target, unique per process and call.
std::string temp_name(const Path& target) {
  static std::atomic<uint64_t> counter{0};
  const std::string name = target.filename().string();
  // Keep the temporary name within the usual 255-byte limit of one path component.
  const std::string_view stem(name.data(), floor_char_boundary(name, 200));
  return fmt::format(".{}.tmp-{}-{}", stem, ::getpid(), counter.fetch_add(1));
}

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

Result<bool> exists(const Path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return os_error(errno);
}

Result<void> create_dir_all(const Path& p) {
  if (p.empty()) return {};
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(p)) return {};
    return os_error(err);
  }
  const Path parent = p.parent_path();
  if (parent == p) return std::unexpected(std::string("failed to create whole tree"));
  if (auto made = create_dir_all(parent); !made) return made;
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  err = errno;
  // Someone else may have created it meanwhile.
  if (is_dir(p)) return {};
  return os_error(err);
}

Result<FileBytes> read_regular_fd(int fd, std::size_t max_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));

  FileBytes out;
  const auto size = static_cast<uint64_t>(st.st_size);
  out.bytes.reserve(static_cast<std::size_t>(std::min<uint64_t>(size, max_bytes)));
  char buf[65536];
  while (out.bytes.size() < max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes - out.bytes.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return out;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  // Stopped at the cap: the rest is only counted, by the size the file has now.
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > out.bytes.size()) {
    out.unread = static_cast<uint64_t>(st.st_size) - out.bytes.size();
  }
  return out;
}

std::expected<std::string, ReadFailure> read_regular_file(const Path& p) {
  // Non-blocking, so that opening a FIFO returns at once and is refused below.
  Fd fd(open_retry(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(ReadFailure{ReadStage::kOpen, os_error_text(errno)});
  auto read = read_regular_fd(fd.get(), SIZE_MAX);
  if (!read) return std::unexpected(ReadFailure{ReadStage::kRead, std::move(read.error())});
  return std::move(read->bytes);
}

Result<std::string> read_bytes(const Path& p) {
  auto read = read_regular_file(p);
  if (!read) return std::unexpected(std::move(read.error().text));
  return std::move(*read);
}

Result<std::string> read_to_string(const Path& p) {
  auto bytes = read_bytes(p);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

Result<void> write_atomic(const Path& p, std::string_view content) {
  if (p.filename().empty()) return os_error(EISDIR);
  const Path temp = p.parent_path() / temp_name(p);

  Fd fd(open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (fd.get() < 0) return os_error(errno);

  // Whatever fails from here on, the temporary file goes and the target stays as it was.
  auto fail = [&](int err) -> Result<void> {
    ::unlink(temp.c_str());
    return os_error(err);
  };

  // A rewrite keeps the permissions the file already had, as an in-place write would.
  struct stat st;
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(errno);
  }
  if (const int err = write_all(fd.get(), content); err != 0) return fail(err);
  // The data must be on disk before the rename makes it visible under the target's name,
  // or a crash could leave the new name pointing at an empty file.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), p.c_str()) != 0) return fail(errno);
  return {};
}

Result<void> append_line(const Path& p, std::string_view line) {
  Fd fd(open_retry(p.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666));
  if (fd.get() < 0) return os_error(errno);
  // One buffer, one write: concurrent appenders never interleave inside a line.
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  if (const int err = write_all(fd.get(), buf); err != 0) return os_error(err);
  return {};
}

}  // namespace ovra::fs
