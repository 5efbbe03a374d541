/*
 * Forwards tool execution to the host handler that all of an agent's tools share, passing the
 * tool's own name so the host can tell them apart.
 */
#include "host/tool_adapter.hpp"

#include "json/writer.hpp"
#include "support/utf8.hpp"

namespace ovra::binding {

PythonTool::PythonTool(std::string name, std::string description, nlohmann::json parameters,
                       std::shared_ptr<const ForeignToolHandler> handler)
    : name_(std::move(name)),
      description_(std::move(description)),
      parameters_(std::move(parameters)),
      handler_(std::move(handler)) {}

std::string PythonTool::execute(nlohmann::json arguments, const tooling::ToolContext& context) const {
  // Each directory path is first turned into text by string() and only then passed through the
  // lossy UTF-8 conversion.
  return handler_->execute(name_, json::to_compact(arguments), utf8_lossy(context.agent_dir.string()),
                           utf8_lossy(context.workspace_dir.string()),
                           utf8_lossy(context.sessions_dir.string()));
}

}  // namespace ovra::binding
