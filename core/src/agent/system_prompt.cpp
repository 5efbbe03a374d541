/*
 * Builds the first-turn system prompt text for a session. split_agentic_loop separates an author's
 * prompt into instruction text and a loop block, falling back to kDefaultLoopInstructions.
 * compose_system_prompt places both parts, the agent name, the tools JSON and the two workspace
 * paths into one fixed template. The fields of PromptParts match its instructions and loop_block
 * parameters, and neither function keeps state.
 */
#include "agent/system_prompt.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace ovra::agent {

const std::string_view kDefaultLoopInstructions =
    "- Process each incoming user message as a loop:\n"
    "  1. Receive the message.\n"
    "  2. Interpret it.\n"
    "  3. Choose the next action.\n"
    "  4. Either reply immediately, call a tool, or ask a follow-up question.\n"
    "  5. If you call a tool, read the result and continue the loop.\n"
    "  6. Stop only when a final reply is ready.\n"
    "- One user message may require multiple internal iterations before the final answer.\n"
    "- If a tool is needed, prefer native tool calls. If native tool calling is unavailable, "
    "respond with ONLY {\"tool\": \"tool_name\", \"args\": {...}}.\n"
    "- When done, respond with plain text.";

PromptParts split_agentic_loop(std::string_view system_prompt) {
  // Built up front so both fallbacks can return it: with no open tag, or no close tag after it,
  // the untrimmed prompt is kept whole.
  const PromptParts whole{std::string(system_prompt), std::string(kDefaultLoopInstructions)};
  const std::size_t open = system_prompt.find(kLoopOpenTag);
  if (open == std::string_view::npos) return whole;
  const std::size_t inner_start = open + kLoopOpenTag.size();
  const std::size_t close = system_prompt.find(kLoopCloseTag, inner_start);
  if (close == std::string_view::npos) return whole;

  // Only the first close tag after the open tag ends the section. Example: "Be brief.
  // <ovra:agentic-loop> step </ovra:agentic-loop> Thanks" gives instructions "Be brief.\nThanks"
  // and loop block "step".
  const std::string_view before = trim(system_prompt.substr(0, open));
  const std::string_view inner = trim(system_prompt.substr(inner_start, close - inner_start));
  const std::string_view after = trim(system_prompt.substr(close + kLoopCloseTag.size()));

  PromptParts parts;
  if (!before.empty() && !after.empty()) {
    parts.instructions = fmt::format("{}\n{}", before, after);
  } else {
    // With one side blank the other is used alone, so no stray newline appears; both blank leaves
    // the instructions empty.
    parts.instructions = std::string(before.empty() ? after : before);
  }
  // A section that trims to nothing gets the default block, just like a missing section.
  parts.loop_block = std::string(inner.empty() ? kDefaultLoopInstructions : inner);
  return parts;
}

std::string compose_system_prompt(std::string_view agent_name, std::string_view instructions,
                                  std::string_view loop_block, std::string_view tools_json,
                                  std::string_view agent_dir, std::string_view task_workspace) {
  // The instructions share a line with the fixed tool sentence. Arguments are inserted verbatim,
  // so braces inside them are never read as format fields.
  return fmt::format(
      "You are {}.\n{} Use tools via JSON calls when needed.\n{}\nAvailable tools: {}\n"
      "Agent workspace: {}\nCurrent task workspace: {}\n"
      "- When using write_file or read_file, use simple relative paths (e.g. \"note.md\", "
      "\"output/data.csv\"). Paths are resolved relative to the current task workspace "
      "automatically. Do NOT construct full workspace paths manually.",
      agent_name, instructions, loop_block, tools_json, agent_dir, task_workspace);
}

}  // namespace ovra::agent
