// The built-in agentic loop: one turn of model calls, tool calls, retries and the
// iteration limit, with its steps, session saves and log events.

#include <span>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/agent_loop.hpp"
#include "json/writer.hpp"
#include "logging/event.hpp"
#include "support/utf8.hpp"
#include "tooling/tool_call.hpp"

namespace ovra::agent {
namespace {

using message::MessageEnvelope;
using logging::Level;

// Both texts are used verbatim: the first as the turn's reply when the limit stops the loop, the
// second as the retry reason when a reply has neither content nor tool calls.
constexpr std::string_view kMaxIterationsReached = "Max iterations reached.";
constexpr std::string_view kEmptyResponse = "Model returned an empty response with no tool calls.";
// The third recoverable error of a turn ends it.
constexpr uint64_t kMaxRetries = 2;

// One executed call, kept until its steps are recorded.
struct ToolCallRecord {
  std::string name;
  std::optional<std::string> id;
  nlohmann::json arguments;
  // The string "content" of the tool's message, or empty when that field is missing or not a
  // string.
  std::string output;
};

// The reply asked for tools: they ran and the loop goes on in `next_phase`.
struct Continue {
  // Act, or Observe when the reply added native tool-call entries.
  workspace::LoopPhase next_phase;
  uint64_t new_entries;  // native tool-call entries the reply added to the history
  std::vector<std::string> names;
  std::vector<ToolCallRecord> records;
};
// The model call failed or gave nothing usable.
struct Retry {
  // The provider's error text, or the empty-response text.
  std::string reason;
};
// The reply is the answer.
struct Finish {
  std::string reply;
};
using LoopOutcome = std::variant<Continue, Retry, Finish>;

// Native tool-call entries across the history: the elements of every payload's
// "tool_calls" array. Text-form calls add none.
uint64_t count_tool_call_entries(const std::vector<MessageEnvelope>& history) {
  // Payloads that are not objects, and tool_calls values that are not arrays, count as zero.
  // Example: assistant payloads with 2 and 1 entries give 3.
  uint64_t total = 0;
  for (const auto& envelope : history) {
    if (!envelope.payload.is_object()) continue;
    auto it = envelope.payload.find("tool_calls");
    if (it != envelope.payload.end() && it->is_array()) total += it->size();
  }
  return total;
}

// The state of one running turn. Lives on the stack of BuiltinAgentLoop::run.
class Turn {
 public:
  // The id and user message are views, so the strings passed in must outlive the Turn;
  // BuiltinAgentLoop::run keeps them alive for its whole call.
  Turn(Agent& agent, std::string_view session_id, std::string_view user_message,
       workspace::StepCallback step_callback, tooling::ToolContext tool_context)
      : agent_(agent),
        session_id_(session_id),
        user_message_(user_message),
        step_callback_(std::move(step_callback)),
        tool_context_(std::move(tool_context)) {}

  AgentRunReply run(const RunContext& context) {
    auto prepared = agent_.prepare_run(session_id_, user_message_, context);
    // A preparation failure returns the bare error as the reply, without the step's prefix, and
    // saves nothing and records no memory.
    if (!prepared) {
      step(workspace::LoopPhase::Understand, workspace::step_kind::kError,
           fmt::format("Failed to initialize session: {}", prepared.error()));
      return AgentRunReply{prepared.error(), std::move(trace_)};
    }
    history_ = *std::move(prepared);

    step(phase_, workspace::step_kind::kStart, fmt::format("Starting run for session `{}`", session_id_));
    logging::event(Level::kInfo, kAgentLoopLogTarget, "Starting agent execution loop",
                   {{"session_id", session_id_}});

    while (true) {
      // The step counts from 1, while the log event reports the number of iterations already done.
      step(phase_, workspace::step_kind::kIteration,
           fmt::format("Iteration {} entered {}", iterations_ + 1, phase_));
      logging::event(Level::kInfo, kAgentLoopLogTarget, "Agent loop step",
                     {{"phase", workspace::phase_name(phase_)}, {"iteration", iterations_}});

      // The limit is checked before each model call, and retries count as iterations. Example:
      // max_iterations 2 allows two model calls and the third pass stops. With 0, no model is
      // called and the reply is the limit text, saved as an assistant message.
      if (iterations_ >= agent_.max_iterations()) {
        logging::event(Level::kWarn, kAgentLoopLogTarget, "Stopping agent loop prematurely",
                       {{"reason", kMaxIterationsReached}});
        step(phase_, workspace::step_kind::kStop, std::string(kMaxIterationsReached));
        return finish(std::string(kMaxIterationsReached));
      }
      ++iterations_;

      LoopOutcome outcome = iterate();
      if (auto* next = std::get_if<Continue>(&outcome)) {
        on_continue(*next);
      } else if (auto* retry = std::get_if<Retry>(&outcome)) {
        // A retry returns a reply only once the retries are used up; otherwise the loop goes
        // around again.
        if (auto reply = on_retry(retry->reason)) return *std::move(reply);
      } else {
        logging::event(Level::kInfo, kAgentLoopLogTarget, "Agent loop finalized successfully");
        // Finalize is set before the step, so the final step and any save-failure step from
        // persist_turn share that phase.
        phase_ = workspace::LoopPhase::Finalize;
        step(phase_, workspace::step_kind::kFinal, "Agent produced a final response");
        // The answer is already the history's last assistant message.
        return persist_turn(agent_, session_id_, user_message_, std::move(history_),
                            std::move(std::get<Finish>(outcome).reply), std::move(trace_), step_callback_);
      }
    }
  }

