#pragma once
// What one drive of a run gives back, and the JSON texts of the runtime's replies.

#include <map>
#include <string>
#include <vector>

#include "workflow/records/definition.hpp"
#include "workflow/records/event.hpp"
#include "workflow/records/run_state.hpp"

namespace ovra::workflow {

// The outcome of one drive: the run's status and context when the drive ended, and the
// events it emitted, in order. Plain value.
struct WorkflowRunResult {
  std::string workflow_id;
  std::string run_id;
  WorkflowRunStatus status = WorkflowRunStatus::kPending;
  WorkflowContext context;
  std::vector<WorkflowEvent> events;

  friend bool operator==(const WorkflowRunResult&, const WorkflowRunResult&) = default;
};

// {"workflow_id":..,"run_id":..,"status":..,"context":{"values":{..}},"events":[..]},
// compact. Never fails.
std::string serialize(const WorkflowRunResult& result);

// The run-list reply: a compact JSON array of the states' objects, "[]" when empty.
std::string serialize_run_list(const std::vector<WorkflowRunState>& states);

// The workflow-list reply: a compact JSON array of strings, each the compact JSON text of
// one definition, in the order given; "[]" when empty.
std::string serialize_workflow_definitions(const std::vector<const WorkflowDefinition*>& definitions);

}  // namespace ovra::workflow
