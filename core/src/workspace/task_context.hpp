#pragma once
// The identity of one workflow task attempt, handed to the agent turn that serves it.

#include <cstdint>
#include <string>

namespace ovra::workspace {

// Plain value; the agent session of an attempt is "wf-{run_id}-{node_id}-attempt-{attempt}".
struct WorkflowTaskContext {
  std::string workflow_id;
  std::string run_id;
  std::string node_id;
  uint64_t attempt = 1;  // counts from 1

  friend bool operator==(const WorkflowTaskContext&, const WorkflowTaskContext&) = default;
};

}  // namespace ovra::workspace
