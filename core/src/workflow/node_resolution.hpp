#pragma once
// What a node stands for at run time: its task and the context key of its output.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/records/definition.hpp"
#include "workflow/records/task.hpp"

namespace ovra::workflow {

// Registered tasks by id, ordered byte-wise.
using TaskMap = std::map<std::string, TaskDefinition, std::less<>>;

// A copy of the node's task: its inline task when it has one and no task_id, the
// registered task named by its task_id when it has that and no inline task. Absent for
// every other node, and for a task node with both or neither. Fails with
// "Unknown task '{}'." when the task_id is not registered.
std::expected<std::optional<TaskDefinition>, std::string> resolve_node_task(const TaskMap& tasks,
                                                                            const WorkflowNodeDefinition& node);

// The node's output_key when set (even empty), else the task's when given and set, else
// the node id.
std::string resolve_output_key(const WorkflowNodeDefinition& node, const std::optional<TaskDefinition>& task);

// "joined": the one member of a join node's output.
std::string_view join_output_key();

}  // namespace ovra::workflow
