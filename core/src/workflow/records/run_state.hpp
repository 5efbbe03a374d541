#pragma once
// The persisted state of one workflow run (state.json), its node states, its
// interventions, the three status enumerations and their JSON form.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/int128.hpp"

namespace ovra::workflow {

// A run's named values, ordered byte-wise by name.
using ContextValues = std::map<std::string, nlohmann::json, std::less<>>;

enum class WorkflowRunStatus { kPending, kRunning, kPaused, kFailed, kCompleted, kCompletedWithFailures };
inline constexpr std::array<std::string_view, 6> kRunStatusNames = {
    "pending", "running", "paused", "failed", "completed", "completed_with_failures"};
// The JSON name of a run status ("completed_with_failures").
std::string_view run_status_name(WorkflowRunStatus status);

enum class NodeRunStatus { kPending, kRunning, kCompleted, kFailed, kSkipped, kPaused };
inline constexpr std::array<std::string_view, 6> kNodeStatusNames = {
    "pending", "running", "completed", "failed", "skipped", "paused"};
// The JSON name of a node status ("skipped").
std::string_view node_status_name(NodeRunStatus status);

enum class InterventionStatus { kPending, kResolved };
inline constexpr std::array<std::string_view, 2> kInterventionStatusNames = {"pending", "resolved"};
// The JSON name of an intervention status ("resolved").
std::string_view intervention_status_name(InterventionStatus status);

// The run's shared values: the run input under "input" and each completed node's output
// under its output key. Plain value, not synchronised.
struct WorkflowContext {
  ContextValues values;

  // Stores the run input under "input", replacing any earlier value.
  void insert_input(nlohmann::json input);

  friend bool operator==(const WorkflowContext&, const WorkflowContext&) = default;
};

// The state of one node within a run. Times are nanoseconds since the Unix epoch.
// Plain value, not synchronised.
struct NodeRunState {
  std::string node_id;
  NodeRunStatus status = NodeRunStatus::kPending;
  uint64_t attempts = 0;
  std::optional<u128> started_at;
  std::optional<u128> completed_at;
  std::optional<std::string> last_error;
  std::string output_key;
  std::optional<nlohmann::json> output;  // a JSON null output reads back as absent
  std::vector<std::string> activated_incoming;
  std::optional<std::string> session_id;

  friend bool operator==(const NodeRunState&, const NodeRunState&) = default;
};

// A question put to a person: a human gate, or a node paused by its failure policy.
// Plain value, not synchronised.
struct InterventionRequest {
  std::string id;
  std::string workflow_id;
  std::string run_id;
  std::string node_id;
  std::string prompt;
  std::string reason;
  std::optional<std::string> response;
  InterventionStatus status = InterventionStatus::kPending;
  u128 created_at = 0;
  std::optional<u128> resolved_at;

  friend bool operator==(const InterventionRequest&, const InterventionRequest&) = default;
};

// The persisted state of one run. Plain value, not synchronised.
struct WorkflowRunState {
  std::string workflow_id;
  std::string run_id;
  WorkflowRunStatus status = WorkflowRunStatus::kPending;
  u128 created_at = 0;
  u128 updated_at = 0;
  nlohmann::json input;
  WorkflowContext context;
  std::map<std::string, NodeRunState> node_states;  // by node id, byte order
  std::vector<InterventionRequest> pending_interventions;
  std::vector<std::string> failed_nodes;

  // Appends `node_id` to failed_nodes unless it is listed already.
  void add_failed_node(const std::string& node_id);

  friend bool operator==(const WorkflowRunState&, const WorkflowRunState&) = default;
};

// ---- Writing (keys in declaration order, absent values as null, times as digits) ----

// The run status as its quoted name.
void write_run_status(json::Writer& w, WorkflowRunStatus status);
// {"values": {...}}.
void write_context(json::Writer& w, const WorkflowContext& context);
// One record each, every key present.
void write_node_run_state(json::Writer& w, const NodeRunState& state);
void write_intervention(json::Writer& w, const InterventionRequest& intervention);
// The run state; node states in node id order, context values in name order.
void write_run_state(json::Writer& w, const WorkflowRunState& state);

// How write_run_state_with writes the parts a state holds many or large ones of: the
// input, each context value (by name) and each node state (by id). Each writes one value.
struct RunStatePartWriters {
  std::function<void(json::Writer&, const nlohmann::json&)> input;
  std::function<void(json::Writer&, const std::string&, const nlohmann::json&)> context_value;
  std::function<void(json::Writer&, const std::string&, const NodeRunState&)> node_state;
};
// write_run_state with those parts written by `parts` (which may reuse texts rendered
// earlier), everything else as write_run_state writes it.
void write_run_state_with(json::Writer& w, const WorkflowRunState& state, const RunStatePartWriters& parts);

// Compact text (replies) / pretty text (state.json) of a run state.
std::string serialize(const WorkflowRunState& state);
std::string serialize_pretty(const WorkflowRunState& state);
// Pretty array of interventions (interventions.json): "[]" when empty.
std::string serialize_interventions_pretty(const std::vector<InterventionRequest>& interventions);

// ---- Reading ---------------------------------------------------------------------------
// Each returns the record or the positioned error of the first fault.

// Each record as an object or an array of its fields in declaration order.
json::ReadResult<WorkflowRunState> read_run_state(json::Reader& r);
json::ReadResult<WorkflowContext> read_context(json::Reader& r);
json::ReadResult<NodeRunState> read_node_run_state(json::Reader& r);
json::ReadResult<InterventionRequest> read_intervention(json::Reader& r);

// Nesting allowed when reading a run state. The state keeps its values (the input, the
// context values, node outputs) at most three levels below its own object (context /
// values / name, node_states / id / output), so the limit is raised by those three: a
// value the JSON reader accepts in a text of its own still reads back once stored.
inline constexpr unsigned kRunStateDepthLimit = json::kDefaultDepthLimit + 3;

// Reads a whole text holding one run state (white space around it allowed), nested at
// most kRunStateDepthLimit - 1 levels. On failure returns "{message} at line {l} column {c}".
std::expected<WorkflowRunState, std::string> deserialize_run_state(std::string_view text);

}  // namespace ovra::workflow
