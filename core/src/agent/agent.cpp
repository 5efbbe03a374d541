/*
 * Builds agents and carries out the per-turn work that sits outside any loop strategy. create
 * resolves and creates the workspace directories, merges host tools into the built-in registry,
 * requires a provider and fills in defaults for the executor, memory and loop. execute_turn hands
 * the turn to the current strategy, which calls prepare_run first and the save methods as the turn
 * goes on. prepare_run seeds a new session with a composed system prompt. save_session writes the
 * file directly, while save_session_at_turn_end goes through the session cache that prepare_run
 * reads from.
 */
#include "agent/agent.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "agent/agent_loop.hpp"
#include "agent/session_file.hpp"
#include "agent/system_prompt.hpp"
#include "json/writer.hpp"
#include "support/clock.hpp"
#include "support/fs.hpp"
#include "support/int128.hpp"
#include "support/utf8.hpp"
#include "tooling/builtin_tools.hpp"

namespace ovra::agent {

// Only the blank check uses the trimmed text: a non-blank model is returned untrimmed, so " gpt "
// comes back with its spaces. A blank model falls to the environment variable, which is taken even
// when blank as long as it is valid UTF-8.
std::expected<std::string, std::string> resolve_model(std::string_view model) {
  if (!trim(model).empty()) return std::string(model);
  if (const char* env = std::getenv("OVRA_MODEL"); env != nullptr && is_valid_utf8(env)) {
    return std::string(env);
  }
  return std::unexpected(std::string("Missing model. Set AgentDefinition.model or OVRA_MODEL."));
}

std::expected<std::unique_ptr<Agent>, std::string> Agent::create(
    AgentDefinition definition, std::unique_ptr<tooling::ToolExecutor> tool_executor,
    tooling::ToolRegistry host_tools, std::unique_ptr<message::LlmProvider> llm_provider,
    std::unique_ptr<memory::MemoryManager> memory) {
  // Directories are made before any other check, so a later failure such as a missing provider
  // leaves them on disk.
  workspace::WorkspaceLayout layout = workspace::resolve_workspace(definition.name, std::move(definition.workspace_home));
  if (auto made = layout.ensure_dirs(); !made) return std::unexpected(made.error());

  tooling::ToolRegistry tools = tooling::builtin_tool_registry(std::move(host_tools));

  if (!llm_provider) {
    // No provider is built into this system: a named model still cannot be served.
    auto model = resolve_model(definition.model);
    // Without a provider create never succeeds: the result is either the missing-model text or the
    // message naming the resolved model.
    if (!model) return std::unexpected(model.error());
    return std::unexpected(fmt::format(
        "No built-in LLM provider is available for model `{}`. Supply a custom LlmProvider or "
        "enable the `universal-llm-provider` feature.",
        *model));
  }

  // The default memory lives under the workspace's memory directory resolved above.
  if (!memory) memory = memory::build_default_memory_manager(layout.memory_dir);

  // The constructor is private, so the agent is built with new here rather than make_unique.
  std::unique_ptr<Agent> agent(new Agent());
  agent->name_ = std::move(definition.name);
  agent->system_prompt_ = std::move(definition.system_prompt);
  agent->model_ = std::move(definition.model);
  // The 32-bit limit widens into the 64-bit field without loss.
  agent->max_iterations_ = definition.max_iterations;
  agent->workspace_ = std::move(layout);
  agent->tool_executor_ = std::move(tool_executor);
  if (!agent->tool_executor_) agent->tool_executor_ = std::make_unique<tooling::DefaultToolExecutor>();
  agent->llm_provider_ = std::move(llm_provider);
  agent->memory_ = std::move(memory);
  // Every agent starts with the built-in loop; set_agent_loop can replace it between turns.
  agent->agent_loop_ = std::make_unique<BuiltinAgentLoop>();
  agent->tools_ = std::move(tools);
  return agent;
}

Agent::~Agent() = default;

void Agent::set_agent_loop(std::unique_ptr<AgentLoop> loop) {
  // A null loop is ignored, which keeps agent_loop_ non-null for execute_turn and agent_loop().
  if (loop) agent_loop_ = std::move(loop);
}

AgentRunReply Agent::execute_turn(std::string_view session_id, std::string_view user_message,
                                  RunContext context, workspace::StepCallback step_callback) {
  // Goes through run_traced, so a turn started here never carries an extra callback.
  return agent_loop_->run_traced(*this, session_id, user_message, std::move(context),
                                 std::move(step_callback));
}

std::filesystem::path Agent::session_path(std::string_view session_id) const {
  return workspace::slug_json_path(workspace_.sessions_dir, session_id);
}

std::expected<std::vector<message::MessageEnvelope>, std::string> Agent::prepare_run(
    std::string_view session_id, std::string_view user_message, const RunContext& context) {
  const tooling::ToolContext tool_context = tooling::build_tool_context(
      workspace_, session_id, context.task_workspace, context.workflow_task);

  // The tool context is built here only for its workspace directory; the built-in loop builds its
  // own copy for tool calls.
  if (auto made = fs::create_dir_all(tool_context.workspace_dir); !made) {
    return std::unexpected(fmt::format("Workspace error: {}", made.error()));
  }

  // The cache may return the history kept by the previous turn's end save instead of parsing the
  // file.
  auto loaded = session_cache_.load(session_path(session_id));
  if (!loaded) return std::unexpected(fmt::format("Session state error: {}", loaded.error()));
  std::vector<message::MessageEnvelope> history = *std::move(loaded);

  // Only a session with no history gets a system prompt, so memory recall runs once per new
  // session, not on every turn.
  if (history.empty()) {
    // A failed recall only means the prompt goes without memory context.
    std::string memory_context = memory_->recall(session_id, user_message).value_or(std::string());
    const PromptParts parts = split_agentic_loop(system_prompt_);
    const std::string tools_json = json::to_compact(tooling::tool_definitions_json(tools_));
    std::string prompt = compose_system_prompt(
        name_, parts.instructions, parts.loop_block, tools_json,
        utf8_lossy(tool_context.agent_dir.string()), utf8_lossy(tool_context.workspace_dir.string()));
    // Memory text that is blank after trimming is left out; otherwise it follows the prompt after
    // one blank line.
    if (!trim(utf8_lossy(memory_context)).empty()) {
      prompt += "\n\n";
      prompt += memory_context;
    }
    // The system message is created with no parent id, as the first message of the history.
    history.push_back(message::MessageEnvelope::create(
        nlohmann::json{{"content", std::move(prompt)}, {"role", "system"}}, std::nullopt));
  }

  // The request id is read from the clock before the message id, as stored sessions show.
  const std::string request_id = "req-" + u128_to_string(support::now_ns());
  // Appended after any system prompt, so the returned history always ends with this user message.
  message::push_message(history, nlohmann::json{{"content", std::string(user_message)},
                                                {"request_id", request_id},
                                                {"role", "user"}});
  return history;
}

void Agent::save_session(std::string_view session_id,
                         const std::vector<message::MessageEnvelope>& history) {
  // Saving and memory upkeep are best effort: a failure must not end the turn.
  (void)write_session_file(session_path(session_id), history);
  (void)memory_->flush(session_id);
}

std::expected<void, std::string> Agent::save_session_at_turn_end(
    std::string_view session_id, std::vector<message::MessageEnvelope> history) {
  // Goes through the cache rather than write_session_file, so the next prepare_run can reuse this
  // history.
  return session_cache_.save(session_path(session_id), std::move(history));
}

}  // namespace ovra::agent
