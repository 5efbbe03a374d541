#pragma once
// The entry of a library-owned thread (an object's worker): the only place besides the
// export guards where faults are caught. A fault ends the thread normally, after the
// body's objects have been released while unwinding; the process and every other object
// go on.

#include <cstdio>
#include <string>
#include <utility>

#include "fault.hpp"

namespace ovra::binding {

// Runs `body`; a fault that escapes it is reported on standard error as
// "ovra: {what} stopped: {text}" and the call returns normally.
template <class Body>
void run_thread_body(const char* what, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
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
