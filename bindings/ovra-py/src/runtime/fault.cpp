#include "runtime/fault.hpp"

#include <exception>

#include "runtime/forced_unwind.hpp"

namespace ovra::binding {

void raise_fault(std::string message) { throw Fault(std::move(message)); }

OVRA_LETS_FORCED_UNWIND_THROUGH std::string describe_current_exception() {
  std::string text;
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;  // not a fault: a thread being ended, which must go on unwinding
  } catch (const Fault& fault) {
    text = fault.message();
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
    // Anything else carries no text we could read.
  }
  if (text.empty()) text = kUnknownFaultMessage;
  return text;
}

}  // namespace ovra::binding
