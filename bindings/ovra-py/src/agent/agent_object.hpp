#pragma once
// OvraAgent: the object behind an agent handle, and how one is made.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.hpp"
#include "agent/agent_client.hpp"
#include "agent/agent_worker.hpp"
#include "codec/records.hpp"
#include "host/foreign_handlers.hpp"
#include "runtime/failed_mark_lock.hpp"
#include "runtime/object_ref.hpp"

namespace ovra::binding {

// An agent's workflow registration: the id and capabilities a workflow runtime knows it
// by. Plain value.
struct WorkflowAgentConfig {
  std::string agent_id;
  std::vector<std::string> capabilities;
};

// The payload of an agent handle. Thread-safe: the registration and the request sender
// are each behind their own lock. The agent itself lives on its worker thread.
struct OvraAgent {
  static constexpr std::string_view kObjectName = "OvraAgent";

  OvraAgent(WorkflowAgentConfig config, AgentRequestSender sender, std::shared_ptr<const StopCause> stop_cause)
      : workflow_config(std::move(config)), client(std::move(sender), std::move(stop_cause)) {}

  // Replaced by configure_workflow; copied once by each workflow runtime as it starts.
  FailedMarkLock<WorkflowAgentConfig> workflow_config;
  AgentWorkerClient client;
};

using AgentRef = ObjectRef<OvraAgent>;

// Makes an agent whose worker runs run_agent_worker with the host's pieces. Returns its
// first reference. The registration starts as {agent_id: the name as given,
// capabilities: []}. Raises a Fault "failed to spawn thread: {}" when the thread cannot be
// started; every handler given is released before that.
AgentRef spawn_agent_worker(agent::AgentDefinition definition, AgentHostPieces host);

}  // namespace ovra::binding
