#pragma once
// The failure texts every object's worker (an agent's or a workflow runtime's) answers with.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ovra::binding {

// "Initialization error: {message}": a worker whose start-up failed answers every request
// with this for its whole life.
inline std::string initialization_error(std::string_view message) {
  return fmt::format("Initialization error: {}", message);
}

}  // namespace ovra::binding
