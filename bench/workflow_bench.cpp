// Cost of durable workflow runs, on /dev/shm (memory) and on disk (the temporary
// directory):
//   1. a 3-node chain of transform nodes, and a 3-node chain of task nodes whose task
//      runner answers at once: cost per run;
//   2. chains of 10, 100 and 1,000 transform nodes: cost per node, and within the
//      1,000-node chain the cost of nodes 1-100, 451-550 and 901-1000 (from the times of
//      their node_completed events).
// Each line splits the wall-clock time by the process's own accounting: user CPU (the
// engine: driving, rendering the state text, templates, the runner), system CPU (the file
// system calls that create, write, rename and append the run's files) and the rest,
// waiting (mostly for fsync to reach the disk).

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "workflow/runtime.hpp"

namespace {

using namespace ovra::workflow;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Answers every attempt at once.
class InstantRunner : public TaskRunner {
 public:
  std::expected<TaskRunOutput, std::string> run_task(const TaskDefinition&, const ovra::workspace::WorkflowTaskContext&,
                                                     const std::string&, const std::string& prompt) override {
    return TaskRunOutput{"ok", "agent", {}, nlohmann::json{{"echo", prompt.size()}}};
  }
};

// Notes when each node completed.
class CompletionTimes : public WorkflowEventSink {
 public:
  std::vector<Clock::time_point> times;
  std::expected<void, std::string> on_event(const WorkflowEvent& event) override {
    if (event.type == WorkflowEvent::Type::kNodeCompleted) times.push_back(Clock::now());
    return {};
  }
};

WorkflowDefinition chain(const std::string& id, int length, bool tasks) {
  WorkflowDefinition d;
  d.id = d.name = id;
  for (int i = 0; i < length; ++i) {
    WorkflowNodeDefinition n;
    n.id = fmt::format("n{}", i);
    if (tasks) {
      n.kind = WorkflowNodeKind::kTask;
      n.task_id.emplace("t");
    } else {
      n.kind = WorkflowNodeKind::kTransform;
      n.transform_id = "identity";
      n.input_key = i == 0 ? std::string("input") : fmt::format("n{}", i - 1);
    }
    d.nodes.push_back(n);
    if (i > 0) d.edges.push_back({fmt::format("n{}", i - 1), n.id, {WorkflowEdgeTransition::Type::kOnSuccess, ""}});
  }
  return d;
}

// Wall-clock, user and system time of one measured block.
struct Usage {
  double wall = 0, user = 0, system = 0;
  double wait() const { return wall - user - system; }
  Usage per(double n) const { return {wall / n, user / n, system / n}; }
};

class Meter {
 public:
  Meter() : wall_(Clock::now()), usage_(rusage_now()) {}
  Usage elapsed() const {
    const rusage now = rusage_now();
    return {micros(Clock::now() - wall_), seconds(now.ru_utime) - seconds(usage_.ru_utime),
            seconds(now.ru_stime) - seconds(usage_.ru_stime)};
  }

 private:
  static rusage rusage_now() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return r;
  }
  static double seconds(const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; }
  Clock::time_point wall_;
  rusage usage_;
};

WorkflowRuntime build(const std::filesystem::path& home, std::vector<WorkflowDefinition> definitions,
                      std::shared_ptr<WorkflowEventSink> sink = nullptr) {
  WorkflowRuntimeBuilder builder;
  builder.register_transform("identity", identity_transform())
      .set_workspace_home(home.string())
      .set_task_runner(std::make_shared<InstantRunner>());
  TaskDefinition task;
  task.id = "t";
  task.target = TaskTarget::agent("agent");
  task.prompt = "Step with {{input.value}}";
  builder.register_task(task);
  for (auto& d : definitions) builder.register_workflow(std::move(d));
  if (sink) builder.set_event_sink(sink);
  auto runtime = std::move(builder).build();
  if (!runtime) {
    std::fprintf(stderr, "build failed: %s\n", runtime.error().c_str());
    std::exit(1);
  }
  return std::move(*runtime);
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void print_row(const std::string& what, const Usage& u) {
  std::printf("  %-40s %10.1f %10.1f %10.1f %10.1f\n", what.c_str(), u.wall, u.user, u.system, u.wait());
}

void bench_on(const char* label, const std::filesystem::path& base, int runs) {
  std::string pattern = (base / "ovra-workflow-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::printf("%s: cannot create a directory under %s, skipped\n", label, base.c_str());
    return;
  }
  const std::filesystem::path home = pattern;
  std::printf("%s (%s)\n", label, home.c_str());
  std::printf("  %-40s %10s %10s %10s %10s\n", "", "wall us", "user us", "system us", "wait us");

  {
    auto runtime = build(home / "small", {chain("transforms", 3, false), chain("tasks", 3, true)});
    for (const std::string workflow : {"transforms", "tasks"}) {
      const Meter meter;
      for (int i = 0; i < runs; ++i) {
        auto result = runtime.start_run({workflow, nlohmann::json{{"value", i}}});
        if (!result) fail(result.error());
      }
      print_row(workflow == "tasks" ? "3 task nodes, per run" : "3 transform nodes, per run",
                meter.elapsed().per(runs));
    }
  }

  for (int length : {10, 100, 1000}) {
    auto sink = std::make_shared<CompletionTimes>();
    const std::string id = fmt::format("chain{}", length);
    auto runtime = build(home / id, {chain(id, length, false)}, sink);
    const int repeat = length >= 1000 ? 1 : 100000 / (length * 100);
    Clock::time_point start = Clock::now();
    const Meter meter;
    for (int r = 0; r < repeat; ++r) {
      sink->times.clear();
      start = Clock::now();
      auto result = runtime.start_run({id, nlohmann::json{{"value", r}}});
      if (!result) fail(result.error());
    }
    char what[48];
    std::snprintf(what, sizeof what, "%d-node chain, per node", length);
    print_row(what, meter.elapsed().per(static_cast<double>(repeat) * length));
    const auto& times = sink->times;
    if (length == 1000 && times.size() == 1000) {
      auto window = [&](int first, int last) {  // 1-based, inclusive
        const auto from = first == 1 ? start : times[first - 2];
        return micros(times[last - 1] - from) / (last - first + 1);
      };
      std::printf("  %-40s %10.1f %10.1f %10.1f  (wall us per node)\n", "1000-node chain: nodes 1-100, 451-550, 901-1000",
                  window(1, 100), window(451, 550), window(901, 1000));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string where = argc > 2 ? argv[2] : "both";
  if (where != "disk") bench_on("memory", "/dev/shm", runs);
  if (where != "memory") bench_on("disk", std::filesystem::temp_directory_path(), runs);
  return 0;
}
