// The runtime's construction and run operations: building, start requests, what a node
// attempt hands the task runner, transforms, answers, inspection, listing and the checks
// that keep a run inside its own directory.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/clock.hpp"
#include "workflow_test_support.hpp"

namespace ovra::workflow {
namespace {

using namespace testing;
using nlohmann::json;

// Task "t", which every Fixture registers: one agent target and a prompt with no placeholders.
constexpr const char* kTask = R"({"id":"t","target":{"type":"agent_id","value":"a1"},"prompt":"work"})";

// A runtime over a fresh scratch directory with one workflow and the task "t".
struct Fixture {
  // Declared first, so the directory exists before the runtime is built and, as members are
  // destroyed in reverse order, outlives it.
  ScratchDir scratch;
  // Shared with the runtime, so tests can read back the calls it received.
  std::shared_ptr<ScriptedRunner> runner;
  // Empty until the constructor body builds the runtime from the finished builder.
  std::optional<WorkflowRuntime> runtime;

  // Registers task "t" and the one definition, then lets `more` add or replace registrations
  // before the builder is built.
  explicit Fixture(const std::string& definition, std::map<std::string, std::vector<Attempt>> script = {},
                   const std::function<void(WorkflowRuntimeBuilder&)>& more = nullptr)
      : runner(std::make_shared<ScriptedRunner>(std::move(script))) {
    WorkflowRuntimeBuilder builder = builder_for(scratch.path(), runner);
    builder.register_task(task_from(kTask)).register_workflow(definition_from(definition));
    if (more) more(builder);
    runtime.emplace(build_or_fail(std::move(builder)));
  }
  WorkflowRuntime& rt() { return *runtime; }
  // Starts the workflow that workflows() lists first, the only one unless `more` adds others. A
  // refused start is recorded as a non-fatal failure and yields an empty result, so the test goes
  // on and fails on its later checks.
  WorkflowRunResult start(const std::string& input = "{}") {
    auto r = rt().start_run({rt().workflows().begin()->first, J(input)});
    if (!r) ADD_FAILURE() << r.error();
    return r ? *r : WorkflowRunResult{};
  }
};

// Build refuses a builder without a runner before touching the disk. It reports OS errors as
// "<message>: <text> (os error N)" and checks workflows only after the store's directories exist.
TEST(WorkflowRuntimeBuild, Failures) {
  ScratchDir scratch;
  {
    WorkflowRuntimeBuilder builder;
    builder.set_workspace_home((scratch.path() / "home").string());
    EXPECT_EQ(std::move(builder).build().error(), "WorkflowRuntimeBuilder requires a task runner.");
    // The missing runner is caught before the home directory is made.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "home"));
  }
  // A plain file where the home should be makes directory creation fail with "Not a directory".
  put_file(scratch.path() / "file", "x");
  EXPECT_EQ(builder_for(scratch.path() / "file", std::make_shared<ScriptedRunner>()).build().error(),
            "Failed to create workflow workspace: Not a directory (os error 20)");

  // Workflows are validated in id order, against the runtime's own tasks; the store's
  // directories stay.
  auto bad = [](const std::string& id) {
    // A definition whose only node names task "gone", which no builder here registers.
    return definition_from(R"({"id":")" + id + R"(","name":"n","nodes":[{"id":"n","kind":"task","task_id":"gone"}]})");
  };
  // Registered as "b" and then "a"; the error names "a", so registration order does not decide
  // which workflow is checked first.
  auto failed = std::move(builder_for(scratch.path() / "v", std::make_shared<ScriptedRunner>())
                              .register_workflow(bad("b"))
                              .register_workflow(bad("a")))
                    .build();
  EXPECT_EQ(failed.error(), "Workflow 'a' references unknown task 'gone'.");
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "v/.zelqaagent/workflows/runs"));
}

TEST(WorkflowRuntimeBuild, RegistrationsAndListing) {
  ScratchDir scratch;
  // A registered task's own target is not checked; a later registration replaces an earlier.
  WorkflowRuntimeBuilder builder = builder_for(scratch.path() / "new/home", std::make_shared<ScriptedRunner>());
  builder.register_task(task_from(R"({"id":"t","target":{"type":"agent_id","value":" "},"prompt":"p"})"))
      .register_workflow(definition_from(R"({"id":"b","name":"old"})"))
      .register_workflow(definition_from(R"({"id":"b","name":"B","nodes":[{"id":"n","kind":"task","task_id":"t"}]})"))
      .register_workflow(definition_from(R"({"id":"a","name":"A"})"));
  auto runtime = std::move(builder).build();
  ASSERT_TRUE(runtime) << runtime.error();
  // Missing parents of the home, here "new/home", are created along with the store's runs
  // directory.
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "new/home/.zelqaagent/workflows/runs"));
  // list_workflows comes out in id order, "a" before "b", and holds the second "b". Each element
  // is the compact definition written as a JSON string, hence the escaped quotes.
  EXPECT_EQ(serialize_workflow_definitions(runtime->list_workflows()),
            R"(["{\"id\":\"a\",\"name\":\"A\",\"nodes\":[],\"edges\":[],\"retry_policy\":null,\"failure_policy\":null}",)"
            R"("{\"id\":\"b\",\"name\":\"B\",\"nodes\":[{\"id\":\"n\",\"kind\":\"task\",\"task_id\":\"t\",\"task\":null,)"
            R"(\"output_key\":null,\"retry_policy\":null,\"failure_policy\":null}],\"edges\":[],\"retry_policy\":null,)"
            R"(\"failure_policy\":null}"])");
  // No definitions give an empty array.
  EXPECT_EQ(serialize_workflow_definitions({}), "[]");
}

