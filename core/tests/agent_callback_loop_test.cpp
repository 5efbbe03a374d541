/*
 * Tests the agent loop that hands a whole turn to a host handler as one JSON request string and
 * turns the handler's reply text into the turn's output, steps and session. FixedHandler answers
 * with a fixed reply and keeps each request. The table runs one turn per reply form and checks
 * output, steps, observed steps, stored session and memory log. Other tests pin down the request
 * bytes, failures before the handler is called, an emptied session, the reply reader and its
 * helpers, the default operations of AgentLoop, and one session shared across strategy swaps.
 */
#include <gtest/gtest.h>

#include "agent/callback_loop_protocol.hpp"
#include "agent/session_file.hpp"
#include "agent_test_support.hpp"
#include "json/writer.hpp"
#include "support/utf8.hpp"

namespace ovra::agent {
namespace {

using namespace testing;

// An agent loop handler that answers every turn with the same reply and keeps the requests.
class FixedHandler final : public AgentLoopHandler {
 public:
  explicit FixedHandler(std::string reply) : reply_(std::move(reply)) {}
  std::string run(std::string request) override {
    requests.push_back(std::move(request));
    return reply_;
  }
  std::vector<std::string> requests;

 private:
  std::string reply_;
};

// "<sender> <payload>" per stored envelope; the system prompt shows as <prompt>.
std::vector<std::string> stored_lines(const std::filesystem::path& file) {
  auto history = load_session(file);
  // A failed load is reported but yields no lines, so the caller's comparison fails instead of the
  // test stopping.
  EXPECT_TRUE(history.has_value());
  std::vector<std::string> lines;
  for (const auto& e : history.value_or(std::vector<message::MessageEnvelope>{})) {
    nlohmann::json payload = e.payload;
    // is_object guards value(), which nlohmann::json supports only on objects. A missing role
    // reads as "" and leaves the payload alone.
    if (payload.is_object() && payload.value("role", "") == "system") payload["content"] = "<prompt>";
    lines.push_back(normalize_ids(e.sender + " " + json::to_compact(payload)));
  }
  return lines;
}

const std::string kSys = R"(system {"content":"<prompt>","role":"system"})";
const std::string kUsr = R"(user {"content":"hi","request_id":"req-1","role":"user"})";
std::string said(std::string_view text) {
  // nlohmann::json sorts object keys, so the compact payload prints content before role.
  return "assistant " + json::to_compact({{"content", text}, {"role", "assistant"}});
}

struct CallbackCase {
  std::string name;
  std::string reply;
  std::string output;
  std::vector<workspace::ExecutionStep> steps;
  std::vector<std::string> session;
};

// A host step keeps index 7 and phase "Plan" as given. When the loop adds its own error after it
// (host_steps_then_failure), that error gets index 2, one past the trace's length, not 8.
const workspace::ExecutionStep kHostStep{7, "Plan", "tool_call", "looked around"};
constexpr std::string_view kHostStepJson =
    R"({"index": 7, "phase": "Plan", "kind": "tool_call", "detail": "looked around"})";

std::vector<CallbackCase> callback_cases() {
  const std::string empty_final = "Custom loop returned an empty final response.";
  auto err = [](uint64_t i, std::string phase, std::string detail) {
    return workspace::ExecutionStep{i, std::move(phase), "error", std::move(detail)};
  };
  const std::string both = R"( {"output": "a", "content": "b"} )";
  const std::string null_content = R"({"content": null})";
  const std::string null_steps = R"({"content": "ok", "steps": null})";
  const std::string long_array = R"(["ok", [], null, 1])";
  // How replies are read: an object with content or output gives its trimmed text. An object
  // holding both, a null content or null steps is taken whole as plain text. A blank reply is an
  // Act error; a JSON reply with no usable final text is a Finalize error. When the turn ends with
  // an answer, messages replace the stored session, and an empty list empties it. A blank
  // assistant message is passed over. If messages give no answer or hold a non-object, only the
  // error is added. A one-element array works like content; four elements count as plain text.
  return {
      {"content", R"({"content": "Done"})", "Done", {}, {kSys, kUsr, said("Done")}},
      {"output_alias_trimmed", R"({"output": "  Done  "})", "Done", {}, {kSys, kUsr, said("Done")}},
      {"content_and_output_is_plain_text", both, std::string(ovra::trim(both)), {},
       {kSys, kUsr, said(ovra::trim(both))}},
      {"plain_text", "Hello", "Hello", {}, {kSys, kUsr, said("Hello")}},
      {"blank_reply", " \n \n", "Custom agent loop returned an empty response.",
       {err(1, "Act", "Custom agent loop returned an empty response.")},
       {kSys, kUsr, said("Custom agent loop returned an empty response.")}},
      {"null_content_is_plain_text", null_content, null_content, {}, {kSys, kUsr, said(null_content)}},
      {"object_without_known_keys", R"({"answer": "x"})", empty_final,
       {err(1, "Finalize", empty_final)}, {kSys, kUsr, said(empty_final)}},
      {"json_string_keeps_quotes", "\"Done\"", "\"Done\"", {}, {kSys, kUsr, said("\"Done\"")}},
      {"final_text_from_messages",
       R"({"content": "", "messages": [{"role": "assistant", "content": "Done"}, {"role": "assistant", "content": " "}]})",
       "Done", {},
       {R"(assistant {"content":"Done","role":"assistant"})", R"(assistant {"content":" ","role":"assistant"})"}},
      {"messages_without_an_answer",
       R"({"content": "", "messages": [{"role": "user", "content": "x"}]})", empty_final,
       {err(1, "Finalize", empty_final)}, {kSys, kUsr, said(empty_final)}},
      {"message_that_is_not_one",
       R"({"content": "ok", "messages": [{"role": "user", "content": "x"}, 5]})",
       "Invalid custom loop message payload at index 2",
       {err(1, "Finalize", "Invalid custom loop message payload at index 2")},
       {kSys, kUsr, said("Invalid custom loop message payload at index 2")}},
      {"empty_messages_empty_the_session", R"({"content": "ok", "messages": []})", "ok", {}, {}},
      {"host_steps_kept_as_given", fmt::format(R"({{"content": "ok", "steps": [{}]}})", kHostStepJson),
       "ok", {kHostStep}, {kSys, kUsr, said("ok")}},
      {"host_steps_then_failure", fmt::format(R"({{"steps": [{}], "content": " "}})", kHostStepJson),
       empty_final, {kHostStep, err(2, "Finalize", empty_final)}, {kSys, kUsr, said(empty_final)}},
      {"null_steps_is_plain_text", null_steps, null_steps, {}, {kSys, kUsr, said(null_steps)}},
      {"array_form", R"(["ok"])", "ok", {}, {kSys, kUsr, said("ok")}},
      {"array_too_long_is_plain_text", long_array, long_array, {}, {kSys, kUsr, said(long_array)}},
  };
}

class CallbackLoopCase : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackLoopCase, ReplyStepsSessionAndMemory) {
  const CallbackCase& c = GetParam();
  Harness h({});
  auto handler = std::make_shared<FixedHandler>(c.reply);
  h.agent->set_agent_loop(std::make_unique<CallbackAgentLoop>(handler));

