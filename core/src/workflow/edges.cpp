/*
 * Decides which workflow edges fire into a node, based on the run states of their source nodes.
 * transition_fires maps each transition kind to the source statuses it accepts. edge_fires applies
 * that test to one edge's source state. activated_incoming collects the sources of the firing
 * edges into a node, in edge order.
 */
#include "workflow/edges.hpp"

#include "workflow/template.hpp"

namespace ovra::workflow {

bool is_settled(NodeRunStatus status) {
  // Only these three end statuses count as settled; any other status keeps every transition
  // closed.
  return status == NodeRunStatus::kCompleted || status == NodeRunStatus::kFailed ||
         status == NodeRunStatus::kSkipped;
}

bool transition_fires(const WorkflowEdgeTransition& transition, NodeRunStatus source,
                      const ContextValues& values) {
  switch (transition.type) {
    case WorkflowEdgeTransition::Type::kAlways:
      // kAlways also fires after a skipped source, unlike the success and failure kinds.
      return is_settled(source);
    case WorkflowEdgeTransition::Type::kOnSuccess:
      return source == NodeRunStatus::kCompleted;
    case WorkflowEdgeTransition::Type::kOnFailure:
      return source == NodeRunStatus::kFailed;
    case WorkflowEdgeTransition::Type::kCondition:
      // The condition is evaluated only after success, so it never runs for a failed or skipped
      // source.
      return source == NodeRunStatus::kCompleted && evaluate_condition(transition.condition, values);
  }
  // This is reached only for a type value outside the listed enumerators.
  return false;
}

std::vector<const WorkflowEdgeDefinition*> incoming_edges(const std::vector<WorkflowEdgeDefinition>& edges,
                                                          std::string_view node_id) {
  std::vector<const WorkflowEdgeDefinition*> incoming;
  for (const auto& edge : edges) {
    if (edge.to == node_id) incoming.push_back(&edge);
  }
  return incoming;
}

std::optional<std::string> edge_fires(const ContextValues& values, const NodeStates& states,
                                      const WorkflowEdgeDefinition& edge) {
  const auto source = states.find(edge.from);
  // A source with no recorded state does not fire.
  if (source == states.end()) return std::nullopt;
  if (!transition_fires(edge.transition, source->second.status, values)) return std::nullopt;
  return edge.from;
}

std::vector<std::string> activated_incoming(const std::vector<WorkflowEdgeDefinition>& edges,
                                            std::string_view node_id, const NodeStates& states,
                                            const ContextValues& values) {
  std::vector<std::string> activated;
  for (const auto& edge : edges) {
    if (edge.to != node_id) continue;
    // Two edges from the same source add its id twice.
    if (auto from = edge_fires(values, states, edge)) activated.push_back(std::move(*from));
  }
  return activated;
}

}  // namespace ovra::workflow
