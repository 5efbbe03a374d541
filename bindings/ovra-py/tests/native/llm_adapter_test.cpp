// The host model behind LlmProvider: the exact messages and tools JSON, and the
// three-tier reading of replies.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "host/llm_adapter.hpp"

namespace ovra::binding {
namespace {

using message::ChatMessage;
using message::Role;
using testing::FakeHost;

TEST(LlmAdapter, MessagesJsonIsCompactWithToolCallIdOnlyWhenPresent) {
  const std::vector<ChatMessage> messages{
      {Role::System, "be \"brief\"\n", std::nullopt},
      {Role::Tool, "r\xC3\xA9sult", "c1"},
      {Role::Assistant, "", ""},
  };
  // Quotes and the newline are escaped, the UTF-8 bytes of é pass through raw, a std::nullopt
  // tool_call_id leaves out the member, and an empty id is written as "".
  EXPECT_EQ(write_messages_json(messages),
            "[{\"role\":\"System\",\"content\":\"be \\\"brief\\\"\\n\"},"
            "{\"role\":\"Tool\",\"content\":\"r\xC3\xA9sult\",\"tool_call_id\":\"c1\"},"
            "{\"role\":\"Assistant\",\"content\":\"\",\"tool_call_id\":\"\"}]");
  // An empty message list is written as an empty JSON array.
  EXPECT_EQ(write_messages_json({}), "[]");
}

TEST(LlmAdapter, ToolsJsonWritesAMissingDescriptionAsNull) {
  // A std::nullopt description is written as JSON null, not left out.
  EXPECT_EQ(write_tools_json({{"read_file", "Read file content."}, {"x", std::nullopt}}),
            "[{\"name\":\"read_file\",\"description\":\"Read file content.\"},"
            "{\"name\":\"x\",\"description\":null}]");
}

// One row of the table: name becomes the test name suffix through the lambda at the end of
// INSTANTIATE_TEST_SUITE_P, and the other fields are the expected parts of the response.
struct ReplyCase {
  const char* name;
  std::string reply;
  std::string content;
  std::vector<std::string> tool_calls;
  std::string model;
  std::optional<std::string> finish_reason;
  bool has_usage = false;
};

class LlmReplyReading : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(LlmReplyReading, GivesTheExpectedResponse) {
  const auto& c = GetParam();
  // "adapter-model" is the fallback: rows that expect it show that the reply's own model member
  // was not taken.
  const message::LlmResponse r = read_llm_reply(c.reply, "adapter-model");
  EXPECT_EQ(r.content, c.content);
  EXPECT_EQ(r.tool_calls, c.tool_calls);
  EXPECT_EQ(r.model, c.model);
  EXPECT_EQ(r.finish_reason, c.finish_reason);
  EXPECT_EQ(r.usage.has_value(), c.has_usage);
}

// The finish reason that every row except the strict ones expects.
const std::string kStop = "stop";

// Strict rows (a full object, or an array of five) take model and finish_reason from the reply.
// Objects with a content or tool_calls member of any type keep only content and tool calls, and
// later duplicates win. Invalid usage, or an object element in tool_calls, drops an object to this
// level, where object calls are written compact with sorted keys and string calls keep their
// quotes. Other valid JSON values give empty content. Objects without either member, and text that
// is not a single JSON value, are kept byte for byte.
INSTANTIATE_TEST_SUITE_P(
    Table, LlmReplyReading,
    ::testing::Values(
        ReplyCase{"plain_text", "Hello world", "Hello world", {}, "adapter-model", kStop},
        ReplyCase{"one_space", " ", " ", {}, "adapter-model", kStop},
        ReplyCase{"empty", "", "", {}, "adapter-model", kStop},
        ReplyCase{"strict_object",
                  " {\"content\":\"hi\",\"tool_calls\":[\"{}\"],\"model\":\"m\",\"finish_reason\":\"length\","
                  "\"usage\":{\"total_tokens\":3,\"other\":1},\"extra\":1}\n",
                  "hi", {"{}"}, "m", "length", true},
        ReplyCase{"strict_without_finish_reason", "{\"content\":\"hi\",\"tool_calls\":[],\"model\":\"m\"}", "hi",
                  {}, "m", std::nullopt},
        ReplyCase{"strict_array", "[\"hi\",null,[],\"m\",null]", "hi", {}, "m", std::nullopt},
        ReplyCase{"array_of_four_is_not_strict", "[\"hi\",null,[],\"m\"]", "", {}, "adapter-model", kStop},
        ReplyCase{"no_tool_calls_member", "{\"content\":\"hi\",\"model\":\"m\"}", "hi", {}, "adapter-model", kStop},
        ReplyCase{"object_tool_calls",
                  "{\"content\":\"\",\"tool_calls\":[{\"b\":1,\"a\":\"x\"},\"s\"],\"model\":\"m\"}", "",
                  {"{\"a\":\"x\",\"b\":1}", "\"s\""}, "adapter-model", kStop},
        ReplyCase{"negative_usage", "{\"content\":\"c\",\"tool_calls\":[],\"model\":\"m\",\"usage\":{\"total_tokens\":-1}}",
                  "c", {}, "adapter-model", kStop},
        ReplyCase{"fractional_usage", "{\"content\":\"c\",\"tool_calls\":[],\"model\":\"m\",\"usage\":{\"total_tokens\":1.5}}",
                  "c", {}, "adapter-model", kStop},
        ReplyCase{"duplicate_member", "{\"content\":\"a\",\"content\":\"b\",\"tool_calls\":[],\"model\":\"m\"}",
                  "b", {}, "adapter-model", kStop},
        ReplyCase{"number", "42", "", {}, "adapter-model", kStop},
        ReplyCase{"true", "true", "", {}, "adapter-model", kStop},
        ReplyCase{"null", "null", "", {}, "adapter-model", kStop},
        ReplyCase{"string_literal", "\"hi\"", "", {}, "adapter-model", kStop},
        ReplyCase{"number_then_text", "42 is the answer", "42 is the answer", {}, "adapter-model", kStop},
        // An object with neither "content" nor "tool_calls" is text, exactly as received.
        ReplyCase{"text_form_tool_call", " {\"tool\": \"t\", \"args\": {\"k\": 1}}\n",
                  " {\"tool\": \"t\", \"args\": {\"k\": 1}}\n", {}, "adapter-model", kStop},
        ReplyCase{"empty_object", "{}", "{}", {}, "adapter-model", kStop},
        ReplyCase{"object_of_other_members", "{\"answer\":42,\"model\":\"m\"}", "{\"answer\":42,\"model\":\"m\"}", {},
                  "adapter-model", kStop},
        // Either member, of any type, keeps the object a reply object.
        ReplyCase{"content_not_a_string", "{\"content\":5}", "", {}, "adapter-model", kStop},
        ReplyCase{"only_tool_calls", "{\"tool_calls\":[\"x\"]}", "", {"\"x\""}, "adapter-model", kStop},
        ReplyCase{"tool_calls_not_an_array", "{\"tool\":\"t\",\"tool_calls\":null}", "", {}, "adapter-model", kStop},
        ReplyCase{"array_of_one_object", "[{\"tool\":\"t\"}]", "", {}, "adapter-model", kStop},
        ReplyCase{"two_objects", "{\"content\":\"a\",\"tool_calls\":[],\"model\":\"m\"}{}",
                  "{\"content\":\"a\",\"tool_calls\":[],\"model\":\"m\"}{}", {}, "adapter-model", kStop}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LlmAdapter, ProviderCallsTheHostOncePerCompletion) {
  testing::register_fake_host();
  FakeHost::get().reset();
  FakeHost::get().result = "Hello";
  // The model name is empty, and the provider is the one object that owns the handle with value
  // 11.
  PythonLlmProvider provider("", std::make_shared<const ForeignLlmHandler>(11));
  EXPECT_EQ(provider.name(), "python");
  EXPECT_TRUE(provider.models().empty());
  auto stream = provider.stream();
  ASSERT_TRUE(stream.has_value());
  EXPECT_FALSE((*stream)->poll_next().has_value());
  EXPECT_EQ((*stream)->size_hint(), (std::pair<std::size_t, std::optional<std::size_t>>{0, 0}));
  // name, models and the empty stream are answered locally; none of them reaches the host.
  EXPECT_TRUE(FakeHost::get().calls.empty());

  // The empty tools list and the message's missing tool_call_id shape the JSON arguments checked
  // below.
  auto reply = provider.complete({{Role::User, "hi", std::nullopt}}, {});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->content, "Hello");
  // The model comes from the provider's empty model name, not from the host, whose plain-text
  // reply carries none.
  EXPECT_EQ(reply->model, "");
  EXPECT_EQ(FakeHost::get().calls[0],
            (std::vector<std::string>{"complete", "", "[{\"role\":\"User\",\"content\":\"hi\"}]", "[]"}));
}

}  // namespace
}  // namespace ovra::binding
