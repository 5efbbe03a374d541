/*
 * Pins down the built-in agent loop over turns of session "s1". Each Scenario scripts the model's
 * replies for a Harness and lists what one turn with message "hi" must yield: the reply, the steps
 * both returned and seen by the observer, the session file, the memory log and the number of model
 * calls. The separate tests check what the model is shown, several tool calls in one reply,
 * previews of long text, the turn-wide error count, a second turn, and sessions that are
 * unreadable or hold bare messages.
 */
#include <gtest/gtest.h>

#include "agent/session_file.hpp"
#include "agent_test_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ovra::agent {
namespace {

using namespace testing;

// One envelope of an expected session file, ids by order of appearance (0: none).
struct Stored {
  int id;
  int prev;
  std::string sender;
  std::string payload;  // compact JSON
};

// Builds the pretty JSON that the session file must equal. nlohmann::json keeps object keys
// sorted, so each envelope prints as message_id, payload, prev_message_id, sender whatever the
// insertion order. prev_message_id is left out when prev is 0, as for the system prompt.
std::string expected_file(const std::vector<Stored>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) {
    nlohmann::json env{{"message_id", fmt::format("msg-{}", e.id)},
                       {"payload", *json::parse(e.payload)},
                       {"sender", e.sender}};
    if (e.prev != 0) env["prev_message_id"] = fmt::format("msg-{}", e.prev);
    list.push_back(std::move(env));
  }
  return json::to_pretty(list);
}

const Stored kSystem{1, 0, "system", R"({"content":"<prompt>","role":"system"})"};
// The user message follows the system prompt (prev 1) and carries the request id "req-1".
const Stored kUser{2, 1, "user", R"({"content":"hi","request_id":"req-1","role":"user"})"};
// Each answer links to the envelope just before it: assistant(5, "Done") gets prev 4.
Stored assistant(int id, std::string content) {
  return Stored{id, id - 1, "assistant", json::to_compact({{"content", content}, {"role", "assistant"}})};
}

// The stored form of a native tool-call reply is empty content plus the call, with its arguments
// kept as a JSON string. kTextEcho is the other form: a plain reply whose text names the tool and
// its arguments, stored as ordinary assistant content.
constexpr std::string_view kNativeEcho =
    R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"text\":\"ping\"}","name":"echo"},"id":"call_1","type":"function"}]})";
constexpr std::string_view kTextEcho = R"({"tool": "echo", "args": {"text": "ping"}})";

workspace::ExecutionStep S(uint64_t i, std::string phase, std::string kind, std::string detail) {
  return workspace::ExecutionStep{i, std::move(phase), std::move(kind), std::move(detail)};
}
workspace::ExecutionStep start() { return S(1, "Understand", "start", "Starting run for session `s1`"); }
// i is the step's index in the trace and n the loop's iteration count, so iteration(6, 2,
// "Observe") is step 6, "Iteration 2 entered Observe".
workspace::ExecutionStep iteration(uint64_t i, uint64_t n, std::string phase) {
  return S(i, phase, "iteration", fmt::format("Iteration {} entered {}", n, phase));
}
workspace::ExecutionStep final_step(uint64_t i) { return S(i, "Finalize", "final", "Agent produced a final response"); }

// One row of the table holds the iteration limit for the Harness, the model results consumed in
// order, and every expected outcome of one turn. model_calls counts the script entries actually
// taken.
struct Scenario {
  std::string name;
  uint32_t max_iterations;
  std::deque<LlmResult<LlmResponse>> script;
  std::vector<workspace::ExecutionStep> steps;
  std::string reply;
  std::vector<Stored> session;
  std::vector<std::string> memory;
  std::size_t model_calls;
};

