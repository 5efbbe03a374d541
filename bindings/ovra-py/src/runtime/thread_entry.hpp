#pragma once
// The entry of a library-owned thread (an object's worker): the only place besides the
// export guards where faults are caught. A fault ends the thread normally, after the
// body's objects have been released while unwinding; the process and every other object
// go on.
//
// A thread that the host ends from inside one of its callbacks (an interpreter that is
// shutting down ends every foreign thread entering it with pthread_exit) unwinds as such:
// the forced unwind passes through, since swallowing it would abort the process.

#include <cstdio>
#include <string>
#include <utility>

#include "runtime/fault.hpp"
#include "runtime/forced_unwind.hpp"
#include "runtime/host_shutdown.hpp"

namespace ovra::binding {

// Runs `body`; a fault that escapes it is reported on standard error as
// "ovra: {what} stopped: {text}" (unless the host is shutting down, when every worker
// stops at its next host call) and the call returns normally. Throws only the forced
// unwind of a thread being ended.
template <class Body>
OVRA_LETS_FORCED_UNWIND_THROUGH void run_thread_body(const char* what, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    if (host_shutting_down()) return;
    std::string text;
    try {
      text = describe_current_exception();
    } catch (...) {
    }
    const std::string_view shown = text.empty() ? kUnknownFaultMessage : std::string_view(text);
    std::fprintf(stderr, "ovra: %s stopped: %.*s\n", what, static_cast<int>(shown.size()), shown.data());
  }
}

}  // namespace ovra::binding
