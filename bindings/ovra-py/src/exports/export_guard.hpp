#pragma once
// The guard around the body of every exported function: the C interface's boundary,
// where nothing may be thrown across. Whatever escapes the body (a Fault, a standard
// exception, anything else) ends the call with code 2 and the fault's text.
//
// The one exception is the forced unwind of a host thread that the host ends while it is
// inside the library (its own callback, entered from this export, ended it): that is the
// host's own way of ending its thread and goes on into the host's frames. The guards are
// therefore not noexcept.

#include <cstdio>
#include <string>
#include <utility>

#include "runtime/call_status.hpp"
#include "runtime/fault.hpp"
#include "runtime/forced_unwind.hpp"
#include "runtime/future.hpp"

namespace ovra::binding {

// Runs `body` and returns its result; when it throws, writes the failure into `status`
// and returns `fallback`.
template <class R, class Body>
OVRA_LETS_FORCED_UNWIND_THROUGH R guard_export(OvraCallStatus* status, R fallback, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    std::string text;
    try {
      text = describe_current_exception();
    } catch (...) {
      // Describing the fault ran out of memory: report the fixed text.
    }
    set_failure(status, text.empty() ? kUnknownFaultMessage : std::string_view(text));
    return fallback;
  }
}

// The same for a body without a result.
template <class Body>
void guard_export_void(OvraCallStatus* status, Body&& body) {
  guard_export<int>(status, 0, [&body]() {
    std::forward<Body>(body)();
    return 0;
  });
}

// The guard of an export whose only result is a buffer future: a fault becomes a future
// that fails (code 2) with the fault's text.
template <class Body>
OVRA_LETS_FORCED_UNWIND_THROUGH uint64_t guard_future_export(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    try {
      return make_failed_future<ResultKind::kBuffer>(describe_current_exception());
    } catch (...) {
      return 0;  // out of memory even for the failure: the host's poll reports the bad handle
    }
  }
}

// For exports without a call status: a fault is reported on standard error as
// "ovra: {where}: {text}".
template <class Body>
OVRA_LETS_FORCED_UNWIND_THROUGH void guard_export_reporting(const char* where, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    std::string text;
    try {
      text = describe_current_exception();
    } catch (...) {
    }
    const std::string_view shown = text.empty() ? kUnknownFaultMessage : std::string_view(text);
    std::fprintf(stderr, "ovra: %s: %.*s\n", where, static_cast<int>(shown.size()), shown.data());
  }
}

}  // namespace ovra::binding