std::vector<Scenario> scenarios() {
  const std::string echo_steps_args = R"(Calling tool `echo` with args {"text":"ping"})";
  const std::string recall = "recall s1 | hi", flush = "flush s1", consolidate = "consolidate s1";
  auto record = [](std::string reply) { return "record s1 | hi | " + reply; };
  // How to read the rows: a native tool call moves the loop to Observe and a text-form call to
  // Act. An error or blank reply moves it to Recover, and "Recovering from error: ..." is stored
  // as an assistant message. Each iteration that leads to another adds a "flush s1" after the
  // recall. The third error ends the turn with "failed". A limit of N lets N iterations call the
  // model; iteration N+1 is entered and stops, so a limit of 0 makes no call and a limit of 2
  // leaves the third script entry unused.
  return {
      {"direct_answer", 5, {text_reply("Hello!")},
       {start(), iteration(2, 1, "Understand"), final_step(3)},
       "Hello!",
       {kSystem, kUser, assistant(3, "Hello!")},
       {recall, record("Hello!"), consolidate, flush}, 1},
      {"native_tool_call_then_answer", 5,
       {native_call("call_1", "echo", R"({"text":"ping"})"), text_reply(" Done ")},
       {start(), iteration(2, 1, "Understand"), S(3, "Understand", "tool_call", echo_steps_args),
        S(4, "Understand", "tool_result", "Tool `echo` returned echo: ping"),
        S(5, "Understand", "continue", "Executed tool(s): echo. Advancing to Observe"),
        iteration(6, 2, "Observe"), final_step(7)},
       " Done ",
       {kSystem, kUser, {3, 2, "assistant", std::string(kNativeEcho)},
        {4, 3, "tool", R"({"content":"echo: ping","role":"tool","tool_call_id":"call_1","tool_name":"echo"})"},
        assistant(5, " Done ")},
       {recall, flush, record(" Done "), consolidate, flush}, 2},
      {"text_form_tool_call_then_answer", 5, {text_reply(std::string(kTextEcho)), text_reply("Done")},
       {start(), iteration(2, 1, "Understand"), S(3, "Understand", "tool_call", echo_steps_args),
        S(4, "Understand", "tool_result", "Tool `echo` returned echo: ping"),
        S(5, "Understand", "continue", "Executed tool(s): echo. Advancing to Act"),
        iteration(6, 2, "Act"), final_step(7)},
       "Done",
       {kSystem, kUser, assistant(3, std::string(kTextEcho)),
        {4, 3, "tool", R"({"content":"echo: ping","role":"tool","tool_name":"echo"})"},
        assistant(5, "Done")},
       {recall, flush, record("Done"), consolidate, flush}, 2},
      {"one_error_then_answer", 5, {provider_error("busy"), text_reply("Done")},
       {start(), iteration(2, 1, "Understand"),
        S(3, "Understand", "retry", "Retrying after error: Provider error: busy"),
        iteration(4, 2, "Recover"), final_step(5)},
       "Done",
       {kSystem, kUser, assistant(3, "Recovering from error: Provider error: busy"), assistant(4, "Done")},
       {recall, flush, record("Done"), consolidate, flush}, 2},
      {"three_errors", 5,
       {provider_error("e1"), std::unexpected(LlmError{LlmError::Kind::Config, "e2"}), provider_error("e3")},
       {start(), iteration(2, 1, "Understand"),
        S(3, "Understand", "retry", "Retrying after error: Provider error: e1"),
        iteration(4, 2, "Recover"), S(5, "Recover", "retry", "Retrying after error: Config error: e2"),
        iteration(6, 3, "Recover"), S(7, "Recover", "retry", "Retrying after error: Provider error: e3"),
        S(8, "Recover", "failed", "LLM error: Provider error: e3")},
       "LLM error: Provider error: e3",
       {kSystem, kUser, assistant(3, "Recovering from error: Provider error: e1"),
        assistant(4, "Recovering from error: Config error: e2"),
        assistant(5, "LLM error: Provider error: e3")},
       {recall, flush, flush, record("LLM error: Provider error: e3"), consolidate, flush}, 3},
      {"limit_0_stops_before_any_model_call", 0, {},
       {start(), iteration(2, 1, "Understand"), S(3, "Understand", "stop", "Max iterations reached.")},
       "Max iterations reached.",
       {kSystem, kUser, assistant(3, "Max iterations reached.")},
       {recall, record("Max iterations reached."), consolidate, flush}, 0},
      {"limit_1_with_a_model_that_always_calls_a_tool", 1,
       {native_call("call_1", "echo", R"({"text":"ping"})"), native_call("call_2", "echo", "{}")},
       {start(), iteration(2, 1, "Understand"), S(3, "Understand", "tool_call", echo_steps_args),
        S(4, "Understand", "tool_result", "Tool `echo` returned echo: ping"),
        S(5, "Understand", "continue", "Executed tool(s): echo. Advancing to Observe"),
        iteration(6, 2, "Observe"), S(7, "Observe", "stop", "Max iterations reached.")},
       "Max iterations reached.",
       {kSystem, kUser, {3, 2, "assistant", std::string(kNativeEcho)},
        {4, 3, "tool", R"({"content":"echo: ping","role":"tool","tool_call_id":"call_1","tool_name":"echo"})"},
        assistant(5, "Max iterations reached.")},
       {recall, flush, record("Max iterations reached."), consolidate, flush}, 1},
      {"limit_2_stops_before_the_third_attempt", 2,
       {provider_error("e1"), provider_error("e2"), text_reply("never")},
       {start(), iteration(2, 1, "Understand"),
        S(3, "Understand", "retry", "Retrying after error: Provider error: e1"),
        iteration(4, 2, "Recover"), S(5, "Recover", "retry", "Retrying after error: Provider error: e2"),
        iteration(6, 3, "Recover"), S(7, "Recover", "stop", "Max iterations reached.")},
       "Max iterations reached.",
       {kSystem, kUser, assistant(3, "Recovering from error: Provider error: e1"),
        assistant(4, "Recovering from error: Provider error: e2"), assistant(5, "Max iterations reached.")},
       {recall, flush, flush, record("Max iterations reached."), consolidate, flush}, 2},
      {"blank_reply_is_retried", 5, {text_reply(" \n\t"), text_reply("Done")},
       {start(), iteration(2, 1, "Understand"),
        S(3, "Understand", "retry",
          "Retrying after error: Model returned an empty response with no tool calls."),
        iteration(4, 2, "Recover"), final_step(5)},
       "Done",
       {kSystem, kUser, assistant(3, " \n\t"),
        assistant(4, "Recovering from error: Model returned an empty response with no tool calls."),
        assistant(5, "Done")},
       {recall, flush, record("Done"), consolidate, flush}, 2},
  };
}

class BuiltinLoopScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(BuiltinLoopScenario, StepsReplySessionAndMemory) {
  const Scenario& sc = GetParam();
  Harness h(sc.script, sc.max_iterations);
  ASSERT_TRUE(h.agent);

  std::vector<workspace::ExecutionStep> observed;
  // The observer stores copies, so comparing observed with reply.steps shows it saw every step, in
  // order, with the same indices.
  auto callback = std::make_shared<std::function<void(workspace::ExecutionStep)>>(
      [&observed](workspace::ExecutionStep s) { observed.push_back(std::move(s)); });
  const AgentRunReply reply = h.agent->execute_turn("s1", "hi", RunContext{}, callback);

  EXPECT_EQ(reply.output, sc.reply);
  EXPECT_EQ(reply.steps, sc.steps);
  EXPECT_EQ(observed, sc.steps);
  // The file is compared as text, so envelope order, links and key order all count.
  EXPECT_EQ(mask_prompt(normalize_ids(read_text(h.session_file("s1")))), expected_file(sc.session));
  EXPECT_EQ(*h.memory_log, sc.memory);
  // This is the number of script entries consumed, not the script's length.
  EXPECT_EQ(h.calls->size(), sc.model_calls);
}

// Each instance is named after its row, so a failure reports for example .../direct_answer. gtest
// accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Table, BuiltinLoopScenario, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return info.param.name; });

