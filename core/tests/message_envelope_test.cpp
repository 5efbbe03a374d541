/*
 * Tests how MessageEnvelope is read from stored JSON, built, chained and written back, and how its
 * payload becomes a ChatMessage. from_json takes the envelope form when a payload key exists, and
 * the bare form when there is only a string role. parse_session_messages applies this to a whole
 * list, indexing elements by position. The from_json cases run as a parameterized suite named by
 * each case's name field.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "message/envelope.hpp"

namespace ovra::message {
namespace {

// Parses a literal for a test; a bad literal fails the test and yields a null value so the test
// can continue.
nlohmann::json J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::json();
}

// The defaults cover the refused cases, which set only name, element, index and present.
struct FromJsonCase {
  const char* name;
  const char* element;
  uint64_t index;
  bool present;
  const char* id = "";
  std::optional<std::string> prev = std::nullopt;
  const char* sender = "";
  const char* payload = "null";
};

class FromJson : public testing::TestWithParam<FromJsonCase> {};

TEST_P(FromJson, ReadsElement) {
  const auto& c = GetParam();
  // The index matters only when no string message_id is used; it then becomes legacy-msg-<index>.
  auto env = MessageEnvelope::from_json(J(c.element), c.index);
  ASSERT_EQ(env.has_value(), c.present);
  if (!c.present) return;
  EXPECT_EQ(env->message_id, c.id);
  EXPECT_EQ(env->prev_message_id, c.prev);
  EXPECT_EQ(env->sender, c.sender);
  // Both payloads go through the same compact writer, so the comparison does not depend on spacing
  // in the literals.
  EXPECT_EQ(json::to_compact(env->payload), json::to_compact(J(c.payload)));
}

// A string role without a payload key makes a bare message: the whole object is the payload, and
// the sender is the role. With a payload key, only string ids are kept, a stored sender wins over
// the payload role, and a payload without a string role gives sender assistant. The null_payload
// case shows an outer role is then ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromJson,
    testing::Values(
        FromJsonCase{"bare", R"({"role": "user", "content": "hi"})", 0, true, "legacy-msg-0",
                     std::nullopt, "user", R"({"content":"hi","role":"user"})"},
        // Stored ids, previous ids and senders of a bare message are not used.
        FromJsonCase{"bare_ignores_ids",
                     R"({"role": "assistant", "message_id": "m9", "prev_message_id": "m8",
                         "sender": "x"})",
                     3, true, "legacy-msg-3", std::nullopt, "assistant",
                     R"({"message_id":"m9","prev_message_id":"m8","role":"assistant","sender":"x"})"},
        FromJsonCase{"full", R"({"message_id": "msg-2", "payload": {"role": "tool", "content": "x"},
                                  "prev_message_id": "msg-1", "sender": "tool"})",
                     5, true, "msg-2", std::string("msg-1"), "tool",
                     R"({"content":"x","role":"tool"})"},
        FromJsonCase{"id_not_string", R"({"message_id": 5, "payload": {"role": "tool", "content": "x"}})",
                     1, true, "legacy-msg-1", std::nullopt, "tool", R"({"content":"x","role":"tool"})"},
        FromJsonCase{"stored_sender_wins", R"({"payload": {"role": "user"}, "sender": "someone",
                                                "prev_message_id": 4})",
                     0, true, "legacy-msg-0", std::nullopt, "someone", R"({"role":"user"})"},
        FromJsonCase{"string_payload", R"({"payload": "text"})", 2, true, "legacy-msg-2",
                     std::nullopt, "assistant", R"("text")"},
        FromJsonCase{"null_payload", R"({"payload": null, "role": "user"})", 0, true,
                     "legacy-msg-0", std::nullopt, "assistant", "null"},
        FromJsonCase{"number", "7", 0, false},
        FromJsonCase{"role_not_string", R"({"role": 3, "content": "x"})", 0, false},
        FromJsonCase{"neither", R"({"content": "x"})", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One bad element at any position refuses the whole list; ids come from list positions, so the
// first bare message is legacy-msg-0.
TEST(ParseSessionMessages, WholeListOrNothing) {
  auto empty = parse_session_messages({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto two = parse_session_messages({J(R"({"role": "system", "content": "s"})"),
                                     J(R"({"message_id": "a", "payload": {"role": "user"}})")});
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].message_id, "legacy-msg-0");
  EXPECT_EQ((*two)[1].message_id, "a");

  EXPECT_FALSE(parse_session_messages({J(R"({"role": "user"})"), J(R"({"role": "user"})"), J("3")}));
  EXPECT_FALSE(parse_session_messages({J(R"({"content": "x"})"), J(R"({"role": "user"})")}));
}

TEST(MessageEnvelope, CreateAndPushChainIds) {
  // A non-string role gives sender assistant, while any string role, even an unknown one, is kept
  // as given.
  auto env = MessageEnvelope::create(J(R"({"role": 3})"), std::nullopt);
  EXPECT_EQ(env.sender, "assistant");
  EXPECT_TRUE(env.message_id.starts_with("msg-"));
  EXPECT_GT(env.message_id.size(), 4u);
  EXPECT_EQ(MessageEnvelope::create(J(R"({"role": "Weird"})"), std::nullopt).sender, "Weird");

  std::vector<MessageEnvelope> history;
  // push_message links each new envelope to the last one's id; the first envelope has no previous
  // id.
  push_message(history, J(R"({"role": "user", "content": "a"})"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_FALSE(history[0].prev_message_id.has_value());
  EXPECT_EQ(history[0].sender, "user");

  // Overwriting the id shows the link is read from the current last element.
  history[0].message_id = "msg-7";
  push_message(history, J(R"({"role": "assistant", "content": "b"})"));
  EXPECT_EQ(history[1].prev_message_id, std::optional<std::string>("msg-7"));
}

TEST(MessageEnvelope, StoredFormHasSortedKeysAndOmitsAbsentPrevious) {
  // Writes one envelope through a writer and returns the text.
  auto stored = [](const MessageEnvelope& env) {
    json::Writer w;
    env.write_json(w);
    return w.take();
  };
  MessageEnvelope env{"msg-1", std::nullopt, "user", J(R"({"role": "user", "content": "é\n"})")};
  // Keys come out sorted, and the non-ASCII character is written raw rather than escaped.
  EXPECT_EQ(stored(env),
            R"({"message_id":"msg-1","payload":{"content":"é\n","role":"user"},"sender":"user"})");
  env.prev_message_id = "msg-0";
  // prev_message_id appears only once set, and falls between payload and sender in key order.
  EXPECT_EQ(stored(env),
            R"({"message_id":"msg-1","payload":{"content":"é\n","role":"user"},)"
            R"("prev_message_id":"msg-0","sender":"user"})");
  // What is written reads back as the same envelope.
  EXPECT_EQ(MessageEnvelope::from_json(J(stored(env)), 9), env);
}

struct ChatCase {
  const char* payload;
  std::optional<ChatMessage> expected;
};

TEST(MessageEnvelope, ToChatMessage) {
  // Roles must be one of four lowercase names. A non-string content becomes empty text, and
  // tool_call_id is kept only when it is a string. Other keys are ignored, and a payload that is
  // not an object gives nothing.
  const std::vector<ChatCase> cases = {
      {R"({"role": "system", "content": "s"})", ChatMessage{Role::System, "s", std::nullopt}},
      {R"({"role": "user", "content": "u", "request_id": "r"})", ChatMessage{Role::User, "u", std::nullopt}},
      {R"({"role": "assistant", "content": null, "tool_calls": [1]})",
       ChatMessage{Role::Assistant, "", std::nullopt}},
      {R"({"role": "tool", "content": 5, "tool_call_id": "c1", "tool_name": "x"})",
       ChatMessage{Role::Tool, "", std::string("c1")}},
      {R"({"role": "tool", "content": "t", "tool_call_id": 4})", ChatMessage{Role::Tool, "t", std::nullopt}},
      {R"({"role": "System", "content": "x"})", std::nullopt},
      {R"({"role": "developer", "content": "x"})", std::nullopt},
      {R"({"role": 1, "content": "x"})", std::nullopt},
      {R"({"content": "x"})", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) {
    // The envelope's sender plays no part in the result; only the payload is read.
    MessageEnvelope env{"m", std::nullopt, "assistant", J(c.payload)};
    EXPECT_EQ(env.to_chat_message(), c.expected) << c.payload;
  }
}

TEST(Role, Names) {
  // Role names are capitalized, unlike the lowercase roles read from payloads.
  EXPECT_EQ(role_name(Role::System), "System");
  EXPECT_EQ(role_name(Role::User), "User");
  EXPECT_EQ(role_name(Role::Assistant), "Assistant");
  EXPECT_EQ(role_name(Role::Tool), "Tool");
}

}  // namespace
}  // namespace ovra::message
