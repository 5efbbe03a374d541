#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ovra::fs {
namespace {

constexpr std::string_view kNotRegular = "not a regular file";

std::unexpected<std::string> os_error(int code) { return std::unexpected(os_error_text(code)); }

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

int openat_retry(int dir_fd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The temporary name of a target: hidden, beside it, one per target.
std::string temp_name(std::string_view name) {
  // Keep the temporary name within the usual 255-byte limit of one path component.
  const std::string_view stem = name.substr(0, floor_char_boundary(name, 200));
  return fmt::format(".{}.ovra-tmp", stem);
}

// Waits for an open-file-description lock on `fd` (a write lock needs `fd` open for writing);
// 0 or the errno. The lock goes with the descriptor's last close, or with a killed process.
int wait_for_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// True when `name` in `dir_fd` is (still) the file open on `fd`.
bool names_open_file(int dir_fd, const char* name, int fd) {
  struct stat named, opened;
  return ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Creates the temporary file `temp` afresh and holds its write lock; the descriptor, or the
// errno. A writer holds the lock from creating the file until it has renamed or removed
// it, so a file found at that name whose lock can be had is a leftover of a killed writer
// (or something else entirely) and is removed; one whose lock is held belongs to a writer
// at work, whose turn is awaited.
std::expected<int, int> claim_temp(int dir_fd, const char* temp) {
  constexpr int kAttempts = 1000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = openat_retry(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      // Another writer may have taken the new file for a leftover and removed it already.
      if (const int err = wait_for_lock(fd, F_WRLCK); err != 0) {
        ::close(fd);
        return std::unexpected(err);
      }
      if (names_open_file(dir_fd, temp, fd)) return fd;
      ::close(fd);
      continue;
    }
    if (errno != EEXIST) return std::unexpected(errno);

    UniqueFd found(openat_retry(dir_fd, temp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (found.get() < 0) {
      if (errno == ENOENT) continue;  // its writer has just renamed it
      // A symlink, or a file this process may not read: nobody's lock can be on it.
      if (errno != ELOOP && errno != EACCES && errno != ENXIO) return std::unexpected(errno);
    } else {
      if (const int err = wait_for_lock(found.get(), F_RDLCK); err != 0) return std::unexpected(err);
      // Renamed by its writer while we waited: the name is free or someone else's.
      if (!names_open_file(dir_fd, temp, found.get())) continue;
    }
    if (::unlinkat(dir_fd, temp, 0) != 0 && errno != ENOENT) return std::unexpected(errno);
  }
  return std::unexpected(EBUSY);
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
  UniqueFd fd(open_retry(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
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
  return require_utf8(*std::move(bytes));
}

Result<std::string> require_utf8(std::string bytes) {
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

Result<void> write_atomic(const Path& p, std::string_view content) {
  if (p.filename().empty()) return os_error(EISDIR);
  const Path parent = p.parent_path();
  UniqueFd dir(open_retry(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY));
  if (dir.get() < 0) return os_error(errno);
  return write_atomic_at(dir.get(), p.filename().native(), content);
}

Result<void> write_atomic_at(int dir_fd, std::string_view name, std::string_view content) {
  if (name.empty() || name == "." || name == "..") return os_error(EISDIR);
  if (name.find('/') != std::string_view::npos) return os_error(EINVAL);
  const std::string target(name);
  const std::string temp = temp_name(name);

  // A writer whose temporary file was removed under it (by a writer that could not tell it
  // from a leftover) starts again; the content is still at hand.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto claimed = claim_temp(dir_fd, temp.c_str());
    if (!claimed) return os_error(claimed.error());
    UniqueFd fd(*claimed);

    // Whatever fails from here on, the temporary file goes and the target stays as it was.
    auto fail = [&](int err) -> Result<void> {
      ::unlinkat(dir_fd, temp.c_str(), 0);
      return os_error(err);
    };

    // A rewrite keeps the permissions the file already had, as an in-place write would.
    struct stat st;
    if (::fstatat(dir_fd, target.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
      if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(errno);
    }
    if (const int err = write_all(fd.get(), content); err != 0) return fail(err);
    // The data must be on disk before the rename makes it visible under the target's name,
    // or a crash could leave the new name pointing at an empty file.
    if (::fsync(fd.get()) != 0) return fail(errno);
    // Renamed while the lock is still held, so nobody takes the file for a leftover; the
    // descriptor closes afterwards, and its data is already on disk.
    if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) {
      if (errno == ENOENT) continue;
      return fail(errno);
    }
    return {};
  }
  return os_error(EBUSY);
}

Result<void> append_line(const Path& p, std::string_view line) {
  UniqueFd fd(open_retry(p.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666));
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
