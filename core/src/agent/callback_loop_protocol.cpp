/*
 * Builds the compact JSON request a host's agent loop handler receives and reads the reply it
 * sends back. The request is written in one pass from the agent, its history and the tool context.
 * The reply is read by a pull reader either as an object with named fields or as a positional
 * array, and both forms fill the same CallbackAgentLoopResponse. interpret_callback_loop_reply
 * falls back to plain text when that reading fails; last_assistant_content and
 * parse_callback_loop_messages then turn the optional messages into a final text and a replacement
 * history.
 */
#include "agent/callback_loop_protocol.hpp"

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "support/utf8.hpp"

namespace ovra::agent {
namespace {

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.string()); }

// The stored system prompt: the first system message's content.
std::string system_prompt_of(const std::vector<message::MessageEnvelope>& history) {
  for (const auto& envelope : history) {
    const auto& payload = envelope.payload;
    if (!payload.is_object()) continue;
    auto role = payload.find("role");
    auto content = payload.find("content");
    if (role != payload.end() && role->is_string() && *role == "system" &&
        content != payload.end() && content->is_string()) {
      return content->get<std::string>();
    }
  }
  return {};
}

// "messages": an array of values, or null for absent.
json::ReadResult<std::optional<std::vector<nlohmann::json>>> read_messages(json::Reader& r) {
  // A null is consumed and means absent; any other value is read into the vector, and its reading
  // error is passed up.
  auto is_null = r.read_null_if_present();
  if (!is_null) return std::unexpected(is_null.error());
  if (*is_null) return std::optional<std::vector<nlohmann::json>>{};
  std::vector<nlohmann::json> values;
  if (auto e = json::read_into(r, values); !e) return std::unexpected(e.error());
  return std::optional<std::vector<nlohmann::json>>(std::move(values));
}

json::ReadResult<void> read_object_form(json::Reader& r, CallbackAgentLoopResponse& out) {
  if (auto e = r.enter_object(); !e) return e;
  // One flag per field catches repeats; "content" and "output" share a flag, so
  // {"content":"a","output":"b"} fails when it reaches "output".
  bool seen_content = false, seen_steps = false, seen_messages = false;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (auto e = r.object_colon(); !e) return e;
    const std::string& name = **key;
    if (name == "content" || name == "output") {
      // One field under two names: giving both is a repeated field.
      if (seen_content) return std::unexpected(r.error("duplicate field `content`"));
      seen_content = true;
      auto text = r.read_string();
      if (!text) return std::unexpected(text.error());
      out.content = *std::move(text);
    } else if (name == "steps") {
      if (seen_steps) return std::unexpected(r.error("duplicate field `steps`"));
      seen_steps = true;
      auto steps = workspace::deserialize_execution_steps(r);
      if (!steps) return std::unexpected(steps.error());
      out.steps = *std::move(steps);
    } else if (name == "messages") {
      if (seen_messages) return std::unexpected(r.error("duplicate field `messages`"));
      seen_messages = true;
      auto messages = read_messages(r);
      if (!messages) return std::unexpected(messages.error());
      out.messages = *std::move(messages);
    } else if (auto skipped = r.skip_value(); !skipped) {
      return skipped;
    }
  }
  return r.leave_object();
}

json::ReadResult<void> read_array_form(json::Reader& r, CallbackAgentLoopResponse& out) {
  if (auto e = r.enter_array(); !e) return e;
  // The position picks the field, and fields past the end keep their defaults: ["hi"] gives
  // content "hi", no steps and absent messages.
  for (int position = 0;; ++position) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (position == 0) {
      auto text = r.read_string();
      if (!text) return std::unexpected(text.error());
      out.content = *std::move(text);
    } else if (position == 1) {
      auto steps = workspace::deserialize_execution_steps(r);
      if (!steps) return std::unexpected(steps.error());
      out.steps = *std::move(steps);
    } else if (position == 2) {
      auto messages = read_messages(r);
      if (!messages) return std::unexpected(messages.error());
      out.messages = *std::move(messages);
    } else {
      // A fourth element fails the whole read, which interpret_callback_loop_reply then turns into
      // a plain-text reply.
      return std::unexpected(r.error("invalid length 4, expected fewer elements in array"));
    }
  }
  return r.leave_array();
}

}  // namespace

