/*
 * Creates an agent's request channel and shared stop cause, starts a detached thread that runs its
 * worker on the receiver, and returns a reference holding the sender.
 */
#include "agent/agent_object.hpp"

#include "agent/agent_worker.hpp"
#include "runtime/detached_thread.hpp"

namespace ovra::binding {

AgentRef spawn_agent_worker(agent::AgentDefinition definition, AgentHostPieces host) {
  // The name is copied here, before definition is moved into the thread.
  WorkflowAgentConfig config{definition.name, {}};
  auto [sender, receiver] = make_request_channel<AgentWorkerRequest>();
  auto stop_cause = std::make_shared<StopCause>();
  start_detached_thread([receiver = std::move(receiver), definition = std::move(definition),
                         host = std::move(host), stop_cause]() mutable {
    run_agent_worker(std::move(receiver), std::move(definition), std::move(host), std::move(stop_cause));
  });
  return AgentRef::make(std::move(config), std::move(sender), std::move(stop_cause));
}

}  // namespace ovra::binding
