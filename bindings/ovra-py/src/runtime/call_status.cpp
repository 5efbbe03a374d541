/*
 * Fills an OvraCallStatus for an export, either with a bare code and empty message or with code 2
 * and a freshly malloc'd copy of the text.
 */
#include "runtime/call_status.hpp"

#include <cstdlib>
#include <cstring>

#include "runtime/buffer.hpp"

namespace ovra::binding {

void set_failure(OvraCallStatus* status, std::string_view message) noexcept {
  if (status == nullptr) return;
  status->code = static_cast<int8_t>(StatusCode::kFailure);
  status->message = empty_buffer();
  if (message.empty()) return;
  auto* data = static_cast<uint8_t*>(std::malloc(message.size()));
  // Out of memory leaves code 2 with an empty message instead of throwing.
  if (data == nullptr) return;
  std::memcpy(data, message.data(), message.size());
  status->message = OvraBuffer{message.size(), message.size(), data};
}

void set_code(OvraCallStatus* status, StatusCode code) noexcept {
  if (status == nullptr) return;
  status->code = static_cast<int8_t>(code);
  status->message = empty_buffer();
}

}  // namespace ovra::binding
