#pragma once
// Writing the call status of an exported call or a future's completion.

#include <cstdint>
#include <string_view>

#include "ovra.h"

namespace ovra::binding {

// The codes of a call status.
enum class StatusCode : int8_t { kOk = 0, kDeclaredError = 1, kFailure = 2, kCancelled = 3 };

// Sets code 2 and a fresh message buffer holding `message` (owned by the caller of the
// export). A null status is left alone. Never throws: when memory runs out the message
// stays empty.
void set_failure(OvraCallStatus* status, std::string_view message) noexcept;

// Sets `code` with an empty message. A null status is left alone.
void set_code(OvraCallStatus* status, StatusCode code) noexcept;

}  // namespace ovra::binding
