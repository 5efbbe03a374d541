#pragma once
// Whether the host may still be called.
//
// A host that is shutting down ends every thread of ours that enters it (an interpreter in
// finalization ends foreign threads with pthread_exit, which unwinds them). From the moment
// the host says it is shutting down (ovra_host_shutdown), or one of our threads is seen being
// ended inside a host call, no host call starts any more: a callback method fails at once as
// if the host were gone, and handle releases and future continuations are skipped, since the
// process is ending.
//
// Releases and continuations run where an unwind cannot pass (destructors, noexcept frames),
// so the shutdown waits for those already in flight to return before it lets the host go on.
// A callback method in flight may still be ended by the host: its forced unwind is let
// through every frame up to the thread's entry (see thread_entry.hpp).

#include <chrono>
#include <utility>

#include "runtime/forced_unwind.hpp"

namespace ovra::binding {

// True once the host is shutting down.
bool host_shutting_down();

// Marks the host as shutting down, then waits until no release or continuation is in flight,
// for `wait` at most. Later calls only mark.
void begin_host_shutdown(std::chrono::milliseconds wait);

namespace detail {
// Counts one release or continuation in flight; false (and nothing counted) once the host
// is shutting down.
bool enter_unwind_unsafe_host_call();
void leave_unwind_unsafe_host_call();
}  // namespace detail

// Runs `call`, a release or continuation, unless the host is shutting down; returns whether
// it ran.
template <class Call>
bool call_host_unless_shutting_down(Call&& call) {
  if (!detail::enter_unwind_unsafe_host_call()) return false;
  struct Leave {
    ~Leave() { detail::leave_unwind_unsafe_host_call(); }
  } leave;
  std::forward<Call>(call)();
  return true;
}

// Runs `call`, a callback method, and returns what it returns. A host that ends this thread
// inside the call is shutting down: that is recorded before the forced unwind goes on, so
// nothing the unwind releases calls the host again.
template <class Call>
OVRA_LETS_FORCED_UNWIND_THROUGH decltype(auto) call_host_method(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (abi::__forced_unwind&) {
    begin_host_shutdown(std::chrono::milliseconds(0));
    throw;
  }
}

}  // namespace ovra::binding
