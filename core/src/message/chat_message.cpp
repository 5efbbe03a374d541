/*
 * Maps each chat role to its capitalised name; any value outside the four roles gives "User".
 */
#include "message/chat_message.hpp"

namespace ovra::message {

std::string_view role_name(Role role) {
  switch (role) {
    case Role::System: return "System";
    case Role::User: return "User";
    case Role::Assistant: return "Assistant";
    case Role::Tool: return "Tool";
  }
  return "User";
}

}  // namespace ovra::message
