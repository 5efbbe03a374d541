#pragma once
// Composition of the system prompt a session starts with. Pure functions, thread-safe.

#include <string>
#include <string_view>

namespace ovra::agent {

// The loop block used when the author's prompt brings none of its own (569 bytes).
extern const std::string_view kDefaultLoopInstructions;

// Tags that mark the author's own loop block inside a system prompt (case-sensitive).
inline constexpr std::string_view kLoopOpenTag = "<ovra:agentic-loop>";
inline constexpr std::string_view kLoopCloseTag = "</ovra:agentic-loop>";

// The author's instruction text and the loop block of a prompt.
struct PromptParts {
  std::string instructions;
  std::string loop_block;

  friend bool operator==(const PromptParts&, const PromptParts&) = default;
};

// Cuts the first tagged section out of `system_prompt`: the text around it (each side
// trimmed, joined by "\n" when both are non-empty) is the instruction text, the section's
// trimmed inside the loop block (the default when blank). Without an opening tag followed
// by a closing tag the whole prompt is the instruction text, with the default block.
PromptParts split_agentic_loop(std::string_view system_prompt);

// The first-turn prompt: who the agent is, its instructions and loop block, the tools
// JSON and the two workspace paths, in the fixed template.
std::string compose_system_prompt(std::string_view agent_name, std::string_view instructions,
                                  std::string_view loop_block, std::string_view tools_json,
                                  std::string_view agent_dir, std::string_view task_workspace);

}  // namespace ovra::agent
