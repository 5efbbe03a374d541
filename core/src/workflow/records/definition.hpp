#pragma once
// Workflow definitions: the graph a workflow runtime runs (nodes of five kinds, the edges
// between them with their transitions, workflow-wide policies) and its JSON form.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "workflow/records/task.hpp"

namespace ovra::workflow {

enum class WorkflowNodeKind { kTask, kDecision, kHumanGate, kTransform, kJoin };

inline constexpr std::array<std::string_view, 5> kNodeKindNames = {"task", "decision", "human_gate",
                                                                   "transform", "join"};

// The JSON name of a node kind ("human_gate").
std::string_view node_kind_name(WorkflowNodeKind kind);

// One node. The kind's own fields are laid flat beside the common ones; only those of
// `kind` are meaningful (and written). Plain value, not synchronised.
struct WorkflowNodeDefinition {
  std::string id;
  WorkflowNodeKind kind = WorkflowNodeKind::kTask;
  // kTask: a registered task by id, or an inline task (validation wants exactly one).
  std::optional<std::string> task_id;
  std::optional<TaskDefinition> task;
  // kDecision
  std::string condition;
  // kHumanGate
  std::string prompt;
  // kTransform
  std::string transform_id;
  std::optional<std::string> input_key;

  std::optional<std::string> output_key;
  std::optional<RetryPolicy> retry_policy;
  std::optional<FailurePolicy> failure_policy;

  friend bool operator==(const WorkflowNodeDefinition&, const WorkflowNodeDefinition&) = default;
};

// When an edge fires; only kCondition carries a value (the condition text).
// Plain value, not synchronised.
struct WorkflowEdgeTransition {
  enum class Type { kAlways, kOnSuccess, kOnFailure, kCondition };

  Type type = Type::kAlways;
  std::string condition;  // kCondition

  friend bool operator==(const WorkflowEdgeTransition&, const WorkflowEdgeTransition&) = default;
};

inline constexpr std::array<std::string_view, 4> kTransitionNames = {"always", "on_success",
                                                                     "on_failure", "condition"};

// The JSON name of a transition type ("on_success").
std::string_view transition_name(WorkflowEdgeTransition::Type type);

// One edge from node `from` to node `to`. Plain value, not synchronised.
struct WorkflowEdgeDefinition {
  std::string from;
  std::string to;
  WorkflowEdgeTransition transition;

  friend bool operator==(const WorkflowEdgeDefinition&, const WorkflowEdgeDefinition&) = default;
};

// A workflow as registered and as stored in a run's workflow.json. Plain value, not synchronised.
struct WorkflowDefinition {
  std::string id;
  std::string name;
  std::vector<WorkflowNodeDefinition> nodes;
  std::vector<WorkflowEdgeDefinition> edges;
  std::optional<RetryPolicy> retry_policy;
  std::optional<FailurePolicy> failure_policy;

  friend bool operator==(const WorkflowDefinition&, const WorkflowDefinition&) = default;
};

// ---- Writing (keys in declaration order, absent values as null) ---------------------

// A node: "id", "kind", the kind's own keys, "output_key", "retry_policy", "failure_policy".
void write_node(json::Writer& w, const WorkflowNodeDefinition& node);
// An edge; its transition has a "value" key only for a condition.
void write_edge(json::Writer& w, const WorkflowEdgeDefinition& edge);
// The definition with its nodes and edges in list order.
void write_workflow_definition(json::Writer& w, const WorkflowDefinition& definition);

// Compact text (list replies) / pretty text (workflow.json) of a definition.
std::string serialize(const WorkflowDefinition& definition);
std::string serialize_pretty(const WorkflowDefinition& definition);

// ---- Reading ---------------------------------------------------------------------------
// Each returns the record or the positioned error of the first fault.

// A definition as an object or a six-element array.
json::ReadResult<WorkflowDefinition> read_workflow_definition(json::Reader& r);
// The value of "nodes": an array of node objects (a node has no array form).
json::ReadResult<std::vector<WorkflowNodeDefinition>> read_nodes(json::Reader& r);
// One node object; the members other than "id", "output_key", "retry_policy" and
// "failure_policy" are set aside and read as the kind once the object has ended.
json::ReadResult<WorkflowNodeDefinition> read_node(json::Reader& r);
// The value of "edges": an array of edges, each an object or a three-element array.
json::ReadResult<std::vector<WorkflowEdgeDefinition>> read_edges(json::Reader& r);
// {"type": ..., "value": ...} in either order, or [type, value].
json::ReadResult<WorkflowEdgeTransition> read_transition(json::Reader& r);

// Reads a whole text holding one definition (white space around it allowed). On failure
// returns "{message} at line {l} column {c}".
std::expected<WorkflowDefinition, std::string> deserialize_workflow_definition(std::string_view text);

}  // namespace ovra::workflow
