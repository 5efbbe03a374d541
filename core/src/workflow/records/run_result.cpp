/*
 * Writes the runtime's reply texts as compact JSON, reusing the run-state and event writers so
 * replies share their forms with the stored state and event log.
 */
#include "workflow/records/run_result.hpp"

#include "json/writer.hpp"

namespace ovra::workflow {

std::string serialize(const WorkflowRunResult& result) {
  json::Writer w(json::Style::kCompact);
  w.begin_object();
  w.key("workflow_id");
  w.string(result.workflow_id);
  w.key("run_id");
  w.string(result.run_id);
  w.key("status");
  write_run_status(w, result.status);
  w.key("context");
  write_context(w, result.context);
  w.key("events");
  w.begin_array();
  for (const auto& event : result.events) write_event(w, event);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string serialize_run_list(const std::vector<WorkflowRunState>& states) {
  json::Writer w(json::Style::kCompact);
  w.begin_array();
  for (const auto& state : states) write_run_state(w, state);
  w.end_array();
  return w.take();
}

std::string serialize_workflow_definitions(const std::vector<const WorkflowDefinition*>& definitions) {
  json::Writer w(json::Style::kCompact);
  w.begin_array();
  // Each definition goes in as a string holding its own compact JSON, not as a nested object.
  // Every pointer is dereferenced, so none may be null.
  for (const auto* definition : definitions) w.string(serialize(*definition));
  w.end_array();
  return w.take();
}

}  // namespace ovra::workflow
