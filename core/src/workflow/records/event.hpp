#pragma once
// Workflow events: one step of a run as appended to its event log (events.jsonl) and
// returned in the reply of the drive that emitted it. Events are only ever written.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "workflow/records/run_state.hpp"

namespace ovra::workflow {

// One event. The members of `type` are meaningful (and written); the rest stay empty.
// Plain value, not synchronised; build one with the named constructors.
struct WorkflowEvent {
  enum class Type {
    kWorkflowStarted,        // workflow_id, run_id
    kNodeReady,              // node_id
    kNodeStarted,            // node_id, attempt
    kNodeCompleted,          // node_id, output_key
    kNodeFailed,             // node_id, error
    kNodeRetryScheduled,     // node_id, attempt, error
    kNodeSkipped,            // node_id
    kInterventionRequested,  // intervention_id, node_id, reason
    kInterventionResolved,   // intervention_id, node_id
    kWorkflowPaused,         // run_id, reason
    kWorkflowCompleted,      // run_id, status
  };

  Type type = Type::kWorkflowStarted;
  std::string workflow_id;
  std::string run_id;
  std::string node_id;
  std::string intervention_id;
  std::string output_key;
  std::string error;
  std::string reason;
  uint64_t attempt = 0;
  WorkflowRunStatus status = WorkflowRunStatus::kPending;

  // One constructor per type, taking that type's members in writing order.
  static WorkflowEvent workflow_started(std::string workflow_id, std::string run_id);
  static WorkflowEvent node_ready(std::string node_id);
  static WorkflowEvent node_started(std::string node_id, uint64_t attempt);
  static WorkflowEvent node_completed(std::string node_id, std::string output_key);
  static WorkflowEvent node_failed(std::string node_id, std::string error);
  static WorkflowEvent node_retry_scheduled(std::string node_id, uint64_t attempt, std::string error);
  static WorkflowEvent node_skipped(std::string node_id);
  static WorkflowEvent intervention_requested(std::string intervention_id, std::string node_id,
                                              std::string reason);
  static WorkflowEvent intervention_resolved(std::string intervention_id, std::string node_id);
  static WorkflowEvent workflow_paused(std::string run_id, std::string reason);
  static WorkflowEvent workflow_completed(std::string run_id, WorkflowRunStatus status);

  friend bool operator==(const WorkflowEvent&, const WorkflowEvent&) = default;
};

inline constexpr std::array<std::string_view, 11> kEventTypeNames = {
    "workflow_started", "node_ready",   "node_started",           "node_completed",
    "node_failed",      "node_retry_scheduled", "node_skipped",   "intervention_requested",
    "intervention_resolved", "workflow_paused", "workflow_completed"};

// The JSON name of an event type ("node_started").
std::string_view event_type_name(WorkflowEvent::Type type);

// Writes the event as an object: "type" first, then the type's members in order.
void write_event(json::Writer& w, const WorkflowEvent& event);

// The compact JSON text of one event.
std::string serialize(const WorkflowEvent& event);

// One line of the event log: the compact text followed by a line feed.
std::string event_line(const WorkflowEvent& event);

}  // namespace ovra::workflow
