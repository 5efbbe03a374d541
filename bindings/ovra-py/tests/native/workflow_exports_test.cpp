// Workflow runtimes through the exported functions: argument failures, the start-up
// failures every request is answered with, each request's reply, and the worker's life
// (requests queued before the last reference went, agent references released at the end).
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/agent_object.hpp"
#include "agent_host.hpp"
#include "support/fs.hpp"
#include "workflow/workflow_object.hpp"

namespace ovra::binding {
namespace {

using namespace testing;

// Encodes an agent list as a count followed by each handle as a u64.
std::string agent_list_bytes(const std::vector<uint64_t>& handles) {
  SerialWriter w;
  w.write_count(handles.size());
  for (uint64_t h : handles) w.write_u64(h);
  return w.take();
}
OvraBuffer agent_list_arg(const std::vector<uint64_t>& handles) { return buffer_from(agent_list_bytes(handles)); }

// The prompt template reads the run input, so the topic "owls" gives the prompt "Draft owls.".
constexpr std::string_view kTask =
    R"({"id":"draft","target":{"type":"agent_id","value":"writer"},"prompt":"Draft {{ input.topic }}."})";
// draft -> gate -> (approved) publish
constexpr std::string_view kReview = R"({"id":"review","name":"Review","nodes":[
  {"id":"draft","kind":"task","task_id":"draft"},
  {"id":"gate","kind":"human_gate","prompt":"Publish it?"},
  {"id":"publish","kind":"transform","transform_id":"identity","input_key":"draft"}],
 "edges":[{"from":"draft","to":"gate","transition":{"type":"on_success"}},
          {"from":"gate","to":"publish","transition":{"type":"condition","value":"gate.approved"}}]})";

class WorkflowExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentHost::register_tables();
    ::unsetenv("OVRA_MODEL");
  }

  // Each agent answers "text for " followed by the last message, so replies show which prompt
  // reached the model.
  uint64_t agent(std::string name) {
    Status status;
    const uint64_t handle =
        ovra_agent_with_llm(text_arg(name), text_arg("You help."), text_arg("m"), 4,
                            optional_text_arg(home_.path().string()),
                            AgentHost::get().model([](const nlohmann::json& messages, const nlohmann::json&) {
                              return HostAnswer::ok("text for " + last_content(messages));
                            }),
                            &status);
    EXPECT_EQ(status.code(), 0) << status.message();
    return handle;
  }

  // A runtime over `agents` (each given one reference of its own).
  uint64_t runtime(const std::vector<uint64_t>& agents, const std::vector<std::string>& tasks,
                   const std::vector<std::string>& workflows, std::optional<std::string> home = std::nullopt) {
    // Each agent is given a fresh reference, because the creation call consumes the references in
    // the list; the argument test shows they are released even when decoding fails.
    std::vector<uint64_t> refs;
    for (uint64_t a : agents) refs.push_back(one_ref(a));
    Status status;
    const uint64_t handle = ovra_workflow_runtime_new(agent_list_arg(refs), text_list_arg(tasks),
                                                      text_list_arg(workflows),
                                                      optional_text_arg(home ? home : home_.path().string()), &status);
    EXPECT_EQ(status.code(), 0) << status.message();
    return handle;
  }

  // Every request below is passed its own clone, and rt itself is released only by free_runtime.
  static uint64_t ref(uint64_t runtime) {
    Status status;
    return ovra_workflow_runtime_clone(runtime, &status);
  }

  // Error replies are JSON objects that still arrive with code 0, so this checks only that the
  // future completed normally.
  static std::string reply(uint64_t future) {
    auto [code, text] = await_buffer(future);
    EXPECT_EQ(code, 0) << text;
    return text;
  }

  static nlohmann::json json_reply(uint64_t future) { return nlohmann::json::parse(reply(future)); }

  static void free_runtime(uint64_t runtime) {
    Status status;
    ovra_workflow_runtime_free(runtime, &status);
    EXPECT_EQ(status.code(), 0);
  }
  // The status is ignored; the tests only need the agent reference released.
  static void free_agent(uint64_t agent) {
    Status status;
    ovra_agent_free(agent, &status);
  }

  // The number of references to `agent` now.
  static uint64_t references(uint64_t agent) { return AgentRef::adopt(one_ref(agent)).strong_count() - 1; }

  ScratchDir home_;
};

