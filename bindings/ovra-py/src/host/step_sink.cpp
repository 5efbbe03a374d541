/*
 * Turns recorded steps into host on_step calls through a shared callback that wraps one
 * StepEventSink.
 */
#include "host/step_sink.hpp"

#include <functional>

#include "codec/records.hpp"

namespace ovra::binding {

void StepEventSink::operator()(workspace::ExecutionStep step) const { handler_->on_step(from_core(std::move(step))); }

void StepEventSink::call_once(workspace::ExecutionStep step) && {
  // Moved into a local so this sink's share is dropped when the call ends, also when it raises.
  std::shared_ptr<const ForeignStepHandler> handler = std::move(handler_);
  handler->on_step(from_core(std::move(step)));
}

workspace::StepCallback make_step_callback(std::shared_ptr<const ForeignStepHandler> handler) {
  return std::make_shared<std::function<void(workspace::ExecutionStep)>>(StepEventSink(std::move(handler)));
}

}  // namespace ovra::binding
