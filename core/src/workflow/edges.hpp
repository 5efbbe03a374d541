#pragma once
// Edge activation: which edges fire, given the states of their source nodes. The driver
// and node execution share these rules.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/records/definition.hpp"
#include "workflow/records/run_state.hpp"

namespace ovra::workflow {

using NodeStates = std::map<std::string, NodeRunState>;

// True for completed, failed and skipped: a source in one of these can no longer change
// what its edges do.
bool is_settled(NodeRunStatus status);

// Whether a transition fires for a source in `source` status: always on any settled
// source, on_success on completed, on_failure on failed, condition on completed when the
// condition holds over `values`. Pending, running and paused sources fire nothing.
bool transition_fires(const WorkflowEdgeTransition& transition, NodeRunStatus source,
                      const ContextValues& values);

// The edges whose `to` is `node_id`, in definition order.
std::vector<const WorkflowEdgeDefinition*> incoming_edges(const std::vector<WorkflowEdgeDefinition>& edges,
                                                          std::string_view node_id);

// The edge's source id when the edge fires now; absent when it does not, or when the run
// has no state for the source.
std::optional<std::string> edge_fires(const ContextValues& values, const NodeStates& states,
                                      const WorkflowEdgeDefinition& edge);

// The source ids of the node's incoming edges that fire now, in edge order (a source
// joined by two firing edges is listed twice).
std::vector<std::string> activated_incoming(const std::vector<WorkflowEdgeDefinition>& edges,
                                            std::string_view node_id, const NodeStates& states,
                                            const ContextValues& values);

}  // namespace ovra::workflow
