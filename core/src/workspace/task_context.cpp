/*
 * Builds the session id of a workflow attempt: run "r", node "n", attempt 2 give
 * "wf-r-n-attempt-2".
 */
#include "workspace/task_context.hpp"

#include <fmt/format.h>

namespace ovra::workspace {

std::string attempt_session_id(const WorkflowTaskContext& attempt) {
  return fmt::format("wf-{}-{}-attempt-{}", attempt.run_id, attempt.node_id, attempt.attempt);
}

}  // namespace ovra::workspace
