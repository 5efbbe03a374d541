#pragma once
// Which agent runs a task: the choice among the agents registered with a workflow runtime
// by the task's target. The host keeps the agents themselves; this sees only their ids
// and capabilities.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/records/task.hpp"

namespace ovra::workflow {

// One agent as a workflow runtime knows it: a copy of its workflow registration. Plain
// value.
struct RegisteredAgent {
  std::string agent_id;  // exactly as configured (never trimmed)
  std::vector<std::string> capabilities;
};

// The registry entry that runs a task with `target`: for an agent_id target the first
// entry with exactly that id; for a capabilities target the one entry offering every
// required name (names and ids compare as exact bytes). Returns a pointer into `registry`.
// Fails with target_agent_not_found(id), "No agent matched workflow capabilities: {}" or
// "Multiple agents matched workflow capabilities {}: {}" (the matching ids sorted).
std::expected<const RegisteredAgent*, std::string> choose_agent(const std::vector<RegisteredAgent>& registry,
                                                                const TaskTarget& target);

// "Workflow target agent '{agent_id}' not found."
std::string target_agent_not_found(std::string_view agent_id);

}  // namespace ovra::workflow
