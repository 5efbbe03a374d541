/*
 * Checks a workflow definition and stops at the first problem, returning its message. The steps
 * run in a fixed order: node ids must be unique and each node passes its kind's checks, edges must
 * name known nodes, join nodes need an incoming edge, and the edge graph must have no cycle. That
 * order decides which error a definition with several faults reports. has_task and has_transform
 * are callbacks telling whether a name is registered.
 */
#include "workflow/validation.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace ovra::workflow {

namespace {

bool is_blank(std::string_view s) { return trim(s).empty(); }

// The checks of one node that depend on its kind.
std::expected<void, std::string> check_node(const WorkflowDefinition& definition,
                                            const WorkflowNodeDefinition& node,
                                            const RegisteredName& has_task,
                                            const RegisteredName& has_transform) {
  const std::string& wf = definition.id;
  switch (node.kind) {
    case WorkflowNodeKind::kTask:
      // Defining both is refused first, before either reference is checked.
      if (node.task_id && node.task) {
        return std::unexpected(
            fmt::format("Workflow '{}' node '{}' cannot define both task_id and inline task.", wf, node.id));
      }
      // A task_id is only checked against the registry; nothing else about that task is examined
      // here.
      if (node.task_id) {
        if (!has_task(*node.task_id)) {
          return std::unexpected(fmt::format("Workflow '{}' references unknown task '{}'.", wf, *node.task_id));
        }
        return {};
      }
      if (!node.task) {
        return std::unexpected(
            fmt::format("Workflow '{}' node '{}' must define a task_id or inline task.", wf, node.id));
      }
      // Only an inline task's target is checked; its elements and the rest are left to the run.
      if (node.task->target.type == TaskTarget::Type::kAgentId) {
        if (is_blank(node.task->target.agent_id)) {
          return std::unexpected(std::string("Task target agent_id cannot be empty."));
        }
      } else if (node.task->target.capabilities.empty()) {
        return std::unexpected(std::string("Task target capabilities cannot be empty."));
      }
      return {};
    case WorkflowNodeKind::kDecision:
      if (is_blank(node.condition)) {
        return std::unexpected(
            fmt::format("Workflow '{}' decision node '{}' must define a condition.", wf, node.id));
      }
      return {};
    case WorkflowNodeKind::kHumanGate:
      if (is_blank(node.prompt)) {
        return std::unexpected(
            fmt::format("Workflow '{}' human_gate node '{}' must define a prompt.", wf, node.id));
      }
      return {};
    case WorkflowNodeKind::kTransform:
      // A blank transform_id is not refused by itself; the has_transform callback decides.
      if (!has_transform(node.transform_id)) {
        return std::unexpected(fmt::format("Workflow '{}' transform node '{}' references unknown transform '{}'.",
                                           wf, node.id, node.transform_id));
      }
      return {};
    // Joins are checked only after the edges are counted.
    case WorkflowNodeKind::kJoin:
      return {};
  }
  // Reached only for a kind value outside the enum's named cases.
  return {};
}

}  // namespace

std::expected<void, std::string> validate_workflow_with(const WorkflowDefinition& definition,
                                                        const RegisteredName& has_task,
                                                        const RegisteredName& has_transform) {
  const std::string& wf = definition.id;

  // 1. Nodes, each checked completely before the next.
  std::set<std::string> node_ids;
  for (const auto& node : definition.nodes) {
    // The duplicate check runs before that node's own checks, and every earlier node has passed
    // completely.
    if (!node_ids.insert(node.id).second) {
      return std::unexpected(fmt::format("Workflow '{}' has duplicate node '{}'.", wf, node.id));
    }
    if (auto e = check_node(definition, node, has_task, has_transform); !e) return e;
  }

  // 2. Incoming counts, every node at zero.
  std::map<std::string, std::size_t> incoming;
  // Every id starts at zero, so a node without incoming edges still has an entry.
  for (const auto& id : node_ids) incoming.emplace(id, 0);

  // 3. Edges.
  SuccessorMap successors;
  for (const auto& edge : definition.edges) {
    // Both ends must be known ids. A self-edge "a" -> "a" passes here and is caught as a cycle. A
    // repeated edge is counted and listed twice.
    if (!node_ids.contains(edge.from) || !node_ids.contains(edge.to)) {
      return std::unexpected(fmt::format("Workflow '{}' edge '{}' -> '{}' references an unknown node.", wf,
                                         edge.from, edge.to));
    }
    successors[edge.from].push_back(edge.to);
    ++incoming[edge.to];
  }

  // 4. Joins.
  if (definition.nodes.empty()) return {};
  for (const auto& node : definition.nodes) {
    if (node.kind == WorkflowNodeKind::kJoin && incoming[node.id] == 0) {
      return std::unexpected(
          fmt::format("Workflow '{}' join node '{}' must have at least one incoming edge.", wf, node.id));
    }
  }

  // 5. Cycles, searched from the nodes in definition order.
  std::set<std::string> visiting;
  std::set<std::string> visited;
  for (const auto& node : definition.nodes) {
    // visiting and visited are shared across calls, so each node is searched at most once overall.
    // A node already finished from an earlier start is skipped at once.
    if (auto e = detect_cycle(node.id, successors, visiting, visited); !e) return e;
  }
  return {};
}

// A depth-first search in which visiting holds the nodes on the current path and visited holds
// nodes whose successors are all done. Reaching a node still on the path means a back edge. For
// edges a->b and b->a, starting at a puts a and b on the path, and b's successor a gives "cycle at
// node 'a'".
std::expected<void, std::string> detect_cycle(const std::string& node, const SuccessorMap& successors,
                                              std::set<std::string>& visiting,
                                              std::set<std::string>& visited) {
  // A static empty list lets nodes without outgoing edges return a reference that outlives the
  // lambda call.
  static const std::vector<std::string> kNone;
  auto cycle_at = [](const std::string& id) {
    return std::unexpected(fmt::format("Workflow graph contains a cycle at node '{}'.", id));
  };
  auto successors_of = [&](const std::string& id) -> const std::vector<std::string>& {
    const auto found = successors.find(id);
    return found == successors.end() ? kNone : found->second;
  };

  if (visited.contains(node)) return {};
  if (!visiting.insert(node).second) return cycle_at(node);

  // The recursive search with an explicit stack: each frame is a node on the current path
  // and the position of the next successor to visit.
  struct Frame {
    // Points into the caller's strings and the successor map's vectors, which the search never
    // changes, so the pointers stay valid.
    const std::string* id;
    const std::vector<std::string>* next_nodes;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  path.push_back({&node, &successors_of(node)});
  while (!path.empty()) {
    // The reference is taken again on every pass because push_back can reallocate path; the loop
    // continues right after each push so the old reference is not used.
    Frame& top = path.back();
    if (top.next < top.next_nodes->size()) {
      const std::string& child = (*top.next_nodes)[top.next++];
      // The index has already moved past a child that is finished, so it is not searched again.
      if (visited.contains(child)) continue;
      if (!visiting.insert(child).second) return cycle_at(child);
      path.push_back({&child, &successors_of(child)});
      continue;
    }
    // With all successors done, the node leaves the current path and is marked finished.
    visiting.erase(*top.id);
    visited.insert(*top.id);
    path.pop_back();
  }
  return {};
}

}  // namespace ovra::workflow
