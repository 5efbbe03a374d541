#pragma once
// The observer of a run_with_events run: hands each step to the host's step handler as it
// is recorded.

#include <memory>

#include "host/foreign_handlers.hpp"
#include "workspace/step.hpp"

namespace ovra::binding {

// Holds one share of the host step handler. Called on the agent's worker thread, once per
// recorded step, in order; the host call blocks the run until it returns, and a failed
// host call raises a Fault (which ends the worker). Immutable, so safe to share.
class StepEventSink {
 public:
  explicit StepEventSink(std::shared_ptr<const ForeignStepHandler> handler) : handler_(std::move(handler)) {}

  // Converts the step (its texts moved) and calls the host's on_step with it.
  void operator()(workspace::ExecutionStep step) const;
  // The same, then releases this sink's share of the handler.
  void call_once(workspace::ExecutionStep step) &&;

 private:
  std::shared_ptr<const ForeignStepHandler> handler_;
};

// A run's step callback over a new sink holding `handler`.
workspace::StepCallback make_step_callback(std::shared_ptr<const ForeignStepHandler> handler);

}  // namespace ovra::binding