 private:
  // Steps go through record_step with both the callback and the trace_ that the reply returns.
  void step(workspace::LoopPhase phase, std::string_view kind, std::string detail) {
    workspace::record_step(step_callback_, trace_, phase, kind, std::move(detail));
  }

  AgentRunReply finish(std::string reply) {
    return finish_turn_with_reply(agent_, session_id_, user_message_, std::move(history_),
                                  std::move(reply), std::move(trace_), step_callback_);
  }

  // One model call and whatever its reply asks for.
  LoopOutcome iterate() {
    // Counted before this reply is appended, so the difference below is exactly what this reply
    // added.
    const uint64_t baseline = count_tool_call_entries(history_);

    // Tools and messages are rebuilt for every call: the history grows within the turn.
    const auto tools = tooling::tool_descriptions(tooling::tool_definitions_json(agent_.tools()));
    std::vector<message::ChatMessage> messages;
    messages.reserve(history_.size());
    for (const auto& envelope : history_) {
      // Envelopes with no chat form are left out of the request but stay in the history.
      if (auto chat = envelope.to_chat_message()) messages.push_back(*std::move(chat));
    }
    auto response = agent_.llm_provider().complete_with_tools(messages, tools, {});
    // A provider failure leaves the history untouched and becomes a retry.
    if (!response) return Retry{response.error().text()};

    nlohmann::json payload{{"role", "assistant"}, {"content", response->content}};
    std::span<const std::string> texts(response->tool_calls);
    nlohmann::json native = nlohmann::json::array();
    while (auto value = tooling::parse_first_json_candidate(texts)) native.push_back(*std::move(value));
    // The key is omitted when nothing parsed, so a reply with no native calls adds nothing to the
    // entry count.
    if (!native.empty()) payload["tool_calls"] = std::move(native);
    message::push_message(history_, std::move(payload));
    // Kept as the parent of every tool result message of this reply.
    const std::string assistant_id = history_.back().message_id;

    // Calls are read back from the stored payload, so text-form calls in the content are found
    // here even though they add no native entries.
    const std::vector<tooling::ToolCall> calls = tooling::extract_tool_calls(history_.back().payload);
    if (calls.empty()) {
      // The assistant message with blank content stays in the history before the retry.
      if (trim(response->content).empty()) return Retry{std::string(kEmptyResponse)};
      return Finish{std::move(response->content)};
    }

    Continue next{workspace::LoopPhase::Act, 0, {}, {}};
    for (const auto& call : calls) next.names.push_back(call.name);
    std::vector<MessageEnvelope> tool_messages;
    // Tools run one after another in the reply's order. Their result messages are gathered first
    // and appended only after the last one has run.
    for (const auto& call : calls) {
      nlohmann::json message = agent_.tool_executor().call_tool_message(
          agent_.tools(), call.name, call.arguments, tool_context_, call.id);
      auto content = message.find("content");
      std::string output = content != message.end() && content->is_string()
                               ? content->get<std::string>()
                               : std::string();
      next.records.push_back(ToolCallRecord{call.name, call.id, call.arguments, std::move(output)});
      tool_messages.push_back(MessageEnvelope::create(std::move(message), assistant_id));
    }
    for (auto& envelope : tool_messages) history_.push_back(std::move(envelope));

    const uint64_t after = count_tool_call_entries(history_);
    // Example: a reply with two native calls moves on to Observe with 2 new entries. Calls given
    // only in text form leave the count equal, so the phase stays Act with 0.
    if (after > baseline) {
      next.next_phase = workspace::LoopPhase::Observe;
      next.new_entries = after - baseline;
    }
    return next;
  }

