/*
 * Resolves tool paths against the task workspace and opens them through descriptors, so each
 * lookup is resolved beneath the workspace directory. workspace_relative turns an absolute path
 * into a workspace-relative one. open_workspace provides the directory descriptor that
 * open_for_reading and prepare_write resolve against through fs::open_beneath. prepare_write
 * creates missing parents one level at a time inside the directory opened just before, then
 * follows a final symlink hop by hop and reopens each hop's directory beneath the workspace.
 */
#include "tooling/workspace_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "support/open_beneath.hpp"

namespace ovra::tooling {
namespace {

namespace stdfs = std::filesystem;

// Symlinks a final component may go through, as the kernel allows.
constexpr int kMaxSymlinks = 40;

// `path` with `base` cut off its front, when `base` is a leading part of it.
std::optional<stdfs::path> strip_prefix(const stdfs::path& base, const stdfs::path& path) {
  // Matching goes component by component, so base "/w/a" does not match "/w/ab/x".
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // the trailing "" of a base that ends with a separator
    if (p == path.end() || *b != *p) return std::nullopt;
  }
  stdfs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  // A path equal to the base gives "." so it still names the workspace itself.
  return rest.empty() ? stdfs::path(".") : rest;
}

std::expected<fs::UniqueFd, int> open_dir(int workspace_fd, const stdfs::path& relative) {
  if (relative.empty()) return fs::open_beneath(workspace_fd, ".", O_PATH | O_DIRECTORY);
  return fs::open_beneath(workspace_fd, relative, O_PATH | O_DIRECTORY);
}

// Opens directory `relative` beneath the workspace, creating each missing directory of it
// inside the one opened before it.
std::expected<fs::UniqueFd, int> open_or_make_dir(int workspace_fd, const stdfs::path& relative) {
  // If the whole path opens, or fails for any reason other than ENOENT (EXDEV, ENOTDIR), that
  // result is returned without creating anything.
  if (auto whole = open_dir(workspace_fd, relative); whole || whole.error() != ENOENT) return whole;
  stdfs::path walked;
  auto dir = open_dir(workspace_fd, walked);
  for (const auto& part : relative) {
    // A failure to open the previous level ends the walk with that error.
    if (!dir) return dir;
    walked /= part;
    auto next = open_dir(workspace_fd, walked);
    if (!next && next.error() == ENOENT) {
      // EEXIST is accepted when the directory appeared after the failed open; the reopen below
      // then picks it up.
      if (::mkdirat(dir->get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(errno);
      }
      // The new directory is reopened through open_beneath, so it too must resolve beneath the
      // workspace.
      next = open_dir(workspace_fd, walked);
    }
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

std::expected<fs::UniqueFd, int> open_workspace(const stdfs::path& workspace_dir) {
  const int fd = ::open(workspace_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return fs::UniqueFd(fd);
}

std::optional<stdfs::path> workspace_relative(const stdfs::path& workspace_dir,
                                              const stdfs::path& path) {
  // A relative path is returned unchanged, with any ".." it holds; the later open beneath the
  // workspace decides where it lands.
  if (!path.is_absolute()) return path;
  const stdfs::path folded = path.lexically_normal();
  std::error_code ec;
  // With workspace "/w/./t", the path "/w/t/x/../y" folds to "/w/t/y" and gives "y".
  if (auto rest = strip_prefix(stdfs::absolute(workspace_dir, ec).lexically_normal(), folded)) {
    return rest;
  }
  // The fallback matches paths given through the workspace's resolved location. If "/link" points
  // to "/data", workspace "/link/t" and path "/data/t/f" give "f".
  const stdfs::path resolved = stdfs::canonical(workspace_dir, ec);
  // If the workspace cannot be resolved, the path counts as lying elsewhere.
  if (ec) return std::nullopt;
  return strip_prefix(resolved, folded);
}

std::expected<fs::UniqueFd, int> open_for_reading(int workspace_fd, const stdfs::path& relative) {
  // O_NONBLOCK keeps a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal device from
  // becoming the controlling terminal.
  return fs::open_beneath(workspace_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

std::expected<WriteTarget, int> prepare_write(int workspace_fd, const stdfs::path& relative) {
  // "a/", "a/." and "a/.." name no file to write, so they fail with EISDIR.
  if (!relative.has_filename() || relative.filename() == "." || relative.filename() == "..") {
    return std::unexpected(EISDIR);
  }
  stdfs::path dir_path = relative.parent_path();
  auto dir = open_or_make_dir(workspace_fd, dir_path);
  if (!dir) return std::unexpected(dir.error());
  std::string name = relative.filename().string();

  for (int symlinks = 0;; ++symlinks) {
    struct stat st;
    // The loop continues only while the final name is a symlink; a missing name or any other file
    // ends it, and the write goes to that name.
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      break;
    }
    // A dangling symlink is replaced by the file; one that names a file is followed, and
    // only beneath the workspace.
    if (::fstatat(dir->get(), name.c_str(), &st, 0) != 0) {
      // Other errors from following the link, such as ELOOP from a cycle or EACCES, fail the
      // write.
      if (errno == ENOENT) break;
      return std::unexpected(errno);
    }
    // A chain of more than kMaxSymlinks hops is given up with ELOOP.
    if (symlinks == kMaxSymlinks) return std::unexpected(ELOOP);
    char text[4096];
    // One byte is kept free and n sets the length, since readlinkat adds no terminating NUL.
    const ssize_t n = ::readlinkat(dir->get(), name.c_str(), text, sizeof text - 1);
    if (n < 0) return std::unexpected(errno);
    const stdfs::path link(std::string(text, static_cast<std::size_t>(n)));
    // An absolute target is refused with EXDEV rather than mapped back into the workspace.
    if (link.is_absolute()) return std::unexpected(EXDEV);
    // A relative target resolves from the link's directory. Link "out/f" pointing to "../logs/f"
    // gives dir_path "out/../logs" and name "f", and open_dir then requires that directory to lie
    // beneath the workspace.
    const stdfs::path next = dir_path / link;
    // A target such as "sub/" names no file.
    if (!next.has_filename()) return std::unexpected(EISDIR);
    dir_path = next.parent_path();
    dir = open_dir(workspace_fd, dir_path);
    if (!dir) return std::unexpected(dir.error());
    name = next.filename().string();
  }
  return WriteTarget{std::move(*dir), std::move(name)};
}

}  // namespace ovra::tooling
