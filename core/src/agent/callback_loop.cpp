// The callback loop: one request to the host's agent loop handler per turn, its reply
// taken as the turn's result, then the turn ended as the built-in loop ends it.

#include <fmt/format.h>

#include "agent/agent_loop.hpp"
#include "agent/callback_loop_protocol.hpp"
#include "support/utf8.hpp"

namespace ovra::agent {
namespace {

// When the handler's reply is blank, this text is recorded as the error step and stored as the
// assistant's reply for the turn.
constexpr std::string_view kEmptyReply = "Custom agent loop returned an empty response.";
constexpr std::string_view kEmptyFinal = "Custom loop returned an empty final response.";

}  // namespace

CallbackAgentLoop::CallbackAgentLoop(std::shared_ptr<AgentLoopHandler> handler)
    : handler_(std::move(handler)) {}

AgentRunReply CallbackAgentLoop::run(Agent& agent, std::string_view session_id,
                                     std::string_view user_message, RunContext context,
                                     workspace::StepCallback step_callback, ExtraCallbackPtr extra_callback) {
  tooling::ToolContext tool_context = tooling::build_tool_context(
      agent.workspace(), session_id, context.task_workspace, context.workflow_task);
  tool_context.extra_callback = std::move(extra_callback);
  std::vector<workspace::ExecutionStep> trace;

  // On failure the turn ends here with the error as output and one error step, without going
  // through finish_turn_with_reply.
  auto prepared = agent.prepare_run(session_id, user_message, context);
  if (!prepared) {
    workspace::record_step(step_callback, trace, workspace::LoopPhase::Understand, workspace::step_kind::kError,
                fmt::format("Failed to initialize session: {}", prepared.error()));
    return AgentRunReply{prepared.error(), std::move(trace)};
  }
  std::vector<message::MessageEnvelope> history = *std::move(prepared);

  // Fails the turn with `reason`, stored as the assistant's reply.
  auto fail = [&](workspace::LoopPhase phase, std::string reason) {
    workspace::record_step(step_callback, trace, phase, workspace::step_kind::kError, reason);
    // history is moved out here, so a call to fail must be the last use of history; every call
    // site returns its result at once.
    return finish_turn_with_reply(agent, session_id, user_message, std::move(history),
                                  std::move(reason), std::move(trace), step_callback);
  };

  const std::string reply =
      handler_->run(build_callback_loop_request(agent, session_id, user_message, history, tool_context));
  // A reply of only white space fails in the Act phase before any parsing, so no host steps are
  // delivered or recorded.
  if (trim(reply).empty()) return fail(workspace::LoopPhase::Act, std::string(kEmptyReply));

  CallbackAgentLoopResponse response = interpret_callback_loop_reply(reply);

  // The host's steps are delivered as it gave them: no renumbering, after its loop ran.
  if (step_callback && *step_callback) {
    for (const auto& step : response.steps) (*step_callback)(step);
  }
  // The host's steps are appended after anything recorded here, in the order the host gave them.
  trace.insert(trace.end(), response.steps.begin(), response.steps.end());

  std::string final_text(trim(response.content));
  // Blank content falls back to the messages: {"content":"
  // ","messages":[{"role":"assistant","content":"Done"}]} gives "Done".
  if (final_text.empty() && response.messages) {
    if (auto last = last_assistant_content(response.messages)) final_text = *std::move(last);
  }
  if (final_text.empty()) return fail(workspace::LoopPhase::Finalize, std::string(kEmptyFinal));

  // Returned messages replace the history wholly and the final text is not appended to them; when
  // they do not parse, the unchanged prepared history goes to fail.
  if (response.messages) {
    auto replaced = parse_callback_loop_messages(*std::move(response.messages));
    if (!replaced) return fail(workspace::LoopPhase::Finalize, std::move(replaced.error()));
    history = *std::move(replaced);
  } else {
    message::push_message(history, nlohmann::json{{"content", final_text}, {"role", "assistant"}});
  }
  return persist_turn(agent, session_id, user_message, std::move(history), std::move(final_text),
                      std::move(trace), step_callback);
}

}  // namespace ovra::agent
