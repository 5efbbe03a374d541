#pragma once
// The on-disk layout of an agent: its home, its directories, file names made from agent
// names and session ids, and task workspaces. Everything here is pure (it reads the
// environment) except ensure_dirs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::workspace {

// The four directories of one agent. A plain value, computed once per agent.
struct WorkspaceLayout {
  std::filesystem::path agent_dir;     // {home}/.zelqaagent/agents/{slug of the agent name}
  std::filesystem::path memory_dir;    // agent_dir/memory
  std::filesystem::path sessions_dir;  // agent_dir/sessions
  std::filesystem::path tasks_dir;     // agent_dir/tasks

  // Creates memory_dir, sessions_dir and tasks_dir (with missing parents) in that order;
  // existing directories are fine. Fails at the first directory that cannot be made with
  // "Failed to create memory workspace: {}" (session / task likewise).
  std::expected<void, std::string> ensure_dirs() const;

  bool operator==(const WorkspaceLayout&) const = default;
};

// Lower-case ASCII letters and digits, every run of other characters as one "-",
// no "-" at either end; "agent" when nothing is left. A name holding any non-ASCII character
// also gets "-" and 16 hex digits of its SHA-256 ("Пётр" gives "agent-57328c188c243c4b"), so
// that names in other scripts do not share one directory or session file.
std::string slugify(std::string_view name);

// The layout of the agent `name` under `workspace_home` when given (used as is), else
// under $HOME, else $USERPROFILE (each when set and valid UTF-8, even empty), else ".".
WorkspaceLayout resolve_workspace(std::string_view name,
                                  std::optional<std::string> workspace_home = std::nullopt);

// dir/{slugify(name)}.json: the session file of a session id, among others.
std::filesystem::path slug_json_path(const std::filesystem::path& dir, std::string_view name);

// base/{first}/tasks/{second}, joined as given (no slugging).
std::filesystem::path task_workspace_dir(const std::filesystem::path& base, std::string_view first,
                                         std::string_view second);

}  // namespace ovra::workspace