// A start request is an object with workflow_id and an optional input, or an array of one or two
// elements. A left-out input defaults to {}, while an explicit null stays null. Unknown members
// are ignored; duplicates, wrong types and trailing text are refused with the reader's message and
// position.
TEST(WorkflowRequestReader, Forms) {
  struct Case {
    std::string text;
    std::string workflow_id;
    std::string input;  // JSON text, or the expected error
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {R"({"workflow_id":"w"})", "w", "{}"},
      {R"({"workflow_id":"w","input":null})", "w", "null"},
      {R"( {"extra":1,"input":[1],"workflow_id":"w"} )", "w", "[1]"},
      {R"(["w"])", "w", "{}"},
      {R"(["w",{"a":1}])", "w", R"({"a":1})"},
      {R"({"input":{}})", "", "missing field `workflow_id` at line 1 column 12", false},
      {R"([])", "", "invalid length 0, expected struct WorkflowRequest with 2 elements at line 1 column 2", false},
      {R"(["w",1,2])", "", "trailing characters at line 1 column 8", false},
      {R"("w")", "", "invalid type: string \"w\", expected struct WorkflowRequest at line 1 column 3", false},
      {R"({"workflow_id":"w","workflow_id":"v"})", "", "duplicate field `workflow_id` at line 1 column 32", false},
      {R"({"workflow_id":1})", "", "invalid type: integer `1`, expected a string at line 1 column 16", false},
      {R"({"workflow_id":"w"} x)", "", "trailing characters at line 1 column 21", false},
  };
  for (const auto& c : cases) {
    auto request = deserialize_workflow_request(c.text);
    if (c.ok) {
      ASSERT_TRUE(request) << c.text << ": " << request.error();
      EXPECT_EQ(request->workflow_id, c.workflow_id);
      EXPECT_EQ(request->input, J(c.input)) << c.text;
    } else {
      ASSERT_FALSE(request) << c.text;
      // For failing cases the input field holds the exact message, with line and column.
      EXPECT_EQ(request.error(), c.input) << c.text;
    }
  }
}

TEST(WorkflowStart, FirstStateAndRunId) {
  // The first state is saved before any node runs: the runner sees it on disk.
  Fixture f(R"({"id":"w","name":"n","nodes":[{"id":"plain","kind":"join"},)"
            R"({"id":"task","kind":"task","task_id":"s"},{"id":"own","kind":"task","task_id":"s","output_key":""}],)"
            R"("edges":[{"from":"task","to":"plain","transition":{"type":"always"}}]})",
            {}, [](WorkflowRuntimeBuilder& b) {
              // Task "s" carries its own output_key, which a node using it inherits.
              b.register_task(task_from(R"({"id":"s","target":{"type":"agent_id","value":"a1"},"prompt":"p","output_key":"summary"})"));
            });
  // An unknown workflow is refused before anything is created in the runs directory.
  EXPECT_EQ(f.rt().start_run({"nope", json::object()}).error(), "Workflow 'nope' not found.");
  EXPECT_TRUE(std::filesystem::is_empty(f.rt().store().runs_dir())) << "nothing created";

  // Taken before the start, so created_at can be no earlier.
  const u128 before = support::now_ns();
  auto result = f.start(R"({"x":1})");
  EXPECT_TRUE(is_run_id(result.run_id)) << result.run_id;
  auto state = f.rt().inspect_run(result.run_id).value();
  EXPECT_GE(state.created_at, before);
  // After its three-character prefix the run id holds a number that is at most created_at.
  EXPECT_GE(state.created_at, u128_from_string(result.run_id.substr(3)).value());
  EXPECT_EQ(state.input, J(R"({"x":1})"));
  // Output keys: a node without one uses its own id, a task node without one takes its task's
  // ("summary"), and an explicit empty string is kept rather than treated as absent.
  EXPECT_EQ(state.node_states.at("plain").output_key, "plain");
  EXPECT_EQ(state.node_states.at("task").output_key, "summary");
  EXPECT_EQ(state.node_states.at("own").output_key, "");
  // The run keeps its definition as workflow.json in the pretty form, next to a tasks directory
  // that later holds the node workspaces.
  EXPECT_EQ(get_file(f.rt().store().run_dir(result.run_id) / "workflow.json"),
            serialize_pretty(f.rt().workflows().at("w")));
  EXPECT_TRUE(std::filesystem::is_directory(f.rt().store().run_dir(result.run_id) / "tasks"));
}

