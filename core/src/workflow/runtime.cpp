/*
 * Builds WorkflowRuntime and supplies its shared helpers: event emission, transform lookup and
 * workflow listing. The builder's setters only fill maps and options, with a later registration
 * under the same key replacing the earlier one. build then moves all of it into a runtime after
 * three checks: a task runner is set, the store's directories can be created, and every registered
 * workflow validates against the final task and transform maps. Every event passes through
 * emit_event, which writes it to the store's log, then to the caller's list, then to the sink.
 */
#include "workflow/runtime.hpp"

#include <utility>

#include <fmt/format.h>

#include "workflow/validation.hpp"

namespace ovra::workflow {

WorkflowRuntime::WorkflowRuntime(TaskMap tasks, WorkflowMap workflows, TransformMap transforms,
                                 WorkflowStore store, std::shared_ptr<TaskRunner> task_runner,
                                 std::shared_ptr<WorkflowEventSink> event_sink)
    : tasks_(std::move(tasks)),
      workflows_(std::move(workflows)),
      transforms_(std::move(transforms)),
      store_(std::move(store)),
      task_runner_(std::move(task_runner)),
      event_sink_(std::move(event_sink)) {}

std::expected<void, std::string> WorkflowRuntime::emit_event(std::string_view run_id,
                                                             std::vector<WorkflowEvent>& events,
                                                             WorkflowEvent event) const {
  // The store goes first, so an event that fails to append reaches neither the caller's list nor
  // the sink.
  if (auto appended = store_.append_event(run_id, event); !appended) return appended;
  events.push_back(std::move(event));
  // `event` has been moved into the list, so the sink is handed the list's copy. Without a sink
  // the call succeeds once the event is stored.
  if (event_sink_) return event_sink_->on_event(events.back());
  return {};
}

std::expected<nlohmann::json, std::string> WorkflowRuntime::apply_transform(std::string_view name,
                                                                            const nlohmann::json& value) const {
  // The std::less<> comparator lets the string_view key be looked up without building a
  // std::string.
  const auto found = transforms_.find(name);
  if (found == transforms_.end()) return std::unexpected(fmt::format("Unknown transform '{}'.", name));
  return found->second->apply(value);
}

std::vector<const WorkflowDefinition*> WorkflowRuntime::list_workflows() const {
  std::vector<const WorkflowDefinition*> definitions;
  definitions.reserve(workflows_.size());
  // The map is ordered, so the ids come out ascending. The pointers stay valid only as long as
  // this runtime lives.
  for (const auto& [id, definition] : workflows_) definitions.push_back(&definition);
  return definitions;
}

// ---- Builder ---------------------------------------------------------------------------------

WorkflowRuntimeBuilder& WorkflowRuntimeBuilder::register_task(TaskDefinition task) {
  // The id is copied before the task is moved, because task.id would otherwise be read from a
  // moved-from object.
  std::string id = task.id;
  tasks_.insert_or_assign(std::move(id), std::move(task));
  return *this;
}

WorkflowRuntimeBuilder& WorkflowRuntimeBuilder::register_workflow(WorkflowDefinition definition) {
  // The id is copied before the definition is moved, because definition.id would otherwise be read
  // from a moved-from object.
  std::string id = definition.id;
  workflows_.insert_or_assign(std::move(id), std::move(definition));
  return *this;
}

WorkflowRuntimeBuilder& WorkflowRuntimeBuilder::register_transform(
    std::string name, std::shared_ptr<const WorkflowTransform> transform) {
  transforms_.insert_or_assign(std::move(name), std::move(transform));
  return *this;
}

WorkflowRuntimeBuilder& WorkflowRuntimeBuilder::set_workspace_home(std::string home) {
  workspace_home_ = std::move(home);
  return *this;
}

WorkflowRuntimeBuilder& WorkflowRuntimeBuilder::set_task_runner(std::shared_ptr<TaskRunner> runner) {
  task_runner_ = std::move(runner);
  return *this;
}

WorkflowRuntimeBuilder& WorkflowRuntimeBuilder::set_event_sink(std::shared_ptr<WorkflowEventSink> sink) {
  event_sink_ = std::move(sink);
  return *this;
}

std::expected<WorkflowRuntime, std::string> WorkflowRuntimeBuilder::build() && {
  // Whatever happens, the builder gives up what it holds.
  WorkflowRuntimeBuilder self = std::move(*this);
  if (!self.task_runner_) return std::unexpected(std::string("WorkflowRuntimeBuilder requires a task runner."));

  // Without a home, "." is used. An empty string set through set_workspace_home is passed on as it
  // is.
  WorkflowStore store(std::filesystem::path(self.workspace_home_.value_or(".")));
  if (auto made = store.ensure_dirs(); !made) return std::unexpected(made.error());

  WorkflowRuntime runtime(std::move(self.tasks_), std::move(self.workflows_), std::move(self.transforms_),
                          std::move(store), std::move(self.task_runner_), std::move(self.event_sink_));
  // Validation reads the runtime's maps, since the builder's own maps have already been moved out.
  for (const auto& [id, definition] : runtime.workflows()) {
    if (auto valid = validate_workflow(definition, runtime.tasks(), runtime.transforms()); !valid) {
      return std::unexpected(valid.error());
    }
  }
  return runtime;
}

}  // namespace ovra::workflow
