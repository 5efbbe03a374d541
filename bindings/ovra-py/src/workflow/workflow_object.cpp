/*
 * Starts a workflow runtime's worker on a detached thread and sends it requests without blocking.
 * spawn_workflow_worker gives the channel's receiver to the thread and wraps the sender in the
 * returned object. send_workflow_request pairs each request with a one-shot reply channel whose
 * callback gets the reply text, or an error object when sending or replying fails.
 */
#include "workflow/workflow_object.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "runtime/detached_thread.hpp"
#include "workflow/workflow_replies.hpp"

namespace ovra::binding {
namespace {

// What a request's future keeps while the reply is awaited: the call's reference to the
// runtime and the reply's receiver.
struct PendingRequest {
  // Holding the runtime reference keeps the worker's channel open while the reply is awaited.
  WorkflowRuntimeRef runtime;
  OneShotSubscription reply;
};

std::string_view refusal_text(SendRefusal refusal) {
  return refusal == SendRefusal::kLockMarked ? kRequestLockMarked : kWorkflowWorkerStopped;
}

}  // namespace

WorkflowRuntimeRef spawn_workflow_worker(WorkflowWorkerInputs inputs) {
  auto [sender, receiver] = make_request_channel<WorkflowWorkerRequest>();
  start_detached_thread([receiver = std::move(receiver), inputs = std::move(inputs)]() mutable {
    run_workflow_worker(std::move(receiver), std::move(inputs));
  });
  return WorkflowRuntimeRef::make(std::move(sender));
}

InFlight send_workflow_request(WorkflowRuntimeRef runtime, WorkflowWorkerRequest::Kind request,
                               std::move_only_function<void(std::string)> on_reply) {
  auto [reply_tx, reply_rx] = make_one_shot<std::string>();
  if (std::optional<SendRefusal> refused =
          runtime->requests.send(WorkflowWorkerRequest{std::move(request), std::move(reply_tx)})) {
    // On refusal, on_reply is called here and null is returned, so it never gets a second text.
    on_reply(error_json(refusal_text(*refused)));
    return nullptr;
  }
  OneShotSubscription reply =
      std::move(reply_rx).on_ready([on_reply = std::move(on_reply)](std::optional<std::string> text) mutable {
        // Absent means the worker dropped the reply sender without sending.
        on_reply(text ? std::move(*text) : error_json(kWorkflowReplyDropped));
      });
  return std::make_shared<PendingRequest>(std::move(runtime), std::move(reply));
}

}  // namespace ovra::binding
