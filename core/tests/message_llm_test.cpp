/*
 * Checks how LlmResponse is read through json::Reader and how reader errors are worded. A response
 * can come as an object with named keys or as an array of five elements in field order. read_reply
 * runs deserialize and then finish, so text after a valid value is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/llm.hpp"

namespace ovra::message {
namespace {

// The reply read from a whole text, or the reader's message (without its position).
std::expected<LlmResponse, std::string> read_reply(std::string_view text) {
  json::Reader r(text);
  auto reply = LlmResponse::deserialize(r);
  if (!reply) return std::unexpected(reply.error().message);
  // finish refuses text left after the value, as in the last refused case.
  if (auto end = r.finish(); !end) return std::unexpected(end.error().message);
  return *reply;
}

TEST(LlmResponseRead, Accepted) {
  struct Case {
    const char* text;
    LlmResponse expected;
  };
  // Unknown keys are skipped, and a null usage or finish_reason reads as absent. 4294967295 is the
  // largest token count accepted, and usage may also be a three-element array.
  const std::vector<Case> cases = {
      {R"({"content": "hi", "tool_calls": [], "model": "m"})", {"hi", std::nullopt, {}, "m", std::nullopt}},
      {R"({"model": "m", "usage": {"prompt_tokens": 10}, "tool_calls": ["{}"], "content": "",
           "finish_reason": "stop", "other": [1, {"x": null}]})",
       {"", LlmUsage{10, std::nullopt, std::nullopt}, {"{}"}, "m", std::string("stop")}},
      {R"({"content": "hi", "usage": null, "tool_calls": [], "model": "m", "finish_reason": null})",
       {"hi", std::nullopt, {}, "m", std::nullopt}},
      {R"({"content": "c", "usage": {"prompt_tokens": 0, "completion_tokens": null,
           "total_tokens": 4294967295}, "tool_calls": [], "model": "m"})",
       {"c", LlmUsage{0, std::nullopt, 4294967295u}, {}, "m", std::nullopt}},
      {R"({"content": "c", "usage": [1, 2, 3], "tool_calls": [], "model": "m"})",
       {"c", LlmUsage{1, 2, 3}, {}, "m", std::nullopt}},
      {R"(["hi", null, [], "m", "stop"])", {"hi", std::nullopt, {}, "m", std::string("stop")}},
  };
  for (const auto& c : cases) {
    auto got = read_reply(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(LlmResponseRead, RefusedWithReaderMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Missing fields are reported in field order, content before model, so {} names content. Token
  // counts must be whole numbers from 0 to 4294967295. An array with a sixth element is refused as
  // trailing characters rather than by its length.
  const std::vector<Case> cases = {
      {R"({"content": "hi", "tool_calls": []})", "missing field `model`"},
      {R"({"tool_calls": [], "model": "m"})", "missing field `content`"},
      {R"({})", "missing field `content`"},
      {R"({"content": "a", "content": "b", "tool_calls": [], "model": "m"})", "duplicate field `content`"},
      {R"({"content": "hi", "tool_calls": [{"id": "c1"}], "model": "m"})",
       "invalid type: map, expected a string"},
      {R"({"content": "c", "usage": {"prompt_tokens": 4294967296}, "tool_calls": [], "model": "m"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"content": "c", "usage": {"prompt_tokens": -1}, "tool_calls": [], "model": "m"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"content": "c", "usage": {"prompt_tokens": 1.5}, "tool_calls": [], "model": "m"})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"content": "c", "usage": {"total_tokens": "3"}, "tool_calls": [], "model": "m"})",
       "invalid type: string \"3\", expected u32"},
      {R"({"content": "c", "usage": {"total_tokens": 1, "total_tokens": 1}, "tool_calls": [], "model": "m"})",
       "duplicate field `total_tokens`"},
      {R"({"content": "c", "usage": [1], "tool_calls": [], "model": "m"})",
       "invalid length 1, expected struct LlmUsage with 3 elements"},
      {R"({"content": "c", "usage": 5, "tool_calls": [], "model": "m"})",
       "invalid type: integer `5`, expected struct LlmUsage"},
      {R"(["hi", null, [], "m"])", "invalid length 4, expected struct LlmResponse with 5 elements"},
      {R"(["hi", null, [], "m", null, 1])", "trailing characters"},
      {R"("hi")", "invalid type: string \"hi\", expected struct LlmResponse"},
      {R"({"content": "hi", "tool_calls": [], "model": "m"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto got = read_reply(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.message) << c.text;
  }
}

TEST(LlmResponseRead, ErrorTextCarriesPosition) {
  json::Reader r(R"({"content": "hi", "tool_calls": []})");
  auto reply = LlmResponse::deserialize(r);
  ASSERT_FALSE(reply.has_value());
  // text() appends the position: column 35 is the closing brace, the last of the 35 characters,
  // where the missing field is noticed.
  EXPECT_EQ(reply.error().text(), "missing field `model` at line 1 column 35");
}

TEST(LlmError, TextForms) {
  // text() prefixes the kind's name and "error: " to the message.
  EXPECT_EQ((LlmError{LlmError::Kind::Provider, "boom"}.text()), "Provider error: boom");
  EXPECT_EQ((LlmError{LlmError::Kind::Config, "x"}.text()), "Config error: x");
}

}  // namespace
}  // namespace ovra::message