// Files this process writes may hold at most `bytes` while it lives; a longer write fails
// with EFBIG ("File too large") instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // Saves the current limit and the previous SIGXFSZ handler for the destructor, then lowers only
  // the soft limit. The hard limit stays as it was, so the destructor can raise the soft one back.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // Lifts the limit before restoring the old handler, so no write between the two can meet the
  // limit with the signal's default action back in place.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }
  // Not copyable: a copy would restore the saved limit and handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

// One task node "a" running task "t", with no edges.
constexpr const char* kOneTask = R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task_id":"t"}]})";

// An input that makes state.json far larger than workflow.json, so that a file-size limit
// can let the one through and stop the other.
json large_input() { return json{{"text", std::string(4096, 'x')}}; }

// A start whose first files cannot be written removes the run directory it made and calls no
// runner. The runtime can still start later runs.
TEST(WorkflowStart, ARefusedStartLeavesNothingBehind) {
  struct Case {
    std::string failing;  // the write that is refused
    rlim_t limit;
  };
  // A limit of 0 refuses workflow.json. A limit of exactly workflow.json's size lets that file
  // through and stops state.json, which holds the 4096-character input.
  const std::vector<Case> cases = {
      {"workflow.json", 0},
      {"state.json", serialize_pretty(definition_from(kOneTask)).size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Fixture f(kOneTask);
    {
      // The limit holds only inside this block.
      FileSizeLimit limit(c.limit);
      auto refused = f.rt().start_run({"w", large_input()});
      ASSERT_FALSE(refused);
      // Both cases give this one message, so a refused workflow.json write is also reported as a
      // state write.
      EXPECT_EQ(refused.error(), "Failed to write workflow state: File too large (os error 27)");
    }
    EXPECT_TRUE(std::filesystem::is_empty(f.rt().store().runs_dir())) << "the run directory was removed";
    EXPECT_TRUE(f.rt().list_runs().value().empty());
    // The refusal comes before any node reaches the runner.
    EXPECT_TRUE(f.runner->calls().empty());
    // Once files may grow again, the same runtime starts runs as before.
    ASSERT_TRUE(f.rt().start_run({"w", large_input()}));
    EXPECT_EQ(f.rt().list_runs().value().size(), 1u);
  }

  // A runs directory swapped for a file: no run directory can be made, and the file,
  // which the start did not make, stays.
  Fixture f(kOneTask);
  // Replacing the runs directory with a file makes creating the run directory fail with "File
  // exists". The start removes only what it created, so the file keeps its text.
  const auto runs = f.rt().store().runs_dir();
  std::filesystem::remove(runs);
  put_file(runs, "not a directory");
  EXPECT_EQ(f.rt().start_run({"w", json::object()}).error(),
            "Failed to create workflow run directory: File exists (os error 17)");
  EXPECT_EQ(get_file(runs), "not a directory");
}

// Starts a run of kOneTask in a child process whose store lies on a tmpfs of its own that
// has `free_pages` pages left, and returns what the start said ("started" or its error)
// and the names left in the runs directory; nullopt when the child may not mount a tmpfs.
std::optional<std::pair<std::string, std::vector<std::string>>> start_on_a_full_disk(
    const std::filesystem::path& scratch, unsigned long free_pages) {
  // Exit status the child uses when its namespace or mount setup fails, telling the caller to skip
  // rather than fail.
  constexpr int kCannotMount = 77;
  const std::filesystem::path disk = scratch / "disk";
  const std::filesystem::path report = scratch / "report";
  std::filesystem::create_directories(disk);
  // The mount is made in a child so the test process's own mounts never change.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child never returns into the test framework; its mounts go with its namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
      ::_exit(kCannotMount);
    }
    // Built before the disk is filled, so the store's directories already take their share of the
    // tmpfs.
    auto runtime = std::move(builder_for(disk, std::make_shared<ScriptedRunner>())
                                 .register_task(task_from(kTask))
                                 .register_workflow(definition_from(kOneTask)))
                       .build();
    struct statvfs fs {};
    // Exit 1 when the build or statvfs fails, or when fewer pages are free than asked.
    if (!runtime || ::statvfs(disk.c_str(), &fs) != 0 || fs.f_bavail < free_pages) ::_exit(1);
    // The filler takes every available page but free_pages: for 10 available and free_pages 1 it
    // writes 9 × f_frsize bytes. The next statvfs must show exactly free_pages left, or the child
    // exits 2.
    std::ofstream(disk / "filler") << std::string((fs.f_bavail - free_pages) * fs.f_frsize, 'f');
    if (::statvfs(disk.c_str(), &fs) != 0 || fs.f_bavail != free_pages) ::_exit(2);

    auto started = runtime->start_run({"w", json::object()});
    std::ofstream out(report);
    // The report's first line is "started" or the start's error; each later line names one entry
    // of the runs directory.
    out << (started ? std::string("started") : started.error()) << '\n';
    for (const auto& entry : std::filesystem::directory_iterator(runtime->store().runs_dir())) {
      out << entry.path().filename().string() << '\n';
    }
    // Closing flushes the report; a failed flush or close leaves the stream false and the child
    // exits 3.
    out.close();
    ::_exit(out ? 0 : 3);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // Status 77 becomes nullopt. Any other non-zero status fails the test, and the report is still
  // read.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  auto lines = file_lines(report);
  // Without a report the result reads "no report", so the caller's comparison fails with a visible
  // cause.
  if (lines.empty()) return std::pair(std::string("no report"), std::vector<std::string>{});
  return std::pair(lines[0], std::vector<std::string>(lines.begin() + 1, lines.end()));
}

