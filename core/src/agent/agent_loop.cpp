#include "agent/agent_loop.hpp"

namespace ovra::agent {

AgentRunReply AgentLoop::run_turn(Agent& agent, std::string_view session_id,
                                  std::string_view user_message, workspace::StepCallback step_callback) {
  return run_traced(agent, session_id, user_message, RunContext{}, std::move(step_callback));
}

AgentRunReply AgentLoop::run_traced(Agent& agent, std::string_view session_id,
                                    std::string_view user_message, RunContext context,
                                    workspace::StepCallback step_callback) {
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
  return run_turn(agent, session_id, user_message, nullptr).output;
}

AgentRunReply persist_turn(Agent& agent, std::string_view session_id,
                           std::string_view user_message,
                           std::vector<message::MessageEnvelope> history, std::string reply,
                           std::vector<workspace::ExecutionStep> trace) {
  // Memory upkeep is best effort: a failed record still lets consolidation and the save run.
  (void)agent.memory().record(session_id, user_message, reply);
  (void)agent.memory().consolidate(session_id);
  agent.save_session_at_turn_end(session_id, std::move(history));
  return AgentRunReply{std::move(reply), std::move(trace)};
}

AgentRunReply finish_turn_with_reply(Agent& agent, std::string_view session_id,
                                     std::string_view user_message,
                                     std::vector<message::MessageEnvelope> history,
                                     std::string reply, std::vector<workspace::ExecutionStep> trace) {
  message::push_message(history, nlohmann::json{{"role", "assistant"}, {"content", reply}});
  return persist_turn(agent, session_id, user_message, std::move(history), std::move(reply),
                      std::move(trace));
}

}  // namespace ovra::agent
