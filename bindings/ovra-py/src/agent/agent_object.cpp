#include "agent/agent_object.hpp"

#include "agent/agent_worker.hpp"
#include "runtime/detached_thread.hpp"

namespace ovra::binding {

AgentRef spawn_plain_agent_worker(agent::AgentDefinition definition) {
  WorkflowAgentConfig config{definition.name, {}};
  auto [sender, receiver] = make_request_channel<AgentWorkerRequest>();
  start_detached_thread([receiver = std::move(receiver), definition = std::move(definition)]() mutable {
    run_agent_worker(std::move(receiver), std::move(definition));
  });
  return AgentRef::make(std::move(config), std::move(sender));
}

AgentRef spawn_agent_worker(agent::AgentDefinition definition, std::vector<OvraToolSpec> tools,
                            std::shared_ptr<const ForeignToolHandler> tool_handler,
                            std::vector<std::string> memories,
                            std::shared_ptr<const ForeignMemoryHandler> memory_handler,
                            std::shared_ptr<const ForeignLlmHandler> llm_handler) {
  WorkflowAgentConfig config{definition.name, {}};
  auto [sender, receiver] = make_request_channel<AgentWorkerRequest>();
  start_detached_thread([receiver = std::move(receiver), definition = std::move(definition), tools = std::move(tools),
                  tool_handler = std::move(tool_handler), memories = std::move(memories),
                  memory_handler = std::move(memory_handler), llm_handler = std::move(llm_handler)]() mutable {
    run_agent_worker_with_handlers(std::move(receiver), std::move(definition), std::move(tools),
                                   std::move(tool_handler), std::move(memories), std::move(memory_handler),
                                   std::move(llm_handler));
  });
  return AgentRef::make(std::move(config), std::move(sender));
}

}  // namespace ovra::binding