TEST_F(WorkflowExportsTest, StartUpFailuresAnswerEveryRequestWithTheSameError) {
  const uint64_t a = agent("same");
  const uint64_t b = agent("same");
  const uint64_t blank = agent("   ");
  const uint64_t writer = agent("writer");
  const std::string file = (home_.path() / "a-file").string();
  // A regular file as home makes creating the workflow workspace fail.
  std::ofstream(file) << "x";
  struct Case {
    std::string name;
    std::vector<uint64_t> agents;
    std::vector<std::string> tasks;
    std::vector<std::string> workflows;
    std::optional<std::string> home;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"same name twice", {a, b}, {}, {}, {}, "Initialization error: duplicate workflow agent_id 'same'."},
      {"same agent twice", {writer, writer}, {}, {}, {}, "Initialization error: duplicate workflow agent_id 'writer'."},
      {"blank id", {writer, blank}, {}, {}, {}, "Initialization error: workflow agent_id cannot be empty."},
      {"task not JSON", {}, {"nope"}, {}, {}, "Initialization error: Invalid workflow task JSON: expected ident at line 1 column 2"},
      {"task without prompt", {}, {R"({"id":"t","target":{"type":"agent_id","value":"w"}})"}, {}, {},
       "Initialization error: Invalid workflow task JSON: missing field `prompt` at line 1 column 51"},
      {"definition without name", {}, {}, {R"({"id":"w"})"}, {},
       "Initialization error: Invalid workflow definition JSON: missing field `name` at line 1 column 10"},
      {"unknown task, first in id order", {}, {}, {R"({"id":"b","name":"b","nodes":[{"id":"n","kind":"task","task_id":"x"}]})",
                                                    R"({"id":"a","name":"a","nodes":[{"id":"n","kind":"task","task_id":"y"}]})"},
       {}, "Initialization error: Workflow 'a' references unknown task 'y'."},
      {"home is a file", {}, {}, {}, file,
       "Initialization error: Failed to create workflow workspace: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    // runtime() expects status 0, so creation succeeds even for these cases, and the failure shows
    // up only in each request's reply.
    const uint64_t rt = runtime(c.agents, c.tasks, c.workflows, c.home ? c.home : home_.path().string());
    // Every request kind gets this same {"error": ...} object.
    const std::string expected = nlohmann::json{{"error", c.error}}.dump();
    EXPECT_EQ(reply(ovra_workflow_runtime_list_workflows_json(ref(rt))), expected) << c.name;
    EXPECT_EQ(reply(ovra_workflow_runtime_start_json(ref(rt), text_arg("{}"))), expected) << c.name;
    EXPECT_EQ(reply(ovra_workflow_runtime_submit_intervention_json(ref(rt), text_arg("r"), text_arg("i"),
                                                                   optional_text_arg(std::nullopt))),
              expected)
        << c.name;
    free_runtime(rt);
  }
  // The agents are freed only after every runtime that referenced them.
  for (uint64_t h : {a, b, blank, writer}) free_agent(h);
}

TEST_F(WorkflowExportsTest, AMarkedRegistrationLockFailsStartUpWithoutThePrefix) {
  const uint64_t writer = agent("writer");
  {
    AgentRef held = AgentRef::adopt(one_ref(writer));
    try {
      // The guard is still held when the Fault is thrown, so unwinding leaves the mark on the
      // agent's workflow_config lock.
      auto config = held->workflow_config.lock();
      throw Fault("a holder failed");
    } catch (const Fault&) {
    }
  }
  const uint64_t rt = runtime({writer}, {}, {});
  // A marked lock is reported as a worker error, without the "Initialization error:" prefix used
  // for the other start-up failures.
  EXPECT_EQ(reply(ovra_workflow_runtime_list_runs_json(ref(rt))),
            R"({"error":"Worker error: workflow registration mutex poisoned"})");
  free_runtime(rt);
  free_agent(writer);
}