TEST(WorkflowStart, AStartRefusedByAFullDiskLeavesNothingBehind) {
  // Each file of a new run takes one page: workflow.json, state.json, interventions.json.
  const std::string full = "Failed to write workflow state: No space left on device (os error 28)";
  // Zero, one or two free pages cannot hold a new run's files, so each start must fail for lack of
  // space and leave the runs directory empty.
  for (unsigned long free_pages : {0ul, 1ul, 2ul}) {
    SCOPED_TRACE(::testing::Message() << free_pages << " pages free");
    ScratchDir scratch;
    auto outcome = start_on_a_full_disk(scratch.path(), free_pages);
    // GTEST_SKIP returns from the test, so the lines after the loop run only when mounting worked.
    if (!outcome) GTEST_SKIP() << "this process may not mount a tmpfs";
    EXPECT_EQ(outcome->first, full);
    EXPECT_EQ(outcome->second, std::vector<std::string>{}) << "nothing is left in the runs directory";
  }
  ScratchDir scratch;
  // With eight pages free the same start succeeds and leaves exactly one run directory, which ties
  // the failures above to space alone.
  auto room = start_on_a_full_disk(scratch.path(), 8);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->first, "started");
  EXPECT_EQ(room->second.size(), 1u);
}

TEST(WorkflowNodeExecution, WhatTheTaskRunnerReceives) {
  Fixture f(R"({"id":"w","name":"n","nodes":[)"
            R"({"id":"a","kind":"task","task":{"id":"inline","target":{"type":"agent_id","value":"a1"},)"
            R"("prompt":"City {{input.city}} / {{context.input.city}} / {{missing}}."}},)"
            R"({"id":"b","kind":"task","retry_policy":{"max_attempts":2},"task":{"id":"bound","target":{"type":"agent_id","value":"a1"},)"
            R"("prompt":"Summarise","input_bindings":{"city":"a.content","nothing":"nope","ctx":"context.x"},)"
            R"("input_transform":"identity","output_transform":"extract_content"}}],)"
            R"("edges":[{"from":"a","to":"b","transition":{"type":"on_success"}}]})",
            {{"a", {Attempt::success(J(R"({"content":"Oslo"})"))}},
             {"b", {Attempt::failure("first"), Attempt::success(J(R"({"content":null})"), "final text")}}});
  auto result = f.start(R"({"city":"Rome"})");
  ASSERT_EQ(result.status, WorkflowRunStatus::kCompleted);
  const auto calls = f.runner->calls();
  // Node a runs once. Node b's first scripted attempt fails and its retry_policy allows a second,
  // giving three calls.
  ASSERT_EQ(calls.size(), 3u);
  const auto runs = f.rt().store().runs_dir();

  EXPECT_EQ(calls[0].task_id, "inline");
  // The request carries the workflow id, run id, node id and the 1-based attempt number.
  EXPECT_EQ(calls[0].request, (workspace::WorkflowTaskContext{"w", result.run_id, "a", 1}));
  // Both {{input.city}} and {{context.input.city}} read the run input, and the unknown {{missing}}
  // becomes empty text.
  EXPECT_EQ(calls[0].prompt, "City Rome / Rome / .");
  // Each node's workspace is tasks/<node id> inside the run directory, created before the runner
  // is called.
  EXPECT_EQ(calls[0].task_workspace, (runs / result.run_id / "tasks" / "a").string());
  EXPECT_TRUE(std::filesystem::is_directory(calls[0].task_workspace));

  // Bindings are looked up as written: a missing path is null, "context.x" reads the key
  // "context". A prompt without placeholders gains the input.
  EXPECT_EQ(calls[1].prompt,
            "Summarise\n\nWorkflow input:\n{\n  \"city\": \"Oslo\",\n  \"ctx\": null,\n  \"nothing\": null\n}");
  // The retry is attempt 2 and reuses the node's workspace.
  EXPECT_EQ(calls[2].request.attempt, 2u);
  EXPECT_EQ(calls[1].task_workspace, calls[2].task_workspace);

  // extract_content of a null "content" is null, so the attempt's record stands in.
  const auto state = f.rt().inspect_run(result.run_id).value();
  // Session ids are built as "wf-" + run id + "-" + node id + "-attempt-" + attempt, and the state
  // keeps the last attempt's.
  const std::string session = "wf-" + result.run_id + "-b-attempt-2";
  EXPECT_EQ(state.node_states.at("b").session_id, session);
  EXPECT_EQ(result.context.values.at("b"),
            (json{{"agent_id", "agent-1"}, {"attempt", 2}, {"content", "final text"}, {"session_id", session}}));
  // The first attempt's error is cleared once the retry succeeds.
  EXPECT_FALSE(state.node_states.at("b").last_error.has_value());
}

