#include "fault.hpp"

#include <exception>

namespace ovra::binding {

void raise_fault(std::string message) { throw Fault(std::move(message)); }

std::string describe_current_exception() {
  std::string text;
  try {
    throw;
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
