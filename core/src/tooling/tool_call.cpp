/*
 * Extracts the tool calls a model reply requests. extract_tool_calls prefers native "tool_calls"
 * elements and turns each one into a call through native_call. Otherwise it searches the string
 * content with text_form_call, which tries the whole text, then each fenced block and the object
 * spans inside it, then the object spans of the whole text. Each candidate goes through
 * parse_tool_call_lenient, which retries with up to three closing braces appended before
 * parse_tool_call_object gives up on it.
 */
#include "tooling/tool_call.hpp"

#include "json/reader.hpp"
#include "support/utf8.hpp"

namespace ovra::tooling {
namespace {

// The value of a text that is one complete JSON document.
std::optional<nlohmann::json> parse_document(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  return *std::move(parsed);
}

// One element of a native "tool_calls" array. Every element yields a call, whatever its
// shape, so that the model gets an answer (usually "Unknown tool: ") for each request.
ToolCall native_call(const nlohmann::json& element) {
  ToolCall call;
  call.arguments = nullptr;
  if (!element.is_object()) return call;

  if (auto id = element.find("id"); id != element.end() && id->is_string()) {
    call.id = id->get<std::string>();
  }
  auto function = element.find("function");
  if (function == element.end() || !function->is_object()) return call;

  if (auto name = function->find("name"); name != function->end() && name->is_string()) {
    call.name = name->get<std::string>();
  }
  // Without an "arguments" member the call keeps the null set above.
  if (auto args = function->find("arguments"); args != function->end()) {
    if (args->is_string()) {
      const auto& text = args->get_ref<const std::string&>();
      auto parsed = parse_document(text);
      // A string that does not parse as one JSON document is kept as a JSON string, so a text such
      // as "ls -la" still reaches the executor.
      call.arguments = parsed ? *std::move(parsed) : nlohmann::json(text);
    } else {
      // Objects, arrays and other non-string values are copied as they are.
      call.arguments = *args;
    }
  }
  return call;
}

// The first match wins. A call spanning the whole content beats one in a fenced block, and a
// fenced block beats a bare span found elsewhere in the text.
std::optional<NamedArguments> text_form_call(std::string_view content) {
  if (auto found = parse_tool_call_lenient(content)) return found;
  for (std::string_view block : find_fenced_blocks(content)) {
    if (auto found = parse_tool_call_lenient(block)) return found;
    // Spans inside a block let a block that wraps its object in prose still match.
    for (std::string_view span : find_json_object_spans(block)) {
      if (auto found = parse_tool_call_lenient(span)) return found;
    }
  }
  for (std::string_view span : find_json_object_spans(content)) {
    if (auto found = parse_tool_call_lenient(span)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> parse_first_json_candidate(std::span<const std::string>& texts) {
  while (!texts.empty()) {
    auto parsed = parse_document(texts.front());
    // The text is dropped before the check, so failed texts are consumed too: ["x", "1", "2"]
    // returns 1 and leaves ["2"].
    texts = texts.subspan(1);
    if (parsed) return parsed;
  }
  return std::nullopt;
}

std::optional<NamedArguments> parse_tool_call_object(std::string_view text) {
  auto value = parse_document(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto tool = value->find("tool");
  if (tool == value->end() || !tool->is_string()) return std::nullopt;
  auto args = value->find("args");
  return NamedArguments{tool->get<std::string>(),
                        args == value->end() ? nlohmann::json(nullptr) : *args};
}

std::optional<NamedArguments> parse_tool_call_lenient(std::string_view text) {
  std::string candidate(text);
  // There are four attempts, with zero to three braces. For '{"tool":"ls","args":{"p":"."' the
  // bare text and the one-brace text fail, and the two-brace text parses.
  for (int added = 0; added <= 3; ++added) {
    if (auto found = parse_tool_call_object(candidate)) return found;
    candidate.push_back('}');
  }
  return std::nullopt;
}

std::vector<std::string_view> find_json_object_spans(std::string_view text) {
  // Bytewise is the same as characterwise here: every byte the scan reacts to is ASCII,
  // and bytes of multi-byte UTF-8 sequences are never ASCII.
  std::vector<std::string_view> spans;
  // depth counts open braces outside strings, and start marks where the outermost object opened.
  std::size_t depth = 0;
  std::size_t start = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash escapes the next byte, so \" inside a string does not end it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    // A quote outside any object also opens a string. In say "}" {"a":1} the quoted brace is
    // skipped and the span is {"a":1}.
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) spans.push_back(text.substr(start, i + 1 - start));
    }
  }
  // The open tail is kept so the lenient parser can try to close it with appended braces.
  if (depth > 0) spans.push_back(text.substr(start));
  return spans;
}

std::vector<std::string_view> find_fenced_blocks(std::string_view text) {
  static constexpr std::string_view kFence = "```";
  std::vector<std::string_view> blocks;
  std::size_t pos = 0;
  while (true) {
    // Fences pair up in order: the first opens a block, the next closes it, and the one after
    // opens another.
    const std::size_t open = text.find(kFence, pos);
    if (open == std::string_view::npos) break;
    std::size_t body = open + kFence.size();
    // Drops the language tag of the opening line. The line feed is the first one anywhere
    // after the fence, even past a closing fence on the same line.
    if (const std::size_t lf = text.find('\n', body); lf != std::string_view::npos) {
      body = lf + 1;
    }
    const std::size_t close = text.find(kFence, body);
    // An unclosed fence ends the search; nothing after it yields a block.
    if (close == std::string_view::npos) break;
    std::string_view inner = text.substr(body, close - body);
    // trim only sees valid UTF-8; a body with invalid bytes is kept as found.
    inner = is_valid_utf8(inner) ? trim(inner) : inner;
    if (!inner.empty()) blocks.push_back(inner);
    pos = close + kFence.size();
  }
  return blocks;
}

std::vector<ToolCall> extract_tool_calls(const nlohmann::json& payload) {
  std::vector<ToolCall> calls;
  if (!payload.is_object()) return calls;

  if (auto native = payload.find("tool_calls");
      native != payload.end() && native->is_array() && !native->empty()) {
    calls.reserve(native->size());
    // Every element yields a call, malformed ones included, so the result has exactly as many
    // calls as the array has elements.
    for (const auto& element : *native) calls.push_back(native_call(element));
    return calls;
  }

  auto content = payload.find("content");
  if (content == payload.end() || !content->is_string()) return calls;
  if (auto found = text_form_call(content->get_ref<const std::string&>())) {
    // Text-form calls carry no id.
    calls.push_back(ToolCall{std::nullopt, std::move(found->first), std::move(found->second)});
  }
  return calls;
}

}  // namespace ovra::tooling
