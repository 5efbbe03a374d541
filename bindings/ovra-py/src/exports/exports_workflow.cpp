// The OvraWorkflowRuntime exports: the constructor, clone and free, and the six methods,
// each a buffer future of one JSON text.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_object.hpp"
#include "codec/arguments.hpp"
#include "exports/export_guard.hpp"
#include "ovra.h"
#include "runtime/future.hpp"
#include "workflow/workflow_object.hpp"

using namespace ovra;
using namespace ovra::binding;

namespace {

// A list of agent handles, each taken over as one reference as it is read: a list that
// fails to decode releases the references read before the fault.
DecodeResult<std::vector<AgentRef>> decode_agent_list(std::string_view bytes) {
  // Each handle is adopted the moment it is read. If a later item fails, the AgentRefs already
  // read are destroyed with the partial result, releasing their references.
  return decode_whole(bytes, [](SerialReader& reader) {
    return read_list(reader, [](SerialReader& item) -> DecodeResult<AgentRef> {
      auto handle = item.read_u64();
      // A handle that does not read ends the whole list with that error.
      if (!handle) return std::unexpected(std::move(handle.error()));
      return AgentRef::adopt(*handle);
    });
  });
}

uint64_t construct_runtime(OvraBuffer agents, OvraBuffer tasks_json, OvraBuffer workflows_json,
                           OvraBuffer workspace_home, OvraCallStatus* status) {
  // All four buffers are wrapped before the check, so a refused call still releases every one of
  // them on return.
  ArgumentBuffer agents_arg("agents", agents);
  ArgumentBuffer tasks_arg("tasks_json", tasks_json);
  ArgumentBuffer workflows_arg("workflows_json", workflows_json);
  ArgumentBuffer home_arg("workspace_home", workspace_home);
  if (auto refused = refuse_broken_buffers({&agents_arg, &tasks_arg, &workflows_arg, &home_arg})) {
    set_failure(status, *refused);
    return 0;
  }
  // Whatever is decoded lives here until the worker takes it; a later failure releases it.
  WorkflowWorkerInputs inputs;
  // Returns uint64_t{0}, so every return in this function has the same type.
  auto fail = [&](std::string text) {
    set_failure(status, text);
    return uint64_t{0};
  };
  // Decoding runs in a fixed order: agents, tasks, workflows, then home. The first failure
  // returns; for example, if tasks fail, the agents already in `inputs` are released when `inputs`
  // is destroyed.
  auto decoded_agents = agents_arg.take_decoded(decode_agent_list);
  if (!decoded_agents) return fail(std::move(decoded_agents.error()));
  inputs.agents = std::move(*decoded_agents);
  auto tasks = tasks_arg.take_decoded(decode_text_list);
  if (!tasks) return fail(std::move(tasks.error()));
  inputs.tasks_json = std::move(*tasks);
  auto workflows = workflows_arg.take_decoded(decode_text_list);
  if (!workflows) return fail(std::move(workflows.error()));
  inputs.workflows_json = std::move(*workflows);
  auto home = home_arg.take_decoded(decode_optional_text);
  if (!home) return fail(std::move(home.error()));
  inputs.workspace_home = std::move(*home);
  // Only here does `inputs`, including the agent references, move into the worker.
  return spawn_workflow_worker(std::move(inputs)).into_handle();
}

// The future of one method: the request is sent at the first poll; the call's reference
// to the runtime is held until the future finishes or is dropped.
uint64_t request_future(WorkflowRuntimeRef runtime, WorkflowWorkerRequest::Kind request) {
  // The starter runs at the first poll and hands over both the runtime reference and the request.
  // The reply callback completes the future with the JSON text as it arrives.
  return make_lazy_future<ResultKind::kBuffer>(
      [runtime = std::move(runtime), request = std::move(request)](Completer<ResultKind::kBuffer> done) mutable {
        return send_workflow_request(std::move(runtime), std::move(request),
                                     [done](std::string reply) mutable { done.succeed(std::move(reply)); });
      });
}

// The body of a method whose further arguments are plain texts: `make(texts...)` builds
// the request from them.
template <class Make, class... Buffers>
uint64_t text_method(uint64_t runtime, Make make, Buffers... arguments) {
  // Adopted first, so a refused call still takes over and releases the host's reference.
  WorkflowRuntimeRef ref = WorkflowRuntimeRef::adopt(runtime);
  // With no buffers, the braced list would be empty, so the check is skipped at compile time.
  if constexpr (sizeof...(Buffers) > 0) {
    if (auto refused = refuse_broken_buffers({&arguments...})) return make_failed_future<ResultKind::kBuffer>(*refused);
  }
  // Each buffer's text is taken and passed to `make` in the order of the pack.
  return request_future(std::move(ref), make(arguments.take_text()...));
}

}  // namespace

