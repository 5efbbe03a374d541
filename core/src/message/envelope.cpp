/*
 * Wraps chat payloads in envelopes for the session history and reads stored lists back. create
 * stamps a clock-based id, and push_message chains each new envelope to the last one. from_json
 * accepts both the envelope form and a bare message, giving any element without a stored id the id
 * "legacy-msg-{index}". to_chat_message turns a payload into the provider's form, and write_json
 * writes the stored form.
 */
#include "message/envelope.hpp"

#include <fmt/format.h>

#include "support/clock.hpp"
#include "support/int128.hpp"

namespace ovra::message {
namespace {

// The member `key` of an object when it is a string.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // A missing member and a member that is not a string both count as absent; for example "role": 5
  // gives nothing.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string role_or_assistant(const nlohmann::json& payload) {
  if (payload.is_object()) {
    if (auto role = string_member(payload, "role")) return *std::move(role);
  }
  // Used both for a payload that is not an object and for a payload without a string role.
  return "assistant";
}

std::string legacy_id(uint64_t index) { return fmt::format("legacy-msg-{}", index); }

}  // namespace

MessageEnvelope MessageEnvelope::create(nlohmann::json payload,
                                        std::optional<std::string> prev_message_id) {
  MessageEnvelope env;
  env.message_id = "msg-" + u128_to_string(support::now_ns());
  env.prev_message_id = std::move(prev_message_id);
  env.sender = role_or_assistant(payload);
  env.payload = std::move(payload);
  return env;
}

std::optional<MessageEnvelope> MessageEnvelope::from_json(nlohmann::json value, uint64_t index) {
  if (!value.is_object()) return std::nullopt;

  if (auto payload = value.find("payload"); payload != value.end()) {
    MessageEnvelope env;
    // Example: the element at index 3 with no string message_id gets "legacy-msg-3".
    env.message_id = string_member(value, "message_id").value_or(legacy_id(index));
    env.prev_message_id = string_member(value, "prev_message_id");
    env.payload = std::move(*payload);
    auto sender = string_member(value, "sender");
    // A stored sender wins; without one, the payload's role is used, then "assistant".
    env.sender = sender ? *std::move(sender) : role_or_assistant(env.payload);
    return env;
  }

  // Bare form: the whole object is the payload. Stored ids and senders in it are not
  // trusted, since they belong to whatever wrote the bare message.
  if (auto role = string_member(value, "role")) {
    MessageEnvelope env;
    env.message_id = legacy_id(index);
    env.sender = *std::move(role);
    env.payload = std::move(value);
    return env;
  }
  return std::nullopt;
}

std::optional<ChatMessage> MessageEnvelope::to_chat_message() const {
  if (!payload.is_object()) return std::nullopt;
  auto role_word = string_member(payload, "role");
  if (!role_word) return std::nullopt;

  ChatMessage msg;
  // Only these exact lower-case words are accepted, so "User" makes the result absent.
  if (*role_word == "system") {
    msg.role = Role::System;
  } else if (*role_word == "user") {
    msg.role = Role::User;
  } else if (*role_word == "assistant") {
    msg.role = Role::Assistant;
  } else if (*role_word == "tool") {
    msg.role = Role::Tool;
  } else {
    return std::nullopt;
  }
  // Missing or non-string content becomes the empty text rather than failing.
  msg.content = string_member(payload, "content").value_or("");
  msg.tool_call_id = string_member(payload, "tool_call_id");
  return msg;
}

void MessageEnvelope::write_json(json::Writer& w) const {
  // Written field by field (in sorted order) rather than built as a value first, which
  // would copy the payload.
  w.begin_object();
  w.key("message_id");
  w.string(message_id);
  w.key("payload");
  w.value(payload);
  if (prev_message_id) {
    w.key("prev_message_id");
    w.string(*prev_message_id);
  }
  w.key("sender");
  w.string(sender);
  w.end_object();
}

void push_message(std::vector<MessageEnvelope>& history, nlohmann::json payload) {
  std::optional<std::string> prev;
  if (!history.empty()) prev = history.back().message_id;
  history.push_back(MessageEnvelope::create(std::move(payload), std::move(prev)));
}

std::optional<std::vector<MessageEnvelope>> parse_session_messages(
    std::vector<nlohmann::json> values) {
  std::vector<MessageEnvelope> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Passes the list position so that legacy ids follow it; one element that is not a message
    // discards the whole list.
    auto env = MessageEnvelope::from_json(std::move(values[i]), i);
    if (!env) return std::nullopt;
    out.push_back(*std::move(env));
  }
  return out;
}

}  // namespace ovra::message
