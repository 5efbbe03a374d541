#pragma once
// Letting a thread that is being ended go.
//
// A thread ended with pthread_exit (as a finalizing interpreter ends every foreign thread that
// enters it) unwinds with a forced unwind: every destructor on its way runs, and a handler
// that catches it must rethrow it, or the process aborts. So each `catch (...)` that can meet
// one is preceded by `catch (abi::__forced_unwind&) { throw; }`.
//
// A forced unwind carries no exception object, so that handler binds a reference to nothing,
// which the undefined-behaviour sanitizer's null check would stop the program for: functions
// holding such a handler are marked OVRA_LETS_FORCED_UNWIND_THROUGH.

#include <cxxabi.h>

#define OVRA_LETS_FORCED_UNWIND_THROUGH __attribute__((no_sanitize("null")))
