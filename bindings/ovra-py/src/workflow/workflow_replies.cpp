/*
 * Builds the runtime's reply texts: error_json appends the escaped message inside {"error":...},
 * and the other two delegate to the workflow serializers.
 */
#include "workflow/workflow_replies.hpp"

#include "json/writer.hpp"

namespace ovra::binding {

std::string error_json(std::string_view message) {
  std::string out = "{\"error\":";
  json::append_escaped(out, message);
  out += '}';
  return out;
}

std::string workflow_response_json(const workflow::WorkflowRunResult& result) { return workflow::serialize(result); }

std::string run_state_json(const workflow::WorkflowRunState& state) { return workflow::serialize(state); }

}  // namespace ovra::binding
