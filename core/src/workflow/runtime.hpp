#pragma once
// The workflow runtime: registered tasks, workflows and transforms, the run store, the
// task runner through which task nodes reach agents, and the run operations (start,
// resume, answer an intervention, inspect, list). This is the header the host side uses.
//
// Every operation is a plain blocking call: it returns once its files are written and,
// for start and resume, once the run has been driven until it pauses, fails or completes
// (task attempts included). Failures are returned as message texts.
//
// WorkflowRuntime is defined in runtime.cpp (construction, events, transforms, the
// builder), runtime_operations.cpp (the run operations), runtime_driver.cpp (drive_run)
// and runtime_node_execution.cpp (execute_node).

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "workflow/event_sink.hpp"
#include "workflow/node_resolution.hpp"
#include "workflow/records/definition.hpp"
#include "workflow/records/event.hpp"
#include "workflow/records/request.hpp"
#include "workflow/records/run_result.hpp"
#include "workflow/records/run_state.hpp"
#include "workflow/records/state_text.hpp"
#include "workflow/records/task.hpp"
#include "workflow/store.hpp"
#include "workflow/task_runner.hpp"
#include "workflow/transform.hpp"

namespace ovra::workflow {

// Registered workflows / transforms by id / name, ordered byte-wise.
using WorkflowMap = std::map<std::string, WorkflowDefinition, std::less<>>;
using TransformMap = std::map<std::string, std::shared_ptr<const WorkflowTransform>, std::less<>>;

// The engine object, made by WorkflowRuntimeBuilder::build and read-only from then on.
// It keeps no per-run state: runs live in the store. Not synchronised: one thread at a
// time calls its operations (the host's workflow worker serves them one by one), and two
// operations on the same run must never overlap, since run files are not locked.
class WorkflowRuntime {
 public:
  const TaskMap& tasks() const { return tasks_; }
  const WorkflowMap& workflows() const { return workflows_; }
  const TransformMap& transforms() const { return transforms_; }
  const WorkflowStore& store() const { return store_; }

  // ---- Run operations --------------------------------------------------------------------

  // Starts a run of the registered workflow `request.workflow_id`: validates it, makes
  // the run directory (run id "wf-{nanoseconds}"), writes workflow.json and the first
  // state (status pending), then drives the run. Returns the drive's result, or the first
  // failure: "Workflow '{}' not found.", a validation text, "Workflow input is nested
  // more than 127 levels deep." (nothing written), a store text, "Unknown task '{}'." or
  // the drive's text. A start that fails before the run's first state is saved removes
  // the run directory it made; once that state is saved, a failing drive leaves the run
  // as it was last saved.
  std::expected<WorkflowRunResult, std::string> start_run(const WorkflowRequest& request) const;

  // Reloads the run's own definition (workflow.json) and state, validates the definition
  // against the registered tasks and transforms, and drives the run again. Fails with the
  // store's read or parse text (also for a run id that is not one path component), a
  // validation text, "Workflow run '{}' holds the state of run '{}'." when state.json
  // names another run, or the drive's text.
  std::expected<WorkflowRunResult, std::string> resume_run(std::string_view run_id) const;

  // Records `answer` (absent: null) on the run's pending intervention `intervention_id`,
  // marks it resolved and saves the run; the next drive applies it. Returns the updated
  // state. Fails with the store's texts, the run-mismatch text of resume_run, or
  // "Intervention '{}' not found for run '{}'.".
  std::expected<WorkflowRunState, std::string> submit_intervention(std::string_view run_id,
                                                                   std::string_view intervention_id,
                                                                   std::optional<std::string> answer) const;

  // The run's stored state, or the store's read or parse text.
  std::expected<WorkflowRunState, std::string> inspect_run(std::string_view run_id) const;

  // The state of every run whose state.json loads, sorted by run_id (stable). Runs that
  // do not load are left out. Fails only with the store's listing texts.
  std::expected<std::vector<WorkflowRunState>, std::string> list_runs() const;

  // The registered definitions in ascending id order (pointers into the runtime).
  std::vector<const WorkflowDefinition*> list_workflows() const;

  // ---- Engine steps (used by the operations above) ----------------------------------------

