// A process driving runs is killed with SIGKILL at random moments, over and over. Every
// run whose first save completed must afterwards be listed, inspected and resumed to the
// same end as a run that was never interrupted; no whole-file JSON may be empty or torn,
// and the event log must hold whole lines after its next append.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "workflow_test_support.hpp"

namespace ovra::workflow {
namespace {

using namespace testing;
using nlohmann::json;

// A retried task, a transform, a human gate, a decision and a join: every kind of save.
constexpr const char* kDefinition = R"({"id":"crash","name":"crash","nodes":[
  {"id":"a","kind":"task","task_id":"t","retry_policy":{"max_attempts":2}},
  {"id":"side","kind":"task","task_id":"t"},
  {"id":"b","kind":"transform","transform_id":"identity","input_key":"a"},
  {"id":"gate","kind":"human_gate","prompt":"Go on?"},
  {"id":"c","kind":"task","task_id":"t"},
  {"id":"d","kind":"decision","condition":"c.node == c"},
  {"id":"j","kind":"join"}],
  "edges":[
  {"from":"a","to":"b","transition":{"type":"on_success"}},
  {"from":"b","to":"gate","transition":{"type":"always"}},
  {"from":"gate","to":"c","transition":{"type":"condition","value":"gate.approved"}},
  {"from":"c","to":"d","transition":{"type":"on_success"}},
  {"from":"d","to":"j","transition":{"type":"condition","value":"d.matched"}},
  {"from":"side","to":"j","transition":{"type":"always"}}]})";

constexpr const char* kTask = R"({"id":"t","target":{"type":"agent_id","value":"a1"},"prompt":"work"})";

WorkflowRuntime make_runtime(const std::filesystem::path& home) {
  auto runner = std::make_shared<ScriptedRunner>(
      std::map<std::string, std::vector<Attempt>>{{"a", {Attempt::failure("first try fails"), Attempt::success(J(R"({"second":"try"})"))}}});
  return build_or_fail(builder_for(home, runner).register_task(task_from(kTask)).register_workflow(definition_from(kDefinition)));
}

// Drives one run the way a host would: start, answer the gate, resume.
void drive_one_run(const WorkflowRuntime& runtime) {
  auto started = runtime.start_run({"crash", J(R"({"n":1})")});
  if (!started) return;
  auto state = runtime.inspect_run(started->run_id);
  if (!state || state->pending_interventions.empty()) return;
  (void)runtime.submit_intervention(started->run_id, state->pending_interventions[0].id, "yes");
  (void)runtime.resume_run(started->run_id);
}

// Takes a run, however far it got, to its end: answers what is unanswered and resumes.
std::expected<WorkflowRunResult, std::string> finish(const WorkflowRuntime& runtime, const std::string& run_id) {
  for (int round = 0; round < 4; ++round) {
    auto state = runtime.inspect_run(run_id);
    if (!state) return std::unexpected(state.error());
    for (const auto& i : state->pending_interventions) {
      if (i.status == InterventionStatus::kPending) {
        if (auto a = runtime.submit_intervention(run_id, i.id, "yes"); !a) return std::unexpected(a.error());
      }
    }
    auto resumed = runtime.resume_run(run_id);
    if (!resumed) return resumed;
    if (resumed->status != WorkflowRunStatus::kPaused) return resumed;
  }
  return std::unexpected(std::string("run does not finish"));
}

bool parses(const std::filesystem::path& p) { return ovra::json::parse(get_file(p), 200).has_value(); }

// A kill ends the process, not the machine, so what reached the page cache stays: memory
// serves as well as a disk and keeps the test quick on a busy machine.
std::filesystem::path scratch_base() {
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return {};
}

TEST(WorkflowCrash, RunsSurviveSigkillAtAnyMoment) {
  ScratchDir scratch(scratch_base());
  const std::filesystem::path home = scratch.path() / "home";

  // The uninterrupted run, and how long one takes.
  WorkflowRunResult reference;
  std::chrono::steady_clock::duration cycle;
  {
    WorkflowRuntime runtime = make_runtime(scratch.path() / "reference");
    const auto t0 = std::chrono::steady_clock::now();
    drive_one_run(runtime);
    cycle = std::chrono::steady_clock::now() - t0;
    auto ids = runtime.store().list_runs().value();
    ASSERT_EQ(ids.size(), 1u);
    auto done = runtime.resume_run(ids[0]);
    ASSERT_TRUE(done) << done.error();
    reference = *done;
    ASSERT_EQ(reference.status, WorkflowRunStatus::kCompleted);
  }

  std::mt19937 random(20240611);
  const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(cycle * 3) + std::chrono::microseconds(500);
  std::uniform_int_distribution<long> delay_us(0, longest.count());
  const auto started = std::chrono::steady_clock::now();
  for (int kill = 0; kill < 200; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never returns into the test framework.
      WorkflowRuntime runtime = make_runtime(home);
      for (int i = 0; i < 1000; ++i) drive_one_run(runtime);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  const auto killing = std::chrono::steady_clock::now() - started;

  WorkflowRuntime runtime = make_runtime(home);
  const auto ids = runtime.store().list_runs().value();
  ASSERT_GT(ids.size(), 0u);
  std::set<std::string> saved;
  int torn_lines = 0;
  int interrupted = 0;
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto dir = runtime.store().run_dir(id);
    for (const char* name : {"workflow.json", "state.json", "interventions.json"}) {
      if (std::filesystem::exists(dir / name)) {
        EXPECT_TRUE(parses(dir / name)) << name << " is empty or torn";
      }
    }
    if (!std::filesystem::exists(dir / "state.json")) continue;  // killed before its first save
    saved.insert(id);
    auto found = runtime.inspect_run(id);
    ASSERT_TRUE(found) << found.error();
    if (found->status != WorkflowRunStatus::kCompleted) ++interrupted;

    auto end = finish(runtime, id);
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(end->status, reference.status);
    EXPECT_EQ(json(end->context.values).dump(), json(reference.context.values).dump());

    // Every line parses, except at most a line a kill cut short, which the next append
    // left behind on a line of its own.
    const auto lines = file_lines(dir / "events.jsonl");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(get_file(dir / "events.jsonl").back(), '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto event = ovra::json::parse(lines[i]);
      if (!event) {
        ++torn_lines;
        EXPECT_LT(i + 1, lines.size()) << "the last line is whole";
        continue;
      }
      EXPECT_TRUE(lines[i].starts_with(R"({"type":")")) << lines[i];
    }
  }

  // Exactly the runs with a saved state are listed, all of them finished now.
  auto listed = runtime.list_runs();
  ASSERT_TRUE(listed) << listed.error();
  std::set<std::string> listed_ids;
  for (const auto& state : *listed) {
    listed_ids.insert(state.run_id);
    EXPECT_EQ(state.status, WorkflowRunStatus::kCompleted);
  }
  EXPECT_EQ(listed_ids, saved);
  RecordProperty("runs", static_cast<int>(ids.size()));
  RecordProperty("saved_runs", static_cast<int>(saved.size()));
  RecordProperty("torn_event_lines", torn_lines);
  std::cout << ids.size() << " run directories, " << saved.size() << " with a saved state, " << interrupted
            << " of them unfinished, " << torn_lines
            << " torn event lines; 200 kills in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(killing).count() << " ms\n";
}

}  // namespace
}  // namespace ovra::workflow