std::string build_callback_loop_request(const Agent& agent, std::string_view session_id,
                                      std::string_view user_message,
                                      const std::vector<message::MessageEnvelope>& history,
                                      const tooling::ToolContext& tool_context) {
  json::Writer w(json::Style::kCompact);
  w.begin_object();
  w.key("session_id");
  w.string(session_id);
  w.key("user_message");
  w.string(user_message);
  w.key("agent_name");
  w.string(agent.name());
  w.key("model");
  w.string(agent.model());
  w.key("max_iterations");
  w.u64(agent.max_iterations());
  w.key("system_prompt");
  w.string(system_prompt_of(history));
  w.key("messages");
  w.begin_array();
  // Only each envelope's payload is sent, not the envelope around it.
  for (const auto& envelope : history) w.value(envelope.payload);
  w.end_array();
  w.key("tools");
  w.value(tooling::tool_definitions_json(agent.tools()));
  w.key("agent_dir");
  w.string(path_text(tool_context.agent_dir));
  w.key("workspace_dir");
  w.string(path_text(tool_context.workspace_dir));
  w.key("sessions_dir");
  w.string(path_text(tool_context.sessions_dir));
  w.end_object();
  return w.take();
}

json::ReadResult<CallbackAgentLoopResponse> read_callback_loop_response(std::string_view text) {
  json::Reader r(text);
  CallbackAgentLoopResponse out;
  json::ReadResult<void> read;
  // The first token picks the form; a top-level string, number or other value fails as an invalid
  // type.
  if (r.at_object()) {
    read = read_object_form(r, out);
  } else if (r.at_array()) {
    read = read_array_form(r, out);
  } else {
    read = std::unexpected(r.invalid_type("struct CallbackAgentLoopResponse"));
  }
  if (!read) return std::unexpected(read.error());
  // finish rejects anything after the document, so {"content":"a"} x fails to read and the reply
  // is then taken as plain text.
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return out;
}

CallbackAgentLoopResponse interpret_callback_loop_reply(const std::string& reply) {
  // Only the first non-white-space character is checked: "[draft] answer" starts with '[', fails
  // to read, and becomes the content untouched, leading white space included.
  const std::size_t start = reply.find_first_not_of(" \t\n\r");
  if (start != std::string::npos && (reply[start] == '{' || reply[start] == '[')) {
    if (auto response = read_callback_loop_response(reply)) return *std::move(response);
  }
  // Anything that is not a readable document is the host's answer as plain text.
  return CallbackAgentLoopResponse{reply, {}, std::nullopt};
}

std::optional<std::string> last_assistant_content(
    const std::optional<std::vector<nlohmann::json>>& messages) {
  if (!messages) return std::nullopt;
  // The walk goes from the end, skipping non-objects, other roles and non-string or blank content,
  // so an earlier assistant message wins when the last one is blank.
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    if (!it->is_object()) continue;
    auto role = it->find("role");
    auto content = it->find("content");
    if (role == it->end() || !role->is_string() || *role != "assistant") continue;
    if (content == it->end() || !content->is_string()) continue;
    const std::string_view trimmed = trim(content->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::expected<std::vector<message::MessageEnvelope>, std::string> parse_callback_loop_messages(
    std::vector<nlohmann::json> values) {
  std::vector<message::MessageEnvelope> history;
  history.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The index is passed as the message's position, while the error counts from 1: a bad first
    // value is reported at index 1.
    auto envelope = message::MessageEnvelope::from_json(std::move(values[i]), i);
    if (!envelope) {
      return std::unexpected(fmt::format("Invalid custom loop message payload at index {}", i + 1));
    }
    history.push_back(*std::move(envelope));
  }
  return history;
}

}  // namespace ovra::agent
