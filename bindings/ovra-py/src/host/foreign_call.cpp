/*
 * Implements the checks around one host call: the host fills ret_ and status_, check_status turns
 * a non-zero code into a Fault, and take_result copies the returned buffer out and releases it.
 */
#include "host/foreign_call.hpp"

#include <fmt/format.h>

#include "runtime/fault.hpp"

namespace ovra::binding {

HostCall::HostCall() : ret_(empty_buffer()), status_{0, empty_buffer()} {}

HostCall::~HostCall() {
  // Whatever the host left here is ours to release, as far as it can be released safely.
  if (buffer_is_valid(ret_)) release_buffer(ret_);
  if (buffer_is_valid(status_.message)) release_buffer(status_.message);
}

void HostCall::check_status() {
  if (status_.code == 0) return;
  if (status_.code == 1) raise_fault("Callback interface method returned unexpected error");
  if (!buffer_is_valid(status_.message)) {
    raise_fault(fmt::format("Callback interface failure: the failure message {}", kBufferRuleMessage.substr(4)));
  }
  raise_fault(fmt::format("Callback interface failure: {}", buffer_view(status_.message)));
}

std::string HostCall::take_result() {
  check_status();
  if (!buffer_is_valid(ret_)) {
    raise_fault(fmt::format("Callback interface failure: the returned {}", kBufferRuleMessage.substr(4)));
  }
  std::string out(buffer_view(ret_));
  release_buffer(ret_);
  // Emptied after the release so the destructor, which releases whatever is still valid, does not
  // release the same buffer again.
  ret_ = empty_buffer();
  return out;
}

}  // namespace ovra::binding
