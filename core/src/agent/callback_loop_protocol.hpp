#pragma once
// The protocol of the callback loop: the request document the host's agent loop handler
// receives each turn and the reply document it returns. Pure functions, thread-safe.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.hpp"
#include "message/envelope.hpp"
#include "tooling/types.hpp"
#include "workspace/step.hpp"

namespace ovra::agent {

class Agent;

// The host's reply: the final text, the steps its loop took, and optionally a complete
// replacement of the session history. Plain value.
struct CallbackAgentLoopResponse {
  std::string content;                              // "content" (or "output"); empty when missing
  std::vector<workspace::ExecutionStep> steps;                 // empty when missing
  std::optional<std::vector<nlohmann::json>> messages;  // absent when missing or null

  friend bool operator==(const CallbackAgentLoopResponse&, const CallbackAgentLoopResponse&) = default;
};

// The compact request document: session_id, user_message, agent_name, model,
// max_iterations, system_prompt, messages, tools, agent_dir, workspace_dir and
// sessions_dir, in that order. Paths are decoded as UTF-8 with U+FFFD for bad bytes.
std::string build_callback_loop_request(const Agent& agent, std::string_view session_id,
                                      std::string_view user_message,
                                      const std::vector<message::MessageEnvelope>& history,
                                      const tooling::ToolContext& tool_context);

// Reads a reply document from an object (keys in any order; "content" and "output" are
// one key; other keys skipped) or an array of up to three values (content, steps,
// messages), with nothing but white space after it. Returns the reading error otherwise.
json::ReadResult<CallbackAgentLoopResponse> read_callback_loop_response(std::string_view text);

// How the loop takes a reply: read as a document when it starts (after JSON white
// space) with "{" or "["; otherwise, or when that reading fails, the whole text untouched
// is the content, with no steps and no messages.
CallbackAgentLoopResponse interpret_callback_loop_reply(const std::string& reply);

// The trimmed content of the last message that is an object with "role" "assistant" and
// a non-blank string "content"; absent when there is none or `messages` is absent.
std::optional<std::string> last_assistant_content(
    const std::optional<std::vector<nlohmann::json>>& messages);

// Reads each value as a stored message (bare messages get "legacy-msg-{position}").
// Fails with "Invalid custom loop message payload at index {}" naming the first value
// that is not a message, counted from 1.
std::expected<std::vector<message::MessageEnvelope>, std::string> parse_callback_loop_messages(
    std::vector<nlohmann::json> values);

}  // namespace ovra::agent
