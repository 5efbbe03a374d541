/*
 * Chooses the agent for a workflow task and runs the task on it. choose_agent resolves a target
 * either by exact agent id or by capabilities, and the capability path needs exactly one agent
 * offering all of them. WorkflowAgentExecutor::run_task looks the chosen id up in the registry's
 * agent map and sends the prompt through that agent's client under a session id taken from the
 * task context. It then turns the reply into a TaskRunOutput, or into an error text when
 * failed_reply_text judges the reply a failure.
 */
#include "workflow_executor.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/utf8.hpp"
#include "workspace/task_context.hpp"

namespace ovra::binding {
namespace {

std::string agent_not_found(std::string_view agent_id) {
  return fmt::format("Workflow target agent '{}' not found.", agent_id);
}

// An empty `required` list is met by every agent, and repeated names cost nothing. For example,
// capabilities {"write"} satisfy {"write", "write"}.
bool offers_all(const RegisteredAgent& entry, const std::vector<std::string>& required) {
  return std::ranges::all_of(required, [&](const std::string& name) {
    return std::ranges::find(entry.capabilities, name) != entry.capabilities.end();
  });
}

}  // namespace

std::expected<const RegisteredAgent*, std::string> choose_agent(const std::vector<RegisteredAgent>& registry,
                                                                const workflow::TaskTarget& target) {
  if (target.type == workflow::TaskTarget::Type::kAgentId) {
    // This finds the first entry with that id; register_agents keeps ids unique.
    auto found = std::ranges::find(registry, target.agent_id, &RegisteredAgent::agent_id);
    if (found == registry.end()) return std::unexpected(agent_not_found(target.agent_id));
    return &*found;
  }
  const std::vector<std::string>& required = target.capabilities;
  std::vector<const RegisteredAgent*> candidates;
  for (const RegisteredAgent& entry : registry) {
    if (offers_all(entry, required)) candidates.push_back(&entry);
  }
  // When nothing matches, every required name is listed. With no agents at all, even an empty
  // capability list fails here.
  if (candidates.empty()) {
    return std::unexpected(fmt::format("No agent matched workflow capabilities: {}", fmt::join(required, ", ")));
  }
  // Ambiguity is an error, not a choice. For example, if agents "b" and "a" both offer "write",
  // the text is "Multiple agents matched workflow capabilities write: a, b", with the ids sorted
  // by content.
  if (candidates.size() > 1) {
    std::vector<std::string_view> ids;
    for (const RegisteredAgent* entry : candidates) ids.push_back(entry->agent_id);
    std::ranges::stable_sort(ids);
    return std::unexpected(fmt::format("Multiple agents matched workflow capabilities {}: {}",
                                       fmt::join(required, ", "), fmt::join(ids, ", ")));
  }
  return candidates.front();
}

std::optional<std::string> failed_reply_text(const AgentRunReply& reply) {
  // Only the last step's kind is checked.
  const bool failed_step =
      !reply.steps.empty() && (reply.steps.back().kind == "error" || reply.steps.back().kind == "failed");
  const std::string_view lead = trim_start(reply.output);
  // The prefixes are tested after leading whitespace only, and the returned text is trimmed on
  // both ends; "  LLM error: x\n" gives "LLM error: x".
  if (failed_step || lead.starts_with("LLM error:") || lead.starts_with("Initialization error:")) {
    return std::string(trim(reply.output));
  }
  return std::nullopt;
}

std::expected<workflow::TaskRunOutput, std::string> WorkflowAgentExecutor::run_task(
    const workflow::TaskDefinition& task, const workspace::WorkflowTaskContext& request,
    const std::string& task_workspace, const std::string& prompt) {
  auto chosen = choose_agent(registry_.entries, task.target);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const std::string& agent_id = (*chosen)->agent_id;
  auto agent = registry_.agents.find(agent_id);
  // This fails only if entries and agents disagree about an id.
  if (agent == registry_.agents.end()) return std::unexpected(agent_not_found(agent_id));

  std::string session_id = workspace::attempt_session_id(request);
  AgentRunOutcome outcome =
      agent->second->client.run(AgentRunRequest{session_id, prompt, task_workspace, request, nullptr});
  // Delivery failures are the client's own texts, never the agent's.
  if (!outcome) return std::unexpected(std::move(outcome.error().text));
  AgentRunReply& reply = *outcome;
  if (auto failure = failed_reply_text(reply)) return std::unexpected(std::move(*failure));

  // The JSON copies reply.output before the next line moves it away, so these two steps cannot be
  // swapped.
  nlohmann::json output = {
      {"content", reply.output}, {"agent_id", agent_id}, {"session_id", session_id}, {"attempt", request.attempt}};
  return workflow::TaskRunOutput{std::move(reply.output), agent_id, std::move(reply.steps), std::move(output)};
}

}  // namespace ovra::binding
