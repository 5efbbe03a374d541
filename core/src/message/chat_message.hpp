#pragma once
// The message form an LlmProvider receives: a role, the text and an optional tool call id.

#include <optional>
#include <string>
#include <string_view>

namespace ovra::message {

// Chat role of a ChatMessage. Payloads spell it in lower case ("user"); its name is
// the capitalised word ("User").
enum class Role { System, User, Assistant, Tool };

// "System", "User", "Assistant", "Tool".
std::string_view role_name(Role role);

// One chat message, built fresh for every model call. Plain value.
struct ChatMessage {
  Role role = Role::User;
  std::string content;
  std::optional<std::string> tool_call_id;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

}  // namespace ovra::message
