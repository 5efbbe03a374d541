#pragma once
// Helpers shared by the workflow engine tests: a scratch store, a scripted task runner,
// and readers of what a run leaves on disk.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "scratch_test_support.hpp"
#include "workflow/runtime.hpp"

namespace ovra::workflow::testing {

using ovra::testing::ScratchDir;

inline nlohmann::json J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::json();
}

// An array nested `levels` deep ([] is one level), built without the depth-limited reader.
inline nlohmann::json nested_array(int levels) {
  nlohmann::json value = nlohmann::json::array();
  for (int i = 1; i < levels; ++i) value = nlohmann::json::array({std::move(value)});
  return value;
}

inline WorkflowDefinition definition_from(std::string_view text) {
  auto d = deserialize_workflow_definition(text);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
  return d ? *d : WorkflowDefinition{};
}

inline TaskDefinition task_from(std::string_view text) {
  auto t = deserialize_task_definition(text);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error());
  return t ? *t : TaskDefinition{};
}

inline std::string get_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The lines of a file, each without its line feed; a last line without one is kept too.
inline std::vector<std::string> file_lines(const std::filesystem::path& p) {
  const std::string text = get_file(p);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `text` with the run of digits after each occurrence of `prefix` replaced by "0".
inline std::string zero_digits_after(std::string text, std::string_view prefix) {
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > start) text.replace(start, end - start, "0");
  }
  return text;
}

inline bool is_run_id(std::string_view id) {
  return id.size() > 3 && id.starts_with("wf-") &&
         id.find_first_not_of("0123456789", 3) == std::string_view::npos;
}

inline std::vector<std::string> event_texts(const std::vector<WorkflowEvent>& events) {
  std::vector<std::string> texts;
  for (const auto& e : events) texts.push_back(serialize(e));
  return texts;
}

// What a scripted attempt does: succeed with `output` (null: the engine's fallback) and
// `content`, or fail with `content` as the error text.
struct Attempt {
  bool ok = true;
  std::string content;
  nlohmann::json output;

  static Attempt success(nlohmann::json output, std::string content = "done") {
    return Attempt{true, std::move(content), std::move(output)};
  }
  static Attempt failure(std::string error) { return Attempt{false, std::move(error), nullptr}; }
};

// One call the runner received.
struct RunnerCall {
  std::string task_id;
  workspace::WorkflowTaskContext request;
  std::string task_workspace;
  std::string prompt;
};

// A task runner that plays a script: per node id, the outcome of each attempt (the last
// one repeats); nodes without a script succeed with {"node": id, "attempt": n}.
// Thread-safe.
class ScriptedRunner : public TaskRunner {
 public:
  explicit ScriptedRunner(std::map<std::string, std::vector<Attempt>> script = {})
      : script_(std::move(script)) {}

  std::expected<TaskRunOutput, std::string> run_task(const TaskDefinition& task,
                                                     const workspace::WorkflowTaskContext& request,
                                                     const std::string& task_workspace,
                                                     const std::string& prompt) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({task.id, request, task_workspace, prompt});
    Attempt attempt = Attempt::success(nlohmann::json{{"node", request.node_id}, {"attempt", request.attempt}});
    if (const auto found = script_.find(request.node_id); found != script_.end() && !found->second.empty()) {
      const auto& list = found->second;
      attempt = list[std::min<std::size_t>(request.attempt - 1, list.size() - 1)];
    }
    if (!attempt.ok) return std::unexpected(attempt.content);
    return TaskRunOutput{attempt.content, "agent-1", {}, attempt.output};
  }

  std::vector<RunnerCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Attempt>> script_;
  std::vector<RunnerCall> calls_;
};

// A transform made from a function, for tests that need one of their own.
class FunctionTransform : public WorkflowTransform {
 public:
  using Fn = std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json&)>;
  explicit FunctionTransform(Fn fn) : fn_(std::move(fn)) {}
  std::expected<nlohmann::json, std::string> apply(const nlohmann::json& input) const override {
    return fn_(input);
  }

 private:
  Fn fn_;
};

// A builder over `home` with the built-in transforms and `runner`.
inline WorkflowRuntimeBuilder builder_for(const std::filesystem::path& home, std::shared_ptr<TaskRunner> runner) {
  WorkflowRuntimeBuilder builder;
  builder.register_transform("identity", identity_transform())
      .register_transform("extract_content", extract_content_transform())
      .set_workspace_home(home.string())
      .set_task_runner(std::move(runner));
  return builder;
}

inline WorkflowRuntime build_or_fail(WorkflowRuntimeBuilder builder) {
  auto runtime = std::move(builder).build();
  if (!runtime) {
    ADD_FAILURE() << runtime.error();
    std::abort();
  }
  return std::move(*runtime);
}

}  // namespace ovra::workflow::testing
