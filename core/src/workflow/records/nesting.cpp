/*
 * Recursively checks that a JSON value nests within a level count, failing as soon as a container
 * reaches zero levels.
 */
#include "workflow/records/nesting.hpp"

namespace ovra::workflow {

bool nests_within(const nlohmann::json& value, unsigned levels) {
  if (!value.is_array() && !value.is_object()) return true;
  if (levels == 0) return false;
  for (const auto& item : value) {
    if (!nests_within(item, levels - 1)) return false;
  }
  return true;
}

}  // namespace ovra::workflow
