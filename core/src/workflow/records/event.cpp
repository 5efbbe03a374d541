/*
 * Builds workflow events, one named constructor per type, and writes them as JSON. Each
 * constructor starts from make, which sets only the type, and then fills just the members that
 * type carries, so every other member keeps its default and the defaulted equality compares blanks
 * there. write_event emits "type" and then the same members the constructor set. serialize runs it
 * through a compact writer, and event_line adds the line feed that ends each record of the event
 * log.
 */
#include "workflow/records/event.hpp"

#include <utility>

namespace ovra::workflow {

using Type = WorkflowEvent::Type;

namespace {

// Every constructor goes through here, so unused members stay as empty strings, attempt 0 and
// status kPending; write_event never writes them, but operator== still compares them.
WorkflowEvent make(Type type) {
  WorkflowEvent e;
  e.type = type;
  return e;
}

}  // namespace

WorkflowEvent WorkflowEvent::workflow_started(std::string workflow_id, std::string run_id) {
  auto e = make(Type::kWorkflowStarted);
  e.workflow_id = std::move(workflow_id);
  e.run_id = std::move(run_id);
  return e;
}

WorkflowEvent WorkflowEvent::node_ready(std::string node_id) {
  auto e = make(Type::kNodeReady);
  e.node_id = std::move(node_id);
  return e;
}

WorkflowEvent WorkflowEvent::node_started(std::string node_id, uint64_t attempt) {
  auto e = make(Type::kNodeStarted);
  e.node_id = std::move(node_id);
  e.attempt = attempt;
  return e;
}

WorkflowEvent WorkflowEvent::node_completed(std::string node_id, std::string output_key) {
  auto e = make(Type::kNodeCompleted);
  e.node_id = std::move(node_id);
  e.output_key = std::move(output_key);
  return e;
}

WorkflowEvent WorkflowEvent::node_failed(std::string node_id, std::string error) {
  auto e = make(Type::kNodeFailed);
  e.node_id = std::move(node_id);
  e.error = std::move(error);
  return e;
}

WorkflowEvent WorkflowEvent::node_retry_scheduled(std::string node_id, uint64_t attempt,
                                                  std::string error) {
  auto e = make(Type::kNodeRetryScheduled);
  e.node_id = std::move(node_id);
  e.attempt = attempt;
  e.error = std::move(error);
  return e;
}

WorkflowEvent WorkflowEvent::node_skipped(std::string node_id) {
  auto e = make(Type::kNodeSkipped);
  e.node_id = std::move(node_id);
  return e;
}

WorkflowEvent WorkflowEvent::intervention_requested(std::string intervention_id, std::string node_id,
                                                    std::string reason) {
  auto e = make(Type::kInterventionRequested);
  e.intervention_id = std::move(intervention_id);
  e.node_id = std::move(node_id);
  e.reason = std::move(reason);
  return e;
}

WorkflowEvent WorkflowEvent::intervention_resolved(std::string intervention_id, std::string node_id) {
  auto e = make(Type::kInterventionResolved);
  e.intervention_id = std::move(intervention_id);
  e.node_id = std::move(node_id);
  return e;
}

WorkflowEvent WorkflowEvent::workflow_paused(std::string run_id, std::string reason) {
  auto e = make(Type::kWorkflowPaused);
  e.run_id = std::move(run_id);
  e.reason = std::move(reason);
  return e;
}

WorkflowEvent WorkflowEvent::workflow_completed(std::string run_id, WorkflowRunStatus status) {
  auto e = make(Type::kWorkflowCompleted);
  e.run_id = std::move(run_id);
  e.status = status;
  return e;
}

// Indexes the name table by the enumerator's value, so kEventTypeNames must keep the order of
// Type's enumerators; its eleven names match the eleven enumerators one for one.
std::string_view event_type_name(Type type) { return kEventTypeNames[static_cast<std::size_t>(type)]; }

// The switch has no default, so a type added to Type needs its own case here or only "type" would
// be written. For example, node_retry_scheduled("a", 2, "timeout") gives node_id "a", attempt 2
// and error "timeout", in that order.
void write_event(json::Writer& w, const WorkflowEvent& e) {
  auto text = [&](std::string_view key, const std::string& value) {
    w.key(key);
    w.string(value);
  };
  w.begin_object();
  w.key("type");
  w.string(event_type_name(e.type));
  switch (e.type) {
    case Type::kWorkflowStarted:
      text("workflow_id", e.workflow_id);
      text("run_id", e.run_id);
      break;
    // Ready and skipped share a case because each carries only node_id.
    case Type::kNodeReady:
    case Type::kNodeSkipped:
      text("node_id", e.node_id);
      break;
    case Type::kNodeStarted:
      text("node_id", e.node_id);
      w.key("attempt");
      w.u64(e.attempt);
      break;
    case Type::kNodeCompleted:
      text("node_id", e.node_id);
      text("output_key", e.output_key);
      break;
    case Type::kNodeFailed:
      text("node_id", e.node_id);
      text("error", e.error);
      break;
    case Type::kNodeRetryScheduled:
      text("node_id", e.node_id);
      w.key("attempt");
      w.u64(e.attempt);
      text("error", e.error);
      break;
    case Type::kInterventionRequested:
      text("intervention_id", e.intervention_id);
      text("node_id", e.node_id);
      text("reason", e.reason);
      break;
    case Type::kInterventionResolved:
      text("intervention_id", e.intervention_id);
      text("node_id", e.node_id);
      break;
    case Type::kWorkflowPaused:
      text("run_id", e.run_id);
      text("reason", e.reason);
      break;
    case Type::kWorkflowCompleted:
      text("run_id", e.run_id);
      w.key("status");
      write_run_status(w, e.status);
      break;
  }
  w.end_object();
}

std::string serialize(const WorkflowEvent& event) {
  json::Writer w(json::Style::kCompact);
  write_event(w, event);
  return w.take();
}

// The line feed ends each record rather than separating records, so lines appended one after
// another keep one event per line of the log.
std::string event_line(const WorkflowEvent& event) {
  std::string line = serialize(event);
  line.push_back('\n');
  return line;
}

}  // namespace ovra::workflow
