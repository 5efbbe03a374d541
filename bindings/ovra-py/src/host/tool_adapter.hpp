#pragma once
// A host tool behind the core Tool interface.

#include <memory>
#include <string>

#include "host/foreign_handlers.hpp"
#include "tooling/types.hpp"

namespace ovra::binding {

// One tool of the host, made from an OvraToolSpec. Immutable, so safe to share; execute
// blocks the calling thread for the host call and raises a Fault when the host fails.
class PythonTool final : public tooling::Tool {
 public:
  PythonTool(std::string name, std::string description, nlohmann::json parameters,
             std::shared_ptr<const ForeignToolHandler> handler);

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  nlohmann::json parameters() const override { return parameters_; }
  // Hands the host the tool name, the arguments as compact JSON and the context's agent,
  // workspace and sessions directories (bytes that are not UTF-8 become U+FFFD); returns
  // the host's text unchanged.
  std::string execute(nlohmann::json arguments, const tooling::ToolContext& context) const override;

 private:
  std::string name_;
  std::string description_;
  nlohmann::json parameters_;
  std::shared_ptr<const ForeignToolHandler> handler_;
};

}  // namespace ovra::binding