  std::vector<workspace::ExecutionStep> observed;
  auto callback = std::make_shared<std::function<void(workspace::ExecutionStep)>>(
      [&observed](workspace::ExecutionStep s) { observed.push_back(std::move(s)); });
  const AgentRunReply reply = h.agent->execute_turn("s1", "hi", RunContext{}, callback);

  EXPECT_EQ(reply.output, c.output);
  EXPECT_EQ(reply.steps, c.steps);
  EXPECT_EQ(observed, c.steps);
  EXPECT_EQ(stored_lines(h.session_file("s1")), c.session);
  // Memory runs as for the built-in loop and records whatever the output is, error text included,
  // with no flush between recall and record.
  EXPECT_EQ(*h.memory_log, (std::vector<std::string>{"recall s1 | hi", "record s1 | hi | " + c.output,
                                                     "consolidate s1", "flush s1"}));
  EXPECT_EQ(handler->requests.size(), 1u);
  // The Harness has no model script, and the handler replaces the model entirely.
  EXPECT_TRUE(h.calls->empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CallbackLoopCase, ::testing::ValuesIn(callback_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(CallbackLoop, RequestIsByteExact) {
  Harness h({});
  // The session is seeded with only a system envelope, so system_prompt in the request is that
  // stored text with its escaped quotes, not a new prompt.
  memory::testing::write_file(
      h.session_file("s1"),
      R"([{"message_id": "msg-1", "payload": {"role": "system", "content": "Sys \"x\""}, "sender": "system"}])");
  auto handler = std::make_shared<FixedHandler>("ok");
  h.agent->set_agent_loop(std::make_unique<CallbackAgentLoop>(handler));
  const std::string work = (h.home.path() / "work").string();
  // The user message holds quotes and a newline, which appear JSON-escaped in the request. The
  // workflow context given here adds no field to the request.
  h.agent->execute_turn("s1", "hi \"there\"\n", RunContext{work, workspace::WorkflowTaskContext{"w", "r", "n", 2}},
                        nullptr);
  ASSERT_EQ(handler->requests.size(), 1u);

