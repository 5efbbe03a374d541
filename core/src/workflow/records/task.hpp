#pragma once
// Task definitions: what one task node asks of an agent, and the retry and failure
// policies that tasks, nodes and workflows share. Their JSON writers and readers.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ovra::workflow {

// Total number of attempts a failing task gets, the first included; 0 and 1 both mean one.
// Plain value, not synchronised.
struct RetryPolicy {
  uint64_t max_attempts = 0;

  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

// What happens once a task's attempts are used up.
enum class FailurePolicy { kContinueBestEffort, kFailWorkflow, kPauseForIntervention };

inline constexpr std::array<std::string_view, 3> kFailurePolicyNames = {
    "continue_best_effort", "fail_workflow", "pause_for_intervention"};

// The JSON name of a failure policy ("fail_workflow").
std::string_view failure_policy_name(FailurePolicy policy);

// Which agent runs a task: one agent by its workflow agent id, or the one agent whose
// declared capabilities match; only the member of `type` is meaningful.
// Plain value, not synchronised.
struct TaskTarget {
  enum class Type { kAgentId, kCapabilities };

  Type type = Type::kAgentId;
  std::string agent_id;                   // kAgentId
  std::vector<std::string> capabilities;  // kCapabilities

  // A target naming one agent / asking for the agent with these capabilities.
  static TaskTarget agent(std::string id);
  static TaskTarget with_capabilities(std::vector<std::string> capabilities);

  friend bool operator==(const TaskTarget&, const TaskTarget&) = default;
};

inline constexpr std::array<std::string_view, 2> kTaskTargetNames = {"agent_id", "capabilities"};

// The JSON name of a target type ("agent_id").
std::string_view task_target_name(TaskTarget::Type type);

// One task: target, prompt template, input gathering, output placement and policies.
// Plain value, not synchronised.
struct TaskDefinition {
  std::string id;
  TaskTarget target;
  std::string prompt;
  std::map<std::string, std::string> input_bindings;  // binding name -> context path
  std::optional<std::string> input_transform;
  std::optional<std::string> output_transform;
  std::optional<std::string> output_key;
  std::optional<RetryPolicy> retry_policy;
  std::optional<FailurePolicy> failure_policy;

  friend bool operator==(const TaskDefinition&, const TaskDefinition&) = default;
};

// ---- Writing (keys in declaration order, absent values as null) ---------------------

// {"max_attempts": n}, or null when absent.
void write_retry_policy(json::Writer& w, const std::optional<RetryPolicy>& policy);
// The policy's name, or null when absent.
void write_failure_policy(json::Writer& w, const std::optional<FailurePolicy>& policy);
// {"type": name, "value": text or list}.
void write_task_target(json::Writer& w, const TaskTarget& target);
// The task object with its nine keys; bindings in key order.
void write_task_definition(json::Writer& w, const TaskDefinition& task);

// Compact / pretty text of one task.
std::string serialize(const TaskDefinition& task);
std::string serialize_pretty(const TaskDefinition& task);

// ---- Reading (registered tasks and the policies of nodes and workflows) --------------

// Reads a task as an object or a nine-element array. Fails with the positioned error of
// the first fault.
json::ReadResult<TaskDefinition> read_task_definition(json::Reader& r);
// Reads {"type": ..., "value": ...} (members in either order) or [name, value].
json::ReadResult<TaskTarget> read_task_target(json::Reader& r);
// Read an optional policy: null leaves `out` absent.
json::ReadResult<void> read_optional_retry_policy(json::Reader& r, std::optional<RetryPolicy>& out);
json::ReadResult<void> read_optional_failure_policy(json::Reader& r,
                                                    std::optional<FailurePolicy>& out);

// Reads a whole text holding one task (white space around it allowed). On failure returns
// "{message} at line {l} column {c}".
std::expected<TaskDefinition, std::string> deserialize_task_definition(std::string_view text);

}  // namespace ovra::workflow
