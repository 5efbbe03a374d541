#pragma once
// Starting an object's worker thread: detached at once (nothing ever joins it), with the
// platform's default stack size and no name.

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "runtime/fault.hpp"
#include "support/fs.hpp"

namespace ovra::binding {

// Runs `body` on a new detached thread. When the system refuses a thread, raises the Fault
// "failed to spawn thread: {}" with the system's error; `body` and everything it holds is
// then released on the calling thread.
template <class Body>
void start_detached_thread(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    raise_fault(fmt::format("failed to spawn thread: {}", fs::os_error_text(error.code().value())));
  }
}

}  // namespace ovra::binding
