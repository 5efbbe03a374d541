#pragma once
// Starting an object's worker thread: the thread runs on its own, and nobody ever joins it.

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "fault.hpp"
#include "support/fs.hpp"

namespace ovra::binding {

// Starts `body` on a new detached thread (default stack size, no name). Raises a Fault
// "failed to spawn thread: {}" when the system refuses; `body` and its captures are then
// destroyed on this thread.
template <class Body>
void start_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    raise_fault(fmt::format("failed to spawn thread: {}", fs::os_error_text(error.code().value())));
  }
}

}  // namespace ovra::binding
