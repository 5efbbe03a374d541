#pragma once
// The calling convention of host callbacks: arguments handed over as buffers, the return
// place and the call status prepared before the call, and the host's answer checked after
// it. A failed answer raises a Fault: a failed host callback ends the calling thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "ovra.h"
#include "runtime/buffer.hpp"

namespace ovra::binding {

// A text on its way to the host: a fresh buffer that is released here unless it was
// handed over (an argument buffer belongs to the host once the call is made).
class HostText {
 public:
  explicit HostText(std::string_view text) : buffer_(buffer_from(text)) {}
  ~HostText() {
    if (!handed_) release_buffer(buffer_);
  }
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;

  OvraBuffer hand_over() {
    handed_ = true;
    return buffer_;
  }

 private:
  OvraBuffer buffer_;
  bool handed_ = false;
};

// The return place, scratch byte and status of one call, and the checks of its answer.
class HostCall {
 public:
  HostCall();
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

  OvraBuffer* ret() { return &ret_; }
  uint8_t* scratch() { return &scratch_; }
  OvraCallStatus* status() { return &status_; }

  // Raises the fault for a failed answer: "Callback interface method returned unexpected
  // error" for code 1, "Callback interface failure: {}" with the host's message for any
  // other code but 0.
  void check_status();
  // check_status, then the returned bytes, unchanged (no UTF-8 check); a returned buffer
  // that breaks the buffer rules raises "Callback interface failure: {}" naming it.
  std::string take_result();

 private:
  OvraBuffer ret_;
  uint8_t scratch_ = 0;
  OvraCallStatus status_;
};

}  // namespace ovra::binding