  // Advances the run as far as it can go: applies answered interventions, skips nodes
  // that can no longer run, executes ready nodes one at a time in definition order, and
  // saves the run. Returns the result with this drive's events, or the first failure
  // ("Workflow node '{}' not found.", "Missing node state for '{}'.", a node execution,
  // event or store text); nothing is rolled back.
  std::expected<WorkflowRunResult, std::string> drive_run(WorkflowDefinition definition,
                                                          WorkflowRunState state) const;

  // Runs one attempt of node `node_id`: updates its state, emits its events into the log
  // and `events`, applies the outcome (completion, retry, failure policy, pause) and saves
  // the run. Returns the errors that end a drive ("Workflow node '{}' not found.",
  // "Unknown task '{}'.", "Missing node state for '{}'.", "Workflow node '{}' is missing
  // a task.", event and store texts); failed attempts are outcomes, not errors.
  std::expected<void, std::string> execute_node(const WorkflowDefinition& definition, WorkflowRunState& state,
                                                std::vector<WorkflowEvent>& events,
                                                std::string_view node_id) const;

  // Appends `event` to the run's event log, then to `events`, then tells the event sink.
  // Fails with the store's append texts (the event then is in neither) or the sink's text
  // (the event is in both).
  std::expected<void, std::string> emit_event(std::string_view run_id, std::vector<WorkflowEvent>& events,
                                              WorkflowEvent event) const;

  // Applies the transform registered as `name` to `value`. Fails with
  // "Unknown transform '{}'." or the transform's own text.
  std::expected<nlohmann::json, std::string> apply_transform(std::string_view name,
                                                             const nlohmann::json& value) const;

 private:
  friend class WorkflowRuntimeBuilder;
  // The steps above with the text of the run's state kept from save to save of one drive.
  std::expected<WorkflowRunResult, std::string> drive(WorkflowDefinition definition, WorkflowRunState state,
                                                      RunStateText& text) const;
  std::expected<void, std::string> execute_node(const WorkflowDefinition& definition, WorkflowRunState& state,
                                                std::vector<WorkflowEvent>& events, std::string_view node_id,
                                                RunStateText& text) const;

  WorkflowRuntime(TaskMap tasks, WorkflowMap workflows, TransformMap transforms, WorkflowStore store,
                  std::shared_ptr<TaskRunner> task_runner, std::shared_ptr<WorkflowEventSink> event_sink);

  TaskMap tasks_;
  WorkflowMap workflows_;
  TransformMap transforms_;
  WorkflowStore store_;
  std::shared_ptr<TaskRunner> task_runner_;
  std::shared_ptr<WorkflowEventSink> event_sink_;
};

// Collects what a runtime is made of. A later registration under an id or name already
// given replaces the earlier one. Not synchronised; used once.
class WorkflowRuntimeBuilder {
 public:
  WorkflowRuntimeBuilder& register_task(TaskDefinition task);
  WorkflowRuntimeBuilder& register_workflow(WorkflowDefinition definition);
  // The built-in transforms are registered like any other: identity_transform() as
  // "identity", extract_content_transform() as "extract_content".
  WorkflowRuntimeBuilder& register_transform(std::string name, std::shared_ptr<const WorkflowTransform> transform);
  // Base directory of the run store; without one, ".". Used as given (also when empty).
  WorkflowRuntimeBuilder& set_workspace_home(std::string home);
  WorkflowRuntimeBuilder& set_task_runner(std::shared_ptr<TaskRunner> runner);
  WorkflowRuntimeBuilder& set_event_sink(std::shared_ptr<WorkflowEventSink> sink);

  // Makes the runtime: requires a task runner ("WorkflowRuntimeBuilder requires a task
  // runner.", nothing created), creates the store's directories ("Failed to create
  // workflow workspace: {}"), then validates every registered workflow in id order (the
  // first failure's validation text). Consumes the builder either way; directories made
  // before a failure stay.
  std::expected<WorkflowRuntime, std::string> build() &&;

 private:
  TaskMap tasks_;
  WorkflowMap workflows_;
  TransformMap transforms_;
  std::optional<std::string> workspace_home_;
  std::shared_ptr<TaskRunner> task_runner_;
  std::shared_ptr<WorkflowEventSink> event_sink_;
};

}  // namespace ovra::workflow
