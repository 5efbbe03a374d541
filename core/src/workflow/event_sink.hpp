#pragma once
// An optional listener that the runtime tells of every run event.

#include <expected>
#include <string>

#include "workflow/records/event.hpp"

namespace ovra::workflow {

// Receives each event after it has been appended to the run's event log and to the
// drive's event list. Held shared by the runtime; called on the thread that drives the run.
class WorkflowEventSink {
 public:
  virtual ~WorkflowEventSink() = default;

  // Returns success, or an error text that ends the drive (the event stays logged).
  virtual std::expected<void, std::string> on_event(const WorkflowEvent& event) = 0;
};

}  // namespace ovra::workflow
