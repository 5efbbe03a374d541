#pragma once
// The worker thread of one workflow runtime: builds the runtime (agents, tasks, workflow
// definitions, transforms, the task executor and the run store), then serves its request
// channel one request at a time, in arrival order, until the channel is closed and drained.
//
// Every request gets exactly one reply text: the operation's JSON reply, or {"error": ...}.
// A start-up failure is kept and answers every request, for the worker's whole life.
//
// The run operations are plain blocking calls on this thread (a task attempt blocks it
// until the agent's own worker has answered); no asynchronous runtime is built, so there
// is no runtime-creation failure.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_object.hpp"
#include "workflow/runtime.hpp"
#include "workflow/workflow_executor.hpp"
#include "workflow/workflow_request.hpp"

namespace ovra::binding {

// What a workflow worker is started with. Plain value (it owns one reference per agent).
struct WorkflowWorkerInputs {
  std::vector<AgentRef> agents;             // in argument order
  std::vector<std::string> tasks_json;      // one TaskDefinition each
  std::vector<std::string> workflows_json;  // one WorkflowDefinition each
  std::optional<std::string> workspace_home;
};

// Builds the runtime from `inputs`, in this order: the built-in transforms ("identity",
// "extract_content"), the workspace home, the agent registry (each agent's registration
// copied under its lock; each argument reference handed to the registry), the tasks and
// the definitions (a later one with the same id replacing an earlier one), the executor,
// then the build. Returns the runtime, or the first failure's text:
//   "Worker error: workflow registration mutex poisoned"
//   "Initialization error: workflow agent_id cannot be empty."
//   "Initialization error: duplicate workflow agent_id '{}'."
//   "Initialization error: Invalid workflow task JSON: {}" (and "workflow definition")
//   "Initialization error: {}" around the build's text.
// On a failure before the build, `registry` and what is left of `inputs.agents` still hold
// their agent references; a failed build has released them.
std::expected<workflow::WorkflowRuntime, std::string> start_workflow_runtime(WorkflowWorkerInputs& inputs,
                                                                             AgentRegistry& registry);

// The reply text to one request, served on `runtime`.
std::string serve_workflow_request(const workflow::WorkflowRuntime& runtime, WorkflowWorkerRequest::Kind& request);

// Answers every request with error_json(message) until the channel is closed and drained;
// replies nobody waits for are dropped. Then drops the receiver.
void drain_workflow_requests_with_error(WorkflowRequestReceiver receiver, std::string_view message);

// The thread body: start-up, then serving (or draining with the start-up failure). At the
// end it releases the receiver, then the runtime (and with it the executor's agent
// references). Returns when the channel is closed and drained, or when a fault ended it.
void run_workflow_worker(WorkflowRequestReceiver receiver, WorkflowWorkerInputs inputs);

}  // namespace ovra::binding
