// The workflow task executor: telling failed replies from successes, and one attempt end
// to end on a real agent's worker (session, task workspace, output object, the client's
// delivery failures).
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "agent_host.hpp"
#include "json/writer.hpp"
#include "support/fs.hpp"
#include "workflow/workflow_executor.hpp"

namespace ovra::binding {
namespace {

using namespace testing;

workflow::TaskTarget by_id(std::string id) { return workflow::TaskTarget::agent(std::move(id)); }

// failed_reply_text returns nullopt for a successful reply and the trimmed failure text otherwise.
TEST(WorkflowExecutorReplyTest, FailsOnAFailedLastStepOrAnErrorPrefix) {
  // Builds a step whose third field is the kind that the failure check reads.
  auto step = [](std::string kind) { return workspace::ExecutionStep{1, "Act", std::move(kind), "d"}; };
  struct Case {
    std::string name;
    AgentRunReply reply;
    std::optional<std::string> failure;
  };
  // The cases show the rules: the text trimmed of Unicode white space starts with "LLM error:" or
  // "Initialization error:", matched case-sensitively, or the last step's kind is "failed" or
  // "error"; an error step earlier in the list, the prefix later in the text and "Worker error:"
  // texts do not count.
  const std::vector<Case> cases = {
      {"prefix after white space", {"  LLM error: quota\n", {}}, "LLM error: quota"},
      {"prefix is case-sensitive", {"llm error: quota", {}}, std::nullopt},
      {"initialization error", {"Initialization error: no model ", {step("final")}}, "Initialization error: no model"},
      {"unicode white space", {"\u3000\u00a0Initialization error: x\u2003", {}}, "Initialization error: x"},
      {"failed last step, any text", {" all good ", {step("final"), step("failed")}}, "all good"},
      {"error last step", {"x", {step("error")}}, "x"},
      {"error step not last", {"fine", {step("error"), step("final")}}, std::nullopt},
      {"prefix inside the text", {"note: LLM error: quota", {}}, std::nullopt},
      {"worker error text from the agent", {"Worker error: whatever", {}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(failed_reply_text(c.reply), c.failure) << c.name;
}

// One attempt on real agents served by their own workers.
class WorkflowExecutorRunTest : public ::testing::Test {
 protected:
  // OVRA_MODEL is unset so that agents get only the model given here; the missing-model test
  // depends on it.
  void SetUp() override {
    AgentHost::register_tables();
    ::unsetenv("OVRA_MODEL");
  }

  // The agent's home is the scratch directory, so sessions and written files land under home_, and
  // the model function answers through AgentHost.
  AgentRef agent_with(ModelFn model, std::string name) {
    Status status;
    const uint64_t handle = ovra_agent_with_llm(text_arg(name), text_arg("You help."), text_arg("m"), 4,
                                                optional_text_arg(home_.path().string()),
                                                AgentHost::get().model(std::move(model)), &status);
    EXPECT_EQ(status.code(), 0) << status.message();
    // adopt takes over the reference that the handle holds.
    return AgentRef::adopt(handle);
  }

  // The registry lists each id in entries and maps it to its agent, which the executor looks up by
  // the task's target id.
  static WorkflowAgentExecutor executor_over(std::vector<std::pair<std::string, AgentRef>> agents) {
    AgentRegistry registry;
    for (auto& [id, agent] : agents) {
      registry.entries.push_back({id, {}});
      registry.agents.emplace(id, std::move(agent));
    }
    return WorkflowAgentExecutor(std::move(registry));
  }

  std::expected<workflow::TaskRunOutput, std::string> attempt(WorkflowAgentExecutor& executor, std::string agent_id,
                                                              const std::filesystem::path& workspace,
                                                              uint64_t number = 1) {
    workflow::TaskDefinition task;
    task.id = "t";
    task.target = by_id(std::move(agent_id));
    std::filesystem::create_directories(workspace);
    // The run context is workflow "flow", run "wf-17", node "summary" and the attempt number; with
    // number 2 the session id becomes "wf-wf-17-summary-attempt-2".
    return executor.run_task(task, {"flow", "wf-17", "summary", number}, workspace.string(), "Summarise.");
  }

  ScratchDir home_;
};

TEST_F(WorkflowExecutorRunTest, AnAttemptRunsInItsOwnSessionInTheTaskWorkspace) {
  // Writes a file with the built-in tool (relative to the task workspace), then answers.
  ModelFn model = [](const nlohmann::json& messages, const nlohmann::json&) {
    // The first call has no Tool message yet and asks for write_file with the prompt as content;
    // the second call, after the tool result, gives the final text.
    if (messages.back().value("role", "") == "Tool") return HostAnswer::ok("  summary done \n");
    nlohmann::json call = {{"content", ""},
                           {"tool_calls", {{{"id", "c1"}, {"function", {{"name", "write_file"},
                                                                        {"arguments", {{"path", "out.txt"},
                                                                                       {"content", last_content(messages)}}}}}}}}};
    return HostAnswer::ok(call.dump());
  };
  WorkflowAgentExecutor executor = executor_over({{"writer", agent_with(model, "writer")}});
  const auto workspace = home_.path() / "runs" / "wf-17" / "tasks" / "summary";

  auto output = attempt(executor, "writer", workspace, 2);
  ASSERT_TRUE(output.has_value()) << output.error();
  // The content is kept verbatim, with its white space, even though failure detection trims.
  EXPECT_EQ(output->content, "  summary done \n");
  EXPECT_EQ(output->agent_id, "writer");
  EXPECT_FALSE(output->steps.empty());
  EXPECT_EQ(json::to_compact(output->output),
            R"({"agent_id":"writer","attempt":2,"content":"  summary done \n","session_id":"wf-wf-17-summary-attempt-2"})");
  // The relative path was resolved against the task workspace, and the file holds the prompt.
  EXPECT_EQ(*fs::read_bytes(workspace / "out.txt"), "Summarise.");
  // The session file is stored under the agent's own directory in home_, named after the attempt's
  // session id.
  EXPECT_TRUE(std::filesystem::is_regular_file(home_.path() / ".zelqaagent" / "agents" / "writer" / "sessions" /
                                               "wf-wf-17-summary-attempt-2.json"));
}

TEST_F(WorkflowExecutorRunTest, FailedRepliesAreTheAttemptsErrors) {
  Status status;
  // With an empty model and OVRA_MODEL unset, the agent's initialization error becomes the
  // attempt's error.
  AgentRef plain = AgentRef::adopt(ovra_agent_new(text_arg("plain"), text_arg(""), text_arg(""), 1,
                                                  optional_text_arg(home_.path().string()), &status));
  WorkflowAgentExecutor executor = executor_over({{"plain", plain}});
  EXPECT_EQ(attempt(executor, "plain", home_.path() / "ws").error(),
            "Initialization error: Missing model. Set AgentDefinition.model or OVRA_MODEL.");
  // An id that is not in the registry fails before any agent is reached.
  EXPECT_EQ(attempt(executor, "nobody", home_.path() / "ws").error(), "Workflow target agent 'nobody' not found.");
}

TEST_F(WorkflowExecutorRunTest, AnAttemptOnAnAgentStoppedByAFailedCallbackNamesTheCause) {
  ModelFn model = [](const nlohmann::json& messages, const nlohmann::json&) {
    // Any prompt containing "crash" makes the host callback fail.
    if (last_content(messages).find("crash") != std::string::npos) return HostAnswer::failure("host model crashed");
    return HostAnswer::ok("fine");
  };
  AgentRef fragile = agent_with(model, "fragile");
  WorkflowAgentExecutor executor = executor_over({{"fragile", fragile}});
  const auto workspace = home_.path() / "ws";
  const std::string cause = ": Callback interface failure: host model crashed";

  // The failed callback ends the agent's worker during the attempt, then for good.
  workflow::TaskDefinition task;
  task.target = by_id("fragile");
  // During this first attempt the worker ends, which drops the reply channel; the callback's
  // failure is appended as the cause.
  EXPECT_EQ(executor.run_task(task, {"f", "r", "n", 1}, workspace.string(), "crash").error(),
            "Worker error: agent worker dropped reply channel" + cause);
  // Later attempts find the worker stopped and still get the same cause.
  EXPECT_EQ(attempt(executor, "fragile", workspace, 2).error(), "Worker error: agent worker has stopped" + cause);

  // The agent's own runs keep the client's text as it is: the host matches it exactly.
  EXPECT_EQ(await_buffer(ovra_agent_run(AgentRef(fragile).into_handle(), text_arg("s"), text_arg("hi"))),
            (std::pair<int8_t, std::string>{0, "Worker error: agent worker has stopped"}));
}

}  // namespace
}  // namespace ovra::binding
