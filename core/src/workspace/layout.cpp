/*
 * Works out where an agent's files live. resolve_workspace picks a home (the given value, then
 * HOME, then USERPROFILE, then ".") and builds all four directories under
 * .zelqaagent/agents/{slug}. ensure_dirs is the only function here that touches the disk. slugify
 * also names JSON files through slug_json_path, and it hands its result to tag_non_ascii_name
 * together with the original name.
 */
#include "workspace/layout.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/utf8.hpp"
#include "workspace/name_tag.hpp"

namespace ovra::workspace {
namespace {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and one that is not valid UTF-8 both give nullopt, so resolve_workspace
  // falls through to its next choice.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::expected<void, std::string> WorkspaceLayout::ensure_dirs() const {
  const struct {
    const std::filesystem::path& dir;
    const char* what;
  } dirs[] = {{memory_dir, "memory"}, {sessions_dir, "session"}, {tasks_dir, "task"}};
  for (const auto& d : dirs) {
    // Returns at the first failure, so a sessions failure leaves memory_dir made and tasks_dir
    // untried.
    if (auto made = fs::create_dir_all(d.dir); !made) {
      return std::unexpected(fmt::format("Failed to create {} workspace: {}", d.what, made.error()));
    }
  }
  return {};
}

std::string slugify(std::string_view name) {
  std::string slug;
  slug.reserve(name.size());
  // Non-ASCII characters are runs of non-ASCII bytes, so working byte by byte gives the
  // same single "-" per run of other characters as working by scalar values.
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
    } else if (slug.empty() || slug.back() != '-') {
      slug.push_back('-');
    }
  }
  const auto first = slug.find_first_not_of('-');
  const auto last = slug.find_last_not_of('-');
  // For "--Hi, You!" the loop builds "-hi-you-" and the trim gives "hi-you". An empty name, or one
  // like "!!!", leaves no letter or digit, so first is npos and "agent" is used.
  std::string trimmed = first == std::string::npos ? "agent" : slug.substr(first, last - first + 1);
  return tag_non_ascii_name(std::move(trimmed), name);
}

WorkspaceLayout resolve_workspace(std::string_view name, std::optional<std::string> workspace_home) {
  std::optional<std::string> home = std::move(workspace_home);
  if (!home) home = env_text("HOME");
  if (!home) home = env_text("USERPROFILE");
  if (!home) home = ".";

  WorkspaceLayout layout;
  // For example, home "/h" and name "My Agent" give "/h/.zelqaagent/agents/my-agent".
  layout.agent_dir = std::filesystem::path(*home) / ".zelqaagent" / "agents" / slugify(name);
  layout.memory_dir = layout.agent_dir / "memory";
  layout.sessions_dir = layout.agent_dir / "sessions";
  layout.tasks_dir = layout.agent_dir / "tasks";
  return layout;
}

std::filesystem::path slug_json_path(const std::filesystem::path& dir, std::string_view name) {
  // Names that slug alike share a file: "a b" and "a-b" both give dir/a-b.json.
  return dir / (slugify(name) + ".json");
}

std::filesystem::path task_workspace_dir(const std::filesystem::path& base, std::string_view first,
                                         std::string_view second) {
  return base / first / "tasks" / second;
}

}  // namespace ovra::workspace
