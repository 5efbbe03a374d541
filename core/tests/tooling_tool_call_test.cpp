/*
 * Tests how tool calls are pulled from an assistant message payload, and the text-scanning helpers
 * that support it. extract_tool_calls uses a non-empty native "tool_calls" array, taking an id,
 * function name and arguments from each element. Otherwise it searches a string "content" for a
 * text-form call: an object whose string "tool" key names the tool and whose "args" gives the
 * arguments. Candidates come from the whole text, from fenced blocks found by find_fenced_blocks
 * and from brace spans found by find_json_object_spans. They are tried with
 * parse_first_json_candidate and parse_tool_call_object, whose edge cases are pinned separately.
 * show turns each call into one comparable line.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "tooling/tool_call.hpp"
#include "tooling_test_support.hpp"

namespace ovra::tooling {
namespace {

using testing::J;

// A call written compactly: "id|name|arguments" with "-" for an absent id.
std::string show(const ToolCall& call) {
  // Arguments print as compact JSON, so absent arguments show as "null".
  return (call.id ? *call.id : "-") + "|" + call.name + "|" + json::to_compact(call.arguments);
}

std::vector<std::string> show_all(const std::vector<ToolCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(show(c));
  return out;
}

nlohmann::json with_content(std::string_view content) {
  // A minimal assistant message with string content and no tool_calls, which sends extraction down
  // the text path.
  nlohmann::json p = nlohmann::json::object();
  p["role"] = "assistant";
  p["content"] = std::string(content);
  return p;
}

struct ExtractCase {
  const char* name;
  nlohmann::json payload;
  std::vector<std::string> calls;
};

class ExtractToolCalls : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractToolCalls, FindsCalls) {
  // The name field of each case becomes the test name through the instantiation lambdas.
  EXPECT_EQ(show_all(extract_tool_calls(GetParam().payload)), GetParam().calls);
}

const char* kFenced = "Here is the call:\n```json\n{\"tool\": \"exec\", \"args\": {\"cmd\": \"ls\"}}\n```\n";

// String arguments are parsed when they form valid JSON and are otherwise kept as a JSON string;
// missing arguments become null. Each malformed element still yields a call with an empty name and
// null arguments. A non-empty native array stops the content search; an empty or non-array
// tool_calls falls back to it.
INSTANTIATE_TEST_SUITE_P(
    Native, ExtractToolCalls,
    ::testing::Values(
        ExtractCase{"string_arguments_parsed",
                    J(R"({"role": "assistant", "content": "", "tool_calls": [{"id": "c1", "type": "function",
                        "function": {"name": "read_file", "arguments": "{\"path\": \"a.md\"}"}}]})"),
                    {R"(c1|read_file|{"path":"a.md"})"}},
        ExtractCase{"unparsable_arguments_kept_as_string",
                    J(R"({"tool_calls": [{"function": {"name": "x", "arguments": "not json"}}]})"),
                    {R"(-|x|"not json")"}},
        ExtractCase{"object_arguments_and_missing_arguments",
                    J(R"({"tool_calls": [{"function": {"name": "x", "arguments": {"a": 1}}},
                                          {"id": "c2", "function": {"name": "y"}}]})"),
                    {R"(-|x|{"a":1})", "c2|y|null"}},
        ExtractCase{"malformed_elements_still_yield_calls",
                    J(R"({"tool_calls": [42, {"type": "function"}, {"id": 7, "function": {"name": 3}},
                                          {"function": "f"}]})"),
                    {"-||null", "-||null", "-||null", "-||null"}},
        ExtractCase{"native_wins_over_content",
                    J(R"({"content": "{\"tool\": \"exec\"}", "tool_calls": [{"function": {"name": "n"}}]})"),
                    {"-|n|null"}},
        ExtractCase{"empty_native_array_searches_content",
                    J(R"({"content": "{\"tool\": \"exec\"}", "tool_calls": []})"), {"-|exec|null"}},
        ExtractCase{"non_array_tool_calls_searches_content",
                    J(R"({"content": "{\"tool\": \"exec\"}", "tool_calls": "x"})"), {"-|exec|null"}}),
    [](const auto& info) { return std::string(info.param.name); });

// These cases show a span missing one or two closing braces being repaired, while four open
// objects ending in a comma are not. An "id" in text form is dropped. Only a string "tool" key
// makes a call, and an empty name still counts. Comments are not JSON. An unmatched quote in prose
// makes the scanner treat the rest of the text as a string, which hides the object.
INSTANTIATE_TEST_SUITE_P(
    Text, ExtractToolCalls,
    ::testing::Values(
        ExtractCase{"whole_text_with_white_space",
                    with_content("  \n{\"tool\": \"exec\", \"args\": {\"cmd\": \"ls\"}}\n "),
                    {R"(-|exec|{"cmd":"ls"})"}},
        ExtractCase{"one_brace_missing", with_content("{\"tool\": \"exec\", \"args\": {\"cmd\": \"ls\"}"),
                    {R"(-|exec|{"cmd":"ls"})"}},
        ExtractCase{"two_braces_missing", with_content("{\"tool\": \"exec\", \"args\": {\"cmd\": \"ls\""),
                    {R"(-|exec|{"cmd":"ls"})"}},
        ExtractCase{"four_open_objects_not_repaired",
                    with_content("{\"tool\": \"x\", \"args\": {\"a\": {\"b\": {\"c\": 1,"), {}},
        ExtractCase{"ids_in_text_form_ignored", with_content("{\"tool\": \"x\", \"id\": \"c9\"}"),
                    {"-|x|null"}},
        ExtractCase{"fenced_block_after_prose", with_content(kFenced), {R"(-|exec|{"cmd":"ls"})"}},
        ExtractCase{"fence_on_one_line_without_line_feed",
                    with_content("Run ```{\"tool\": \"exec\"}``` now"), {"-|exec|null"}},
        ExtractCase{"fence_on_one_line_then_line_feed_found_by_span",
                    with_content("Run ```{\"tool\": \"exec\"}```\nDone"), {"-|exec|null"}},
        ExtractCase{"object_on_dropped_opening_line_found_by_span",
                    with_content("```json {\"tool\": \"exec\"}\n```"), {"-|exec|null"}},
        ExtractCase{"first_object_that_is_a_call_wins",
                    with_content("first {\"note\": 1} then {\"tool\": \"exec\"} and {\"tool\": \"other\"}"),
                    {"-|exec|null"}},
        ExtractCase{"brace_inside_string_does_not_end_span",
                    with_content("Writing: {\"tool\": \"write_file\", \"args\": {\"path\": \"x\", \"content\": \"a } b\"}} ok"),
                    {R"(-|write_file|{"content":"a } b","path":"x"})"}},
        ExtractCase{"escaped_quote_inside_string",
                    with_content("x {\"tool\": \"e\", \"args\": \"say \\\"}\\\" please\"} y"),
                    {R"(-|e|"say \"}\" please")"}},
        ExtractCase{"closed_quote_in_prose_is_harmless",
                    with_content("He said \"go\" so {\"tool\": \"exec\"}"), {"-|exec|null"}},
        ExtractCase{"unmatched_quote_in_prose_hides_object",
                    with_content("A 5\" screen. {\"tool\": \"exec\"}"), {}},
        ExtractCase{"unclosed_trailing_span_repaired",
                    with_content("Calling {\"tool\": \"exec\", \"args\": {\"cmd\": \"ls\""),
                    {R"(-|exec|{"cmd":"ls"})"}},
        ExtractCase{"span_inside_fenced_block",
                    with_content("```\nprose {\"tool\": \"a\"} more\n```\n{\"tool\": \"b\"}"),
                    {"-|a|null"}},
        ExtractCase{"empty_name_is_a_call", with_content("{\"tool\": \"\"}"), {"-||null"}},
        ExtractCase{"tool_not_string", with_content("{\"tool\": 5}"), {}},
        ExtractCase{"name_key_is_not_tool", with_content("{\"name\": \"exec\"}"), {}},
        ExtractCase{"prose_only", with_content("Just an answer."), {}},
        ExtractCase{"empty_content", with_content(""), {}},
        ExtractCase{"content_not_string", J(R"({"role": "assistant", "content": null})"), {}},
        ExtractCase{"comments_are_not_json", with_content("{\"tool\": \"x\" /* c */}"), {}},
        ExtractCase{"payload_not_object", J(R"("{\"tool\": \"x\"}")"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The opening line up to its first line feed, a language tag for example, is dropped, and the
// block is trimmed of Unicode white space. Empty and unclosed blocks yield nothing. With no line
// feed at all nothing is dropped, but in "```X```\nDone" the skip to the line feed passes the
// closing fence, so no block is found.
TEST(FindFencedBlocks, Boundaries) {
  struct Case {
    std::string text;
    std::vector<std::string_view> blocks;
  };
  const std::vector<Case> cases = {
      {"a\n```json\n  X  \n```\nb\n```\nY\n```", {"X", "Y"}},
      {"```\n\n```", {}},                          // empty block
      {"```json\nX", {}},                          // unclosed fence
      {"```X```", {"X"}},                          // no line feed anywhere: nothing dropped
      {"```X```\nDone", {}},                       // skips to the line feed past the closing fence
      {"```py\n\u00a0X\u3000\n```", {"X"}},     // Unicode white space trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_fenced_blocks(c.text), c.blocks) << c.text;
  }
}

// Spans are brace-balanced outside strings, and a stray "}" is skipped. An unclosed "{" runs to
// the end of the text. In the second case, "\\" escapes only the backslash, so the following quote
// closes the string. A quoted "{quoted}" outside any object is not a span.
TEST(FindJsonObjectSpans, Spans) {
  struct Case {
    std::string text;
    std::vector<std::string_view> spans;
  };
  const std::vector<Case> cases = {
      {"a {\"x\": {\"y\": 1}} b {} }{", {"{\"x\": {\"y\": 1}}", "{}", "{"}},
      {"} {\"s\": \"}{\\\\\"} {\"open\": \"unclosed", {"{\"s\": \"}{\\\\\"}", "{\"open\": \"unclosed"}},
      {"\"{quoted}\" {\"é\": \"ü\"}", {"{\"é\": \"ü\"}"}},
      {"no objects", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_json_object_spans(c.text), c.spans) << c.text;
  }
}

// Each call consumes candidates from the front of rest and returns the first one that parses as a
// single JSON document, outer white space allowed. "1 2" is two values, so it fails.
TEST(ParseFirstJsonCandidate, SkipsTextsThatDoNotParse) {
  const std::vector<std::string> texts = {"nope", R"({"a": 1})", "{bad", " [2] ", "1 2"};
  std::span<const std::string> rest(texts);
  std::vector<std::string> found;
  while (auto v = parse_first_json_candidate(rest)) found.push_back(json::to_compact(*v));
  EXPECT_EQ(found, (std::vector<std::string>{R"({"a":1})", "[2]"}));
  // The final empty result came only after every text had been consumed.
  EXPECT_TRUE(rest.empty());
}

TEST(ParseToolCallObject, StrictDocument) {
  // The whole text must be one JSON object: trailing text, a trailing comma or a non-object is
  // rejected.
  EXPECT_EQ(parse_tool_call_object(R"({"tool": "x", "args": [1]})"),
            (NamedArguments{"x", J("[1]")}));
  EXPECT_FALSE(parse_tool_call_object(R"({"tool": "x"} trailing)"));
  EXPECT_FALSE(parse_tool_call_object(R"({"tool": "x",})"));
  EXPECT_FALSE(parse_tool_call_object(R"(["tool"])"));
  // 127 levels of nesting read, 128 do not.
  const auto nested = [](int depth) {
    // The outer object is one level and depth - 1 arrays add the rest, so nested(127) reaches
    // exactly 127 levels.
    return R"({"tool": "x", "args": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(parse_tool_call_object(nested(127)));
  EXPECT_FALSE(parse_tool_call_object(nested(128)));
}

}  // namespace
}  // namespace ovra::tooling