TEST(WorkflowNodeExecution, TransformsAndTheirFailures) {
  Fixture f(R"({"id":"w","name":"n","nodes":[)"
            R"({"id":"all","kind":"transform","transform_id":"identity"},)"
            R"({"id":"pick","kind":"transform","transform_id":"extract_content","input_key":"input.doc"},)"
            R"({"id":"gone","kind":"transform","transform_id":"upper","input_key":"nowhere"},)"
            R"({"id":"task","kind":"task","retry_policy":{"max_attempts":2},"task":{"id":"x","target":{"type":"agent_id","value":"a1"},"prompt":"p","output_transform":"missing"}}]})",
            {}, [](WorkflowRuntimeBuilder& b) {
              // Refuses anything but a string, naming the value in its error, and passes strings
              // through unchanged.
              b.register_transform("upper", std::make_shared<FunctionTransform>([](const json& in) -> std::expected<json, std::string> {
                if (!in.is_string()) return std::unexpected(std::string("not a string: ") + in.dump());
                return in;
              }));
            });
  // No edges join these nodes, and all four run in this one start.
  auto result = f.start(R"({"doc":{"content":[1]}})");
  // Failing nodes do not stop the run; with no failure policy set it ends as completed with
  // failures.
  EXPECT_EQ(result.status, WorkflowRunStatus::kCompletedWithFailures);
  // Without input_key a transform receives the whole context, which here held only the input.
  EXPECT_EQ(result.context.values.at("all"), J(R"({"input":{"doc":{"content":[1]}}})"));
  // A dotted input_key walks into the context: "input.doc" yields the doc object, whose "content"
  // extract_content returns.
  EXPECT_EQ(result.context.values.at("pick"), J("[1]"));
  const auto state = f.rt().inspect_run(result.run_id).value();
  // A path that leads nowhere hands the transform null, and its error becomes last_error.
  EXPECT_EQ(state.node_states.at("gone").last_error, "not a string: null");
  // An unknown output transform fails the attempt and is retried like any other failure until
  // max_attempts 2 is spent.
  EXPECT_EQ(state.node_states.at("task").last_error, "Unknown transform 'missing'.");
  EXPECT_EQ(state.node_states.at("task").attempts, 2u);
  EXPECT_EQ(state.failed_nodes, (std::vector<std::string>{"gone", "task"}));
}

TEST(WorkflowNodeExecution, NodeIdsThatLeaveTheRunFailTheirAttempt) {
  Fixture f(R"({"id":"w","name":"n","nodes":[{"id":"../../evil","kind":"task","task_id":"t"},{"id":".","kind":"task","task_id":"t"}]})");
  auto result = f.start();
  // The bad ids fail their own nodes, not the start.
  EXPECT_EQ(result.status, WorkflowRunStatus::kCompletedWithFailures);
  const auto state = f.rt().inspect_run(result.run_id).value();
  // Ids that are not a single path component fail when the workspace is made, before the runner is
  // called, so nothing is created outside the run.
  for (const char* id : {"../../evil", "."}) {
    EXPECT_EQ(state.node_states.at(id).last_error,
              "Failed to create workflow task workspace: invalid node id: not a single path component");
  }
  EXPECT_TRUE(f.runner->calls().empty());
  EXPECT_FALSE(std::filesystem::exists(f.rt().store().runs_dir() / "evil"));
}

