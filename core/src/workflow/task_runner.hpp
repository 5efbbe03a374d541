#pragma once
// The workflow engine's only way to reach agents: the host side implements TaskRunner and
// the runtime calls it once per attempt of a task node.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "workflow/records/task.hpp"
#include "workspace/step.hpp"
#include "workspace/task_context.hpp"

namespace ovra::workflow {

// What one successful task attempt gives back. Plain value.
struct TaskRunOutput {
  std::string content;                           // the agent's final reply
  std::string agent_id;                          // the agent that ran the task
  std::vector<workspace::ExecutionStep> steps;   // the attempt's trace (not kept by the engine)
  nlohmann::json output;                         // structured output; null when there is none
};

// Runs one task attempt on an agent. Implementations are shared by the runtime (held by
// std::shared_ptr) and must be safe to call from any thread.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;

  // Runs `task` for the attempt named by `request` (workflow id, run id, node id, attempt
  // from 1), in the already created directory `task_workspace`, with the rendered
  // `prompt`. Blocks until the attempt has ended. Returns its output, or an error text
  // that the engine counts as the attempt's failure. The agent session of an attempt is
  // workspace::attempt_session_id(request), the id the engine records for the node.
  virtual std::expected<TaskRunOutput, std::string> run_task(const TaskDefinition& task,
                                                             const workspace::WorkflowTaskContext& request,
                                                             const std::string& task_workspace,
                                                             const std::string& prompt) = 0;
};

}  // namespace ovra::workflow
