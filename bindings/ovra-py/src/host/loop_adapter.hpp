#pragma once
// The host's agent loop behind the core AgentLoopHandler interface.

#include <memory>
#include <string>

#include "agent/agent_loop.hpp"
#include "host/foreign_handlers.hpp"

namespace ovra::binding {

// Passes each turn's request to the host and its reply back, both unchanged. A failed
// host call raises a Fault. Immutable; shared by the agent's CallbackAgentLoop.
class AgentLoopHandlerBridge final : public agent::AgentLoopHandler {
 public:
  explicit AgentLoopHandlerBridge(std::shared_ptr<const ForeignAgentLoopHandler> handler)
      : handler_(std::move(handler)) {}

  std::string run(std::string request) override { return handler_->run(std::move(request)); }

 private:
  std::shared_ptr<const ForeignAgentLoopHandler> handler_;
};

}  // namespace ovra::binding
