#pragma once
// Loop strategies: the interface every strategy answers, the built-in agentic loop, the
// callback loop that hands each turn to the host's agent loop handler, and the two
// operations that end a turn for both.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.hpp"
#include "agent/run_context.hpp"
#include "message/envelope.hpp"
#include "tooling/types.hpp"
#include "workspace/step.hpp"

namespace ovra::agent {

// The extra callback a run may carry into its tool context; no part of the system calls it.
using ExtraCallbackPtr = std::shared_ptr<const tooling::ExtraCallback>;

// The target of every log event of a turn.
inline constexpr std::string_view kAgentLoopLogTarget = "brevolt::agent::agent_loop";

// A loop strategy. Implementations supply run(); the other operations are provided in
// terms of it. A strategy is owned by one agent and used by one turn at a time.
class AgentLoop {
 public:
  virtual ~AgentLoop() = default;

  // Runs one whole turn and returns its reply and steps. Never fails: failures end up in
  // the reply text and the last step.
  virtual AgentRunReply run(Agent& agent, std::string_view session_id,
                            std::string_view user_message, RunContext context,
                            workspace::StepCallback step_callback, ExtraCallbackPtr extra_callback) = 0;

  // run_traced with an empty RunContext.
  virtual AgentRunReply run_turn(Agent& agent, std::string_view session_id,
                                 std::string_view user_message, workspace::StepCallback step_callback);
  // run without an extra callback: how the system starts every turn.
  virtual AgentRunReply run_traced(Agent& agent, std::string_view session_id,
                                   std::string_view user_message, RunContext context,
                                   workspace::StepCallback step_callback);
  // run with an empty RunContext and an extra callback.
  virtual AgentRunReply run_observed(Agent& agent, std::string_view session_id,
                                     std::string_view user_message, workspace::StepCallback step_callback,
                                     ExtraCallbackPtr extra_callback);
  // The reply text of run_turn without a step callback.
  virtual std::string run_default(Agent& agent, std::string_view session_id,
                                  std::string_view user_message);
};

// The built-in agentic loop: model calls, tool calls, retries and the iteration limit.
// Stateless; the only emitter of log events in the system.
class BuiltinAgentLoop final : public AgentLoop {
 public:
  AgentRunReply run(Agent& agent, std::string_view session_id, std::string_view user_message,
                    RunContext context, workspace::StepCallback step_callback,
                    ExtraCallbackPtr extra_callback) override;
};

// The host's side of the callback loop: takes the turn's request document and returns the
// reply document. Shared between the host binding and the strategy; called on the agent's
// worker thread, so implementations must be safe to call from it. Has no failure result.
class AgentLoopHandler {
 public:
  virtual ~AgentLoopHandler() = default;
  virtual std::string run(std::string request) = 0;
};

// The strategy that hands every turn to one shared AgentLoopHandler.
class CallbackAgentLoop final : public AgentLoop {
 public:
  explicit CallbackAgentLoop(std::shared_ptr<AgentLoopHandler> handler);

  AgentRunReply run(Agent& agent, std::string_view session_id, std::string_view user_message,
                    RunContext context, workspace::StepCallback step_callback,
                    ExtraCallbackPtr extra_callback) override;

 private:
  std::shared_ptr<AgentLoopHandler> handler_;
};

// Ends a turn with `reply`: appends it as an assistant message, then persist_turn.
AgentRunReply finish_turn_with_reply(Agent& agent, std::string_view session_id,
                                     std::string_view user_message,
                                     std::vector<message::MessageEnvelope> history,
                                     std::string reply, std::vector<workspace::ExecutionStep> trace,
                                     const workspace::StepCallback& step_callback);

// Ends a turn whose history already holds its reply (or that the host replaced): records the
// exchange in memory, consolidates, saves the session (the history is taken over) and
// flushes the memories. Returns the reply and the trace; a memory failure is logged at error
// level and changes neither. A session that cannot be saved fails the turn, since its next
// turn would not see it: the reply becomes "Session state error: {}" around the save's text,
// recorded as a last step of kind "error" in phase Finalize, and logged at error level.
AgentRunReply persist_turn(Agent& agent, std::string_view session_id,
                           std::string_view user_message,
                           std::vector<message::MessageEnvelope> history, std::string reply,
                           std::vector<workspace::ExecutionStep> trace,
                           const workspace::StepCallback& step_callback);

// Drives one turn of the agent's current strategy to completion on the calling thread:
// the worker's entry to a run. Returns the strategy's reply unchanged.
inline AgentRunReply block_on_agent(Agent& agent, std::string_view session_id,
                                    std::string_view user_message, RunContext context,
                                    workspace::StepCallback step_callback) {
  return agent.execute_turn(session_id, user_message, std::move(context), std::move(step_callback));
}

}  // namespace ovra::agent
