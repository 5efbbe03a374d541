#pragma once
// The request protocol of a workflow runtime's worker thread: the six requests, each
// answered with exactly one JSON text.

#include <optional>
#include <string>
#include <variant>

#include "runtime/one_shot.hpp"
#include "runtime/request_channel.hpp"

namespace ovra::binding {

// One message on a workflow worker's channel. Move-only (it carries its reply sender).
struct WorkflowWorkerRequest {
  // The registered definitions, in id order.
  struct ListWorkflows {};
  // Every run in the store, in run id order.
  struct ListRuns {};
  // One run's stored state.
  struct Inspect {
    std::string run_id;
  };
  // A new run of the workflow a start request names, driven as far as it goes.
  struct Start {
    std::string request_json;
  };
  // A stored run, driven again.
  struct Resume {
    std::string run_id;
  };
  // An answer (absent: none) to a pending intervention, stored for the next resume.
  struct SubmitIntervention {
    std::string run_id;
    std::string intervention_id;
    std::optional<std::string> response;
  };

  // The variants in the order the interface numbers them.
  using Kind = std::variant<ListWorkflows, ListRuns, Inspect, Start, Resume, SubmitIntervention>;
  Kind kind;
  // Where the reply text goes; a caller that stopped waiting makes the send fail.
  OneShotSender<std::string> reply;
};

using WorkflowRequestSender = RequestSender<WorkflowWorkerRequest>;
using WorkflowRequestReceiver = RequestReceiver<WorkflowWorkerRequest>;

}  // namespace ovra::binding