TEST(BuiltinLoop, ModelSeesHistoryAsChatMessagesAndSortedTools) {
  Harness h({native_call("call_1", "echo", R"({"text":"ping"})"), text_reply("Done")});
  h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  ASSERT_EQ(h.calls->size(), 2u);
  const auto& second = (*h.calls)[1];
  std::vector<std::string> names;
  // The second request lists the tools in name order, each with its description.
  for (const auto& [name, description] : second.tools) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "exec", "read_file", "write_file"}));
  EXPECT_EQ(second.tools[0].second, std::optional<std::string>("Echo text."));
  ASSERT_EQ(second.messages.size(), 4u);
  EXPECT_EQ(second.messages[0].role, message::Role::System);
  EXPECT_EQ(second.messages[1], (message::ChatMessage{message::Role::User, "hi", std::nullopt}));
  // The tool-calling turn reaches the model as an empty assistant message. The tool's answer
  // reaches it as a Tool message linked back by "call_1".
  EXPECT_EQ(second.messages[2], (message::ChatMessage{message::Role::Assistant, "", std::nullopt}));
  EXPECT_EQ(second.messages[3], (message::ChatMessage{message::Role::Tool, "echo: ping", "call_1"}));
}

TEST(BuiltinLoop, TwoCallsRunInOrderAndBothFollowTheAssistantMessage) {
  LlmResponse two;
  // The reply holds three calls: a valid echo call with object (not string) arguments, text that
  // is not JSON, and a call to an unregistered tool. The invalid text gets no step, so steps 2 to
  // 5 are the call/result pairs for echo and nope, and step 6 is the continue step.
  two.tool_calls = {R"({"id":"a1","function":{"name":"echo","arguments":{"text":"a"}}})",
                    "not json",
                    R"({"id":"b1","function":{"name":"nope","arguments":{}}})"};
  Harness h({two, text_reply("Done")});
  const auto reply = h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  ASSERT_GE(reply.steps.size(), 7u);
  EXPECT_EQ(reply.steps[3].detail, "Tool `echo` returned echo: a");
  EXPECT_EQ(reply.steps[5].detail, "Tool `nope` returned Unknown tool: nope");
  EXPECT_EQ(reply.steps[6].detail, "Executed tool(s): echo, nope. Advancing to Observe");

  auto stored = load_session(h.session_file("s1"));
  ASSERT_TRUE(stored.has_value());
  // The envelopes are: system, user, the assistant message, one tool envelope per valid call, and
  // the final answer.
  ASSERT_EQ(stored->size(), 6u);
  EXPECT_EQ((*stored)[2].payload["tool_calls"].size(), 2u);  // the invalid text is dropped
  // Both tool replies link to the assistant message rather than to each other.
  EXPECT_EQ((*stored)[3].prev_message_id, (*stored)[2].message_id);
  EXPECT_EQ((*stored)[4].prev_message_id, (*stored)[2].message_id);
  EXPECT_EQ((*stored)[3].payload["tool_name"], "echo");
  EXPECT_EQ((*stored)[4].payload["tool_name"], "nope");
}

TEST(BuiltinLoop, LongArgumentsArePreviewedButReachTheToolWhole) {
  const std::string text(200, 'x');
  Harness h({native_call("c", "echo", json::to_compact({{"text", text}})), text_reply("ok")});
  const auto reply = h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  const std::string args = json::to_compact({{"text", text}});
  EXPECT_EQ(reply.steps[2].detail, "Calling tool `echo` with args " + args.substr(0, 160) + "...");
  // Only the text after each fixed prefix is previewed. The 206-character result "echo: " plus 200
  // x's keeps its first 160 characters, which are 6 + 154, and then gets "...".
  EXPECT_EQ(reply.steps[3].detail, "Tool `echo` returned echo: " + text.substr(0, 154) + "...");
}