TEST_F(WorkflowExportsTest, EachRequestGetsItsReply) {
  const uint64_t writer = agent("writer");
  const uint64_t rt = runtime({writer}, {std::string(kTask)}, {std::string(kReview)});

  // Each listed workflow is itself a JSON text and must be parsed again.
  auto listed = json_reply(ovra_workflow_runtime_list_workflows_json(ref(rt)));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(listed[0].get<std::string>())["id"], "review");
  EXPECT_EQ(reply(ovra_workflow_runtime_list_runs_json(ref(rt))), "[]");

  // A malformed request is answered with an error object while the runtime stays usable for the
  // next request.
  EXPECT_EQ(reply(ovra_workflow_runtime_start_json(ref(rt), text_arg(R"({"input":{}})"))),
            R"({"error":"Invalid workflow request JSON: missing field `workflow_id` at line 1 column 12"})");
  auto started = json_reply(
      ovra_workflow_runtime_start_json(ref(rt), text_arg(R"({"workflow_id":"review","input":{"topic":"owls"}})")));
  // The run stops at the human gate after the draft task.
  EXPECT_EQ(started["status"], "paused");
  // The draft value is the task's output object; its session id combines the run id, the node
  // "draft" and attempt 1.
  EXPECT_EQ(started["context"]["values"]["draft"],
            (nlohmann::json{{"agent_id", "writer"},
                            {"attempt", 1},
                            {"content", "text for Draft owls."},
                            {"session_id", "wf-" + started["run_id"].get<std::string>() + "-draft-attempt-1"}}));
  const std::string run_id = started["run_id"];

  auto paused = json_reply(ovra_workflow_runtime_inspect_json(ref(rt), text_arg(run_id)));
  ASSERT_EQ(paused["pending_interventions"].size(), 1u);
  const std::string intervention = paused["pending_interventions"][0]["id"];
  // Answering "yes" resolves the intervention, but the run stays paused until it is resumed.
  auto answered = json_reply(ovra_workflow_runtime_submit_intervention_json(
      ref(rt), text_arg(run_id), text_arg(intervention), optional_text_arg("yes")));
  EXPECT_EQ(answered["status"], "paused");
  EXPECT_EQ(answered["pending_interventions"][0]["status"], "resolved");

  // On resume, gate.approved holds, so publish runs and copies the draft value through the
  // identity transform.
  auto resumed = json_reply(ovra_workflow_runtime_resume_json(ref(rt), text_arg(run_id)));
  EXPECT_EQ(resumed["status"], "completed");
  EXPECT_EQ(resumed["context"]["values"]["publish"], started["context"]["values"]["draft"]);
  // Once an intervention is resolved, submitting to it again answers not found.
  const nlohmann::json not_found = {{"error", "Intervention '" + intervention + "' not found for run '" + run_id + "'."}};
  EXPECT_EQ(reply(ovra_workflow_runtime_submit_intervention_json(ref(rt), text_arg(run_id), text_arg(intervention),
                                                                 optional_text_arg(std::nullopt))),
            not_found.dump());

  auto runs = json_reply(ovra_workflow_runtime_list_runs_json(ref(rt)));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "completed");
  // The run id goes into a file path, so "../x" fails as a file read.
  const std::string missing = reply(ovra_workflow_runtime_inspect_json(ref(rt), text_arg("../x")));
  EXPECT_TRUE(missing.starts_with(R"({"error":"Failed to read workflow file: )")) << missing;
  free_runtime(rt);
  free_agent(writer);
}

