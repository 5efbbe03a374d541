/*
 * Creates the pending intervention records a run raises, and turns a human gate's answer into that
 * node's JSON output.
 */
#include "workflow/intervention.hpp"

#include "support/clock.hpp"
#include "workflow/template.hpp"

namespace ovra::workflow {

InterventionRequest open_intervention(const WorkflowRunState& state, std::string node_id, std::string prompt,
                                      std::string reason) {
  InterventionRequest intervention;
  intervention.id = "int-" + u128_to_string(support::now_ns());
  intervention.workflow_id = state.workflow_id;
  intervention.run_id = state.run_id;
  intervention.node_id = std::move(node_id);
  intervention.prompt = std::move(prompt);
  intervention.reason = std::move(reason);
  intervention.status = InterventionStatus::kPending;
  intervention.created_at = support::now_ns();
  return intervention;
}

nlohmann::json human_gate_output(const std::optional<std::string>& response) {
  // A missing response becomes the JSON string "", and is_truthy is applied to that JSON string
  // value. So approval is judged on the response text alone.
  nlohmann::json text = response.value_or("");
  const bool approved = is_truthy(text);
  return nlohmann::json{{"response", std::move(text)}, {"approved", approved}};
}

}  // namespace ovra::workflow
