#pragma once
// Where the file tools may touch files: beneath the task workspace, with the kernel
// enforcing it at each open (support/open_beneath.hpp). Paths are never checked by name
// and then opened again by name. Thread-safe: functions share no state.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "support/unique_fd.hpp"

namespace ovra::tooling {

// The workspace directory as a descriptor (O_PATH), or the errno.
std::expected<fs::UniqueFd, int> open_workspace(const std::filesystem::path& workspace_dir);

// `path` relative to the workspace: a relative path as given; an absolute one with the
// workspace's own path (as configured or with its symlinks resolved) cut off the front,
// after folding "." and "..". Absent when an absolute path lies elsewhere.
std::optional<std::filesystem::path> workspace_relative(const std::filesystem::path& workspace_dir,
                                                        const std::filesystem::path& path);

// Opens the file `relative` beneath the workspace open on `workspace_fd` for reading,
// without blocking (a FIFO opens at once); the descriptor or the errno (EXDEV when the
// path resolves outside).
std::expected<fs::UniqueFd, int> open_for_reading(int workspace_fd,
                                                  const std::filesystem::path& relative);

// Where a write of `relative` goes: the directory that will hold the file and the file's
// name in it. Plain value; owns the descriptor.
struct WriteTarget {
  fs::UniqueFd dir;
  std::string name;
};

// Prepares a write of `relative` (already folded, no leading ".."), beneath the workspace
// open on `workspace_fd`: creates the missing parent directories, each beneath the
// workspace, and follows a final symlink that resolves inside the workspace to the file it
// names, while a dangling one is replaced. Fails with the errno: EXDEV when any of it
// resolves outside, EISDIR when `relative` names no file.
std::expected<WriteTarget, int> prepare_write(int workspace_fd,
                                              const std::filesystem::path& relative);

}  // namespace ovra::tooling
