#pragma once
// Faults: failures that end the thread they happen on instead of travelling as values.
//
// A host callback that fails, or a host that breaks the interface, leaves the library
// nothing sensible to go on with. Such a failure is raised as a Fault, which unwinds the
// calling thread through the core (whose objects release what they hold as they go) up
// to the one place that catches it: a worker thread's entry, or the guard of an exported
// function. Fault deliberately does not derive from std::exception, so no handler meant
// for ordinary errors can swallow it.

#include <string>
#include <string_view>

namespace ovra::binding {

// One fault and its message. Plain value.
class Fault {
 public:
  explicit Fault(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Throws a Fault with `message`.
[[noreturn]] void raise_fault(std::string message);

// What a caught fault is called when it carried no text of its own.
inline constexpr std::string_view kUnknownFaultMessage =
    "the library caught an internal fault that carried no message";

// The text of the exception being handled: a Fault's message, a standard exception's
// what(), or kUnknownFaultMessage (also for an empty text). Call only inside a catch block;
// a forced unwind (a thread being ended) is rethrown.
std::string describe_current_exception();

}  // namespace ovra::binding
