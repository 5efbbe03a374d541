#pragma once
// The request protocol of an agent's worker thread: what travels on its request channel,
// and what comes back.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "agent/run_context.hpp"
#include "host/foreign_handlers.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/request_channel.hpp"
#include "workspace/step.hpp"
#include "workspace/task_context.hpp"

namespace ovra::binding {

// One agent turn as a sender asks for it. The exported run methods leave the task
// workspace and context absent; the workflow task executor sets both and no step observer.
// Plain value.
struct AgentRunRequest {
  std::string session_id;
  std::string message;
  std::optional<std::string> task_workspace;
  std::optional<workspace::WorkflowTaskContext> task_context;
  workspace::StepCallback on_step;  // null: no observer
};

// The worker's answer to a run: the reply text and the steps recorded, in order.
using AgentRunReply = agent::AgentRunReply;

// The acknowledgement of a loop-handler request: success, or the worker's start-up
// failure text.
using LoopHandlerAck = std::expected<void, std::string>;

// One message on an agent's request channel. Move-only (it carries reply senders).
struct AgentWorkerRequest {
  // One agent turn; the reply goes to `reply`.
  struct Run {
    AgentRunRequest request;
    OneShotSender<AgentRunReply> reply;
  };
  // Install the host's agent loop from the next run on.
  struct SetLoopHandler {
    OneShotSender<LoopHandlerAck> ack;
    std::shared_ptr<const ForeignAgentLoopHandler> handler;
  };
  // Go back to the built-in loop from the next run on.
  struct ClearLoopHandler {
    OneShotSender<LoopHandlerAck> ack;
  };

  std::variant<Run, SetLoopHandler, ClearLoopHandler> kind;
};

using AgentRequestSender = RequestSender<AgentWorkerRequest>;
using AgentRequestReceiver = RequestReceiver<AgentWorkerRequest>;

}  // namespace ovra::binding
