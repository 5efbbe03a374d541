#pragma once
// The texts a workflow runtime answers with: its replies, its error object, and the
// failures of delivering a request to its worker.

#include <string>
#include <string_view>

#include "workflow/records/run_result.hpp"
#include "workflow/records/run_state.hpp"

namespace ovra::binding {

// A caller's own answers when a request never reaches the workflow worker or is never
// answered, besides kRequestLockMarked (each wrapped by error_json).
inline constexpr std::string_view kWorkflowWorkerStopped = "Worker error: workflow worker has stopped";
inline constexpr std::string_view kWorkflowReplyDropped = "Worker error: workflow worker dropped reply channel";

// {"error":message}: compact, the message as a JSON string. Never fails.
std::string error_json(std::string_view message);

// The reply of Start and Resume: {"workflow_id","run_id","status","context","events"},
// compact. Our writer cannot fail (invalid UTF-8 is written as U+FFFD), so neither can this.
std::string workflow_response_json(const workflow::WorkflowRunResult& result);

// The reply of Inspect and SubmitIntervention: the state's compact object. Cannot fail.
std::string run_state_json(const workflow::WorkflowRunState& state);

}  // namespace ovra::binding