TEST(WorkflowNodeExecution, OutputsTooDeepToStoreFailTheAttempt) {
  // Each transform without input_key wraps the whole context one level deeper: the first
  // output reaches the most a stored value may nest, the second would pass it.
  Fixture f(R"({"id":"w","name":"n","nodes":[{"id":"t1","kind":"transform","transform_id":"identity"},)"
            R"({"id":"t2","kind":"transform","transform_id":"identity"}],)"
            R"("edges":[{"from":"t1","to":"t2","transition":{"type":"always"}}]})");
  // Started with an input built in code rather than read from text, so no reader limit applies
  // before the runtime's own check.
  auto result = f.rt().start_run({"w", nested_array(126)});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, WorkflowRunStatus::kCompletedWithFailures);
  auto state = f.rt().inspect_run(result->run_id);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->node_states.at("t1").status, NodeRunStatus::kCompleted);
  EXPECT_EQ(state->node_states.at("t2").last_error, "Workflow node 't2' output is nested more than 127 levels deep.");
  // Resuming a run that has already ended with failures still succeeds.
  EXPECT_TRUE(f.rt().resume_run(result->run_id));

  // A start request read from text nests its input at most 126 levels; a deeper one made
  // in code is refused before anything is written.
  const auto runs = std::distance(std::filesystem::directory_iterator(f.rt().store().runs_dir()), {});
  // The run-directory count taken just above is unchanged after this refusal.
  EXPECT_EQ(f.rt().start_run({"w", nested_array(128)}).error(), "Workflow input is nested more than 127 levels deep.");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.rt().store().runs_dir()), {}), runs);
}

TEST(WorkflowStart, DeepestRequestInputLoadsBack) {
  // The deepest request the reader accepts: 127 levels, the input 126 of them.
  Fixture f(R"({"id":"w","name":"n","nodes":[{"id":"g","kind":"human_gate","prompt":"ok?"}]})");
  // The request object adds one level around the input.
  const std::string text = R"({"workflow_id":"w","input":)" + nested_array(126).dump() + "}";
  auto request = deserialize_workflow_request(text);
  ASSERT_TRUE(request) << request.error();
  // The human gate pauses the run, so the deep input must survive being saved, answered and
  // resumed.
  auto started = f.rt().start_run(*request);
  ASSERT_TRUE(started) << started.error();
  auto runs = f.rt().list_runs();
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  // The pending intervention's id is taken from list_runs, which reads the saved state.
  auto answered = f.rt().submit_intervention(started->run_id, runs->at(0).pending_interventions.at(0).id, "yes");
  ASSERT_TRUE(answered) << answered.error();
  auto resumed = f.rt().resume_run(started->run_id);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->status, WorkflowRunStatus::kCompleted);
}

TEST(WorkflowEventSink, FailureEndsTheDriveAfterTheEventIsKept) {
  struct Failing : WorkflowEventSink {
    int seen = 0;
    // Counts every event and refuses only node_ready.
    std::expected<void, std::string> on_event(const WorkflowEvent& e) override {
      ++seen;
      if (e.type == WorkflowEvent::Type::kNodeReady) return std::unexpected(std::string("sink says no"));
      return {};
    }
  };
  auto sink = std::make_shared<Failing>();
  Fixture f(R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task_id":"t"}]})", {},
            [&](WorkflowRuntimeBuilder& b) { b.set_event_sink(sink); });
  // The sink's error ends the start and is returned unchanged.
  EXPECT_EQ(f.rt().start_run({"w", json::object()}).error(), "sink says no");
  // Two events reached the sink, the refused one included.
  EXPECT_EQ(sink->seen, 2);
  auto ids = f.rt().store().list_runs().value();
  ASSERT_EQ(ids.size(), 1u);
  // Both are in the run's events.jsonl, so the log is written before the sink is asked.
  EXPECT_EQ(file_lines(f.rt().store().run_dir(ids[0]) / "events.jsonl").size(), 2u);

  std::vector<WorkflowEvent> events;
  // emit_event appends to the caller's list even when the sink refuses.
  EXPECT_EQ(f.rt().emit_event(ids[0], events, WorkflowEvent::node_ready("a")).error(), "sink says no");
  EXPECT_EQ(events.size(), 1u);
}