  std::string request = normalize_ids(handler->requests[0]);
  // Every occurrence of the harness home path becomes "<home>", because that path differs between
  // runs.
  for (std::size_t at; (at = request.find(h.home.path().string())) != std::string::npos;) {
    request.replace(at, h.home.path().string().size(), "<home>");
  }
  // The keys keep this fixed order, unlike payload keys, which are sorted. tools is an object
  // keyed by name, with a description and parameters for each. agent_dir ends in "scout", the slug
  // of the agent name "Scout".
  EXPECT_EQ(request,
            R"({"session_id":"s1","user_message":"hi \"there\"\n","agent_name":"Scout","model":"test-model",)"
            R"("max_iterations":5,"system_prompt":"Sys \"x\"","messages":[{"content":"Sys \"x\"","role":"system"},)"
            R"({"content":"hi \"there\"\n","request_id":"req-1","role":"user"}],)"
            R"("tools":{"echo":{"description":"Echo text.","parameters":{"type":"object"}},)"
            R"("exec":{"description":"Execute shell command safely.","parameters":{"properties":{"cmd":{"type":"string"}},"required":["cmd"],"type":"object"}},)"
            R"("read_file":{"description":"Read file content.","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}},)"
            R"("write_file":{"description":"Write content to file.","parameters":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"}}},)"
            R"("agent_dir":"<home>/.zelqaagent/agents/scout","workspace_dir":"<home>/work",)"
            R"("sessions_dir":"<home>/.zelqaagent/agents/scout/sessions"})");
  // The turn creates the workspace directory it reports.
  EXPECT_TRUE(std::filesystem::is_directory(work));
}

TEST(CallbackLoop, PreparationFailureSavesNothing) {
  Harness h({});
  // This file parses but does not decode. The turn fails before the handler is reached, leaves
  // memory and the file untouched, and reports one Understand error step wrapping the reply text.
  memory::testing::write_file(h.session_file("s1"), "[1]");
  auto handler = std::make_shared<FixedHandler>("ok");
  h.agent->set_agent_loop(std::make_unique<CallbackAgentLoop>(handler));
  const auto reply = h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  EXPECT_EQ(reply.output, "Session state error: Failed to decode session messages.");
  EXPECT_EQ(reply.steps, (std::vector<workspace::ExecutionStep>{
                             {1, "Understand", "error",
                              "Failed to initialize session: Session state error: Failed to decode "
                              "session messages."}}));
  EXPECT_TRUE(handler->requests.empty());
  EXPECT_TRUE(h.memory_log->empty());
  EXPECT_EQ(read_text(h.session_file("s1")), "[1]");
}

TEST(CallbackLoop, EmptiedSessionStartsOverNextTurn) {
  Harness h({});
  // The handler always returns an empty messages list, so the first turn empties the session. The
  // second turn then prepares the session anew: memory is recalled for "again", and a fresh system
  // prompt reaches the handler.
  auto handler = std::make_shared<FixedHandler>(R"({"content": "ok", "messages": []})");
  h.agent->set_agent_loop(std::make_unique<CallbackAgentLoop>(handler));
  h.agent->execute_turn("s1", "hi", RunContext{}, nullptr);
  h.agent->execute_turn("s1", "again", RunContext{}, nullptr);
  EXPECT_EQ(std::count(h.memory_log->begin(), h.memory_log->end(), "recall s1 | again"), 1);
  ASSERT_EQ(handler->requests.size(), 2u);
  EXPECT_NE(handler->requests[1].find(R"("system_prompt":"You are Scout.)"), std::string::npos);
}

TEST(CallbackLoopReply, ReaderAndHelpers) {
  // Array form: content, then steps (each itself an array of index, phase, kind and detail), then
  // messages.
  auto read = read_callback_loop_response(R"(["ok", [[1, "Act", "k", "d"]], [{"role": "user", "content": "x"}]])");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->content, "ok");
  EXPECT_EQ(read->steps, (std::vector<workspace::ExecutionStep>{{1, "Act", "k", "d"}}));
  ASSERT_TRUE(read->messages.has_value());
  EXPECT_EQ(read->messages->size(), 1u);

  auto wrong = read_callback_loop_response("5");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "invalid type: integer `5`, expected struct CallbackAgentLoopResponse");
  // Trailing text and a repeated key are both rejected. Unknown keys such as "other" are skipped,
  // and null messages read as absent.
  EXPECT_FALSE(read_callback_loop_response(R"({"content": "a"} x)").has_value());
  EXPECT_FALSE(read_callback_loop_response(R"({"steps": [], "steps": []})").has_value());
  auto null_messages = read_callback_loop_response(R"({"messages": null, "other": [1, {"a": 2}]})");
  ASSERT_TRUE(null_messages.has_value());
  EXPECT_EQ(null_messages->messages, std::nullopt);

  EXPECT_EQ(last_assistant_content(std::nullopt), std::nullopt);
  // Only messages whose role is exactly "assistant" and whose content is a string count, trimmed:
  // " a " gives "a". The non-object, "Assistant" and the numeric content are skipped, and no
  // messages give nullopt.
  EXPECT_EQ(last_assistant_content(std::vector<nlohmann::json>{
                {{"role", "assistant"}, {"content", " a "}}, 5, {{"role", "Assistant"}, {"content", "b"}},
                {{"role", "assistant"}, {"content", 3}}}),
            std::optional<std::string>("a"));

  // A bare message becomes an envelope with id legacy-msg-{index} and its role as sender; a full
  // envelope keeps its id. Error indices count from 1, so a null first entry reports index 1.
  auto parsed = parse_callback_loop_messages({{{"role", "tool"}, {"content", "c"}},
                                            {{"message_id", "m9"}, {"payload", {{"role", "user"}}}, {"sender", "me"}}});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)[0].message_id, "legacy-msg-0");
  EXPECT_EQ((*parsed)[0].sender, "tool");
  EXPECT_EQ((*parsed)[1].message_id, "m9");
  EXPECT_EQ(parse_callback_loop_messages({nullptr}).error(), "Invalid custom loop message payload at index 1");
}

