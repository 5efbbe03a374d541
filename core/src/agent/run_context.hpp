#pragma once
// What a turn is given beside its session and message, and what every turn gives back.

#include <optional>
#include <string>
#include <vector>

#include "workspace/step.hpp"
#include "workspace/task_context.hpp"

namespace ovra::agent {

// The context of one run. Both parts are absent for runs that do not come from a
// workflow. Plain value.
struct RunContext {
  // The directory that relative tool paths resolve against; absent means the agent's
  // tasks directory for the session.
  std::optional<std::string> task_workspace;
  std::optional<workspace::WorkflowTaskContext> workflow_task;

  friend bool operator==(const RunContext&, const RunContext&) = default;
};

// The result of every turn: the reply text and the steps recorded. Plain value.
struct AgentRunReply {
  std::string output;
  std::vector<workspace::ExecutionStep> steps;

  friend bool operator==(const AgentRunReply&, const AgentRunReply&) = default;
};

}  // namespace ovra::agent
