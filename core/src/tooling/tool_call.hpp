#pragma once
// Finding the tool calls a model reply asks for: native "tool_calls" elements first,
// then a text-form {"tool": name, "args": {...}} object found in the reply's content
// (whole text, fenced code blocks, then brace-balanced spans). Every function here is
// pure and thread-safe; nothing fails, a reply without calls simply gives none.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovra::tooling {

// One requested call. Plain value.
struct ToolCall {
  std::optional<std::string> id;  // native calls only, when their "id" is a string
  std::string name;               // may be empty for a malformed native call
  nlohmann::json arguments;       // null when none were given

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// Name and arguments of a text-form call.
using NamedArguments = std::pair<std::string, nlohmann::json>;

// Takes texts from the front of `texts` until one is a complete JSON document and
// returns its value; every text taken is removed from `texts`, so repeated calls collect
// the parseable texts in order. Absent once `texts` is used up.
std::optional<nlohmann::json> parse_first_json_candidate(std::span<const std::string>& texts);

// The call in `text` when the whole text is a JSON object with a string "tool"
// (arguments: a copy of "args", or null without it); absent otherwise.
std::optional<NamedArguments> parse_tool_call_object(std::string_view text);

// parse_tool_call_object on the text, then on the text followed by "}", "}}" and "}}}":
// a reply cut off before up to three closing braces still reads.
std::optional<NamedArguments> parse_tool_call_lenient(std::string_view text);

// Outermost "{...}" spans of `text` in order (views into it). Braces inside JSON strings do
// not count, and strings are tracked outside objects too; an object still open at the end
// gives a last span running to the end of the text.
std::vector<std::string_view> find_json_object_spans(std::string_view text);

// The non-empty contents of ``` fenced blocks (views into `text`, trimmed of Unicode white
// space). The opening fence's line up to the first line feed after it is skipped.
std::vector<std::string_view> find_fenced_blocks(std::string_view text);

// The calls an assistant payload asks for: one per element of a non-empty "tool_calls"
// array, else at most one text-form call found in a string "content".
std::vector<ToolCall> extract_tool_calls(const nlohmann::json& payload);

}  // namespace ovra::tooling
