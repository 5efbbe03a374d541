#pragma once
// The agent: its definition, its directories, model, tools, memories and loop strategy,
// and the run preparation and session saving that every turn goes through.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/run_context.hpp"
#include "agent/session_cache.hpp"
#include "memory/manager.hpp"
#include "message/envelope.hpp"
#include "message/llm.hpp"
#include "tooling/types.hpp"
#include "workspace/layout.hpp"

namespace ovra::agent {

class AgentLoop;

// What the host gives to build an agent. No field is validated. Plain value.
struct AgentDefinition {
  std::string name;           // shown to the model and slugged into the agent's directory
  std::string system_prompt;  // may hold a tagged loop-instruction section
  std::string model;          // handed to the provider; may be blank
  uint32_t max_iterations = 0;  // 32-bit at the host interface; the agent widens it
  std::optional<std::string> workspace_home;  // absent: HOME, USERPROFILE, then "."
};

// One agent. Owned by the worker that built it and used by one turn at a time: not
// thread-safe. The loop strategy may be replaced between turns.
class Agent {
 public:
  // Builds the agent: resolves the workspace and creates its memory, sessions and tasks
  // directories; builds the tool registry from the built-in tools and `host_tools` (a
  // host tool replaces a built-in of the same name); takes the provider, or fails without
  // one (no provider is built in); takes `memory`, or builds the default set. Returns the
  // agent, or the first failure's text (directories made before it stay).
  static std::expected<std::unique_ptr<Agent>, std::string> create(
      AgentDefinition definition, std::unique_ptr<tooling::ToolExecutor> tool_executor,
      tooling::ToolRegistry host_tools, std::unique_ptr<message::LlmProvider> llm_provider,
      std::unique_ptr<memory::MemoryManager> memory);

  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  const std::string& name() const { return name_; }
  const std::string& system_prompt() const { return system_prompt_; }
  const std::string& model() const { return model_; }
  uint64_t max_iterations() const { return max_iterations_; }
  const workspace::WorkspaceLayout& workspace() const { return workspace_; }
  const tooling::ToolRegistry& tools() const { return tools_; }
  const tooling::ToolExecutor& tool_executor() const { return *tool_executor_; }
  message::LlmProvider& llm_provider() { return *llm_provider_; }
  memory::MemoryManager& memory() { return *memory_; }

  // The current loop strategy (never null).
  AgentLoop& agent_loop() { return *agent_loop_; }
  // Replaces the strategy from the next turn on; the old one is dropped. Call only
  // between turns.
  void set_agent_loop(std::unique_ptr<AgentLoop> loop);

  // Runs one turn with the current strategy and returns its reply. Never fails: every
  // failure is in the reply text and the last step. Blocks until the turn is done.
  AgentRunReply execute_turn(std::string_view session_id, std::string_view user_message,
                             RunContext context, workspace::StepCallback step_callback);

  // Creates the run's task workspace, loads the session and, when it has no history,
  // composes the system prompt (with the recalled memory context) as its first message;
  // then appends the user message. Returns the history ending with that message, or the
  // failure text ("Workspace error: {}" / "Session state error: {}"). Writes no session.
  std::expected<std::vector<message::MessageEnvelope>, std::string> prepare_run(
      std::string_view session_id, std::string_view user_message, const RunContext& context);

  // Writes the history to the session file (replacing it atomically), then flushes the
  // memories: the saves within a turn. Failures of either are dropped: the turn goes on, and
  // its last save rewrites the whole file.
  void save_session(std::string_view session_id,
                    const std::vector<message::MessageEnvelope>& history);

  // The last save of a turn, taking the history over: writes it to the session file and
  // keeps it, so that the session's next turn skips parsing the file while the file still
  // holds exactly what was written. Fails with "Failed to create session directory: {}" or
  // "Failed to write session state: {}", keeping nothing (the next turn reads the file as it
  // is). Flushes no memory.
  std::expected<void, std::string> save_session_at_turn_end(
      std::string_view session_id, std::vector<message::MessageEnvelope> history);

  // The session file of a session id: {sessions_dir}/{slug}.json.
  std::filesystem::path session_path(std::string_view session_id) const;

 private:
  Agent() = default;

  std::string name_;
  std::string system_prompt_;
  std::string model_;
  uint64_t max_iterations_ = 0;
  workspace::WorkspaceLayout workspace_;
  std::unique_ptr<tooling::ToolExecutor> tool_executor_;
  std::unique_ptr<message::LlmProvider> llm_provider_;
  std::unique_ptr<memory::MemoryManager> memory_;
  std::unique_ptr<AgentLoop> agent_loop_;
  tooling::ToolRegistry tools_;
  SessionCache session_cache_;
};

// The model name to report when no provider is given: `model` unchanged when it is not
// blank, else $OVRA_MODEL (set and valid UTF-8, even blank), else the error
// "Missing model. Set AgentDefinition.model or OVRA_MODEL.".
std::expected<std::string, std::string> resolve_model(std::string_view model);

}  // namespace ovra::agent
