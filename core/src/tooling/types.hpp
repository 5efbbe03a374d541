#pragma once
// The tool interface, the per-turn tool context, the agent's tool registry and the
// executor that runs one requested call and wraps its output as a tool message.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "workspace/task_context.hpp"
#include "workspace/layout.hpp"
#include "message/llm.hpp"

namespace ovra::tooling {

// The optional callback a run may carry into its tools; no tool of the system calls it.
using ExtraCallback = std::function<void()>;

// The paths and task identity of one turn, handed (borrowed) to every tool execution.
// Plain value.
struct ToolContext {
  std::filesystem::path agent_dir;
  std::filesystem::path workspace_dir;  // relative tool paths resolve against it
  std::filesystem::path sessions_dir;
  std::optional<workspace::WorkflowTaskContext> workflow_task;
  std::shared_ptr<const ExtraCallback> extra_callback;  // null when the run has none
};

// An action the model may take. Implementations are immutable once built and are shared
// between holders, so they must be safe to call from several threads at once.
class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string_view name() const = 0;
  // One line for the model.
  virtual std::string_view description() const = 0;
  // JSON Schema of the arguments object (a fresh value).
  virtual nlohmann::json parameters() const = 0;
  // Runs the tool and returns its output text. Never fails: bad arguments and failed
  // actions are reported in the text, which goes back to the model.
  virtual std::string execute(nlohmann::json arguments, const ToolContext& context) const = 0;

  // {"type": "function", "function": {"name", "description", "parameters"}}.
  nlohmann::json function_definition() const;
  // {"description", "parameters"}: what tool_definitions_json shows per tool.
  nlohmann::json definition() const;
};

// An agent's tools by the name they were registered under, in byte-wise name order.
// Built once per agent and only read afterwards.
using ToolRegistry = std::map<std::string, std::shared_ptr<const Tool>>;

// Runs requested calls against a registry; implementations are shared by an agent's turns
// and must be safe to call from any thread.
class ToolExecutor {
 public:
  virtual ~ToolExecutor() = default;
  // The tool's output text, or "Unknown tool: {name}" when no tool is registered under
  // `name` (compared exactly).
  virtual std::string call_tool(const ToolRegistry& registry, std::string_view name,
                                const nlohmann::json& arguments,
                                const ToolContext& context) const = 0;
  // The tool message {"content", "role": "tool", "tool_call_id" (only when given),
  // "tool_name"} for the call's output.
  virtual nlohmann::json call_tool_message(const ToolRegistry& registry, std::string_view name,
                                           const nlohmann::json& arguments,
                                           const ToolContext& context,
                                           const std::optional<std::string>& tool_call_id) const = 0;
};

// The stateless executor every agent uses. Arguments given as a JSON string that holds one
// complete JSON document reach the tool parsed; any other value reaches it unchanged.
// Thread-safe.
class DefaultToolExecutor final : public ToolExecutor {
 public:
  std::string call_tool(const ToolRegistry& registry, std::string_view name,
                        const nlohmann::json& arguments,
                        const ToolContext& context) const override;
  nlohmann::json call_tool_message(const ToolRegistry& registry, std::string_view name,
                                   const nlohmann::json& arguments, const ToolContext& context,
                                   const std::optional<std::string>& tool_call_id) const override;
};

// The context of one turn: the layout's agent and sessions directories, the given task
// workspace (taken as a path unchanged) or else tasks_dir/{slugify(session_id)}, the
// workflow task unchanged and no extra callback.
ToolContext build_tool_context(const workspace::WorkspaceLayout& layout, std::string_view session_id,
                               const std::optional<std::string>& task_workspace,
                               const std::optional<workspace::WorkflowTaskContext>& workflow_task);

// {tool name: Tool::definition()} for every registered tool (sorted by name).
nlohmann::json tool_definitions_json(const ToolRegistry& registry);

// One (name, description) pair per member of `definitions`, in key order; the description
// is the member's string "description", else absent.
std::vector<message::ToolDescription> tool_descriptions(const nlohmann::json& definitions);

}  // namespace ovra::tooling