  void on_continue(Continue& next) {
    logging::event(Level::kInfo, kAgentLoopLogTarget, "Continuing agent loop",
                   {{"next_phase", workspace::phase_name(next.next_phase)}, {"tool_calls", next.new_entries}});
    // Call and result steps are recorded only now, after every tool has run, as call/result pairs
    // in order.
    for (const auto& record : next.records) {
      step(phase_, workspace::step_kind::kToolCall,
           fmt::format("Calling tool `{}` with args {}", record.name,
                       workspace::preview(json::to_compact(record.arguments))));
      step(phase_, workspace::step_kind::kToolResult,
           fmt::format("Tool `{}` returned {}", record.name, workspace::preview(record.output)));
    }
    step(phase_, workspace::step_kind::kContinue,
         fmt::format("Executed tool(s): {}. Advancing to {}", fmt::join(next.names, ", "),
                     next.next_phase));
    // The Continue step is recorded in the old phase, and then the phase moves.
    phase_ = next.next_phase;
    // A best-effort save after each tool round, so the file holds the tool results even if the
    // turn ends early.
    agent_.save_session(session_id_, history_);
  }

  // Handles a recoverable error; returns the turn's reply when it was the last one allowed.
  std::optional<AgentRunReply> on_retry(const std::string& reason) {
    // The event reports the retries counted before this one.
    logging::event(Level::kWarn, kAgentLoopLogTarget, "Retrying agent loop",
                   {{"reason", reason},
                    {"next_phase", workspace::phase_name(workspace::LoopPhase::Recover)},
                    {"retries", retries_}});
    step(phase_, workspace::step_kind::kRetry, fmt::format("Retrying after error: {}", reason));
    // retries_ is never reset within a turn, so three failures anywhere end it, even with
    // successful tool rounds in between.
    ++retries_;
    phase_ = workspace::LoopPhase::Recover;
    // Example: the first and second failures push a recovery message and go on. The third gives
    // "LLM error: reason", which finish appends as an assistant message and saves.
    if (retries_ > kMaxRetries) {
      std::string reply = fmt::format("LLM error: {}", reason);
      step(phase_, workspace::step_kind::kFailed, reply);
      return finish(std::move(reply));
    }
    // The recovery note becomes part of the conversation the model sees on the next call.
    message::push_message(history_,
                          nlohmann::json{{"role", "assistant"},
                                         {"content", fmt::format("Recovering from error: {}", reason)}});
    agent_.save_session(session_id_, history_);
    return std::nullopt;
  }

  Agent& agent_;
  std::string_view session_id_;
  std::string_view user_message_;
  workspace::StepCallback step_callback_;
  tooling::ToolContext tool_context_;
  std::vector<MessageEnvelope> history_;
  std::vector<workspace::ExecutionStep> trace_;
  // Model calls made, including failed ones; compared with max_iterations before each call.
  uint64_t iterations_ = 0;
  uint64_t retries_ = 0;
  // Starts in Understand, moves to Act or Observe after tool rounds, to Recover after errors and
  // to Finalize at the answer.
  workspace::LoopPhase phase_ = workspace::LoopPhase::Understand;
};

}  // namespace

AgentRunReply BuiltinAgentLoop::run(Agent& agent, std::string_view session_id,
                                    std::string_view user_message, RunContext context,
                                    workspace::StepCallback step_callback, ExtraCallbackPtr extra_callback) {
  // The tool context is rebuilt from the run context, and only this copy carries the extra
  // callback.
  tooling::ToolContext tool_context = tooling::build_tool_context(
      agent.workspace(), session_id, context.task_workspace, context.workflow_task);
  tool_context.extra_callback = std::move(extra_callback);
  Turn turn(agent, session_id, user_message, std::move(step_callback), std::move(tool_context));
  // The run context goes on to prepare_run, which builds its own tool context for directory
  // creation.
  return turn.run(context);
}

}  // namespace ovra::agent
