#pragma once
// WorkflowAgentExecutor: the workflow engine's task runner over the agents given to a
// workflow runtime. Each task attempt picks its agent by the task's target (the engine's
// choose_agent), runs as one Run request on that agent's own worker thread, in a session
// of its own, and comes back as the engine's task output or as the attempt's failure text.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_object.hpp"
#include "agent/agent_request.hpp"
#include "workflow/agent_choice.hpp"
#include "workflow/records/task.hpp"
#include "workflow/task_runner.hpp"

namespace ovra::binding {

// The agents a runtime was given: the registrations (copied when the runtime started) in
// argument order, and one reference to each agent under its agent_id (exact text). Plain
// value.
struct AgentRegistry {
  std::vector<workflow::RegisteredAgent> entries;
  std::map<std::string, AgentRef, std::less<>> agents;
};

// The failure text of a reply from an agent's worker, or absent when the reply is a
// success. A reply fails when its last step's kind is "error" or "failed", or when its
// text, leading white space aside, begins "LLM error:" or "Initialization error:"; the
// failure text is the reply text trimmed at both ends.
std::optional<std::string> failed_reply_text(const AgentRunReply& reply);

// Thread-safe: it only reads its registry, and each attempt blocks its calling thread
// (the workflow worker) until the agent's worker has answered.
class WorkflowAgentExecutor final : public workflow::TaskRunner {
 public:
  explicit WorkflowAgentExecutor(AgentRegistry registry) : registry_(std::move(registry)) {}

  // Sends the attempt to the chosen agent with the task workspace and the attempt's
  // context, and no step observer. Returns {content, agent_id, steps, output} with output
  // {"agent_id","attempt","content","session_id"}; or the failure text: the agent choice's,
  // the client's "Worker error: " text when the request was not delivered or answered
  // (followed by ": {cause}" when a fault stopped the agent's worker), or
  // failed_reply_text.
  std::expected<workflow::TaskRunOutput, std::string> run_task(const workflow::TaskDefinition& task,
                                                               const workspace::WorkflowTaskContext& request,
                                                               const std::string& task_workspace,
                                                               const std::string& prompt) override;

 private:
  const AgentRegistry registry_;
};

}  // namespace ovra::binding
