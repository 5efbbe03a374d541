#pragma once
// OvraWorkflowRuntime: the object behind a workflow runtime handle, how one is made, and
// how a request reaches its worker.

#include <functional>
#include <string>
#include <string_view>

#include "runtime/future.hpp"
#include "runtime/locked_sender.hpp"
#include "runtime/object_ref.hpp"
#include "workflow/workflow_request.hpp"
#include "workflow/workflow_worker.hpp"

namespace ovra::binding {

// The payload of a workflow runtime handle: the request lock around the only sender of
// the worker's channel, so the channel closes exactly when the payload goes. Thread-safe.
// The runtime itself (and the agents it was given) lives on the worker thread.
struct OvraWorkflowRuntime {
  static constexpr std::string_view kObjectName = "OvraWorkflowRuntime";

  explicit OvraWorkflowRuntime(WorkflowRequestSender sender) : requests(std::move(sender)) {}

  LockedSender<WorkflowWorkerRequest> requests;
};

using WorkflowRuntimeRef = ObjectRef<OvraWorkflowRuntime>;

// Makes a workflow runtime whose worker (run_workflow_worker) starts from `inputs`.
// Returns its first reference at once, without waiting for the worker. Raises a Fault
// "failed to spawn thread: {}" when the thread cannot be started (the inputs, agent
// references included, are then released).
WorkflowRuntimeRef spawn_workflow_worker(WorkflowWorkerInputs inputs);

// Sends one request without blocking. `on_reply` gets exactly one text: at once, on this
// thread, error_json of the delivery failure when the request cannot be sent; later, on the
// worker's thread, the worker's reply or error_json of kWorkflowReplyDropped. The returned
// object stands for the wait and holds `runtime`: dropping it gives the reply up (the
// worker still carries the request out). Null when `on_reply` was already called.
InFlight send_workflow_request(WorkflowRuntimeRef runtime, WorkflowWorkerRequest::Kind request,
                               std::move_only_function<void(std::string)> on_reply);

}  // namespace ovra::binding