// The script runs an error, a successful tool call and two more errors under a limit of 10. The
// successful iteration does not reset the count, so the third error still ends the turn, as in
// three_errors.
TEST(BuiltinLoop, ErrorsCountForTheWholeTurn) {
  Harness h({provider_error("e1"), native_call("c", "echo", "{}"), provider_error("e2"),
             provider_error("e3")},
            10);
  const auto reply = h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  EXPECT_EQ(reply.output, "LLM error: Provider error: e3");
  EXPECT_EQ(reply.steps.back().kind, "failed");
}

TEST(BuiltinLoop, SecondTurnReusesTheStoredPromptAndRecallsNothing) {
  Harness h({text_reply("one"), text_reply("two")});
  h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  const auto first = load_session(h.session_file("s1"));
  h.memory_log->clear();
  // The log is cleared between turns, so the expected list shows that the second turn makes no
  // recall.
  const auto reply = h.agent->execute_turn("s1", "again", RunContext{}, nullptr);
  EXPECT_EQ(reply.output, "two");
  EXPECT_EQ(*h.memory_log,
            (std::vector<std::string>{"record s1 | again | two", "consolidate s1", "flush s1"}));
  const auto second = load_session(h.session_file("s1"));
  // The session grows from 3 to 5 envelopes, the first (the system prompt) is unchanged, and the
  // new user message links to the first turn's answer.
  ASSERT_EQ(second->size(), 5u);
  EXPECT_EQ((*second)[0], (*first)[0]);
  EXPECT_EQ((*second)[3].prev_message_id, (*first)[2].message_id);
}

TEST(BuiltinLoop, UnreadableSessionFailsPreparationAndTouchesNothing) {
  struct Case {
    std::string file;
    std::string reply_prefix;
  };
  // Three files that cannot be read as a session. Each turn stops before any model call: one error
  // step wraps the reply, the memory log stays empty and the file keeps its bytes. Only the prefix
  // of each message is pinned.
  const std::vector<Case> cases = {
      {"{}", "Session state error: Failed to parse session state: invalid type: map"},
      {"[1]", "Session state error: Failed to decode session messages."},
      {"[] x", "Session state error: Failed to parse session state: trailing characters"},
  };
  for (const auto& c : cases) {
    Harness h({text_reply("never")});
    memory::testing::write_file(h.session_file("s1"), c.file);
    const auto reply = h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
    EXPECT_TRUE(reply.output.starts_with(c.reply_prefix)) << reply.output;
    ASSERT_EQ(reply.steps.size(), 1u);
    EXPECT_EQ(reply.steps[0],
              S(1, "Understand", "error", "Failed to initialize session: " + reply.output));
    EXPECT_TRUE(h.memory_log->empty());
    EXPECT_TRUE(h.calls->empty());
    EXPECT_EQ(read_text(h.session_file("s1")), c.file);
  }
}

TEST(BuiltinLoop, BareMessageSessionGetsNoNewPrompt) {
  Harness h({text_reply("yo")});
  // The file holds a bare chat message instead of envelopes. It loads as "legacy-msg-0" and the
  // new user message links to that id. No system prompt is added (3 envelopes: old user, new user,
  // answer) and recall is skipped.
  memory::testing::write_file(h.session_file("s1"), R"([{"role": "user", "content": "hi"}])");
  h.agent->execute_turn("s1", "again", RunContext{}, nullptr);
  const auto stored = load_session(h.session_file("s1"));
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_EQ((*stored)[1].prev_message_id, "legacy-msg-0");
  EXPECT_EQ((*stored)[1].payload["role"], "user");
  EXPECT_EQ(h.memory_log->front(), "record s1 | again | yo");  // no recall
}

}  // namespace
}  // namespace ovra::agent