uint64_t ovra_workflow_runtime_new(OvraBuffer agents, OvraBuffer tasks_json, OvraBuffer workflows_json,
                                   OvraBuffer workspace_home, OvraCallStatus* status) {
  // construct_runtime sets the status itself on refusal; the guard covers thrown faults.
  return guard_export<uint64_t>(
      status, 0, [&] { return construct_runtime(agents, tasks_json, workflows_json, workspace_home, status); });
}

uint64_t ovra_workflow_runtime_clone(uint64_t runtime, OvraCallStatus* status) {
  // Returns a second handle to the same runtime; the caller's own handle stays valid.
  return guard_export<uint64_t>(status, 0, [&] { return WorkflowRuntimeRef::clone_handle(runtime); });
}

void ovra_workflow_runtime_free(uint64_t runtime, OvraCallStatus* status) {
  // Gives up only the reference passed in; the runtime lives on while other references remain.
  guard_export_void(status, [&] { WorkflowRuntimeRef::adopt(runtime).reset(); });
}

uint64_t ovra_workflow_runtime_list_workflows_json(uint64_t runtime) {
  return guard_future_export([&] {
    // The list requests carry no text, so `make` takes no arguments and no buffer check runs.
    return text_method(runtime, [] { return WorkflowWorkerRequest::Kind(WorkflowWorkerRequest::ListWorkflows{}); });
  });
}

uint64_t ovra_workflow_runtime_list_runs_json(uint64_t runtime) {
  return guard_future_export([&] {
    return text_method(runtime, [] { return WorkflowWorkerRequest::Kind(WorkflowWorkerRequest::ListRuns{}); });
  });
}

uint64_t ovra_workflow_runtime_inspect_json(uint64_t runtime, OvraBuffer run_id) {
  return guard_future_export([&] {
    // inspect, start and resume each pass exactly one text buffer, which becomes the request's
    // only field.
    return text_method(
        runtime,
        [](std::string id) { return WorkflowWorkerRequest::Kind(WorkflowWorkerRequest::Inspect{std::move(id)}); },
        ArgumentBuffer("run_id", run_id));
  });
}

uint64_t ovra_workflow_runtime_start_json(uint64_t runtime, OvraBuffer request_json) {
  return guard_future_export([&] {
    return text_method(
        runtime,
        [](std::string text) { return WorkflowWorkerRequest::Kind(WorkflowWorkerRequest::Start{std::move(text)}); },
        ArgumentBuffer("request_json", request_json));
  });
}

uint64_t ovra_workflow_runtime_resume_json(uint64_t runtime, OvraBuffer run_id) {
  return guard_future_export([&] {
    return text_method(
        runtime,
        [](std::string id) { return WorkflowWorkerRequest::Kind(WorkflowWorkerRequest::Resume{std::move(id)}); },
        ArgumentBuffer("run_id", run_id));
  });
}

uint64_t ovra_workflow_runtime_submit_intervention_json(uint64_t runtime, OvraBuffer run_id,
                                                        OvraBuffer intervention_id, OvraBuffer response) {
  // This export is not built on text_method because `response` is decoded as an optional text
  // rather than taken as plain text.
  return guard_future_export([&] {
    ArgumentBuffer run_arg("run_id", run_id);
    ArgumentBuffer intervention_arg("intervention_id", intervention_id);
    ArgumentBuffer response_arg("response", response);
    WorkflowRuntimeRef ref = WorkflowRuntimeRef::adopt(runtime);
    // All three buffers are checked together, and the first broken one names the failure.
    if (auto refused = refuse_broken_buffers({&run_arg, &intervention_arg, &response_arg})) {
      return make_failed_future<ResultKind::kBuffer>(*refused);
    }
    std::string run = run_arg.take_text();
    std::string intervention = intervention_arg.take_text();
    // Nothing is sent when the answer does not decode.
    auto answer = response_arg.take_decoded(decode_optional_text);
    if (!answer) return make_failed_future<ResultKind::kBuffer>(std::move(answer.error()));
    // The three values are moved into the request in the order run, intervention, answer.
    return request_future(std::move(ref), WorkflowWorkerRequest::SubmitIntervention{
                                              std::move(run), std::move(intervention), std::move(*answer)});
  });
}
