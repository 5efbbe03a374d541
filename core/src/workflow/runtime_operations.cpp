// The run operations the host calls: start, resume, answer, inspect and list.

#include <algorithm>

#include <fmt/format.h>

#include "support/clock.hpp"
#include "workflow/records/nesting.hpp"
#include "workflow/runtime.hpp"
#include "workflow/validation.hpp"

namespace ovra::workflow {
namespace {

// Resume and answer write into the run's directory under the state's run id, so a state
// naming another run is refused rather than written over that run.
std::expected<WorkflowRunState, std::string> belongs_to(WorkflowRunState state, std::string_view run_id) {
  if (state.run_id != run_id) {
    return std::unexpected(fmt::format("Workflow run '{}' holds the state of run '{}'.", run_id, state.run_id));
  }
  return state;
}

// Writes the new run's workflow.json, then its first state (pending, every node pending
// under its output key) as state.json and interventions.json. Returns that state, or the
// first failure: a store text or "Unknown task '{}'.".
std::expected<WorkflowRunState, std::string> save_new_run(const WorkflowStore& store, const TaskMap& tasks,
                                                          const std::string& run_id,
                                                          const WorkflowDefinition& definition,
                                                          const nlohmann::json& input, RunStateText& text) {
  if (auto saved = store.save_definition(run_id, definition); !saved) return std::unexpected(saved.error());

  WorkflowRunState state;
  state.workflow_id = definition.id;
  state.run_id = run_id;
  state.status = WorkflowRunStatus::kPending;
  state.input = input;
  state.context.insert_input(input);
  state.created_at = support::now_ns();
  state.updated_at = state.created_at;
  for (const auto& node : definition.nodes) {
    auto task = resolve_node_task(tasks, node);
    if (!task) return std::unexpected(task.error());
    NodeRunState node_state;
    node_state.node_id = node.id;
    node_state.status = NodeRunStatus::kPending;
    node_state.output_key = resolve_output_key(node, *task);
    state.node_states.insert_or_assign(node.id, std::move(node_state));
  }

  if (auto saved = store.save_run(run_id, state, text); !saved) return std::unexpected(saved.error());
  return state;
}

}  // namespace

std::expected<WorkflowRunResult, std::string> WorkflowRuntime::start_run(const WorkflowRequest& request) const {
  const auto found = workflows_.find(request.workflow_id);
  if (found == workflows_.end()) {
    return std::unexpected(fmt::format("Workflow '{}' not found.", request.workflow_id));
  }
  WorkflowDefinition definition = found->second;
  if (auto valid = validate_workflow(definition, tasks_, transforms_); !valid) {
    return std::unexpected(valid.error());
  }
  // The input is stored as a context value too; one nested deeper than a value may be
  // would make the run impossible to load again, so it is refused before anything exists.
  if (!nests_within(request.input, kMaxStoredValueLevels)) {
    return std::unexpected(
        fmt::format("Workflow input is nested more than {} levels deep.", kMaxStoredValueLevels));
  }

  auto run_id = store_.create_run_dir(support::now_ns());
  if (!run_id) return std::unexpected(run_id.error());
  RunStateText text;
  auto state = save_new_run(store_, tasks_, *run_id, definition, request.input, text);
  if (!state) {
    // Until its first state is saved a run is not one: nothing lists, inspects or resumes
    // it, and its directory, made by this start alone, holds only what this start wrote. A
    // refused start takes it away again and leaves nothing behind. The caller gets the
    // refusal's text; a directory that cannot be removed stays, as a crash would leave it.
    (void)store_.remove_run_dir(*run_id);
    return std::unexpected(state.error());
  }
  // From here on the run exists: a drive that fails leaves it as it was last saved.
  return drive(std::move(definition), std::move(*state), text);
}

std::expected<WorkflowRunResult, std::string> WorkflowRuntime::resume_run(std::string_view run_id) const {
  auto definition = store_.load_definition(run_id);
  if (!definition) return std::unexpected(definition.error());
  if (auto valid = validate_workflow(*definition, tasks_, transforms_); !valid) {
    return std::unexpected(valid.error());
  }
  auto loaded = store_.load_run(run_id);
  if (!loaded) return std::unexpected(loaded.error());
  auto state = belongs_to(std::move(*loaded), run_id);
  if (!state) return std::unexpected(state.error());
  return drive_run(std::move(*definition), std::move(*state));
}

std::expected<WorkflowRunState, std::string> WorkflowRuntime::submit_intervention(
    std::string_view run_id, std::string_view intervention_id, std::optional<std::string> answer) const {
  auto loaded = store_.load_run(run_id);
  if (!loaded) return std::unexpected(loaded.error());
  auto state = belongs_to(std::move(*loaded), run_id);
  if (!state) return state;

  const auto found = std::find_if(state->pending_interventions.begin(), state->pending_interventions.end(),
                                  [&](const InterventionRequest& i) { return i.id == intervention_id; });
  if (found == state->pending_interventions.end()) {
    return std::unexpected(
        fmt::format("Intervention '{}' not found for run '{}'.", intervention_id, run_id));
  }
  found->response = std::move(answer);
  found->status = InterventionStatus::kResolved;
  found->resolved_at = support::now_ns();
  state->updated_at = support::now_ns();

  if (auto saved = store_.save_run(state->run_id, *state); !saved) return std::unexpected(saved.error());
  return state;
}

std::expected<WorkflowRunState, std::string> WorkflowRuntime::inspect_run(std::string_view run_id) const {
  return store_.load_run(run_id);
}

std::expected<std::vector<WorkflowRunState>, std::string> WorkflowRuntime::list_runs() const {
  auto ids = store_.list_runs();
  if (!ids) return std::unexpected(ids.error());
  std::vector<WorkflowRunState> states;
  for (const auto& id : *ids) {
    // A directory without a loadable state (a start cut short, foreign files) is not a run.
    if (auto state = store_.load_run(id)) states.push_back(std::move(*state));
  }
  std::stable_sort(states.begin(), states.end(),
                   [](const WorkflowRunState& a, const WorkflowRunState& b) { return a.run_id < b.run_id; });
  return states;
}

}  // namespace ovra::workflow
