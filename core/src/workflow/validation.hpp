#pragma once
// Whether a workflow definition may be run: well-formed nodes, registered tasks and
// transforms, edges between existing nodes, joins with incoming edges, and no cycle.

#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "workflow/records/definition.hpp"

namespace ovra::workflow {

// Whether a task id / transform name is registered (exact byte comparison).
using RegisteredName = std::function<bool(const std::string&)>;

// Checks the definition in five phases (nodes, incoming counts, edges, joins, cycles) and
// returns the first failure as its message, e.g. "Workflow 'w' has duplicate node 'a'.".
// Changes nothing; the same arguments always give the same answer.
std::expected<void, std::string> validate_workflow_with(const WorkflowDefinition& definition,
                                                        const RegisteredName& has_task,
                                                        const RegisteredName& has_transform);

// The same against any two containers keyed by task id and transform name.
template <class Tasks, class Transforms>
std::expected<void, std::string> validate_workflow(const WorkflowDefinition& definition,
                                                   const Tasks& tasks, const Transforms& transforms) {
  return validate_workflow_with(
      definition, [&tasks](const std::string& id) { return tasks.contains(id); },
      [&transforms](const std::string& name) { return transforms.contains(name); });
}

// Node id -> the targets of its outgoing edges, in edge order.
using SuccessorMap = std::map<std::string, std::vector<std::string>>;

// Depth-first search from `node`, sharing `visiting` and `visited` with earlier calls of
// the same validation. Fails with "Workflow graph contains a cycle at node '{}'." naming
// the first node reached again while still on the search path (the sets are then left as
// they are). Keeps its own stack, so deep graphs do not exhaust the thread's stack.
std::expected<void, std::string> detect_cycle(const std::string& node, const SuccessorMap& successors,
                                              std::set<std::string>& visiting,
                                              std::set<std::string>& visited);

}  // namespace ovra::workflow