TEST(WorkflowInterventions, AnswersAreRecordedAndAppliedOnResume) {
  Fixture f(R"({"id":"w","name":"n","nodes":[{"id":"g","kind":"human_gate","prompt":"Go?"}]})");
  auto first = f.start();
  // A second run of the same workflow gives an intervention id that belongs to another run.
  auto second = f.start();
  const auto id_of = [&](const std::string& run) {
    return f.rt().inspect_run(run).value().pending_interventions.at(0).id;
  };
  const std::string intervention = id_of(first.run_id);
  const auto log = f.rt().store().run_dir(first.run_id) / "events.jsonl";
  // Log length before answering: answers add no events.
  const auto lines = file_lines(log).size();

  ASSERT_TRUE(f.rt().submit_intervention(first.run_id, intervention, "no"));
  // A second answer to a resolved intervention is accepted and replaces the first; std::nullopt
  // leaves no response.
  auto again = f.rt().submit_intervention(first.run_id, intervention, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  // Answering records the response but does not resume, so the run stays paused.
  EXPECT_EQ(again->status, WorkflowRunStatus::kPaused);
  const auto& answered = again->pending_interventions.at(0);
  EXPECT_EQ(answered.status, InterventionStatus::kResolved);
  EXPECT_EQ(answered.response, std::nullopt) << "the second answer replaces the first";
  EXPECT_TRUE(answered.resolved_at.has_value());
  // updated_at is set no earlier than the resolution time.
  EXPECT_EQ(again->updated_at >= *answered.resolved_at, true);
  // The returned state is the one that was saved.
  EXPECT_EQ(f.rt().inspect_run(first.run_id).value(), *again);
  EXPECT_EQ(file_lines(log).size(), lines);
  // interventions.json is rewritten to hold the answered list.
  EXPECT_EQ(get_file(f.rt().store().run_dir(first.run_id) / "interventions.json"),
            serialize_interventions_pretty(again->pending_interventions));

  // Interventions are looked up within the named run only.
  EXPECT_EQ(f.rt().submit_intervention(first.run_id, id_of(second.run_id), "yes").error(),
            fmt::format("Intervention '{}' not found for run '{}'.", id_of(second.run_id), first.run_id));
  auto resumed = f.rt().resume_run(first.run_id);
  ASSERT_TRUE(resumed);
  // On resume the gate reads the answer: no response gives approved false and an empty response
  // string.
  EXPECT_EQ(resumed->context.values.at("g"), J(R"({"approved":false,"response":""})"));
  // Resume takes the applied intervention out of the pending list, so answering it again finds
  // nothing.
  EXPECT_EQ(f.rt().submit_intervention(first.run_id, intervention, "yes").error(),
            fmt::format("Intervention '{}' not found for run '{}'.", intervention, first.run_id));
}

TEST(WorkflowRunOperations, RunIdsNameOneRunOnly) {
  Fixture f(R"({"id":"w","name":"n","nodes":[{"id":"g","kind":"human_gate","prompt":"Go?"}]})");
  auto run = f.start();
  const std::string invalid = "Failed to read workflow file: invalid run id: not a single path component";
  // Empty ids, dot entries and ids holding a slash are refused before any file is read, with the
  // same message for every operation.
  for (const char* id : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_EQ(f.rt().resume_run(id).error(), invalid);
    EXPECT_EQ(f.rt().inspect_run(id).error(), invalid);
    EXPECT_EQ(f.rt().submit_intervention(id, "int-1", "yes").error(), invalid);
  }
  // A well-formed id without a directory fails on the missing workflow file.
  EXPECT_EQ(f.rt().resume_run("wf-0").error(), "Failed to read workflow file: No such file or directory (os error 2)");

  // A copied run directory holds another run's state: it can be inspected and listed, but
  // resuming or answering it would write into the other run, so both are refused.
  const auto runs = f.rt().store().runs_dir();
  std::filesystem::copy(runs / run.run_id, runs / "wf-copy", std::filesystem::copy_options::recursive);
  const std::string mismatch = fmt::format("Workflow run 'wf-copy' holds the state of run '{}'.", run.run_id);
  EXPECT_EQ(f.rt().resume_run("wf-copy").error(), mismatch);
  EXPECT_EQ(f.rt().submit_intervention("wf-copy", "int-1", "yes").error(), mismatch);
  EXPECT_TRUE(f.rt().inspect_run("wf-copy"));
  // The copy is listed as a second run.
  EXPECT_EQ(f.rt().list_runs().value().size(), 2u);
}

TEST(WorkflowRunOperations, ResumeChecksTheRunsOwnDefinition) {
  ScratchDir scratch;
  const std::string definition =
      R"({"id":"w","name":"n","nodes":[{"id":"g","kind":"human_gate","prompt":"Go?"},{"id":"a","kind":"task","task_id":"t"}]})";
  std::string run_id;
  {
    auto runtime = build_or_fail(builder_for(scratch.path(), std::make_shared<ScriptedRunner>())
                                     .register_task(task_from(kTask))
                                     .register_workflow(definition_from(definition)));
    // The first runtime goes out of scope here, and only its files remain.
    run_id = runtime.start_run({"w", json::object()}).value().run_id;
  }
  // Built again without the task and without the workflow: the run keeps its definition,
  // which no longer validates, and its files stay as they were.
  auto runtime = build_or_fail(builder_for(scratch.path(), std::make_shared<ScriptedRunner>()));
  const auto state_file = runtime.store().run_dir(run_id) / "state.json";
  const std::string before = get_file(state_file);
  // Resume checks the run's saved definition against the current tasks and fails before writing
  // the state.
  EXPECT_EQ(runtime.resume_run(run_id).error(), "Workflow 'w' references unknown task 't'.");
  EXPECT_EQ(get_file(state_file), before);
}

TEST(WorkflowRunOperations, ListingSkipsWhatIsNotARun) {
  Fixture f(R"({"id":"w","name":"n","nodes":[]})");
  // No runs list as "[]".
  EXPECT_EQ(serialize_run_list(f.rt().list_runs().value()), "[]");
  auto a = f.start();
  auto b = f.start();
  const auto runs = f.rt().store().runs_dir();
  // An empty directory, a directory with unreadable state and a plain file are all left out of the
  // listing.
  std::filesystem::create_directory(runs / "empty");
  put_file(runs / "broken" / "state.json", "{not json");
  put_file(runs / "file", "x");
  // Two directories holding the same run_id are both listed, in directory order.
  std::filesystem::copy(runs / a.run_id, runs / "zz-copy", std::filesystem::copy_options::recursive);
  auto listed = f.rt().list_runs();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  // Here both records of run a come before b.
  EXPECT_EQ(listed->at(0).run_id, a.run_id);
  EXPECT_EQ(listed->at(1).run_id, a.run_id);
  EXPECT_EQ(listed->at(2).run_id, b.run_id);
  // The run list is a JSON array of compact states written as objects, unlike the string array of
  // workflow definitions.
  EXPECT_EQ(serialize_run_list(*listed),
            "[" + serialize(listed->at(0)) + "," + serialize(listed->at(1)) + "," + serialize(listed->at(2)) + "]");

  // A missing runs directory lists as empty rather than failing.
  std::filesystem::remove_all(runs);
  EXPECT_EQ(f.rt().list_runs().value().size(), 0u);
}

TEST(WorkflowDriver, DriveFailures) {
  Fixture f(R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task_id":"t"},{"id":"b","kind":"task","task_id":"t"}],)"
            R"("edges":[{"from":"a","to":"b","transition":{"type":"always"}}]})");
  const WorkflowDefinition& definition = f.rt().workflows().at("w");
  // A state built by hand and passed straight to drive_run and execute_node.
  WorkflowRunState state;
  state.workflow_id = "w";
  state.run_id = "wf-1";
  // A node state whose output key equals its node id; every other field keeps its default.
  const auto pending = [](const std::string& id) {
    NodeRunState n;
    n.node_id = n.output_key = id;
    return n;
  };
  state.node_states["a"] = pending("a");
  // drive_run requires a state for every node in the definition.
  EXPECT_EQ(f.rt().drive_run(definition, state).error(), "Missing node state for 'b'.");

  state.node_states["b"] = pending("b");
  state.status = WorkflowRunStatus::kPaused;
  InterventionRequest answer;
  answer.id = "int-1";
  answer.node_id = "zz";
  answer.status = InterventionStatus::kResolved;
  // A resolved answer naming a node outside the definition is refused.
  state.pending_interventions = {answer};
  EXPECT_EQ(f.rt().drive_run(definition, state).error(), "Workflow node 'zz' not found.");

  std::vector<WorkflowEvent> events;
  // execute_node refuses unknown node ids, unknown task ids and task nodes with neither task_id
  // nor an inline task.
  EXPECT_EQ(f.rt().execute_node(definition, state, events, "nope").error(), "Workflow node 'nope' not found.");
  WorkflowDefinition unknown = definition;
  unknown.nodes[0].task_id = "gone";
  EXPECT_EQ(f.rt().execute_node(unknown, state, events, "a").error(), "Unknown task 'gone'.");
  WorkflowDefinition bare = definition;
  bare.nodes[0].task_id.reset();
  EXPECT_EQ(f.rt().execute_node(bare, state, events, "a").error(), "Workflow node 'a' is missing a task.");
  // Across these three refusals exactly one event was added, and it is a node_started.
  EXPECT_EQ(events.size(), 1u) << "node_started was emitted";
  EXPECT_TRUE(events.size() == 1 && events[0].type == WorkflowEvent::Type::kNodeStarted);
}

TEST(WorkflowRunResult, ReplyText) {
  WorkflowRunResult result;
  result.workflow_id = "w";
  result.run_id = "wf-1";
  result.status = WorkflowRunStatus::kCompletedWithFailures;
  result.context.values["input"] = J(R"({"b":1,"a":"é"})");
  result.events = {WorkflowEvent::node_ready("a"), WorkflowEvent::workflow_completed("wf-1", WorkflowRunStatus::kCompleted)};
  // Reply members come in the order workflow_id, run_id, status, context, events, with context
  // keys sorted, é raw and each event written as an object. The result's status is written as set,
  // whatever the events' own statuses say.
  EXPECT_EQ(serialize(result),
            R"({"workflow_id":"w","run_id":"wf-1","status":"completed_with_failures","context":{"values":{"input":{"a":"é","b":1}}},)"
            R"("events":[{"type":"node_ready","node_id":"a"},{"type":"workflow_completed","run_id":"wf-1","status":"completed"}]})");
}

}  // namespace
}  // namespace ovra::workflow
