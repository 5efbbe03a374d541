/*
 * Maps a node to the task it runs and the context key its output goes under, using the registered
 * task table for nodes that name a task by id.
 */
#include "workflow/node_resolution.hpp"

#include <fmt/format.h>

namespace ovra::workflow {

std::expected<std::optional<TaskDefinition>, std::string> resolve_node_task(const TaskMap& tasks,
                                                                            const WorkflowNodeDefinition& node) {
  // Kinds other than task yield no task, whatever task fields the node carries.
  if (node.kind != WorkflowNodeKind::kTask) return std::nullopt;
  if (node.task && !node.task_id) return node.task;
  if (node.task_id && !node.task) {
    const auto found = tasks.find(*node.task_id);
    if (found == tasks.end()) return std::unexpected(fmt::format("Unknown task '{}'.", *node.task_id));
    return found->second;
  }
  return std::nullopt;
}

std::string resolve_output_key(const WorkflowNodeDefinition& node, const std::optional<TaskDefinition>& task) {
  if (node.output_key) return *node.output_key;
  if (task && task->output_key) return *task->output_key;
  // For example, node "fetch" without an output_key whose task has output_key "page" gives "page";
  // with neither set it gives "fetch".
  return node.id;
}

std::string_view join_output_key() { return "joined"; }

}  // namespace ovra::workflow
