// Agents through the exported functions: construction and its failures, the worker's
// start-up failures, runs in order with their traces, loop handlers, a failing host
// callback, references and the end of the worker, and workflow registration.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agent_object.hpp"
#include "agent_host.hpp"
#include "runtime/fault.hpp"
#include "support/fs.hpp"

namespace ovra::binding {
namespace {

using namespace testing;

// This is the output when neither the model argument nor OVRA_MODEL gives a model.
constexpr std::string_view kMissingModel =
    "Initialization error: Missing model. Set AgentDefinition.model or OVRA_MODEL.";

// Answers every user message with "echo: {message}".
HostAnswer echo(const nlohmann::json& messages, const nlohmann::json&) {
  return HostAnswer::ok("echo: " + last_content(messages));
}

class AgentExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OVRA_MODEL is cleared so a value from the environment cannot give the test agents a model;
    // one test sets it itself.
    AgentHost::register_tables();
    ::unsetenv("OVRA_MODEL");
  }

  AgentHost& host() { return AgentHost::get(); }

  uint64_t with_llm(uint64_t llm, std::string name = "helper") {
    Status status;
    const uint64_t agent = ovra_agent_with_llm(text_arg(name), text_arg("You help."), text_arg("m"), 4,
                                               optional_text_arg(home_.path().string()), llm, &status);
    EXPECT_EQ(status.code(), 0) << status.message();
    return agent;
  }

  // A code of 0 does not mean the run succeeded: failures such as model or worker errors arrive as
  // output text.
  std::string run(uint64_t agent, std::string_view session, std::string_view message) {
    auto [code, out] = await_buffer(ovra_agent_run(one_ref(agent), text_arg(session), text_arg(message)));
    EXPECT_EQ(code, 0) << out;
    return out;
  }

  OvraRunTrace run_with_trace(uint64_t agent, std::string_view session, std::string_view message) {
    auto [code, out] = await_buffer(ovra_agent_run_with_trace(one_ref(agent), text_arg(session), text_arg(message)));
    EXPECT_EQ(code, 0) << out;
    return decode_trace(out);
  }

  void free_agent(uint64_t agent) {
    Status status;
    ovra_agent_free(agent, &status);
    EXPECT_EQ(status.code(), 0);
  }

  // Returns an empty string when the session file is missing, so a find on it yields npos.
  std::string session_file(std::string_view agent_name, std::string_view session) {
    auto path = home_.path() / ".zelqaagent" / "agents" / std::string(agent_name) / "sessions" /
                (std::string(session) + ".json");
    auto text = fs::read_bytes(path);
    return text ? *text : std::string();
  }

  ScratchDir home_;
};

// The model "  " with OVRA_MODEL unset leaves the agent with no model. Each run, repeated to show
// the failure is kept, returns the missing-model text with no steps.
TEST_F(AgentExportsTest, PlainAgentAnswersEveryRunWithTheModelError) {
  Status status;
  const uint64_t agent = ovra_agent_new(text_arg("plain"), text_arg(""), text_arg("  "), 0,
                                        optional_text_arg(home_.path().string()), &status);
  ASSERT_EQ(status.code(), 0) << status.message();
  for (int i = 0; i < 2; ++i) {
    OvraRunTrace trace = run_with_trace(agent, "s", "hi");
    EXPECT_EQ(trace.output, kMissingModel);
    EXPECT_TRUE(trace.steps.empty());
  }
  // Set and clear are acknowledged with the failure, which the caller does not see.
  const uint64_t loop = host().loop({});
  Status set;
  ovra_agent_set_agent_loop_handler(one_ref(agent), loop, &set);
  EXPECT_EQ(set.code(), 0);
  // The loop handler is released at once rather than kept by the failed worker.
  EXPECT_EQ(host().frees(loop), 1);
  Status clear;
  ovra_agent_clear_agent_loop_handler(one_ref(agent), &clear);
  EXPECT_EQ(clear.code(), 0);
  free_agent(agent);
}

