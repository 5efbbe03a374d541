/*
 * Supplies the default AgentLoop entry points, all of which funnel into the strategy's run, and
 * the two helpers that close a turn for any strategy. run_turn and run_default go through the
 * virtual run_traced, so a strategy that overrides run_traced changes them too. persist_turn is
 * the common tail: memory record and consolidate, the final session save, then memory flush. Only
 * the save can change the reply.
 */
#include "agent/agent_loop.hpp"

#include <fmt/format.h>

#include "logging/event.hpp"

namespace ovra::agent {
namespace {

// Memory upkeep at a turn's end does not decide the turn: a failure is logged, and the
// operations after it still run.
void log_memory_failure(std::string_view session_id, std::string_view operation,
                        const memory::Result<void>& done) {
  // Success is silent; only a failure produces an event, carrying the operation name and the error
  // text.
  if (done) return;
  logging::event(logging::Level::kError, kAgentLoopLogTarget, "Failed to update memory",
                 {{"session_id", session_id}, {"operation", operation}, {"error", done.error()}});
}

}  // namespace

AgentRunReply AgentLoop::run_turn(Agent& agent, std::string_view session_id,
                                  std::string_view user_message, workspace::StepCallback step_callback) {
  return run_traced(agent, session_id, user_message, RunContext{}, std::move(step_callback));
}

AgentRunReply AgentLoop::run_traced(Agent& agent, std::string_view session_id,
                                    std::string_view user_message, RunContext context,
                                    workspace::StepCallback step_callback) {
  // The extra callback is null on this path.
  return run(agent, session_id, user_message, std::move(context), std::move(step_callback), nullptr);
}

AgentRunReply AgentLoop::run_observed(Agent& agent, std::string_view session_id,
                                      std::string_view user_message, workspace::StepCallback step_callback,
                                      ExtraCallbackPtr extra_callback) {
  return run(agent, session_id, user_message, RunContext{}, std::move(step_callback),
             std::move(extra_callback));
}

std::string AgentLoop::run_default(Agent& agent, std::string_view session_id,
                                   std::string_view user_message) {
  // The step callback is null and the trace is dropped, leaving only the reply text.
  return run_turn(agent, session_id, user_message, nullptr).output;
}

AgentRunReply persist_turn(Agent& agent, std::string_view session_id,
                           std::string_view user_message,
                           std::vector<message::MessageEnvelope> history, std::string reply,
                           std::vector<workspace::ExecutionStep> trace,
                           const workspace::StepCallback& step_callback) {
  // Record and consolidate run before the save and flush runs after it, each regardless of the
  // others' results; only the save result is checked.
  log_memory_failure(session_id, "record", agent.memory().record(session_id, user_message, reply));
  log_memory_failure(session_id, "consolidate", agent.memory().consolidate(session_id));
  // The history is moved into the session cache and must not be used after this line.
  auto saved = agent.save_session_at_turn_end(session_id, std::move(history));
  log_memory_failure(session_id, "flush", agent.memory().flush(session_id));
  if (!saved) {
    // The model's reply is discarded in favor of this text, although memory has already recorded
    // the original exchange above.
    std::string failure = fmt::format("Session state error: {}", saved.error());
    logging::event(logging::Level::kError, kAgentLoopLogTarget, "Failed to save session",
                   {{"session_id", session_id}, {"error", failure}});
    workspace::record_step(step_callback, trace, workspace::LoopPhase::Finalize,
                           workspace::step_kind::kError, failure);
    return AgentRunReply{std::move(failure), std::move(trace)};
  }
  return AgentRunReply{std::move(reply), std::move(trace)};
}

AgentRunReply finish_turn_with_reply(Agent& agent, std::string_view session_id,
                                     std::string_view user_message,
                                     std::vector<message::MessageEnvelope> history,
                                     std::string reply, std::vector<workspace::ExecutionStep> trace,
                                     const workspace::StepCallback& step_callback) {
  // The assistant message carries the same reply that is returned, so the saved history and the
  // reply agree.
  message::push_message(history, nlohmann::json{{"role", "assistant"}, {"content", reply}});
  return persist_turn(agent, session_id, user_message, std::move(history), std::move(reply),
                      std::move(trace), step_callback);
}

}  // namespace ovra::agent
