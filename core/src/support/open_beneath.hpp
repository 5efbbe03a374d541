#pragma once
// Opening a path that must stay beneath a directory: every component, symlinks included,
// must resolve inside the directory open on a descriptor. The check and the open are one
// step, so a directory swapped for a symlink meanwhile cannot lead the open outside.
// Thread-safe (no shared state but a flag that remembers whether the kernel has openat2).

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "support/unique_fd.hpp"

namespace ovra::fs {

// Opens `path` (relative) beneath the directory open on `root_fd` (borrowed) with `flags`
// (O_CLOEXEC is added; O_CREAT is not supported). The kernel enforces the confinement
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS); where it lacks openat2, the walk
// below does. Symlinks are followed while they stay beneath: an absolute path, an absolute
// symlink or ".." above the root fails with EXDEV. Returns the new descriptor or the errno.
std::expected<UniqueFd, int> open_beneath(int root_fd, const std::filesystem::path& path,
                                          int flags);

// The same rules, walked one component at a time: each directory is opened with
// O_NOFOLLOW relative to the one before it, a symlink is read and its (relative) text
// walked in its place, and ".." steps back to a directory already opened on the way, never
// above the root. What open_beneath uses without openat2; callable directly for tests.
std::expected<UniqueFd, int> open_beneath_by_walk(int root_fd, const std::filesystem::path& path,
                                                  int flags);

}  // namespace ovra::fs
