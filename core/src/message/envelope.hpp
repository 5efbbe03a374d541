#pragma once
// Session history entries: one chat-completion style payload wrapped with its id, the id
// of the message it follows and the name of its sender.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "message/chat_message.hpp"

namespace ovra::message {

// One element of a session history. Plain value, cloned freely.
struct MessageEnvelope {
  std::string message_id;
  std::optional<std::string> prev_message_id;
  std::string sender;
  nlohmann::json payload;

  // A new envelope with id "msg-{now_ns}" that follows `prev_message_id`. The sender is
  // the payload's string "role" (copied whatever word it holds), else "assistant".
  static MessageEnvelope create(nlohmann::json payload,
                                std::optional<std::string> prev_message_id);

  // Reads element `index` of a stored list: the envelope form {"message_id", "payload",
  // "prev_message_id", "sender"} or a bare message {"role": ..., ...}. Absent when the
  // value is not a message (not an object, or neither "payload" nor a string "role").
  // The payload is moved out of `value`.
  static std::optional<MessageEnvelope> from_json(nlohmann::json value, uint64_t index);

  // The chat message of this envelope; absent when the payload has no lower-case
  // chat role ("system", "user", "assistant", "tool").
  std::optional<ChatMessage> to_chat_message() const;

  // Writes the stored form: an object with sorted keys, "prev_message_id" left out when
  // absent.
  void write_json(json::Writer& w) const;

  friend bool operator==(const MessageEnvelope&, const MessageEnvelope&) = default;
};

// Appends an envelope for `payload` that follows the last envelope of `history` (none
// when the history is empty).
void push_message(std::vector<MessageEnvelope>& history, nlohmann::json payload);

// Reads a whole stored list; absent as soon as one element is not a message.
std::optional<std::vector<MessageEnvelope>> parse_session_messages(
    std::vector<nlohmann::json> values);

}  // namespace ovra::message
