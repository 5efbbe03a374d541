// Driving a run: WorkflowRuntime::drive_run.

#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "support/clock.hpp"
#include "support/utf8.hpp"
#include "workflow/edges.hpp"
#include "workflow/intervention.hpp"
#include "workflow/runtime.hpp"

namespace ovra::workflow {
namespace {

using Status = std::expected<void, std::string>;

// Shared by the graph passes and by unresolved edge sources, so every missing-state failure
// carries the same text.
std::unexpected<std::string> missing_state(std::string_view node_id) {
  return std::unexpected(fmt::format("Missing node state for '{}'.", node_id));
}

// The definition's nodes with their states and incoming edges, resolved once per drive so
// that each pass over the nodes costs time in proportion to the nodes and edges, not to
// their product. The states point into the run state's map, whose entries the drive
// never adds or removes. A null state stands for a missing one, reported when reached.
struct DriveGraph {
  // `source` is null when the edge's `from` node has no state. This is reported only when a pass
  // reaches the edge.
  struct Incoming {
    const WorkflowEdgeDefinition* edge;
    NodeRunState* source;
  };
  struct Node {
    const WorkflowNodeDefinition* definition;
    NodeRunState* state;
    std::vector<Incoming> incoming;  // in edge order
  };
  std::vector<Node> nodes;  // in definition order
};

// Incoming edges are grouped by their `to` id, and a node with no group has no incoming edges. The
// string_view keys point into `definition`, which stays alive for the whole drive. An edge whose
// `to` names no node is never looked at.
DriveGraph resolve_graph(const WorkflowDefinition& definition, NodeStates& states) {
  auto state_of = [&](const std::string& id) -> NodeRunState* {
    const auto found = states.find(id);
    return found == states.end() ? nullptr : &found->second;
  };
  std::unordered_map<std::string_view, std::vector<const WorkflowEdgeDefinition*>> incoming;
  // Pushing in edge-list order keeps each node's `incoming` in edge order.
  for (const auto& edge : definition.edges) incoming[edge.to].push_back(&edge);

  DriveGraph graph;
  graph.nodes.reserve(definition.nodes.size());
  for (const auto& node : definition.nodes) {
    DriveGraph::Node entry{&node, state_of(node.id), {}};
    if (const auto found = incoming.find(node.id); found != incoming.end()) {
      for (const auto* edge : found->second) entry.incoming.push_back({edge, state_of(edge->from)});
    }
    graph.nodes.push_back(std::move(entry));
  }
  return graph;
}

// How the incoming edges of a pending node stand: whether every source has settled, and
// whether any edge fires. Stops at the first source that has not settled.
struct IncomingView {
  bool all_settled = true;
  bool any_fires = false;
};

// A missing source state surfaces only once every earlier edge has settled. After an early return,
// any_fires may count only part of the edges, so callers use it only when all_settled is true.
std::expected<IncomingView, std::string> view_incoming(const DriveGraph::Node& node, const ContextValues& values) {
  IncomingView view;
  for (const auto& in : node.incoming) {
    if (in.source == nullptr) return missing_state(in.edge->from);
    if (!is_settled(in.source->status)) {
      view.all_settled = false;
      return view;
    }
    // Example: for A→C and B→C with both sources settled and only B's transition firing, any_fires
    // becomes true and C can run.
    if (transition_fires(in.edge->transition, in.source->status, values)) view.any_fires = true;
  }
  return view;
}

// Marks skipped every pending node whose incoming edges have all settled without one
// firing, in definition order (later nodes see earlier skips). Returns whether any was.
std::expected<bool, std::string> skip_pass(const WorkflowRuntime& runtime, const DriveGraph& graph,
                                           WorkflowRunState& state, std::vector<WorkflowEvent>& events) {
  bool skipped = false;
  for (const auto& node : graph.nodes) {
    if (node.state == nullptr) return missing_state(node.definition->id);
    // Nodes without incoming edges are never skipped here; ready_nodes treats them as always ready
    // while pending.
    if (node.state->status != NodeRunStatus::kPending || node.incoming.empty()) continue;
    auto view = view_incoming(node, state.context.values);
    if (!view) return std::unexpected(view.error());
    if (!view->all_settled || view->any_fires) continue;
    // The change goes through the shared state pointer, so a later node in this pass already sees
    // this node as settled.
    node.state->status = NodeRunStatus::kSkipped;
    node.state->completed_at = support::now_ns();
    skipped = true;
    if (auto e = runtime.emit_event(state.run_id, events, WorkflowEvent::node_skipped(node.definition->id)); !e) {
      return std::unexpected(e.error());
    }
  }
  return skipped;
}

// The pending nodes that may run now, in definition order: those without incoming edges,
// and those whose sources have all settled with at least one edge firing.
std::expected<std::vector<std::string>, std::string> ready_nodes(const DriveGraph& graph,
                                                                 const ContextValues& values) {
  std::vector<std::string> ready;
  for (const auto& node : graph.nodes) {
    if (node.state == nullptr) return missing_state(node.definition->id);
    if (node.state->status != NodeRunStatus::kPending) continue;
    auto view = view_incoming(node, values);
    if (!view) return std::unexpected(view.error());
    // A pending node with no incoming edges is ready right away, regardless of context values.
    if (node.incoming.empty() || (view->all_settled && view->any_fires)) ready.push_back(node.definition->id);
  }
  return ready;
}

bool has_unanswered(const WorkflowRunState& state) {
  for (const auto& i : state.pending_interventions) {
    if (i.status == InterventionStatus::kPending) return true;
  }
  return false;
}

bool defines_node(const WorkflowDefinition& definition, const std::string& id) {
  for (const auto& node : definition.nodes) {
    if (node.id == id) return true;
  }
  return false;
}

// Applies every answered intervention in list order and drops it; unanswered ones stay.
Status apply_answers(const WorkflowRuntime& runtime, const WorkflowDefinition& definition,
                     WorkflowRunState& state, std::vector<WorkflowEvent>& events) {
  // The list is rebuilt from `taken`. clear() gives the moved-from vector a known empty state
  // before answers are sorted into it.
  std::vector<InterventionRequest> taken = std::move(state.pending_interventions);
  state.pending_interventions.clear();
  for (auto& intervention : taken) {
    if (intervention.status == InterventionStatus::kPending) {
      state.pending_interventions.push_back(std::move(intervention));
      continue;
    }
    const std::string& node_id = intervention.node_id;
    auto resolved = WorkflowEvent::intervention_resolved(intervention.id, node_id);
    // The resolved event is logged before the node is looked up, so an unknown node still leaves
    // that event in the log.
    if (auto e = runtime.emit_event(state.run_id, events, std::move(resolved)); !e) return e;
    if (!defines_node(definition, node_id)) {
      return std::unexpected(fmt::format("Workflow node '{}' not found.", node_id));
    }
    const auto found = state.node_states.find(node_id);
    NodeRunState* node_state = found == state.node_states.end() ? nullptr : &found->second;

    // A human-gate answer completes the node. Its output is stored in the context under the node's
    // output_key, or under the node id when the node has no state.
    if (intervention.reason == kHumanGateReason) {
      nlohmann::json out = human_gate_output(intervention.response);
      const std::string output_key = node_state ? node_state->output_key : node_id;
      if (node_state) {
        node_state->status = NodeRunStatus::kCompleted;
        node_state->completed_at = support::now_ns();
        node_state->output = out;
        node_state->last_error.reset();
      }
      state.context.values.insert_or_assign(output_key, std::move(out));
      if (auto e = runtime.emit_event(state.run_id, events, WorkflowEvent::node_completed(node_id, output_key));
          !e) {
        return e;
      }
      continue;
    }

    // The answer to a failure: skip, retry, continue, or anything else to fail the run.
    const std::string answer = ascii_lowercase(trim(intervention.response.value_or("")));
    // The node returns to pending, so ready_nodes can pick it again. No completed_at is set, since
    // the node is not finished.
    if (answer == "retry") {
      if (node_state) node_state->status = NodeRunStatus::kPending;
      state.status = WorkflowRunStatus::kRunning;
      continue;
    }
    if (node_state) node_state->completed_at = support::now_ns();
    if (answer == "skip") {
      if (node_state) node_state->status = NodeRunStatus::kSkipped;
      state.status = WorkflowRunStatus::kRunning;
      if (auto e = runtime.emit_event(state.run_id, events, WorkflowEvent::node_skipped(node_id)); !e) return e;
      continue;
    }
    if (node_state) node_state->status = NodeRunStatus::kFailed;
    state.add_failed_node(node_id);
    // With "continue" the node stays failed while the run goes on. The failed_nodes entry later
    // turns completion into kCompletedWithFailures.
    state.status = answer == "continue" ? WorkflowRunStatus::kRunning : WorkflowRunStatus::kFailed;
  }
  return {};
}

bool is_final(WorkflowRunStatus status) {
  return status == WorkflowRunStatus::kFailed || status == WorkflowRunStatus::kCompleted ||
         status == WorkflowRunStatus::kCompletedWithFailures;
}

}  // namespace

std::expected<WorkflowRunResult, std::string> WorkflowRuntime::drive_run(WorkflowDefinition definition,
                                                                         WorkflowRunState state) const {
  // Each call starts with a fresh text, which is then carried from save to save within this drive.
  RunStateText text;
  return drive(std::move(definition), std::move(state), text);
}

std::expected<WorkflowRunResult, std::string> WorkflowRuntime::drive(WorkflowDefinition definition,
                                                                     WorkflowRunState state,
                                                                     RunStateText& text) const {
  std::vector<WorkflowEvent> events;
  // Only a run that has never been driven emits workflow_started. A resumed run arrives in another
  // status and skips it.
  if (state.status == WorkflowRunStatus::kPending) {
    state.status = WorkflowRunStatus::kRunning;
    if (auto e = emit_event(state.run_id, events, WorkflowEvent::workflow_started(definition.id, state.run_id)); !e) {
      return std::unexpected(e.error());
    }
  }
  // Built once per drive. Its state pointers stay valid because nothing in the drive adds or
  // removes node_states entries.
  const DriveGraph graph = resolve_graph(definition, state.node_states);

  for (;;) {
    // Answers are applied at the top of every pass, so a retry or skip answer takes effect before
    // readiness is computed.
    if (auto e = apply_answers(*this, definition, state, events); !e) return std::unexpected(e.error());

    if (is_final(state.status)) break;
    // A paused run with every intervention answered resumes here; one still unanswered ends the
    // drive.
    if (state.status == WorkflowRunStatus::kPaused) {
      if (has_unanswered(state)) break;
      state.status = WorkflowRunStatus::kRunning;
    }

    auto skipped = skip_pass(*this, graph, state, events);
    if (!skipped) return std::unexpected(skipped.error());
    auto ready = ready_nodes(graph, state.context.values);
    if (!ready) return std::unexpected(ready.error());

    if (ready->empty()) {
      // A skip can settle the sources of an earlier-defined node that this pass already looked at,
      // so the passes repeat until no skip happens.
      if (*skipped) continue;
      // Nothing left to run.
      WorkflowEvent last;
      // No node can run while some intervention is unanswered, so the run pauses instead of
      // completing.
      if (has_unanswered(state)) {
        state.status = WorkflowRunStatus::kPaused;
        last = WorkflowEvent::workflow_paused(state.run_id, "Waiting for intervention");
      } else {
        state.status = state.failed_nodes.empty() ? WorkflowRunStatus::kCompleted
                                                  : WorkflowRunStatus::kCompletedWithFailures;
        last = WorkflowEvent::workflow_completed(state.run_id, state.status);
      }
      if (auto e = emit_event(state.run_id, events, std::move(last)); !e) return std::unexpected(e.error());
      break;
    }

    for (const auto& node_id : *ready) {
      // A node execution can pause or fail the run. The rest of this batch then waits, and the
      // next loop pass stops on that status.
      if (state.status == WorkflowRunStatus::kPaused || state.status == WorkflowRunStatus::kFailed) break;
      if (auto e = emit_event(state.run_id, events, WorkflowEvent::node_ready(node_id)); !e) {
        return std::unexpected(e.error());
      }
      if (auto e = execute_node(definition, state, events, node_id, text); !e) return std::unexpected(e.error());
    }
  }

  // The final state is saved once more whatever the exit path, so the run's last status and
  // updated_at are on disk when the drive returns.
  state.updated_at = support::now_ns();
  if (auto saved = store_.save_run(state.run_id, state, text); !saved) return std::unexpected(saved.error());
  return WorkflowRunResult{state.workflow_id, state.run_id, state.status, std::move(state.context),
                           std::move(events)};
}

}  // namespace ovra::workflow