// With an empty model argument, OVRA_MODEL supplies the name, and the error quotes it.
TEST_F(AgentExportsTest, NamedModelWithoutProviderNamesTheResolvedModel) {
  ::setenv("OVRA_MODEL", "env-model", 1);
  Status status;
  const uint64_t agent = ovra_agent_new(text_arg("plain"), text_arg(""), text_arg(""), 0,
                                        optional_text_arg(home_.path().string()), &status);
  EXPECT_EQ(run(agent, "s", "hi"),
            "Initialization error: No built-in LLM provider is available for model `env-model`. Supply a "
            "custom LlmProvider or enable the `universal-llm-provider` feature.");
  free_agent(agent);
}

// There is one malformed buffer per argument. Each case fails with code 2 and the zero handle, and
// the message names the argument that failed.
TEST_F(AgentExportsTest, ArgumentFailuresReleaseEveryHandleAndMakeNoAgent) {
  struct Case {
    OvraBuffer home;
    OvraBuffer tools;
    OvraBuffer memories;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({buffer_from(std::string("\x02", 1)), tool_specs_arg({}), text_list_arg({}),
                   "Failed to convert arg 'workspace_home':\n" + std::string(kUnexpectedOptionalTag)});
  cases.push_back({optional_text_arg(std::nullopt), buffer_from(std::string("\0\0\0\0\x01", 5)),
                   text_list_arg({}), "Failed to convert arg 'tools':\njunk data left in buffer after lifting (count: 1)"});
  cases.push_back({optional_text_arg(std::nullopt), tool_specs_arg({}), buffer_from(std::string("\xff\0\0\0", 4)),
                   "Failed to convert arg 'memories':\nout of range integral type conversion attempted"});
  for (auto& c : cases) {
    const uint64_t tool = host().plain(), memory = host().plain(), llm = host().plain();
    Status status;
    const uint64_t agent = ovra_agent_with_tools_memory_and_llm(text_arg("a"), text_arg(""), text_arg("m"), 1,
                                                                c.home, c.tools, tool, c.memories, memory, llm,
                                                                &status);
    EXPECT_EQ(agent, 0u);
    EXPECT_EQ(status.code(), 2);
    EXPECT_EQ(status.message(), c.expected);
    // Each of the three host handles is released exactly once, even though no agent was made.
    for (uint64_t h : {tool, memory, llm}) EXPECT_EQ(host().frees(h), 1) << c.expected;
  }
}

// Bad parameter JSON is accepted at construction and only reported on the first run, naming the
// first bad tool, 'bad'.
TEST_F(AgentExportsTest, ToolSpecsAreCheckedWhenTheWorkerStarts) {
  const uint64_t tool = host().tool({}), llm = host().model(echo);
  Status status;
  const uint64_t agent = ovra_agent_with_tools_and_llm(
      text_arg("tooled"), text_arg(""), text_arg("m"), 4, optional_text_arg(home_.path().string()),
      tool_specs_arg({{"fine", "ok", "42"}, {"bad", "x", "{"}, {"worse", "y", ""}}), tool, llm, &status);
  ASSERT_EQ(status.code(), 0);
  const std::string output = run(agent, "s", "hi");
  EXPECT_TRUE(output.starts_with("Initialization error: Invalid parameters_json for tool 'bad': ")) << output;
  // The tool handler went with the failed walk; the model, never reached, goes at the end.
  host().wait_frees(tool, 1);
  EXPECT_EQ(host().frees(llm), 0);
  free_agent(agent);
  host().wait_frees(llm, 1);
  EXPECT_EQ(host().frees(tool), 1);
}

// With an empty tool list the tool handler is released during start-up, and the agent still runs
// normally.
TEST_F(AgentExportsTest, AnEmptyToolListReleasesTheToolHandlerAtStartUp) {
  const uint64_t tool = host().tool({}), llm = host().model(echo);
  Status status;
  const uint64_t agent = ovra_agent_with_tools_and_llm(text_arg("tooled"), text_arg(""), text_arg("m"), 4,
                                                       optional_text_arg(home_.path().string()), tool_specs_arg({}),
                                                       tool, llm, &status);
  EXPECT_EQ(run(agent, "s", "hi"), "echo: hi");
  EXPECT_EQ(host().frees(tool), 1);
  EXPECT_EQ(host().frees(llm), 0);
  free_agent(agent);
  host().wait_frees(llm, 1);
}

// All eight runs are sent before any result is read. The model must see them in sending order, and
// each future must get the reply to its own message.
TEST_F(AgentExportsTest, RunsSentBackToBackAreServedInOrder) {
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  const uint64_t agent = with_llm(host().model([&](const nlohmann::json& messages, const nlohmann::json& tools) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(last_content(messages));
    return echo(messages, tools);
  }));
  std::vector<StartedFuture> runs;
  for (int i = 0; i < 8; ++i) {
    const std::string message = "m" + std::to_string(i);
    runs.emplace_back(ovra_agent_run(one_ref(agent), text_arg("s"), text_arg(message)));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(runs[i].result().second, "echo: m" + std::to_string(i));
  EXPECT_EQ(seen, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"}));
  free_agent(agent);
}

// The first model call asks for the "note" tool with {"x":1}. The tool answers "note got
// {\"x\":1}", and the second model call answers with that text.
TEST_F(AgentExportsTest, StepHandlerSeesEveryStepOfTheTraceInOrder) {
  int calls = 0;
  const uint64_t tool = host().tool([](const std::string& name, const std::string& args) {
    return HostAnswer::ok(name + " got " + args);
  });
  const uint64_t llm = host().model([&](const nlohmann::json& messages, const nlohmann::json&) {
    if (++calls == 1) {
      return HostAnswer::ok(R"({"content":"","tool_calls":[{"id":"c1","function":{"name":"note","arguments":{"x":1}}}]})");
    }
    return HostAnswer::ok("done after " + last_content(messages));
  });
  std::vector<OvraExecutionStep> observed;
  const uint64_t step = host().step([&](const OvraExecutionStep& s) {
    observed.push_back(s);
    return HostAnswer::ok("");
  });
  Status status;
  const uint64_t agent = ovra_agent_with_tools_and_llm(
      text_arg("tooled"), text_arg(""), text_arg("m"), 4, optional_text_arg(home_.path().string()),
      tool_specs_arg({{"note", "Takes a note.", R"({"type":"object"})"}}), tool, llm, &status);
  auto [code, bytes] = await_buffer(ovra_agent_run_with_events(one_ref(agent), text_arg("s"), text_arg("go"), step));
  ASSERT_EQ(code, 0);
  OvraRunTrace trace = decode_trace(bytes);
  EXPECT_EQ(trace.output, "done after note got {\"x\":1}");
  // The handler sees the same steps, in the same order, that the trace returns.
  EXPECT_EQ(observed, trace.steps);
  EXPECT_GE(trace.steps.size(), 4u);
  // The step handler is released before the reply is sent.
  EXPECT_EQ(host().frees(step), 1);
  free_agent(agent);
}

// The gate holds the failing model's first call until a second run is queued behind it.
TEST_F(AgentExportsTest, AFailingCallbackEndsOnlyThatAgentsWorker) {
  Gate gate;
  const uint64_t failing_llm = host().model([&](const nlohmann::json& messages, const nlohmann::json&) {
    gate.pass();
    return HostAnswer::failure("boom " + last_content(messages));
  });
  const uint64_t failing = with_llm(failing_llm, "failing");
  const uint64_t healthy = with_llm(host().model(echo), "healthy");

  StartedFuture first(ovra_agent_run(one_ref(failing), text_arg("s"), text_arg("one")));
  gate.wait_arrivals(1);
  StartedFuture queued(ovra_agent_run_with_trace(one_ref(failing), text_arg("s"), text_arg("two")));
  gate.open();
  // Both in-flight runs are answered with the dropped-channel text under code 0, and the queued
  // run's trace has no steps.
  EXPECT_EQ(first.result(), (std::pair<int8_t, std::string>{0, "Worker error: agent worker dropped reply channel"}));
  OvraRunTrace dropped = decode_trace(queued.result().second);
  EXPECT_EQ(dropped.output, "Worker error: agent worker dropped reply channel");
  EXPECT_TRUE(dropped.steps.empty());
  host().wait_frees(failing_llm, 1);

  // After the worker has ended, a new run gets the stopped text. Setting a loop handler still
  // returns code 0, and the handler is released at once.
  EXPECT_EQ(run(failing, "s", "three"), "Worker error: agent worker has stopped");
  const uint64_t loop = host().loop({});
  Status status;
  ovra_agent_set_agent_loop_handler(one_ref(failing), loop, &status);
  EXPECT_EQ(status.code(), 0);
  EXPECT_EQ(host().frees(loop), 1);

  // The other agent's worker is untouched by the failure.
  EXPECT_EQ(run(healthy, "s", "still here"), "echo: still here");
  free_agent(failing);
  free_agent(healthy);
  EXPECT_EQ(host().frees(failing_llm), 1);
}

// The slow run is held at the gate while another thread sets a loop handler.
TEST_F(AgentExportsTest, ALoopHandlerSentDuringARunServesTheNextRun) {
  Gate gate;
  const uint64_t agent = with_llm(host().model([&](const nlohmann::json& messages, const nlohmann::json& tools) {
    if (last_content(messages) == "slow") gate.pass();
    return echo(messages, tools);
  }));
  const uint64_t loop = host().loop([](const std::string&) { return HostAnswer::ok(R"({"content":"from the loop"})"); });

  StartedFuture slow(ovra_agent_run(one_ref(agent), text_arg("s"), text_arg("slow")));
  gate.wait_arrivals(1);
  std::atomic<bool> set_returned = false;
  std::thread setter([&] {
    Status status;
    ovra_agent_set_agent_loop_handler(one_ref(agent), loop, &status);
    EXPECT_EQ(status.code(), 0);
    set_returned = true;
  });
  // The 50 ms wait checks that the setter is still blocked while the run is in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(set_returned) << "set_agent_loop_handler returned before the run in progress finished";
  gate.open();
  EXPECT_EQ(slow.result().second, "echo: slow");
  setter.join();
  // The run after the slow one is answered by the loop handler; after clearing, the model answers
  // again.
  EXPECT_EQ(run(agent, "s", "next"), "from the loop");

  Status clear;
  ovra_agent_clear_agent_loop_handler(one_ref(agent), &clear);
  EXPECT_EQ(host().frees(loop), 1);
  EXPECT_EQ(run(agent, "s", "after"), "echo: after");
  free_agent(agent);
}

// `self` is atomic because the test thread writes it and the model callback reads it.
TEST_F(AgentExportsTest, LoopHandlerMethodsCalledInsideTheAgentsOwnCallbackFailAtOnce) {
  std::atomic<uint64_t> self = 0;
  const uint64_t loop = host().loop({});
  std::vector<std::pair<int8_t, std::string>> outcomes;
  const uint64_t agent = with_llm(host().model([&](const nlohmann::json& messages, const nlohmann::json& tools) {
    Status set;
    ovra_agent_set_agent_loop_handler(one_ref(self.load()), loop, &set);
    outcomes.emplace_back(set.code(), set.message());
    Status clear;
    ovra_agent_clear_agent_loop_handler(one_ref(self.load()), &clear);
    outcomes.emplace_back(clear.code(), clear.message());
    return echo(messages, tools);
  }));
  self = agent;
  EXPECT_EQ(run(agent, "s", "hi"), "echo: hi");
  ASSERT_EQ(outcomes.size(), 2u);
  // Both calls made from inside the agent's own callback return code 2 at once instead of waiting.
  // The loop handler is still released exactly once.
  EXPECT_EQ(outcomes[0].first, 2);
  EXPECT_TRUE(outcomes[0].second.starts_with("set_agent_loop_handler was called from inside a callback of the same agent"))
      << outcomes[0].second;
  EXPECT_EQ(outcomes[1].first, 2);
  EXPECT_EQ(host().frees(loop), 1);
  free_agent(agent);
}

// Three runs are sent and their futures are not awaited.
TEST_F(AgentExportsTest, RequestsQueuedWhenTheLastReferenceGoesAreStillServed) {
  Gate gate;
  const uint64_t llm = host().model([&](const nlohmann::json& messages, const nlohmann::json& tools) {
    gate.pass();
    return echo(messages, tools);
  });
  const uint64_t agent = with_llm(llm, "drained");
  std::vector<uint64_t> futures;
  for (const char* session : {"a", "b", "c"}) {
    futures.push_back(send_only(ovra_agent_run(one_ref(agent), text_arg(session), text_arg(session))));
  }
  gate.wait_arrivals(1);
  // The host gives everything up while the first run is in progress: the futures (which
  // must not wait) and its own reference.
  for (uint64_t f : futures) ovra_future_free_buffer(f);
  // The last reference goes while the first run is held at the gate.
  free_agent(agent);
  gate.open();
  // The model's release marks the end of the worker. All three sessions must be saved by then,
  // proving the queued runs were still served.
  host().wait_frees(llm, 1);
  for (const char* session : {"a", "b", "c"}) {
    EXPECT_NE(session_file("drained", session).find(std::string("\"echo: ") + session + "\""),
              std::string::npos)
        << session;
  }
}

TEST_F(AgentExportsTest, CancellingARunInProgressKeepsItsSessionSave) {
  Gate gate;
  const uint64_t agent = with_llm(host().model([&](const nlohmann::json& messages, const nlohmann::json& tools) {
    if (last_content(messages) == "slow") gate.pass();
    return echo(messages, tools);
  }), "cancelled");
  const uint64_t future = send_only(ovra_agent_run(one_ref(agent), text_arg("kept"), text_arg("slow")));
  gate.wait_arrivals(1);
  // Cancelling completes the future with status code 3.
  ovra_future_cancel_buffer(future);
  OvraCallStatus status{0, OvraBuffer{0, 0, nullptr}};
  ovra_future_complete_buffer(future, &status);
  EXPECT_EQ(status.code, 3);
  ovra_future_free_buffer(future);
  gate.open();
  // The worker finishes the cancelled run, saving its session, and goes on serving later runs.
  EXPECT_EQ(run(agent, "other", "later"), "echo: later");
  EXPECT_NE(session_file("cancelled", "kept").find("\"echo: slow\""), std::string::npos);
  free_agent(agent);
}

TEST_F(AgentExportsTest, CloneAddsAReferenceAndTheLastFreeEndsTheWorker) {
  const uint64_t llm = host().model(echo);
  const uint64_t agent = with_llm(llm);
  Status status;
  // A clone returns the same handle value. After one free the agent still runs, and the model is
  // released only after the second free.
  EXPECT_EQ(ovra_agent_clone(agent, &status), agent);
  free_agent(agent);
  EXPECT_EQ(run(agent, "s", "alive"), "echo: alive");
  EXPECT_EQ(host().frees(llm), 0);
  free_agent(agent);
  host().wait_frees(llm, 1);

  Status null_status;
  // Cloning the null handle returns 0 with code 2.
  EXPECT_EQ(ovra_agent_clone(0, &null_status), 0u);
  EXPECT_EQ(null_status.code(), 2);
  EXPECT_EQ(null_status.message(), "the null handle is not an OvraAgent");
}

TEST_F(AgentExportsTest, ConfigureWorkflowReplacesTheRegistration) {
  // The agent's name, spaces included, becomes its initial workflow agent_id, with no
  // capabilities.
  const uint64_t agent = with_llm(host().model(echo), "  spaced name ");
  auto registration = [&] {
    // one_ref adds a reference that `held` adopts and releases when the lambda returns.
    AgentRef held = AgentRef::adopt(one_ref(agent));
    auto config = held->workflow_config.lock();
    return std::pair(config->agent_id, config->capabilities);
  };
  EXPECT_EQ(registration(), (std::pair<std::string, std::vector<std::string>>{"  spaced name ", {}}));

  Status ok;
  ovra_agent_configure_workflow(one_ref(agent), text_arg("writer"), text_list_arg({"write", "write"}), &ok);
  EXPECT_EQ(ok.code(), 0);
  // Duplicate capabilities are stored as given.
  EXPECT_EQ(registration(), (std::pair<std::string, std::vector<std::string>>{"writer", {"write", "write"}}));

  Status bad;
  ovra_agent_configure_workflow(one_ref(agent), text_arg("other"), buffer_from(std::string("\0\0\0\x01", 4)), &bad);
  EXPECT_EQ(bad.code(), 2);
  EXPECT_EQ(bad.message(), "Failed to convert arg 'capabilities':\nnot enough bytes remaining in buffer (0 < 4)");
  // A malformed capabilities buffer fails with code 2 and leaves the registration unchanged.
  EXPECT_EQ(registration().first, "writer");

  Status empty;
  ovra_agent_configure_workflow(one_ref(agent), text_arg(""), text_list_arg({}), &empty);
  EXPECT_EQ(empty.code(), 0);
  // An empty id is accepted here; only a workflow worker's start-up rejects it.
  EXPECT_EQ(registration(), (std::pair<std::string, std::vector<std::string>>{"", {}}));
  free_agent(agent);
}

TEST_F(AgentExportsTest, ClientRunTellsItsOwnFailuresFromWorkerReplies) {
  Gate gate;
  const uint64_t agent = with_llm(host().model([&](const nlohmann::json& messages, const nlohmann::json& tools) {
    if (last_content(messages) == "fail") {
      gate.pass();
      return HostAnswer::failure("boom");
    }
    return echo(messages, tools);
  }));
  AgentRef held = AgentRef::adopt(one_ref(agent));
  // From a plain thread, as a workflow worker calls it.
  AgentRunOutcome ok;
  // A plain thread calls the client directly, as a workflow worker does.
  std::thread([&] { ok = held->client.run(AgentRunRequest{"s", "hi", std::nullopt, std::nullopt, nullptr}); }).join();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->output, "echo: hi");

  AgentRunOutcome dropped;
  std::thread waiter([&] { dropped = held->client.run(AgentRunRequest{"s", "fail", {}, {}, nullptr}); });
  gate.wait_arrivals(1);
  // A run queued behind the failing one goes with the channel.
  std::promise<AgentRunOutcome> queued;
  // This run is queued behind the failing one, which is held at the gate.
  InFlight queued_wait = held->client.run_async(AgentRunRequest{"s", "hi", {}, {}, nullptr},
                                                [&](AgentRunOutcome outcome) { queued.set_value(std::move(outcome)); });
  gate.open();
  waiter.join();
  // Each failure carries what stopped the worker, set before any caller could see it gone.
  const std::optional<std::string> cause = "Callback interface failure: boom";
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().text, kReplyDropped);
  EXPECT_EQ(dropped.error().cause, cause);
  AgentRunOutcome queued_outcome = queued.get_future().get();
  ASSERT_FALSE(queued_outcome.has_value());
  EXPECT_EQ(queued_outcome.error().text, kReplyDropped);
  EXPECT_EQ(queued_outcome.error().cause, cause);

  AgentRunOutcome stopped = held->client.run(AgentRunRequest{"s", "hi", {}, {}, nullptr});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text, kWorkerStopped);
  EXPECT_EQ(stopped.error().cause, cause);
  // The host's replies keep the client's text alone.
  EXPECT_EQ(to_reply(std::move(stopped)), (AgentRunReply{std::string(kWorkerStopped), {}}));
  // The adopted test reference is released before the agent's own reference is freed.
  held.reset();
  free_agent(agent);
}

}  // namespace
}  // namespace ovra::binding