TEST_F(WorkflowExportsTest, ArgumentsThatDoNotDecodeReleaseTheAgentsAndSendNothing) {
  const uint64_t writer = agent("writer");
  // This is the baseline that both failed creations below must restore.
  const uint64_t before = references(writer);
  Status junk;
  // A valid list followed by one extra byte fails as leftover data, and the call returns handle 0.
  EXPECT_EQ(ovra_workflow_runtime_new(buffer_from(agent_list_bytes({one_ref(writer)}) + "x"), text_list_arg({}), text_list_arg({}),
                                      optional_text_arg(std::nullopt), &junk),
            0u);
  EXPECT_EQ(junk.message(), "Failed to convert arg 'agents':\njunk data left in buffer after lifting (count: 1)");
  Status bad_home;
  // 0x02 is neither tag of an optional value, so workspace_home cannot be decoded.
  EXPECT_EQ(ovra_workflow_runtime_new(agent_list_arg({one_ref(writer)}), text_list_arg({}), text_list_arg({}),
                                      buffer_from(std::string("\x02", 1)), &bad_home),
            0u);
  EXPECT_TRUE(bad_home.message().starts_with("Failed to convert arg 'workspace_home':\n"));
  // The references made by one_ref for both failed calls were released.
  EXPECT_EQ(references(writer), before);

  const uint64_t rt = runtime({writer}, {std::string(kTask)}, {std::string(kReview)});
  // A bad argument to a request completes its future with code 2 and the conversion message,
  // instead of an error JSON reply.
  auto [code, text] = await_buffer(ovra_workflow_runtime_submit_intervention_json(
      ref(rt), text_arg("r"), text_arg("i"), buffer_from(std::string("\x02", 1))));
  EXPECT_EQ(code, 2);
  EXPECT_EQ(text, "Failed to convert arg 'response':\nunexpected tag byte of an optional value (expected 0 or 1)");
  free_runtime(rt);
  free_agent(writer);
}

TEST_F(WorkflowExportsTest, RequestsQueuedWhenTheLastReferenceGoesAreCarriedOut) {
  Gate gate;
  Status status;
  const uint64_t slow = ovra_agent_with_llm(
      text_arg("writer"), text_arg(""), text_arg("m"), 4, optional_text_arg(home_.path().string()),
      AgentHost::get().model([&](const nlohmann::json&, const nlohmann::json&) {
        // Records an arrival that wait_arrivals counts; the test opens the gate only after giving
        // everything up.
        gate.pass();
        return HostAnswer::ok("drafted");
      }),
      &status);
  const uint64_t before = references(slow);
  const uint64_t rt = runtime({slow}, {std::string(kTask)}, {std::string(kReview)});
  const std::string start = R"({"workflow_id":"review","input":{"topic":"t"}})";
  std::vector<uint64_t> futures;
  // Two start requests are queued on the runtime's worker.
  for (int i = 0; i < 2; ++i) futures.push_back(send_only(ovra_workflow_runtime_start_json(ref(rt), text_arg(start))));
  // The first run has reached the model, so the second request is still queued.
  gate.wait_arrivals(1);
  // The host gives everything up while the first run waits on its agent.
  for (uint64_t f : futures) ovra_future_free_buffer(f);
  // This drops the last runtime reference while a request is still waiting.
  free_runtime(rt);
  gate.open();
  // The worker ends after both runs, releasing its reference to the agent.
  while (references(slow) != before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto runs = home_.path() / ".zelqaagent" / "workflows" / "runs";
  int paused = 0;
  for (const auto& run : std::filesystem::directory_iterator(runs)) {
    // Both runs stopped at the human gate, so the request queued before the last reference went
    // was carried out too.
    paused += fs::read_bytes(run.path() / "state.json")->find(R"("status": "paused")") != std::string::npos;
  }
  EXPECT_EQ(paused, 2);
  free_agent(slow);
}

}  // namespace
}  // namespace ovra::binding
