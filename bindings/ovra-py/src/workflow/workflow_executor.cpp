#include "workflow/workflow_executor.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"
#include "workspace/task_context.hpp"

namespace ovra::binding {

std::optional<std::string> failed_reply_text(const AgentRunReply& reply) {
  const bool failed_step =
      !reply.steps.empty() && (reply.steps.back().kind == "error" || reply.steps.back().kind == "failed");
  const std::string_view lead = trim_start(reply.output);
  if (failed_step || lead.starts_with("LLM error:") || lead.starts_with("Initialization error:")) {
    return std::string(trim(reply.output));
  }
  return std::nullopt;
}

std::expected<workflow::TaskRunOutput, std::string> WorkflowAgentExecutor::run_task(
    const workflow::TaskDefinition& task, const workspace::WorkflowTaskContext& request,
    const std::string& task_workspace, const std::string& prompt) {
  auto chosen = workflow::choose_agent(registry_.entries, task.target);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const std::string& agent_id = (*chosen)->agent_id;
  auto agent = registry_.agents.find(agent_id);
  if (agent == registry_.agents.end()) return std::unexpected(workflow::target_agent_not_found(agent_id));

  std::string session_id = workspace::attempt_session_id(request);
  AgentRunOutcome outcome =
      agent->second->client.run(AgentRunRequest{session_id, prompt, task_workspace, request, nullptr});
  if (!outcome) {
    // Delivery failures are the client's own texts, never the agent's. The attempt's failure
    // is kept in the run and read later, maybe by another process that never saw this
    // worker's standard error, so it names what stopped the agent.
    AgentClientFailure& failure = outcome.error();
    if (failure.cause) return std::unexpected(fmt::format("{}: {}", failure.text, *failure.cause));
    return std::unexpected(std::move(failure.text));
  }
  AgentRunReply& reply = *outcome;
  if (auto failure = failed_reply_text(reply)) return std::unexpected(std::move(*failure));

  nlohmann::json output = {
      {"content", reply.output}, {"agent_id", agent_id}, {"session_id", session_id}, {"attempt", request.attempt}};
  return workflow::TaskRunOutput{std::move(reply.output), agent_id, std::move(reply.steps), std::move(output)};
}

}  // namespace ovra::binding
