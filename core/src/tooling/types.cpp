/*
 * Implements the tool definitions shown to the model and the default execution path. call_tool
 * looks up the tool by its exact registered name, parses string arguments when they hold one JSON
 * document, and runs the tool. call_tool_message wraps that output in a tool-role message.
 * build_tool_context assembles the paths of one turn. tool_definitions_json turns a registry into
 * a name-keyed object, and tool_descriptions reduces such an object to name and description pairs.
 */
#include "tooling/types.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"

namespace ovra::tooling {

nlohmann::json Tool::function_definition() const {
  nlohmann::json function = nlohmann::json::object();
  // name() and description() return views, so they are copied into owned strings for the JSON
  // value.
  function["name"] = std::string(name());
  function["description"] = std::string(description());
  function["parameters"] = parameters();
  nlohmann::json out = nlohmann::json::object();
  out["type"] = "function";
  out["function"] = std::move(function);
  return out;
}

nlohmann::json Tool::definition() const {
  nlohmann::json out = nlohmann::json::object();
  out["description"] = std::string(description());
  out["parameters"] = parameters();
  return out;
}

std::string DefaultToolExecutor::call_tool(const ToolRegistry& registry, std::string_view name,
                                           const nlohmann::json& arguments,
                                           const ToolContext& context) const {
  // The map's key type is std::string, so the name is copied to build a key for find.
  auto it = registry.find(std::string(name));
  if (it == registry.end()) return fmt::format("Unknown tool: {}", name);

  // Models often send their arguments as a JSON text inside a string.
  nlohmann::json prepared = arguments;
  // Only strings are tried: "{\"path\":\"a\"}" reaches the tool as an object, while "ls -la" fails
  // to parse and reaches it as the same string.
  if (arguments.is_string()) {
    if (auto parsed = json::parse(arguments.get_ref<const std::string&>())) {
      prepared = *std::move(parsed);
    }
  }
  return it->second->execute(std::move(prepared), context);
}

nlohmann::json DefaultToolExecutor::call_tool_message(
    const ToolRegistry& registry, std::string_view name, const nlohmann::json& arguments,
    const ToolContext& context, const std::optional<std::string>& tool_call_id) const {
  nlohmann::json message = nlohmann::json::object();
  message["role"] = "tool";
  message["tool_name"] = std::string(name);
  // An unknown tool still produces a message, carrying the "Unknown tool" text as its content.
  message["content"] = call_tool(registry, name, arguments, context);
  // Without an id the member is left out rather than set to null.
  if (tool_call_id) message["tool_call_id"] = *tool_call_id;
  return message;
}

ToolContext build_tool_context(const workspace::WorkspaceLayout& layout, std::string_view session_id,
                               const std::optional<std::string>& task_workspace,
                               const std::optional<workspace::WorkflowTaskContext>& workflow_task) {
  ToolContext context;
  context.agent_dir = layout.agent_dir;
  context.workspace_dir = task_workspace ? std::filesystem::path(*task_workspace)
                                         : layout.tasks_dir / workspace::slugify(session_id);
  context.sessions_dir = layout.sessions_dir;
  context.workflow_task = workflow_task;
  return context;
}

nlohmann::json tool_definitions_json(const ToolRegistry& registry) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, tool] : registry) {
    // Keyed by the tool's own name: a tool registered under another key still shows
    // under its name, and the later of two tools with one name wins.
    out[std::string(tool->name())] = tool->definition();
  }
  return out;
}

std::vector<message::ToolDescription> tool_descriptions(const nlohmann::json& definitions) {
  std::vector<message::ToolDescription> out;
  if (!definitions.is_object()) return out;
  // nlohmann::json objects iterate in key order, so the pairs come out sorted by name.
  for (const auto& [name, value] : definitions.items()) {
    std::optional<std::string> description;
    // A member whose value is not an object, or whose description is not a string, still yields a
    // pair with no description.
    if (value.is_object()) {
      if (auto d = value.find("description"); d != value.end() && d->is_string()) {
        description = d->get<std::string>();
      }
    }
    out.emplace_back(name, std::move(description));
  }
  return out;
}

}  // namespace ovra::tooling
