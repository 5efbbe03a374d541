// One attempt of one node: WorkflowRuntime::execute_node.

#include <algorithm>

#include <fmt/format.h>

#include "support/clock.hpp"
#include "support/fs.hpp"
#include "workflow/edges.hpp"
#include "workflow/intervention.hpp"
#include "workflow/path_component.hpp"
#include "workflow/records/nesting.hpp"
#include "workflow/runtime.hpp"
#include "workflow/template.hpp"
#include "workspace/layout.hpp"
#include "workspace/task_context.hpp"

namespace ovra::workflow {
namespace {

using nlohmann::json;
using Outcome = std::expected<json, std::string>;  // an error here is a failed attempt

// The error text a human gate stores as its failed outcome when it opens an intervention. The
// paused branch passes it on as the workflow_paused reason.
constexpr std::string_view kHumanInterventionRequired = "Human intervention required";

// A linear search where the first node with a matching id wins. A nullptr result makes
// execute_node fail the call before anything in the state changes.
const WorkflowNodeDefinition* find_node(const WorkflowDefinition& definition, std::string_view id) {
  for (const auto& node : definition.nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

// The input of a task: its bindings looked up in the context (missing ones as null), or
// without bindings the run input ({} when the context has none).
json task_input(const TaskDefinition& task, const ContextValues& values) {
  if (task.input_bindings.empty()) {
    const auto found = values.find("input");
    return found != values.end() ? found->second : json::object();
  }
  json input = json::object();
  for (const auto& [name, path] : task.input_bindings) {
    // A binding whose path is absent from the context still appears in the input, as null, so the
    // task always sees every bound name.
    input[name] = lookup_context_path(values, path).value_or(json(nullptr));
  }
  return input;
}

// The input of a transform node: the value at its input_key (null when missing), or
// without one an object of every context value.
json transform_input(const WorkflowNodeDefinition& node, const ContextValues& values) {
  if (node.input_key) return lookup_context_path(values, *node.input_key).value_or(json(nullptr));
  json input = json::object();
  // Copies each context value under its own name, so the transform sees the whole context as one
  // object.
  for (const auto& [name, value] : values) input[name] = value;
  return input;
}

// The first retry and failure policies set among the node's, the task's and the workflow's.
uint64_t max_attempts(const WorkflowNodeDefinition& node, const std::optional<TaskDefinition>& task,
                      const WorkflowDefinition& definition) {
  // Precedence is node, then task, then workflow.
  if (node.retry_policy) return node.retry_policy->max_attempts;
  if (task && task->retry_policy) return task->retry_policy->max_attempts;
  if (definition.retry_policy) return definition.retry_policy->max_attempts;
  // With no retry policy anywhere, a node gets one attempt, so its first failure goes straight to
  // the failure policy.
  return 1;
}

FailurePolicy failure_policy(const WorkflowNodeDefinition& node, const std::optional<TaskDefinition>& task,
                             const WorkflowDefinition& definition) {
  if (node.failure_policy) return *node.failure_policy;
  if (task && task->failure_policy) return *task->failure_policy;
  if (definition.failure_policy) return *definition.failure_policy;
  // The default marks the node failed but leaves the run status alone, so the rest of the run goes
  // on.
  return FailurePolicy::kContinueBestEffort;
}

}  // namespace

// Passes a fresh RunStateText, so the save at the end renders every part anew instead of reusing
// texts kept from earlier saves.
std::expected<void, std::string> WorkflowRuntime::execute_node(const WorkflowDefinition& definition,
                                                               WorkflowRunState& state,
                                                               std::vector<WorkflowEvent>& events,
                                                               std::string_view node_id) const {
  RunStateText text;
  return execute_node(definition, state, events, node_id, text);
}

// The returned error is for an attempt that could not be carried out: an unknown node, an
// unresolvable task, a failed event write or a failed save. A node that merely fails is recorded
// in the state, and the call returns whatever the final save returns.
std::expected<void, std::string> WorkflowRuntime::execute_node(const WorkflowDefinition& definition,
                                                               WorkflowRunState& state,
                                                               std::vector<WorkflowEvent>& events,
                                                               std::string_view node_id, RunStateText& text) const {
  // ---- Starting the attempt
  const WorkflowNodeDefinition* node = find_node(definition, node_id);
  if (node == nullptr) return std::unexpected(fmt::format("Workflow node '{}' not found.", node_id));
  auto resolved = resolve_node_task(tasks_, *node);
  if (!resolved) return std::unexpected(resolved.error());
  const std::optional<TaskDefinition>& task = *resolved;

  const auto found = state.node_states.find(node->id);
  // The attempt number is the count of earlier attempts plus one. For example, a node that already
  // failed twice runs attempt 3.
  const uint64_t attempt = found != state.node_states.end() ? found->second.attempts + 1 : 1;
  std::string output_key = resolve_output_key(*node, task);
  const workspace::WorkflowTaskContext attempt_context{state.workflow_id, state.run_id, node->id, attempt};
  std::string session_id = workspace::attempt_session_id(attempt_context);
  // Computed from the current node states and context. A join node later emits exactly this list.
  auto activated = activated_incoming(definition.edges, node->id, state.node_states, state.context.values);
  // Every node gets its state entry when the run is first saved. A missing entry is refused here,
  // before any field is touched or any event is written.
  if (found == state.node_states.end()) {
    return std::unexpected(fmt::format("Missing node state for '{}'.", node->id));
  }
  NodeRunState& node_state = found->second;
  // The attempt is counted before the work, so the retry check below compares this attempt's
  // number with max_attempts.
  node_state.attempts = attempt;
  node_state.status = NodeRunStatus::kRunning;
  node_state.started_at = support::now_ns();
  node_state.session_id = session_id;
  node_state.output_key = output_key;
  node_state.activated_incoming = std::move(activated);
  // If the event write fails, the call returns at once. The changes made above stay only in
  // memory, because the save at the end is skipped.
  if (auto e = emit_event(state.run_id, events, WorkflowEvent::node_started(node->id, attempt)); !e) return e;

  const ContextValues& values = state.context.values;

  // ---- The node's result, by kind
  Outcome outcome;
  switch (node->kind) {
    case WorkflowNodeKind::kTask: {
      // A task node with no resolved task fails the call itself rather than the attempt, so no
      // retry or failure policy applies.
      if (!task) return std::unexpected(fmt::format("Workflow node '{}' is missing a task.", node->id));
      // Each step's error inside this lambda becomes the attempt's outcome. A failing transform,
      // workspace or runner therefore goes through the retry and failure policies below.
      outcome = [&]() -> Outcome {
        json input = task_input(*task, values);
        if (task->input_transform) {
          auto transformed = apply_transform(*task->input_transform, input);
          if (!transformed) return transformed;
          input = std::move(*transformed);
        }
        const std::string prompt = render_template(task->prompt, input, values);

        // The node id names a directory inside the run (the run id was checked by the
        // event log already): one that would lead elsewhere fails the attempt instead of
        // making a workspace outside the run.
        if (!is_single_path_component(node->id)) {
          return std::unexpected(
              fmt::format("Failed to create workflow task workspace: {}", path_component_error("node id")));
        }
        // The path is built from the run id and node id only, so every attempt of the node reuses
        // the same directory.
        const std::filesystem::path workspace_dir =
            workspace::task_workspace_dir(store_.runs_dir(), state.run_id, node->id);
        if (auto made = fs::create_dir_all(workspace_dir); !made) {
          return std::unexpected(fmt::format("Failed to create workflow task workspace: {}", made.error()));
        }

        auto run = task_runner_->run_task(*task, attempt_context, workspace_dir.string(), prompt);
        if (!run) return std::unexpected(run.error());
        json output = std::move(run->output);
        if (task->output_transform) {
          auto transformed = apply_transform(*task->output_transform, output);
          if (!transformed) return transformed;
          output = std::move(*transformed);
        }
        // A null output, whether from the runner or from the output transform, is replaced by a
        // summary of the run: agent, attempt, content and session id.
        if (output.is_null()) {
          output = json{{"agent_id", run->agent_id},
                        {"attempt", attempt},
                        {"content", run->content},
                        {"session_id", session_id}};
        }
        return output;
      }();
      break;
    }
    case WorkflowNodeKind::kDecision:
      outcome = evaluate_decision(node->condition, values);
      break;
    case WorkflowNodeKind::kHumanGate: {
      // A gate runs twice. The first visit opens an intervention and pauses; once that
      // intervention is resolved, a later visit finds it here and turns its response into the
      // output.
      const auto answered =
          std::find_if(state.pending_interventions.begin(), state.pending_interventions.end(),
                       [&](const InterventionRequest& i) {
                         return i.node_id == node->id && i.status == InterventionStatus::kResolved;
                       });
      if (answered != state.pending_interventions.end()) {
        outcome = human_gate_output(answered->response);
      } else {
        state.pending_interventions.push_back(
            open_intervention(state, node->id, node->prompt, std::string(kHumanGateReason)));
        // Setting the run itself to paused is how the code after the switch tells a gate pause
        // apart from an ordinary failed attempt.
        node_state.status = NodeRunStatus::kPaused;
        state.status = WorkflowRunStatus::kPaused;
        outcome = std::unexpected(std::string(kHumanInterventionRequired));
      }
      break;
    }
    case WorkflowNodeKind::kTransform:
      outcome = apply_transform(node->transform_id, transform_input(*node, values));
      break;
    case WorkflowNodeKind::kJoin: {
      json joined = json::array();
      // The join's output is one array of the activated incoming entries, stored under
      // join_output_key.
      for (const auto& source : node_state.activated_incoming) joined.push_back(source);
      outcome = json{{std::string(join_output_key()), std::move(joined)}};
      break;
    }
  }
  // A state holding a deeper value could not be read back, so such an output fails.
  if (outcome && !nests_within(*outcome, kMaxStoredValueLevels)) {
    outcome = std::unexpected(fmt::format("Workflow node '{}' output is nested more than {} levels deep.",
                                          node->id, kMaxStoredValueLevels));
  }

  // ---- Applying the result
  if (outcome) {
    // Later nodes read this context value through their bindings. Any earlier value under the same
    // key is replaced.
    state.context.values.insert_or_assign(output_key, *outcome);
    node_state.status = NodeRunStatus::kCompleted;
    node_state.completed_at = support::now_ns();
    node_state.output = std::move(*outcome);
    // Clears the error left by an earlier failed attempt of this node.
    node_state.last_error.reset();
    if (auto e = emit_event(state.run_id, events, WorkflowEvent::node_completed(node->id, output_key)); !e) {
      return e;
    }
  } else if (state.status == WorkflowRunStatus::kPaused) {
    // A human gate has just opened its intervention: no retry, no failure policy.
    const auto opened =
        std::find_if(state.pending_interventions.begin(), state.pending_interventions.end(),
                     [&](const InterventionRequest& i) {
                       // Only a pending intervention for this node counts, which is the one the
                       // gate has just opened. If none is found, only workflow_paused is emitted.
                       return i.node_id == node->id && i.status == InterventionStatus::kPending;
                     });
    if (opened != state.pending_interventions.end()) {
      auto requested = WorkflowEvent::intervention_requested(opened->id, node->id, opened->reason);
      if (auto e = emit_event(state.run_id, events, std::move(requested)); !e) return e;
    }
    if (auto e = emit_event(state.run_id, events, WorkflowEvent::workflow_paused(state.run_id, outcome.error()));
        !e) {
      return e;
    }
  } else {
    const std::string& error = outcome.error();
    // With max_attempts 3, attempts 1 and 2 end pending with their error, and attempt 3 reaches
    // the failure policy.
    if (attempt < max_attempts(*node, task, definition)) {
      // Pending lets the node be picked up again. completed_at is left unset because the node is
      // not finished.
      node_state.status = NodeRunStatus::kPending;
      node_state.last_error = error;
      if (auto e = emit_event(state.run_id, events, WorkflowEvent::node_retry_scheduled(node->id, attempt, error));
          !e) {
        return e;
      }
    } else {
      node_state.last_error = error;
      node_state.completed_at = support::now_ns();
      switch (failure_policy(*node, task, definition)) {
        case FailurePolicy::kContinueBestEffort:
          node_state.status = NodeRunStatus::kFailed;
          state.add_failed_node(node->id);
          if (auto e = emit_event(state.run_id, events, WorkflowEvent::node_failed(node->id, error)); !e) return e;
          break;
        case FailurePolicy::kFailWorkflow:
          node_state.status = NodeRunStatus::kFailed;
          state.add_failed_node(node->id);
          // Both node_failed and workflow_completed(kFailed) are emitted, in that order.
          state.status = WorkflowRunStatus::kFailed;
          if (auto e = emit_event(state.run_id, events, WorkflowEvent::node_failed(node->id, error)); !e) return e;
          if (auto e = emit_event(state.run_id, events,
                                  WorkflowEvent::workflow_completed(state.run_id, WorkflowRunStatus::kFailed));
              !e) {
            return e;
          }
          break;
        case FailurePolicy::kPauseForIntervention: {
          node_state.status = NodeRunStatus::kPaused;
          // The stored reason carries a "step_failure:" prefix before the error, while the event
          // below carries the bare error.
          InterventionRequest intervention = open_intervention(
              state, node->id,
              fmt::format("Node '{}' failed after {} attempt(s). Reply with retry, skip, continue, or fail.",
                          node->id, attempt),
              fmt::format("step_failure:{}", error));
          // The event is built first because the intervention is moved into the pending list on
          // the next line.
          auto requested = WorkflowEvent::intervention_requested(intervention.id, node->id, error);
          state.pending_interventions.push_back(std::move(intervention));
          state.status = WorkflowRunStatus::kPaused;
          if (auto e = emit_event(state.run_id, events, std::move(requested)); !e) return e;
          break;
        }
      }
    }
  }

  // ---- Finishing
  state.updated_at = support::now_ns();
  // The one save of the attempt. The caller's text lets parts unchanged since the last save keep
  // their rendered text.
  return store_.save_run(state.run_id, state, text);
}

}  // namespace ovra::workflow
