#pragma once
// The identity of one workflow task attempt, handed to the agent turn that serves it.

#include <cstdint>
#include <string>

namespace ovra::workspace {

// Plain value.
struct WorkflowTaskContext {
  std::string workflow_id;
  std::string run_id;
  std::string node_id;
  uint64_t attempt = 1;  // counts from 1

  friend bool operator==(const WorkflowTaskContext&, const WorkflowTaskContext&) = default;
};

// "wf-{run_id}-{node_id}-attempt-{attempt}": the agent session that serves the attempt.
// Never fails.
std::string attempt_session_id(const WorkflowTaskContext& attempt);

}  // namespace ovra::workspace