// A strategy that supplies only run(): it answers every provided operation.
class EchoLoop final : public AgentLoop {
 public:
  // Records each context and whether an extra callback came. The reply echoes the session id and
  // the message.
  AgentRunReply run(Agent&, std::string_view session_id, std::string_view user_message,
                    RunContext context, workspace::StepCallback, ExtraCallbackPtr extra) override {
    contexts.push_back(context);
    extras.push_back(extra != nullptr);
    return AgentRunReply{fmt::format("{}:{}", session_id, user_message), {{1, "Act", "k", "d"}}};
  }
  std::vector<RunContext> contexts;
  std::vector<bool> extras;
};

TEST(AgentLoopOperations, ProvidedOperationsReachRun) {
  Harness h({});
  EchoLoop loop;
  const RunContext ctx{"/tmp/x", workspace::WorkflowTaskContext{"w", "r", "n", 1}};
  // run_turn, run_traced, run_observed and run_default all end in run. Only run_traced passes its
  // context and only run_observed passes the extra callback; the others give a default RunContext
  // and no extra callback.
  EXPECT_EQ(loop.run_turn(*h.agent, "s", "m", nullptr).output, "s:m");
  EXPECT_EQ(loop.run_traced(*h.agent, "s", "m", ctx, nullptr).steps.size(), 1u);
  EXPECT_EQ(loop.run_observed(*h.agent, "s", "m", nullptr,
                              std::make_shared<const tooling::ExtraCallback>([] {})).output,
            "s:m");
  EXPECT_EQ(loop.run_default(*h.agent, "s", "m"), "s:m");
  EXPECT_EQ(loop.contexts, (std::vector<RunContext>{{}, ctx, {}, {}}));
  EXPECT_EQ(loop.extras, (std::vector<bool>{false, false, true, false}));
}

TEST(AgentLoopOperations, StrategiesShareTheSessionAcrossSwaps) {
  Harness h({text_reply("built-in one"), text_reply("built-in two")});
  // The built-in loop answers the first turn and stores that answer in s1, so the handler's
  // request holds it. After swapping back, the model's second call sees the handler's "host"
  // answer, and the second scripted reply is only consumed then.
  EXPECT_EQ(h.agent->agent_loop().run_default(*h.agent, "s1", "hi"), "built-in one");

  auto handler = std::make_shared<FixedHandler>(R"({"content": "host"})");
  h.agent->set_agent_loop(std::make_unique<CallbackAgentLoop>(handler));
  EXPECT_EQ(h.agent->execute_turn("s1", "two", RunContext{}, nullptr).output, "host");
  ASSERT_EQ(handler->requests.size(), 1u);
  EXPECT_NE(handler->requests[0].find(R"({"content":"built-in one","role":"assistant"})"),
            std::string::npos);

  h.agent->set_agent_loop(std::make_unique<BuiltinAgentLoop>());
  EXPECT_EQ(h.agent->execute_turn("s1", "three", RunContext{}, nullptr).output, "built-in two");
  // The model saw the handler's answer in the history.
  ASSERT_EQ(h.calls->size(), 2u);
  const auto& seen = (*h.calls)[1].messages;
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& m) { return m.content == "host"; }));
}

}  // namespace
}  // namespace ovra::agent
