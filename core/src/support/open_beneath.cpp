#include "support/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ovra::fs {
namespace {

// Symlinks one resolution may follow, as the kernel allows.
constexpr int kMaxSymlinks = 40;

int sys_openat2(int dir_fd, const char* path, int flags, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

// Whether openat2 can be used: probed once. Kernels before 5.6 answer ENOSYS; some
// container filters answer EPERM for system calls they do not know.
bool have_openat2() {
  static const bool available = [] {
    const int fd = sys_openat2(AT_FDCWD, "/", O_PATH, 0);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    return errno != ENOSYS && errno != EPERM;
  }();
  return available;
}

std::deque<std::string> components(const std::filesystem::path& path) {
  std::deque<std::string> parts;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  return parts;
}

// The text of the symlink `name` in `dir_fd` (name empty: the symlink open on `dir_fd`).
std::expected<std::string, int> read_link(int dir_fd, const char* name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name, text.data(), text.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

std::expected<UniqueFd, int> open_beneath(int root_fd, const std::filesystem::path& path,
                                          int flags) {
  if (flags & O_CREAT) return std::unexpected(EINVAL);
  if (!have_openat2()) return open_beneath_by_walk(root_fd, path, flags);
  // A rename anywhere on the system while ".." is resolved makes the kernel answer EAGAIN
  // rather than risk an escape; trying again is the documented answer.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int fd = sys_openat2(root_fd, path.c_str(), flags,
                               RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) return UniqueFd(fd);
    if (errno == ENOSYS) return open_beneath_by_walk(root_fd, path, flags);
    if (errno != EAGAIN && errno != EINTR) return std::unexpected(errno);
  }
  return std::unexpected(EAGAIN);
}

std::expected<UniqueFd, int> open_beneath_by_walk(int root_fd, const std::filesystem::path& path,
                                                  int flags) {
  if (flags & O_CREAT) return std::unexpected(EINVAL);
  if (path.empty()) return std::unexpected(ENOENT);
  if (path.is_absolute()) return std::unexpected(EXDEV);
  // A trailing slash asks for a directory, as it does of the kernel.
  if (!path.has_filename()) flags |= O_DIRECTORY;

  std::deque<std::string> pending = components(path);
  // The directories walked into, the root not counted; ".." pops one.
  std::vector<UniqueFd> walked;
  auto current = [&] { return walked.empty() ? root_fd : walked.back().get(); };
  int symlinks = 0;
  auto follow = [&](const std::string& text) -> int {
    if (++symlinks > kMaxSymlinks) return ELOOP;
    if (text.empty()) return ENOENT;
    if (text.front() == '/') return EXDEV;
    const auto parts = components(text);
    pending.insert(pending.begin(), parts.begin(), parts.end());
    return 0;
  };

  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (walked.empty()) return std::unexpected(EXDEV);
      walked.pop_back();
      continue;
    }
    const bool last = pending.empty();
    const int open_flags = last ? flags | O_NOFOLLOW : O_PATH | O_NOFOLLOW;
    UniqueFd fd(::openat(current(), part.c_str(), open_flags | O_CLOEXEC));
    if (!fd.valid()) {
      // O_NOFOLLOW refuses a final symlink with ELOOP: read it and walk its text instead.
      if (errno != ELOOP || !last) return std::unexpected(errno);
      auto text = read_link(current(), part.c_str());
      if (!text) return std::unexpected(text.error() == EINVAL ? ELOOP : text.error());
      if (const int err = follow(*text); err != 0) return std::unexpected(err);
      continue;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) {
      auto text = read_link(fd.get(), "");
      if (!text) return std::unexpected(text.error());
      if (const int err = follow(*text); err != 0) return std::unexpected(err);
      continue;
    }
    if (last) return fd;
    walked.push_back(std::move(fd));
  }
  // The path ended on "." or "..": the directory reached is the one to open.
  const int fd = ::openat(current(), ".", flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

}  // namespace ovra::fs
